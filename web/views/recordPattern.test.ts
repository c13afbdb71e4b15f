// The pattern every record view shares, shown once on the time log view.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { request } from '../api/client'
import { ApiError } from '../api/apiError'
import { removeFakeBridge } from '../shell/fake-bridge'
import TimeLogView from './TimeLogView.vue'
import { buttonByText, deferred, mountView, sentRequests, serveRequests } from './recordViewTesting'

vi.mock('../api/client', () => ({ request: vi.fn(), apiConfig: { baseUrl: 'https://tidvara.se/api', token: 't' } }))
const requestMock = vi.mocked(request)

const entry = (id: number, minutes: number, extra: Record<string, unknown> = {}) => ({
  id,
  minutes,
  date: '2026-03-10',
  description: `Entry ${id}`,
  project: { id: 1, name: 'Webbplats' },
  ...extra,
})

beforeEach(() => {
  process.env.TZ = 'Europe/Stockholm'
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-03-10T10:00:00+01:00'))
  requestMock.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  removeFakeBridge()
  document.body.innerHTML = ''
})

const lists = () => sentRequests(requestMock, 'GET').map((call) => call.path)

async function openFormAndFill(wrapper: Awaited<ReturnType<typeof mountView>>['wrapper'], minutes: string) {
  await buttonByText(wrapper, 'Lägg till tid').trigger('click')
  await wrapper.find('select').setValue('1')
  await wrapper.findAll('input[type="number"]')[1].setValue(minutes)
}

describe('loading', () => {
  it('loads the list once at mount, from the UTC day seven local days back to today', async () => {
    // Half past midnight in Stockholm is still yesterday in UTC.
    vi.setSystemTime(new Date('2026-03-10T00:30:00+01:00'))
    serveRequests(requestMock, {})
    await mountView(TimeLogView)
    expect(lists()).toEqual(['/time-logs?from=2026-03-02&to=2026-03-09'])
  })

  it('keeps the list shown before when a reload fails, and logs the failure', async () => {
    let answer: unknown = [entry(1, 30)]
    serveRequests(requestMock, {
      'GET /time-logs': () => {
        if (answer instanceof Error) throw answer
        return answer
      },
      'DELETE /time-logs/{id}': undefined,
    })
    const { wrapper } = await mountView(TimeLogView, { shell: { 'plugin:dialog|confirm': true } })
    answer = new Error('offline')
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(lists()).toHaveLength(2)
    expect(wrapper.text()).toContain('Entry 1')
    expect(console.error).toHaveBeenCalledWith('Failed to fetch time logs:', answer)
  })

  it.each([
    ['an object', { items: [] }],
    ['null', null],
  ])('takes a list answer that is %s as a failed load', async (_what, answer) => {
    serveRequests(requestMock, { 'GET /time-logs': answer })
    const { wrapper } = await mountView(TimeLogView)
    expect(wrapper.text()).toContain('Inga tidposter')
    expect(console.error).toHaveBeenCalledWith('Failed to fetch time logs:', expect.any(TypeError))
  })

  it('fills the list from the load answered last and hides the spinner when the first ends', async () => {
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    const pending = [first, second]
    let call = 0
    serveRequests(requestMock, {
      'GET /time-logs': () => (call++ === 0 ? [entry(1, 30)] : pending.shift()!.promise),
      'DELETE /time-logs/{id}': undefined,
    })
    const { wrapper } = await mountView(TimeLogView, { shell: { 'plugin:dialog|confirm': true } })
    // Two deletes in a row start two overlapping reloads.
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('.animate-spin').exists()).toBe(true)
    second.resolve([entry(2, 45, { description: 'answered first' })])
    await flushPromises()
    expect(wrapper.find('.animate-spin').exists()).toBe(false)
    expect(wrapper.text()).toContain('answered first')
    first.resolve([entry(3, 60, { description: 'answered last' })])
    await flushPromises()
    expect(wrapper.text()).toContain('answered last')
    expect(wrapper.text()).not.toContain('answered first')
  })

  it('keeps the totals line during a reload while the spinner takes the place of the list', async () => {
    const reload = deferred<unknown>()
    let call = 0
    serveRequests(requestMock, {
      'GET /time-logs': () => (call++ === 0 ? [entry(1, 90)] : reload.promise),
      'DELETE /time-logs/{id}': undefined,
    })
    const { wrapper } = await mountView(TimeLogView, { shell: { 'plugin:dialog|confirm': true } })
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('Senaste 7 dagarna')
    expect(wrapper.text()).toContain('1t 30m')
    expect(wrapper.text()).not.toContain('Entry 1')
    reload.resolve([])
    await flushPromises()
    expect(wrapper.text()).toContain('Inga tidposter')
    expect(wrapper.text()).not.toContain('Senaste 7 dagarna')
  })

  it('changes nothing with an answer that arrives after the view is gone', async () => {
    const late = deferred<unknown>()
    serveRequests(requestMock, { 'GET /time-logs': () => late.promise })
    const { wrapper } = await mountView(TimeLogView)
    wrapper.unmount()
    late.resolve([entry(1, 30)])
    await flushPromises()
    expect(console.error).not.toHaveBeenCalled()
  })
})

