import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, nextTick, ref } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiConfig } from '../api/client'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import { useAuthStore } from '../stores/auth'
import { useProjectsStore } from '../stores/projects'
import { useTimerStore } from '../stores/timer'
import { useTrayBridge } from './trayBridge'
import { formatClock, formatTrayClock, trayTexts } from './timerText'

const list = vi.hoisted(() => vi.fn())
vi.mock('../api/projects', () => ({ projectsApi: { list } }))

const PROJECTS = [
  { id: 3, name: 'Webbplats', customer: { name: 'Acme AB' }, status: 'active' },
  { id: 4, name: 'Intern', customer: null },
]

let shell: FakeBridge
let host: VueWrapper
let bridge: ReturnType<typeof useTrayBridge>
const selectedProjectId = ref<number | null>(null)
const activeTab = ref('time')
const stopTimer = vi.fn()
const timerComponent = ref<{ stopTimer(): Promise<unknown> } | null>(null)

function setUp() {
  const Host = defineComponent({
    setup() {
      bridge = useTrayBridge({ selectedProjectId, activeTab, timerComponent })
      return () => null
    },
  })
  host = mount(Host)
}

const sent = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
const tooltips = () => sent('update_tray_tooltip').map((a) => a?.tooltip)
const titles = () => sent('update_tray_title').map((a) => a?.title)
const menus = () => sent('update_tray_menu')
const clearCalls = () => shell.calls.splice(0)
function signIn() {
  apiConfig.token = 'token-1'
  useAuthStore().user = { timer_round_to_minutes: 1, default_mileage_rate: 25 }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] })
  setActivePinia(createPinia())
  shell = installFakeBridge()
  apiConfig.token = null
  selectedProjectId.value = 3
  activeTab.value = 'time'
  stopTimer.mockReset()
  stopTimer.mockResolvedValue(undefined)
  timerComponent.value = { stopTimer }
  useProjectsStore().items = structuredClone(PROJECTS)
  list.mockReset()
})

