import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { request } from '../api/client'
import { removeFakeBridge } from '../shell/fake-bridge'
import TasksView from './TasksView.vue'
import { buttonByText, mountView, sentRequests, serveRequests } from './recordViewTesting'

vi.mock('../api/client', () => ({ request: vi.fn(), apiConfig: { baseUrl: 'https://tidvara.se/api', token: 't' } }))
const requestMock = vi.mocked(request)

beforeEach(() => {
  process.env.TZ = 'Pacific/Kiritimati'
  vi.useFakeTimers({ toFake: ['Date'] })
  // Early morning of the 10th here, still the 9th in UTC.
  vi.setSystemTime(new Date('2026-03-10T06:00:00+14:00'))
  requestMock.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  removeFakeBridge()
  document.body.innerHTML = ''
})

const tasks = [
  { id: 1, title: 'Offert', project_id: 1, project: { name: 'Webbplats' }, due_date: '2026-03-09', is_completed: false },
  { id: 2, title: 'Ikoner', project_id: 2, project: { name: 'Intern' }, due_date: '2026-03-09', is_completed: true },
  { id: 3, title: 'Möte', project_id: 1, project: { name: 'Webbplats' }, due_date: '2026-03-10', is_completed: false },
  { id: 4, title: 'Lösa trådar', project_id: null, due_date: '2026-03-11', is_completed: false },
  { id: 5, title: 'Utan datum', project_id: 2, project: { name: 'Intern' }, is_completed: false },
]

type Wrapper = Awaited<ReturnType<typeof mountView>>['wrapper']
const titles = (wrapper: Wrapper) => wrapper.findAll('li p.text-sm').map((p) => p.text())
const filterBar = (wrapper: Wrapper) => wrapper.find('.bg-gray-100')

describe('the list and its filter', () => {
  it('hides completed tasks until "Slutförd" is ticked, which loads with completed=true and filters nothing', async () => {
    serveRequests(requestMock, { 'GET /tasks': (_b: unknown, path: string) => (path.endsWith('true') ? tasks.slice(1, 3) : tasks) })
    const { wrapper } = await mountView(TasksView)
    expect(titles(wrapper)).toEqual(['Offert', 'Möte', 'Lösa trådar', 'Utan datum'])
    await filterBar(wrapper).find('input[type="checkbox"]').setValue(true)
    await flushPromises()
    expect(sentRequests(requestMock, 'GET').map((c) => c.path)).toEqual(['/tasks?completed=false', '/tasks?completed=true'])
    expect(titles(wrapper)).toEqual(['Ikoner', 'Möte'])
    expect(wrapper.find('li p.line-through').text()).toBe('Ikoner')
  })

  it('narrows to one project without a request, and shows "Inga uppgifter" for a project without tasks', async () => {
    serveRequests(requestMock, { 'GET /tasks': tasks.filter((t) => t.project_id !== 2) })
    const { wrapper } = await mountView(TasksView)
    const filter = filterBar(wrapper).find('select')
    expect(filter.findAll('option').map((o) => o.text())).toEqual(['Alla projekt', 'Webbplats', 'Intern'])
    await filter.setValue('1')
    expect(titles(wrapper)).toEqual(['Offert', 'Möte'])
    await filter.setValue('2')
    expect(wrapper.text()).toContain('Inga uppgifter')
    expect(sentRequests(requestMock)).toHaveLength(1)
  })

  it('marks due dates by the local day: today in grey, overdue in red unless completed, none without a date', async () => {
    serveRequests(requestMock, { 'GET /tasks': tasks })
    const { wrapper } = await mountView(TasksView)
    await filterBar(wrapper).find('input[type="checkbox"]').setValue(true)
    await flushPromises()
    const lines = wrapper.findAll('li p.text-xs').map((line) => {
      const spans = line.findAll('span')
      return [spans[0].text(), spans[1]?.text() ?? null, spans[1]?.classes('text-red-500') ?? null]
    })
    expect(lines).toEqual([
      ['Webbplats', '2026-03-09', true],
      ['Intern', '2026-03-09', false],
      ['Webbplats', 'Idag', false],
      ['', '2026-03-11', false],
      ['Intern', null, null],
    ])
  })
})