describe('the add form', () => {
  it('opens at its defaults, and Cancel puts them back', async () => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TimeLogView)
    await openFormAndFill(wrapper, '30')
    await wrapper.find('input[type="text"]').setValue('Möte')
    await buttonByText(wrapper, 'Avbryt').trigger('click')
    expect(wrapper.find('form').exists()).toBe(false)
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    expect((wrapper.find('select').element as HTMLSelectElement).selectedIndex).toBe(0)
    expect((wrapper.find('input[type="date"]').element as HTMLInputElement).value).toBe('2026-03-10')
    expect(wrapper.findAll('input[type="number"]').map((i) => (i.element as HTMLInputElement).value)).toEqual(['0', '0'])
    expect((wrapper.find('input[type="text"]').element as HTMLInputElement).value).toBe('')
  })

  it('after a create closes and resets the form and reloads the list', async () => {
    serveRequests(requestMock, { 'POST /time-logs': { id: 9 } })
    const { wrapper } = await mountView(TimeLogView)
    await openFormAndFill(wrapper, '30')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(sentRequests(requestMock).map((c) => c.method)).toEqual(['GET', 'POST', 'GET'])
    expect(wrapper.find('form').exists()).toBe(false)
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    expect(wrapper.findAll('input[type="number"]').map((i) => (i.element as HTMLInputElement).value)).toEqual(['0', '0'])
  })

  it.each([
    ['a refusal (422)', new ApiError('The minutes field must be at least 1.', 422, { minutes: ['at least 1'] })],
    ['a server error (500)', new ApiError('Request failed', 500)],
    ['a success answer that is not JSON', new SyntaxError('JSON Parse error: Unrecognized token \'<\'')],
    ['a refused address from the shell', 'url not allowed on the configured scope: https://tidvara.se/api/time-logs'],
  ])('after %s the form stays open with its values and no spinner', async (_case, failure) => {
    serveRequests(requestMock, {
      'POST /time-logs': () => {
        throw failure
      },
    })
    const { wrapper } = await mountView(TimeLogView)
    await openFormAndFill(wrapper, '30')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Ett fel uppstod')
    expect(wrapper.find('button[type="submit"]').text()).toBe('Lägg till tid')
    expect((wrapper.findAll('input[type="number"]')[1].element as HTMLInputElement).value).toBe('30')
    expect(wrapper.find('.animate-spin').exists()).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Failed to create time log:', failure)
    expect(sentRequests(requestMock, 'GET')).toHaveLength(1)
  })

  it('shows "Laddar..." and refuses a second press while the create runs', async () => {
    const answer = deferred<unknown>()
    serveRequests(requestMock, { 'POST /time-logs': () => answer.promise })
    const { wrapper } = await mountView(TimeLogView)
    await openFormAndFill(wrapper, '30')
    await wrapper.find('form').trigger('submit')
    const submit = wrapper.find('button[type="submit"]')
    expect([submit.text(), submit.attributes('disabled')]).toEqual(['Laddar...', ''])
    answer.resolve({ id: 1 })
    await flushPromises()
    expect(sentRequests(requestMock, 'POST')).toHaveLength(1)
  })

  it('keeps a failure on the error line across Cancel until the next create passes its checks', async () => {
    let fail = true
    serveRequests(requestMock, {
      'POST /time-logs': () => {
        if (fail) throw new Error('500')
        return { id: 1 }
      },
    })
    const { wrapper } = await mountView(TimeLogView)
    await openFormAndFill(wrapper, '30')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Ett fel uppstod')
    expect((wrapper.findAll('input[type="number"]')[1].element as HTMLInputElement).value).toBe('30')
    expect(console.error).toHaveBeenCalledWith('Failed to create time log:', expect.any(Error))

    await buttonByText(wrapper, 'Avbryt').trigger('click')
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    expect(wrapper.find('[role="alert"]').text()).toBe('Ett fel uppstod')
    expect((wrapper.findAll('input[type="number"]')[1].element as HTMLInputElement).value).toBe('0')

    fail = false
    await wrapper.find('select').setValue('1')
    await wrapper.findAll('input[type="number"]')[1].setValue('15')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })
})