afterEach(() => {
  host?.unmount()
  removeFakeBridge()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('tray texts', () => {
  it.each([
    [0, '00:00:00', '0:00'],
    [59, '00:00:59', '0:00'],
    [3540, '00:59:00', '0:59'],
    [3909, '01:05:09', '1:05'],
    [36_000, '10:00:00', '10:00'],
    [360_000, '100:00:00', '100:00'],
  ])('%i seconds: the view shows %s, the tray %s', (seconds, view, tray) => {
    expect([formatClock(seconds), formatTrayClock(seconds)]).toEqual([view, tray])
  })

  it.each([
    [{ isRunning: false, isPaused: false, projectName: 'Webb' }, 'Tidvara', ''],
    [{ isRunning: true, isPaused: false, projectName: 'Webb' }, '▶ 1:05 - Webb', '▶ 1:05'],
    [{ isRunning: false, isPaused: true, projectName: 'Webb' }, '⏸ 1:05 - Webb', '⏸ 1:05'],
    [{ isRunning: true, isPaused: false, projectName: '' }, '▶ 1:05', '▶ 1:05'],
  ])('%o gives the tooltip %j and the title %j', (state, tooltip, title) => {
    expect(trayTexts({ elapsedSeconds: 3909, ...state })).toEqual({ tooltip, title })
  })
})

describe('watches', () => {
  it('sends the idle texts at set-up, and no menu while signed out', async () => {
    setUp()
    await flushPromises()
    expect([tooltips(), titles(), menus()]).toEqual([['Tidvara'], [''], []])
    useTimerStore().start()
    await flushPromises()
    expect(tooltips()).toEqual(['Tidvara', '▶ 0:00 - Webbplats'])
    expect(menus()).toEqual([])
  })

  it('sends the texts and the menu at every change of state, and the texts once per counted minute', async () => {
    signIn()
    setUp()
    await flushPromises()
    clearCalls()
    const timer = useTimerStore()
    timer.start()
    await flushPromises()
    expect(menus()).toEqual([
      { projects: [{ id: 3, name: 'Webbplats' }, { id: 4, name: 'Intern' }], selectedProjectId: 3, timerRunning: true, timerPaused: false },
    ])
    for (let second = 0; second < 180; second++) {
      vi.advanceTimersByTime(1000)
      await nextTick()
    }
    await flushPromises()
    // The change of state sends, the first change of the count sends again, then each new minute.
    expect(tooltips()).toEqual(['▶ 0:00 - Webbplats', '▶ 0:00 - Webbplats', '▶ 0:01 - Webbplats', '▶ 0:02 - Webbplats', '▶ 0:03 - Webbplats'])
    expect(titles()).toEqual(['▶ 0:00', '▶ 0:00', '▶ 0:01', '▶ 0:02', '▶ 0:03'])
    // The tooltip goes first, then the title.
    const texts = shell.calls.filter((c) => c.cmd !== 'update_tray_menu')
    expect(texts.slice(0, 2).map((c) => c.cmd)).toEqual(['update_tray_tooltip', 'update_tray_title'])
    clearCalls()
    timer.pause()
    await flushPromises()
    expect([tooltips(), titles()]).toEqual([['⏸ 0:03 - Webbplats'], ['⏸ 0:03']])
    expect(menus()).toMatchObject([{ timerRunning: false, timerPaused: true }])
    clearCalls()
    timer.stop()
    await flushPromises()
    expect(tooltips().at(-1)).toBe('Tidvara')
    expect(titles().at(-1)).toBe('')
    expect(menus()).toMatchObject([{ timerRunning: false, timerPaused: false }])
  })

  it('follows the chosen project and the project list', async () => {
    signIn()
    setUp()
    useTimerStore().start()
    await flushPromises()
    clearCalls()
    selectedProjectId.value = 4
    await flushPromises()
    expect(tooltips()).toEqual(['▶ 0:00 - Intern'])
    expect(menus()).toMatchObject([{ selectedProjectId: 4 }])
    clearCalls()
    // A project that left the list: the sign and the clock only.
    selectedProjectId.value = 99
    await flushPromises()
    expect(tooltips()).toEqual(['▶ 0:00'])
    clearCalls()
    useProjectsStore().items[0].name = 'Webb 2'
    await flushPromises()
    useProjectsStore().items = []
    await flushPromises()
    expect(menus()).toMatchObject([{ projects: [{ id: 3, name: 'Webb 2' }, { id: 4, name: 'Intern' }] }, { projects: [] }])
    expect(tooltips()).toEqual([])
  })

  it('loads the projects and then sends the menu when the user signs in, not when they sign out', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    list.mockResolvedValue([{ id: 8, name: 'Ny' }])
    setUp()
    await flushPromises()
    clearCalls()
    signIn()
    await flushPromises()
    expect(list).toHaveBeenCalledTimes(1)
    // The list's replacement sends one menu, the sign-in's own step another, both with the new list.
    expect(menus()).toEqual([
      { projects: [{ id: 8, name: 'Ny' }], selectedProjectId: 3, timerRunning: false, timerPaused: false },
      { projects: [{ id: 8, name: 'Ny' }], selectedProjectId: 3, timerRunning: false, timerPaused: false },
    ])
    clearCalls()
    useAuthStore().user = null
    await flushPromises()
    expect([list.mock.calls.length, menus()]).toEqual([1, []])
    // The next sign-in loads again, and the frame's start-up asking meanwhile shares that load.
    signIn()
    await bridge.loadProjectsAndMenu()
    await flushPromises()
    expect(list).toHaveBeenCalledTimes(2)
  })

  it('warns on a failing tray command and sends no title after a failing tooltip', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    shell.answers.update_tray_menu = () => {
      throw 'tray refused'
    }
    shell.answers.update_tray_tooltip = () => {
      throw 'no tooltip'
    }
    signIn()
    setUp()
    useTimerStore().start()
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('Could not update tray menu:', 'tray refused')
    expect(warn).toHaveBeenCalledWith('Could not update tray status:', 'no tooltip')
    expect(titles()).toEqual([])
    // Nothing is retried: the next change sends the whole content again.
    delete shell.answers.update_tray_menu
    useTimerStore().pause()
    await flushPromises()
    expect(menus().at(-1)).toMatchObject({ timerPaused: true })
  })
})