describe('adding a task', () => {
  it.each([
    { case: 'with a due date', due: '2026-03-12', body: { title: 'Skriv', project_id: 1, due_date: '2026-03-12' } },
    { case: 'without one', due: '', body: { title: 'Skriv', project_id: 1 } },
  ])('$case sends $body', async ({ due, body }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TasksView)
    await buttonByText(wrapper, 'Lägg till uppgift').trigger('click')
    await wrapper.find('form input[type="text"]').setValue('Skriv')
    await wrapper.find('form select').setValue('1')
    await wrapper.find('form input[type="date"]').setValue(due)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(sentRequests(requestMock, 'POST')).toEqual([{ method: 'POST', path: '/tasks', body }])
    expect(wrapper.find('form').exists()).toBe(false)
  })

  it.each([
    { case: 'no title', title: '', project: '1', disabled: true },
    { case: 'no project', title: 'Skriv', project: '', disabled: true },
    { case: 'a title of spaces', title: '   ', project: '1', disabled: false },
  ])('with $case the button is disabled: $disabled', async ({ title, project, disabled }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TasksView)
    await buttonByText(wrapper, 'Lägg till uppgift').trigger('click')
    await wrapper.find('form input[type="text"]').setValue(title)
    if (project) await wrapper.find('form select').setValue(project)
    expect(wrapper.find('form button[type="submit"]').attributes('disabled') !== undefined).toBe(disabled)
  })

  it('offers projects with their customers, and opens at its defaults after a Cancel', async () => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TasksView)
    await buttonByText(wrapper, 'Lägg till uppgift').trigger('click')
    expect(wrapper.find('form select').findAll('option').map((o) => o.text())).toEqual([
      'Välj projekt...',
      'Webbplats (Acme AB)',
      'Intern',
    ])
    await wrapper.find('form input[type="text"]').setValue('Skriv')
    await buttonByText(wrapper, 'Avbryt').trigger('click')
    await buttonByText(wrapper, 'Lägg till uppgift').trigger('click')
    expect((wrapper.find('form input[type="text"]').element as HTMLInputElement).value).toBe('')
  })

  it('a failed create keeps the form with its values and shows nothing', async () => {
    serveRequests(requestMock, {
      'POST /tasks': () => {
        throw new Error('422')
      },
    })
    const { wrapper } = await mountView(TasksView)
    await buttonByText(wrapper, 'Lägg till uppgift').trigger('click')
    await wrapper.find('form input[type="text"]').setValue('Skriv')
    await wrapper.find('form select').setValue('1')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect((wrapper.find('form input[type="text"]').element as HTMLInputElement).value).toBe('Skriv')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Failed to create task:', expect.any(Error))
  })
})

describe('changing a task', () => {
  it('a tick sends the toggle without a body, then reloads', async () => {
    serveRequests(requestMock, { 'GET /tasks': tasks.slice(0, 1) })
    const { wrapper } = await mountView(TasksView)
    const tick = wrapper.find('li button')
    expect(tick.attributes('title')).toBe('Markera som klar')
    await tick.trigger('click')
    await flushPromises()
    expect(sentRequests(requestMock).slice(1)).toEqual([
      { method: 'PATCH', path: '/tasks/1/toggle', body: undefined },
      { method: 'GET', path: '/tasks?completed=false', body: undefined },
    ])
  })

  it.each([
    { case: 'project set back to none', project: '', due: '2026-03-09', body: { title: 'Offert', project_id: null, due_date: '2026-03-09' } },
    { case: 'due date emptied', project: '2', due: '', body: { title: 'Offert', project_id: 2 } },
  ])('an edit with the $case sends $body', async ({ project, due, body }) => {
    serveRequests(requestMock, { 'GET /tasks': tasks.slice(0, 1) })
    const { wrapper } = await mountView(TasksView)
    await wrapper.find('button[aria-label="Redigera"]').trigger('click')
    const select = wrapper.find('li select')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['Välj projekt...', 'Webbplats', 'Intern'])
    const choice = select.findAll('option')[project === '' ? 0 : 2]
    ;(choice.element as HTMLOptionElement).selected = true
    await select.trigger('change')
    await wrapper.find('li input[type="date"]').setValue(due)
    await wrapper.find('li form').trigger('submit')
    await flushPromises()
    expect(sentRequests(requestMock, 'PATCH')).toEqual([{ method: 'PATCH', path: '/tasks/1', body }])
  })

  it('asks before deleting, naming the task in quotation marks', async () => {
    serveRequests(requestMock, { 'GET /tasks': tasks.slice(0, 1) })
    const { wrapper, bridge } = await mountView(TasksView, { shell: { 'plugin:dialog|confirm': true } })
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.cmd === 'plugin:dialog|confirm')?.args).toEqual({ message: 'Ta bort "Offert"?' })
    expect(sentRequests(requestMock, 'DELETE')).toEqual([{ method: 'DELETE', path: '/tasks/1', body: undefined }])
  })
})