describe('editing', () => {
  it('keeps one record in edit mode, drops the unsaved values when another is chosen, and survives a reload', async () => {
    serveRequests(requestMock, { 'GET /time-logs': [entry(1, 90), entry(2, 45)], 'PATCH /time-logs/{id}': () => {
      throw new Error('422')
    } })
    const { wrapper } = await mountView(TimeLogView)
    const editButtons = () => wrapper.findAll('button[aria-label="Redigera"]')
    await editButtons()[0].trigger('click')
    expect(wrapper.findAll('input[type="number"]').map((i) => (i.element as HTMLInputElement).value)).toEqual(['1', '30'])
    await wrapper.find('input[type="text"]').setValue('unsaved')
    await editButtons()[0].trigger('click') // the second card's, the first being in edit mode
    expect(wrapper.findAll('form')).toHaveLength(1)
    expect(wrapper.findAll('input[type="number"]').map((i) => (i.element as HTMLInputElement).value)).toEqual(['0', '45'])
    expect((wrapper.find('input[type="text"]').element as HTMLInputElement).value).toBe('Entry 2')
    expect(wrapper.text()).toContain('Entry 1')

    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('Failed to update time log:', expect.any(Error))
    expect(wrapper.findAll('form')).toHaveLength(1)
  })

  it('Cancel leaves edit mode and sends nothing', async () => {
    serveRequests(requestMock, { 'GET /time-logs': [entry(1, 90)] })
    const { wrapper } = await mountView(TimeLogView)
    await wrapper.find('button[aria-label="Redigera"]').trigger('click')
    await buttonByText(wrapper, 'Avbryt').trigger('click')
    expect(wrapper.find('form').exists()).toBe(false)
    expect(sentRequests(requestMock)).toHaveLength(1)
  })

  it('a saved edit leaves edit mode after the reload', async () => {
    serveRequests(requestMock, { 'GET /time-logs': [entry(1, 90)], 'PATCH /time-logs/{id}': {} })
    const { wrapper } = await mountView(TimeLogView)
    await wrapper.find('button[aria-label="Redigera"]').trigger('click')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(sentRequests(requestMock).map((c) => `${c.method} ${c.path.split('?')[0]}`)).toEqual([
      'GET /time-logs',
      'PATCH /time-logs/1',
      'GET /time-logs',
    ])
    expect(wrapper.find('form').exists()).toBe(false)
  })
})

describe('deleting', () => {
  it.each([
    { answer: 'no', confirmed: false, expected: [] },
    { answer: 'a closed dialog', confirmed: null, expected: [] },
    { answer: 'yes', confirmed: true, expected: ['DELETE /time-logs/1', 'GET /time-logs'] },
  ])('after $answer sends $expected', async ({ confirmed, expected }) => {
    serveRequests(requestMock, { 'GET /time-logs': [entry(1, 90)] })
    const { wrapper, bridge } = await mountView(TimeLogView, { shell: { 'plugin:dialog|confirm': confirmed } })
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:dialog|confirm')).toEqual([
      { cmd: 'plugin:dialog|confirm', args: { message: 'Ta bort 1t 30m?' } },
    ])
    expect(sentRequests(requestMock).slice(1).map((c) => `${c.method} ${c.path.split('?')[0]}`)).toEqual(expected)
  })

  it('a dialog that fails deletes nothing; a failed delete reloads nothing', async () => {
    serveRequests(requestMock, {
      'GET /time-logs': [entry(1, 90)],
      'DELETE /time-logs/{id}': () => {
        throw new Error('500')
      },
    })
    const { wrapper, bridge } = await mountView(TimeLogView, {
      shell: { 'plugin:dialog|confirm': () => Promise.reject('Command plugin:dialog|confirm not allowed by ACL') },
    })
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(sentRequests(requestMock)).toHaveLength(1)

    bridge.answers['plugin:dialog|confirm'] = true
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(sentRequests(requestMock).map((c) => c.method)).toEqual(['GET', 'DELETE'])
    expect(console.error).toHaveBeenCalledWith('Failed to delete time log:', expect.any(Error))
    expect(wrapper.text()).toContain('Entry 1')
  })
})