type Start = 'Idle' | 'Running' | 'Paused'

function enter(state: Start) {
  const timer = useTimerStore()
  if (state !== 'Idle') timer.start()
  if (state === 'Paused') timer.pause()
  return timer
}

const stateOf = () => {
  const timer = useTimerStore()
  return timer.isRunning ? 'Running' : timer.isPaused ? 'Paused' : 'Idle'
}

describe('tray handlers', () => {
  it.each<[string, Start, number | null, Start, boolean]>([
    ['onTrayTimerStart', 'Idle', 3, 'Running', true],
    ['onTrayTimerStart', 'Idle', null, 'Idle', false],
    ['onTrayTimerStart', 'Paused', 3, 'Running', true],
    ['onTrayTimerStart', 'Paused', null, 'Paused', false],
    ['onTrayTimerStart', 'Running', 3, 'Running', false],
    ['onTrayTimerPause', 'Running', 3, 'Paused', true],
    ['onTrayTimerPause', 'Idle', 3, 'Idle', false],
    ['onTrayTimerPause', 'Paused', 3, 'Paused', false],
    ['onTrayTimerToggle', 'Running', null, 'Paused', true],
    ['onTrayTimerToggle', 'Paused', null, 'Running', true],
    ['onTrayTimerToggle', 'Idle', 3, 'Idle', true],
  ])('%s from %s with project %s: %s, menu sent %s', async (handler, from, project, to, menuSent) => {
    signIn()
    selectedProjectId.value = project
    setUp()
    enter(from)
    await flushPromises()
    clearCalls()
    bridge.trayHandlers[handler as 'onTrayTimerStart']()
    await flushPromises()
    expect(stateOf()).toBe(to)
    expect(menus().length > 0).toBe(menuSent)
  })

  it.each([
    [7, 7, 'timer'],
    [-2, -2, 'timer'],
    ['7', 3, 'time'],
    [1.5, 3, 'time'],
    [null, 3, 'time'],
  ])('a project picked in the tray (%j) becomes the choice and shows the timer tab', (payload, project, tab) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    setUp()
    bridge.trayHandlers.onTrayProjectSelect({ event: 'tray-project-select', id: 1, payload })
    expect([selectedProjectId.value, activeTab.value]).toEqual([project, tab])
  })
})

describe('stop from the shell', () => {
  it('shows the timer tab, brings the window forward, waits, then has the view save', async () => {
    signIn()
    setUp()
    enter('Running')
    await flushPromises()
    clearCalls()
    const stopping = bridge.stopTimerFromShell()
    expect(activeTab.value).toBe('timer')
    await flushPromises()
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:window|show', 'plugin:window|set_focus'])
    vi.advanceTimersByTime(49)
    await flushPromises()
    expect(stopTimer).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    await stopping
    expect(stopTimer).toHaveBeenCalledTimes(1)
    expect(menus()).toHaveLength(1)
  })

  it.each<[string, Start, () => void, boolean, boolean]>([
    ['idle', 'Idle', () => {}, false, false],
    ['paused', 'Paused', () => {}, true, true],
    ['the window cannot be shown', 'Running', () => (shell.answers['plugin:window|show'] = () => { throw 'refused' }), true, false],
    ['no timer view is mounted (signed out)', 'Running', () => (timerComponent.value = null), true, false],
  ])('when %s', async (_name, state, arrange, shown, saved) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    setUp()
    enter(state)
    arrange()
    await flushPromises()
    clearCalls()
    const stopping = bridge.stopTimerFromShell()
    await flushPromises()
    vi.advanceTimersByTime(50)
    await stopping
    expect(shell.calls.some((c) => c.cmd === 'plugin:window|show')).toBe(shown)
    expect(stopTimer.mock.calls.length > 0).toBe(saved)
  })
})

