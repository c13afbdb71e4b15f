import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import { i18n } from '../locales'
import { useAuthStore } from '../stores/auth'
import { useProjectsStore } from '../stores/projects'
import { useTimerStore } from '../stores/timer'

// East of UTC, so that the local day and the UTC day differ after midnight.
process.env.TZ = 'Europe/Stockholm'

const api = vi.hoisted(() => ({ list: vi.fn(), create: vi.fn(), update: vi.fn(), delete: vi.fn() }))
vi.mock('../api/timeLogs', () => ({ timeLogsApi: api }))

const TimerView = (await import('./TimerView.vue')).default

const PROJECTS = [
  { id: 3, name: 'Webbplats', customer: { name: 'Acme AB' } },
  { id: 4, name: 'Intern', customer: null },
]

let pinia: Pinia
let bridge: FakeBridge
let wrapper: VueWrapper

function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function at(hours: number, minutes: number, seconds = 0) {
  vi.setSystemTime(new Date(2025, 4, 2, hours, minutes, seconds))
}

async function mountView(props: Record<string, unknown> = { initialProjectId: 3 }) {
  wrapper = mount(TimerView, { props, global: { plugins: [pinia, i18n] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const vm = () => wrapper.vm as unknown as { stopTimer(): Promise<void> }
const find = (test: string) => wrapper.find(`[data-test="${test}"]`)
const description = () => wrapper.find<HTMLInputElement>('#timer-description')
const sentEntries = () => api.create.mock.calls.map(([body]) => body)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] })
  at(9, 0)
  pinia = createPinia()
  setActivePinia(pinia)
  useProjectsStore().items = structuredClone(PROJECTS)
  useAuthStore().user = { timer_round_to_minutes: 1 } as never
  bridge = installFakeBridge({ 'plugin:dialog|confirm': true })
  for (const fn of Object.values(api)) fn.mockReset()
  api.list.mockResolvedValue([])
  api.create.mockResolvedValue({ id: 1 })
  api.update.mockResolvedValue({})
  api.delete.mockResolvedValue(undefined)
  localStorage.clear()
  // The half-hour tone has no audio device here; the store's own tests cover it.
  vi.stubGlobal(
    'AudioContext',
    class {
      state = 'running'
      currentTime = 0
      destination = {}
      close = async () => {}
      createOscillator = () => ({ frequency: {}, connect() {}, start() {}, stop() {} })
      createGain = () => ({ gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} })
    },
  )
})

afterEach(() => {
  wrapper?.unmount()
  removeFakeBridge()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  i18n.global.locale.value = 'sv'
})

describe('the entry a stop sends', () => {
  it('has its members in order, the trimmed description and the time of the last Resume pressed', async () => {
    await mountView()
    await description().setValue('  Design  ')
    await wrapper.find('input[type="checkbox"]').setValue(true)
    await find('start').trigger('click')
    vi.advanceTimersByTime(30 * 60_000)
    await find('pause').trigger('click')
    at(10, 30)
    await find('resume').trigger('click')
    vi.advanceTimersByTime(30 * 60_000)
    await find('stop').trigger('click')
    await flushPromises()
    expect(sentEntries()).toEqual([
      { project_id: 3, date: '2025-05-02', minutes: 60, end_time: '11:00', is_billable: false, description: 'Design', start_time: '10:30' },
    ])
    expect(Object.keys(sentEntries()[0])).toEqual(['project_id', 'date', 'minutes', 'end_time', 'is_billable', 'description', 'start_time'])
  })

  it('has no start time when the timer was started elsewhere, also after leaving and coming back', async () => {
    await mountView()
    await find('start').trigger('click')
    wrapper.unmount()
    useTimerStore().pause()
    await mountView()
    useTimerStore().start()
    vi.advanceTimersByTime(90_000)
    await description().setValue('Möte')
    await vm().stopTimer()
    expect(sentEntries()[0]).not.toHaveProperty('start_time')
    expect(sentEntries()[0]).toMatchObject({ minutes: 2, end_time: '09:01' })
  })

  it('takes the UTC day as its date and the local clock as its end after local midnight', async () => {
    vi.setSystemTime(new Date('2025-05-02T22:30:00Z')) // 00:30 on 3 May in Stockholm
    await mountView()
    expect(api.list).toHaveBeenCalledWith({ from: '2025-05-02', to: '2025-05-02' })
    useTimerStore().start()
    await description().setValue('Natt')
    await vm().stopTimer()
    expect(sentEntries()[0]).toMatchObject({ date: '2025-05-02', end_time: '00:30' })
  })

  it.each([
    ['before the first tick', 1, 0, 0],
    ['after 59 seconds', 1, 59, 1],
    ['after 61 seconds', 1, 61, 2],
    ['16 minutes in steps of 15', 15, 16 * 60, 30],
    ['15 minutes in steps of 15', 15, 15 * 60, 15],
    ['1 second in steps of 15', 15, 1, 15],
    ['a step of 0', 0, 16 * 60, 16],
    ['no step set', null, 16 * 60 + 1, 17],
  ])('rounds minutes %s', async (_name, step, seconds, minutes) => {
    useAuthStore().user = { timer_round_to_minutes: step } as never
    await mountView()
    useTimerStore().start()
    vi.advanceTimersByTime(seconds * 1000)
    await description().setValue('x')
    await vm().stopTimer()
    expect(sentEntries()[0].minutes).toBe(minutes)
  })
})

