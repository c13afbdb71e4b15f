// The stop of a running timer on the whole page: the frame, its tray bridge, the timer view and
// the timer store together, with the service and the shell behind the recording fake.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiConfig, setToken } from '../api/client'
import { installFakeService, type FakeService, type SentRequest } from '../api/fake-service'
import { i18n, setLocale } from '../locales'
import { removeFakeBridge } from '../shell/fake-bridge'
import { deferred } from './recordViewTesting'
import App from './App.vue'

const USER = { id: 1, name: 'Demo', timer_round_to_minutes: 1, default_mileage_rate: 25 }
const PROJECTS = [{ id: 3, name: 'Webbplats', customer: null }]
const TODAY = '2026-03-10'

let service: FakeService
let wrapper: VueWrapper
let nextEventId = 1
// The service's answer to each save; a test holds it back to make the save slow.
let answerSave: () => Promise<{ status: number; body?: unknown }>
// The day's entries the service holds; a save that succeeds adds its entry.
let dayLogs: unknown[]

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] })
  vi.setSystemTime(new Date(`${TODAY}T10:00:00Z`))
  setActivePinia(createPinia())
  setLocale('sv')
  apiConfig.token = null
  answerSave = async () => ({ status: 201, body: { id: 9 } })
  dayLogs = []
  service = installFakeService(
    {
      'GET /user': { status: 200, body: USER },
      'GET /projects': { status: 200, body: PROJECTS },
      [`GET /time-logs?from=${TODAY}&to=${TODAY}`]: () => ({ status: 200, body: dayLogs }),
      'POST /time-logs': () => answerSave(),
    },
    { token: 'kept' },
  )
  Object.assign(service.bridge.answers, {
    get_app_version: '0.1.0',
    'plugin:event|listen': () => nextEventId++,
  })
})

afterEach(async () => {
  wrapper?.unmount()
  await setToken(null)
  removeFakeBridge()
  vi.useRealTimers()
  vi.restoreAllMocks()
  localStorage.clear()
  document.body.innerHTML = ''
})

const saves = () => service.requests.filter((r: SentRequest) => r.method === 'POST' && r.path === '/time-logs')
const button = (test: string) => wrapper.find(`[data-test="${test}"]`)
const description = () => wrapper.find('#timer-description')

async function runTimer() {
  wrapper = mount(App, { global: { plugins: [i18n] }, attachTo: document.body })
  await flushPromises()
  await wrapper.find('#timer-project').setValue('3')
  await description().setValue('Design')
  await button('start').trigger('click')
}

async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms)
  await flushPromises()
}

function setHidden(hidden: boolean) {
  vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden)
  document.dispatchEvent(new Event('visibilitychange'))
}

describe('a stop on a hidden window', () => {
  it('saves the count of the wall clock, however slowly the window is shown', async () => {
    await runTimer()
    await advance(20_500)
    setHidden(true)
    await advance(169_500)
    // The window manager takes two seconds to show the window; the page is still hidden then.
    service.bridge.answers['plugin:window|show'] = () => new Promise((resolve) => setTimeout(resolve, 2000))
    service.bridge.emit('tray-timer-stop', null)
    await advance(2100)
    expect(saves().map((r) => r.body)).toEqual([expect.objectContaining({ minutes: 4, description: 'Design' })])
  })

  it('sends the tray the count of the wall clock when the project changes between its wakes', async () => {
    await runTimer()
    setHidden(true)
    await advance(30_000)
    // The clock moves on without the page's timers running: a throttled or sleeping machine.
    vi.setSystemTime(Date.now() + 5 * 60_000)
    service.bridge.calls.splice(0)
    service.bridge.emit('tray-project-select', 4)
    await flushPromises()
    const titles = service.bridge.calls.filter((c) => c.cmd === 'update_tray_title').map((c) => c.args?.title)
    expect(titles).toEqual(['▶ 0:05'])
  })
})

describe('one save at a time for the page', () => {
  // A stop whose save the service holds back, then another tab and back: the timer view is new.
  async function stopSlowlyAndRemount() {
    const save = deferred<{ status: number; body?: unknown }>()
    answerSave = () => save.promise
    await runTimer()
    await advance(61_000)
    await button('stop').trigger('click')
    const tabs = wrapper.findAll('nav button')
    await tabs[1].trigger('click')
    await tabs[0].trigger('click')
    await flushPromises()
    return save
  }

  it('a stop on a timer view mounted anew during a slow save sends nothing', async () => {
    const save = await stopSlowlyAndRemount()
    await description().setValue('Design again')
    await button('stop').trigger('click')
    await flushPromises()
    save.resolve({ status: 201, body: { id: 9 } })
    await advance(0)
    expect(saves()).toHaveLength(1)
    expect(button('start').exists()).toBe(true)
  })

  it.each([
    ['lists the entry it saved', { status: 201, body: { id: 9 } }, 'Design', 'start'],
    ['shows that it failed', { status: 500, body: {} }, 'Kunde inte spara', 'stop'],
  ])('the timer view mounted anew during a slow save %s once the save ends', async (_case, answer, shown, control) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const save = await stopSlowlyAndRemount()
    dayLogs = [{ id: 9, date: TODAY, minutes: 2, description: 'Design', project: PROJECTS[0] }]
    save.resolve(answer)
    await advance(0)
    expect(button(control).exists()).toBe(true)
    expect(wrapper.find('[data-view="timer"]').text()).toContain(shown)
  })

  it.each([
    ['arrives while the save runs', false],
    ['passes its first check before the save starts', true],
  ])('a second stop from the tray that %s does nothing once the first has saved', async (_case, trayFirst) => {
    const save = deferred<{ status: number; body?: unknown }>()
    answerSave = () => save.promise
    await runTimer()
    await advance(61_000)
    if (trayFirst) service.bridge.emit('tray-timer-stop', null)
    await button('stop').trigger('click')
    if (!trayFirst) service.bridge.emit('tray-timer-stop', null)
    await flushPromises()
    save.resolve({ status: 201, body: { id: 9 } })
    await advance(100)
    expect(saves()).toHaveLength(1)
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(description().attributes('aria-invalid')).toBe('false')
    expect(button('start').exists()).toBe(true)
  })
})

describe('a clock set back past the start', () => {
  it('counts no lower than zero: the clock, the tray and the entry a stop sends', async () => {
    await runTimer()
    await advance(10 * 60_000)
    service.bridge.calls.splice(0)
    vi.setSystemTime(Date.now() - 70 * 60_000)
    await advance(1000)
    expect(button('clock').text()).toBe('00:00:00')
    const sent = (cmd: string, member: string) => service.bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args?.[member])
    expect(sent('update_tray_title', 'title')).toEqual(['▶ 0:00'])
    expect(sent('update_tray_tooltip', 'tooltip')).toEqual(['▶ 0:00 - Webbplats'])
    // Clicked as a user does: test-utils stamps its events by the clock, now behind the handler's.
    ;(button('stop').element as HTMLElement).click()
    await advance(0)
    expect(saves().map((r) => r.body)).toEqual([expect.objectContaining({ minutes: 0, description: 'Design' })])
  })
})
