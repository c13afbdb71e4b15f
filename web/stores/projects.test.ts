import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const list = vi.fn()
vi.mock('../api/projects', () => ({ projectsApi: { list: () => list() } }))

const { useProjectsStore } = await import('./projects')

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

describe('projects store', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    list.mockReset()
    vi.restoreAllMocks()
  })

  it('loads the answer as it came, logging the start and the count', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const answer = [{ id: 2, name: 'Webb', customer: null, status: 'active' }, { id: 1, name: 'App' }]
    list.mockResolvedValue(answer)
    const store = useProjectsStore()
    const load = store.fetchProjects()
    expect(store.loading).toBe(true)
    await load
    expect(store.items).toEqual(answer)
    expect(store.loading).toBe(false)
    expect(log.mock.calls).toEqual([['Fetching projects...'], ['Projects loaded:', 2]])
  })

  it.each([
    ['a failed request', () => list.mockRejectedValueOnce(new Error('offline')), Error],
    ['an answer that is not a list', () => list.mockResolvedValueOnce({ items: [] }), TypeError],
  ])('keeps the list it had after %s, logs it and never throws', async (_name, arrange, kind) => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = useProjectsStore()
    list.mockResolvedValueOnce([{ id: 1, name: 'App' }])
    await store.fetchProjects()
    arrange()
    await expect(store.fetchProjects()).resolves.toBeUndefined()
    expect(store.items).toEqual([{ id: 1, name: 'App' }])
    expect(store.loading).toBe(false)
    expect(error).toHaveBeenCalledWith('Failed to fetch projects:', expect.any(kind))
  })

  it('keeps the answer that arrives last when loads overlap; loading ends with the first', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    list.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    const store = useProjectsStore()
    const loads = [store.fetchProjects(), store.fetchProjects()]
    second.resolve([{ id: 2, name: 'New' }])
    await loads[1]
    expect(store.loading).toBe(false)
    first.resolve([{ id: 1, name: 'Old' }])
    await loads[0]
    expect(store.items).toEqual([{ id: 1, name: 'Old' }])
  })
})