describe('window keys', () => {
  function press(init: KeyboardEventInit, target: Element = document.body) {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    Object.defineProperty(event, 'target', { value: target })
    bridge.handleShortcutKey(event)
    return event
  }

  const field = (html: string) => {
    const holder = document.createElement('div')
    holder.innerHTML = html
    return holder.firstElementChild as Element
  }

  it.each<[string, KeyboardEventInit, Start, number | null, Start, boolean]>([
    ['Ctrl+Alt+S starts', { code: 'KeyS', ctrlKey: true, altKey: true }, 'Idle', 3, 'Running', true],
    ['Super+Alt+S starts', { code: 'KeyS', metaKey: true, altKey: true }, 'Idle', 3, 'Running', true],
    ['Shift is not looked at', { code: 'KeyS', ctrlKey: true, altKey: true, shiftKey: true }, 'Idle', 3, 'Running', true],
    ['the physical key counts, not the letter', { code: 'KeyS', key: 'o', ctrlKey: true, altKey: true }, 'Idle', 3, 'Running', true],
    ['another physical key does nothing', { code: 'KeyO', key: 's', ctrlKey: true, altKey: true }, 'Idle', 3, 'Idle', false],
    ['S without a project does nothing', { code: 'KeyS', ctrlKey: true, altKey: true }, 'Idle', null, 'Idle', true],
    ['S resumes without a project', { code: 'KeyS', ctrlKey: true, altKey: true }, 'Paused', null, 'Running', true],
    ['P pauses', { code: 'KeyP', ctrlKey: true, altKey: true }, 'Running', 3, 'Paused', true],
    ['P while idle does nothing', { code: 'KeyP', ctrlKey: true, altKey: true }, 'Idle', 3, 'Idle', true],
    ['without Alt nothing happens', { code: 'KeyS', ctrlKey: true }, 'Idle', 3, 'Idle', false],
    ['without Ctrl or Super nothing happens', { code: 'KeyS', altKey: true }, 'Idle', 3, 'Idle', false],
  ])('%s', async (_name, init, from, project, to, suppressed) => {
    signIn()
    selectedProjectId.value = project
    setUp()
    enter(from)
    expect(press(init).defaultPrevented).toBe(suppressed)
    expect(stateOf()).toBe(to)
  })

  it.each([
    ['a text field', '<input type="text">'],
    ['a check box', '<input type="checkbox">'],
    ['a text area', '<textarea></textarea>'],
    ['a selection list', '<select></select>'],
  ])('leaves the keys to %s', (_name, html) => {
    signIn()
    setUp()
    const event = press({ code: 'KeyS', ctrlKey: true, altKey: true }, field(html))
    expect([event.defaultPrevented, stateOf()]).toEqual([false, 'Idle'])
  })

  it('acts on a button, and does nothing while signed out', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    list.mockResolvedValue([])
    setUp()
    expect(press({ code: 'KeyS', ctrlKey: true, altKey: true }).defaultPrevented).toBe(false)
    signIn()
    expect(press({ code: 'KeyS', ctrlKey: true, altKey: true }, field('<button>x</button>')).defaultPrevented).toBe(true)
    expect(stateOf()).toBe('Running')
  })

  it('X stops through the shell', async () => {
    signIn()
    setUp()
    enter('Running')
    await flushPromises()
    expect(press({ code: 'KeyX', ctrlKey: true, altKey: true }).defaultPrevented).toBe(true)
    await flushPromises()
    vi.advanceTimersByTime(50)
    await flushPromises()
    expect([activeTab.value, stopTimer.mock.calls.length]).toEqual(['timer', 1])
  })
})