describe('stopping', () => {
  it.each([['empty', ''], ['blank', '   ']])('refuses an %s description: marks and focuses the field, sends nothing', async (_name, text) => {
    await mountView()
    await find('start').trigger('click')
    await description().setValue(text)
    await vm().stopTimer()
    await flushPromises()
    expect(api.create).not.toHaveBeenCalled()
    expect(description().attributes('aria-invalid')).toBe('true')
    expect(description().classes()).toContain('border-red-500')
    expect(document.activeElement).toBe(description().element)
    expect(wrapper.find('[role="alert"]').text()).toBe('Ange en beskrivning innan du sparar')
    expect(useTimerStore().isRunning).toBe(true)
    // Typing clears the mark and the message.
    await description().setValue('D')
    expect(description().attributes('aria-invalid')).toBe('false')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })

  it('does nothing without a chosen project', async () => {
    await mountView({ initialProjectId: null })
    useTimerStore().start()
    await description().setValue('x')
    await vm().stopTimer()
    expect(api.create).not.toHaveBeenCalled()
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })

  it('keeps everything after a failed save, and the retry sends the same entry', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountView()
    await find('start').trigger('click')
    await description().setValue('Design')
    await wrapper.find('input[type="checkbox"]').setValue(true)
    vi.advanceTimersByTime(5 * 60_000)
    const failure = new Error('Server Error')
    api.create.mockRejectedValueOnce(failure)
    await find('stop').trigger('click')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Kunde inte spara tiden. Försök igen.')
    expect(error).toHaveBeenCalledWith('Failed to save time log:', failure)
    expect([useTimerStore().isRunning, description().element.value]).toEqual([true, 'Design'])

    api.list.mockResolvedValueOnce([{ id: 1, minutes: 5, date: '2025-05-02', project: PROJECTS[0] }])
    await find('stop').trigger('click')
    await flushPromises()
    const [first, second] = sentEntries()
    expect(second).toEqual({ ...first, minutes: 5, end_time: '09:05' })
    expect(second).toMatchObject({ start_time: '09:00', is_billable: false })
    // Saved: the timer is idle, the description empty, the box still ticked, the list reloaded.
    expect(useTimerStore().isRunning).toBe(false)
    expect(description().element.value).toBe('')
    expect(wrapper.find<HTMLInputElement>('input[type="checkbox"]').element.checked).toBe(true)
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(wrapper.findAll('[data-log]')).toHaveLength(1)
  })

  it('sends one entry however often stop is asked while a save runs', async () => {
    await mountView()
    await find('start').trigger('click')
    await description().setValue('Design')
    const save = deferred()
    api.create.mockReturnValueOnce(save.promise)
    const stops = [vm().stopTimer(), vm().stopTimer()]
    await flushPromises()
    expect(find('stop').text()).toBe('Sparar...')
    expect(find('stop').attributes('disabled')).toBeDefined()
    await find('stop').trigger('click')
    // Pause stays usable during the save.
    expect(find('pause').attributes('disabled')).toBeUndefined()
    save.resolve({ id: 1 })
    await Promise.all(stops)
    expect(api.create).toHaveBeenCalledTimes(1)
  })
})

describe('the failure lines follow the language', () => {
  it.each([
    ['a missing description', '', null, 'Ange en beskrivning innan du sparar', 'Enter a description before saving'],
    ['a failed save', 'Design', new Error('Server Error'), 'Kunde inte spara tiden. Försök igen.', 'Could not save time. Try again.'],
  ])('%s reads in English after the switch', async (_case, text, failure, swedish, english) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    if (failure) api.create.mockRejectedValueOnce(failure)
    await mountView()
    await find('start').trigger('click')
    await description().setValue(text)
    await vm().stopTimer()
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe(swedish)
    i18n.global.locale.value = 'en'
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe(english)
  })
})

describe('the view follows the timer', () => {
  it.each([
    ['Idle', [], { clock: 'text-gray-700', line: false, status: null, buttons: ['start'], disabled: false }],
    ['Running', ['start'], { clock: 'text-primary-600', line: true, status: 'Kör', buttons: ['pause', 'stop'], disabled: true }],
    ['Paused', ['start', 'pause'], { clock: 'text-gray-700', line: true, status: 'Pausad', buttons: ['resume', 'stop'], disabled: true }],
  ] as const)('%s', async (_state, operations, expected) => {
    await mountView()
    for (const op of operations) useTimerStore()[op]()
    await flushPromises()
    expect(find('clock').classes()).toContain(expected.clock)
    expect(find('project-line').exists() && find('project-line').text()).toBe(expected.line && 'Webbplats · Acme AB')
    expect(find('status').exists() ? find('status').text() : null).toBe(expected.status)
    const buttons = ['start', 'pause', 'resume', 'stop'].filter((b) => find(b).exists())
    expect(buttons).toEqual(expected.buttons)
    expect(wrapper.find('select').attributes('disabled') !== undefined).toBe(expected.disabled)
  })

  it('shows the clock as HH:MM:SS', async () => {
    await mountView()
    useTimerStore().start()
    vi.advanceTimersByTime((3600 + 5 * 60 + 9) * 1000)
    await flushPromises()
    expect(find('clock').text()).toBe('01:05:09')
  })

  it('shows no project line for a project missing from the list, and none of a customer without one', async () => {
    await mountView({ initialProjectId: 99 })
    useTimerStore().start()
    await flushPromises()
    expect(find('project-line').exists()).toBe(false)
    await wrapper.setProps({ initialProjectId: 4 })
    expect(find('project-line').text()).toBe('Intern')
  })
})

describe('project choice', () => {
  it('offers the placeholder and every project; disabled while loading; Start needs a choice', async () => {
    await mountView({})
    const options = wrapper.findAll('option').map((o) => o.text())
    expect(options).toEqual(['Välj projekt...', 'Webbplats (Acme AB)', 'Intern'])
    expect(find('start').attributes('disabled')).toBeDefined()
    useProjectsStore().loading = true
    await flushPromises()
    expect(wrapper.find('select').attributes('disabled')).toBeDefined()
  })

  it('emits each change but not the initial value, and follows the frame even while running', async () => {
    await mountView({ initialProjectId: 3 })
    expect(wrapper.emitted('projectChange')).toBeUndefined()
    await wrapper.find('select').setValue('4')
    // The frame hands the choice back; the same value is no change.
    await wrapper.setProps({ initialProjectId: 4 })
    useTimerStore().start()
    await wrapper.setProps({ initialProjectId: 3 })
    await wrapper.setProps({ initialProjectId: null })
    expect(wrapper.emitted('projectChange')).toEqual([[4], [3], [null]])
  })
})

describe("the day's list", () => {
  const LOGS = [
    { id: 1, date: '2025-05-02', minutes: 90, description: 'Design', project: { id: 3, name: 'Webbplats' } },
    { id: 2, date: '2025-05-02', minutes: 45, description: '', project: null },
  ]

  it('shows each entry and the total; an empty list shows its message and no total', async () => {
    api.list.mockResolvedValueOnce([])
    await mountView()
    expect(find('today').text()).toContain('Ingen tid loggad idag')
    expect(find('total').exists()).toBe(false)
    wrapper.unmount()
    // An entry without minutes counts 0.
    api.list.mockResolvedValueOnce([...LOGS, { id: 3, date: '2025-05-02', project: { id: 4, name: '' } }])
    await mountView()
    expect(find('total').text()).toBe('2t 15m')
    const cards = wrapper.findAll('[data-log]').map((c) => c.text())
    expect(cards[0]).toContain('Webbplats')
    expect(cards[0]).toContain('Design')
    expect(cards[0]).toContain('1t 30m')
    expect(cards[1]).toContain('Okänt projekt')
    expect(cards[2]).toContain('Okänt projekt')
    expect(cards[2]).toContain('0t 0m')
  })

  it('keeps what it showed when a reload fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    api.list.mockResolvedValueOnce(LOGS)
    await mountView()
    api.list.mockRejectedValueOnce(new Error('offline'))
    api.update.mockResolvedValueOnce({})
    await wrapper.find('[data-log="1"] button[title="Redigera"]').trigger('click')
    await wrapper.find('[data-log="1"] form').trigger('submit')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('Failed to fetch todays logs:', expect.any(Error))
    expect(wrapper.findAll('[data-log]')).toHaveLength(2)
  })

  it('saves an edit with the fields as typed, then reloads and closes the form', async () => {
    api.list.mockResolvedValue(LOGS)
    await mountView()
    await wrapper.find('[data-log="1"] button[title="Redigera"]').trigger('click')
    const form = wrapper.find('[data-log="1"] form')
    expect(form.find<HTMLInputElement>('input[type="number"]').element.value).toBe('90')
    await form.find('input[type="number"]').setValue('')
    await form.find('input[type="text"]').setValue(' Ny ')
    api.list.mockClear()
    await form.trigger('submit')
    await flushPromises()
    expect(api.update).toHaveBeenCalledWith(1, { minutes: '', description: ' Ny ' })
    expect(api.list).toHaveBeenCalledTimes(1)
    expect(wrapper.find('[data-log="1"] form').exists()).toBe(false)
  })

  it('keeps a failed edit open with its values', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    api.list.mockResolvedValue(LOGS)
    await mountView()
    await wrapper.find('[data-log="2"] button[title="Redigera"]').trigger('click')
    await wrapper.find('[data-log="2"] input[type="number"]').setValue('0')
    api.update.mockRejectedValueOnce(new Error('The minutes field must be at least 1.'))
    await wrapper.find('[data-log="2"] form').trigger('submit')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('Failed to update time log:', expect.any(Error))
    expect(wrapper.find<HTMLInputElement>('[data-log="2"] input[type="number"]').element.value).toBe('0')
  })

  it.each([
    ['yes', true, 1, 1],
    ['no', false, 1, 0],
    ['yes, for an entry without a project', true, 2, 1],
  ])('asks before deleting; answered %s', async (_name, answer, id, deletes) => {
    bridge.answers['plugin:dialog|confirm'] = answer
    api.list.mockResolvedValue(LOGS)
    await mountView()
    await wrapper.find(`[data-log="${id}"] button[title="Ta bort"]`).trigger('click')
    await flushPromises()
    const question = bridge.calls.find((c) => c.cmd === 'plugin:dialog|confirm')
    expect(question?.args?.message).toBe(id === 1 ? 'Ta bort 90 minuter från Webbplats?' : 'Ta bort 45 minuter från ?')
    expect(api.delete).toHaveBeenCalledTimes(deletes)
    if (deletes) expect(api.delete).toHaveBeenCalledWith(id)
    // The mount's load, and one reload after a delete.
    expect(api.list).toHaveBeenCalledTimes(1 + deletes)
  })

  it('deletes nothing when the question itself fails, and does not reload after a failed delete', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.answers['plugin:dialog|confirm'] = () => {
      throw new Error('no dialog')
    }
    api.list.mockResolvedValue(LOGS)
    await mountView()
    await wrapper.find('[data-log="1"] button[title="Ta bort"]').trigger('click')
    await flushPromises()
    expect(api.delete).not.toHaveBeenCalled()
    bridge.answers['plugin:dialog|confirm'] = true
    api.delete.mockRejectedValueOnce(new Error('gone'))
    api.list.mockClear()
    await wrapper.find('[data-log="1"] button[title="Ta bort"]').trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('Failed to delete time log:', expect.any(Error))
    expect(api.list).not.toHaveBeenCalled()
  })
})

describe('manage on web', () => {
  it.each([
    ['the stored base address without its trailing /api', 'http://127.0.0.1:8787/api', 'http://127.0.0.1:8787/projects'],
    ['the built-in one when none is stored', null, 'https://tidvara.se/projects'],
  ])('opens %s', async (_name, stored, url) => {
    if (stored) localStorage.setItem('api_url', stored)
    await mountView()
    await wrapper.find('button.text-xs').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:shell|open')).toEqual([{ cmd: 'plugin:shell|open', args: { path: url } }])
  })
})
