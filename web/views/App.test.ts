import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { authApi } from '../api/auth'
import { apiConfig, setToken } from '../api/client'
import { CREDENTIAL_STORE_WAIT_MS } from '../api/tokenStorage'
import { i18n, setLocale } from '../locales'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import App from './App.vue'

vi.mock('../api/auth', () => ({
  authApi: { login: vi.fn(), logout: vi.fn(), getUser: vi.fn() },
}))

const USER = { id: 1, name: 'Demo', timer_round_to_minutes: 1, default_mileage_rate: 25 }
const EVENTS = [
  'tray-timer-start',
  'tray-timer-pause',
  'tray-timer-stop',
  'tray-timer-toggle',
  'tray-project-select',
  'show-about',
  'show-help',
]

let bridge: FakeBridge
let nextEventId: number
let signInAnswer: () => void = () => {}

// A bridge whose credential store holds `token`; the service's "/user" is logged in the same
// list of calls, so the order of the start-up shows in one place.
function startBridge({ token = null as string | null, version = '0.1.0' as unknown } = {}) {
  nextEventId = 1
  bridge = installFakeBridge({
    get_app_version: version,
    get_session_token: token,
    'plugin:event|listen': () => nextEventId++,
  })
  vi.mocked(authApi.getUser).mockImplementation(async () => {
    bridge.calls.push({ cmd: 'GET /user' })
    return USER
  })
}

// Failures that reach Vue from a handler, as the console would show them.
const errorHandler = vi.fn()

async function mountApp() {
  const wrapper = mount(App, { global: { plugins: [i18n], config: { errorHandler } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

// The sign-in view's form filled in and sent, as a user does.
async function submitSignIn(wrapper: ReturnType<typeof mount>) {
  await wrapper.find('#email').setValue('demo@tidvara.test')
  await wrapper.find('#password').setValue('secret')
  await wrapper.find('form').trigger('submit')
  await flushPromises()
}

const view = (wrapper: ReturnType<typeof mount>) =>
  wrapper.find('[role="status"]').exists()
    ? 'starting'
    : wrapper.find('#email').exists()
      ? 'sign-in'
      : wrapper.find('nav').exists()
        ? 'frame'
        : null
const panelTitles = () => [...document.body.querySelectorAll('[role="dialog"] h2')].map((h) => h.textContent?.trim())

beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('sv')
})
afterEach(async () => {
  document.body.innerHTML = ''
  await setToken(null)
  removeFakeBridge()
  vi.resetAllMocks()
  vi.restoreAllMocks()
  localStorage.clear()
})
// Every frame goes after its test: one left mounted would follow the next test's token.
enableAutoUnmount(afterEach)

describe('start-up', () => {
  it('runs version, session and subscriptions in order behind the spinner', async () => {
    startBridge({ token: 'stored-token', version: '2.0.0' })
    let answerUser: (user: typeof USER) => void = () => {}
    vi.mocked(authApi.getUser).mockImplementation(() => {
      bridge.calls.push({ cmd: 'GET /user' })
      return new Promise((resolve) => (answerUser = resolve))
    })
    const wrapper = await mountApp()
    expect(view(wrapper)).toBe('starting')
    expect(wrapper.text()).toContain('Laddar...')

    answerUser(USER)
    await flushPromises()
    expect(view(wrapper)).toBe('frame')
    const order = bridge.calls
      .map((call) => (call.cmd === 'plugin:event|listen' ? `listen ${call.args?.event}` : call.cmd))
      .filter((step) => ['get_app_version', 'get_session_token', 'GET /user'].includes(step) || step.startsWith('listen'))
    expect(order).toEqual(['get_app_version', 'get_session_token', 'GET /user', ...EVENTS.map((e) => `listen ${e}`)])
  })

  it('without a token shows the sign-in view and asks the service nothing', async () => {
    startBridge()
    const wrapper = await mountApp()
    expect(view(wrapper)).toBe('sign-in')
    expect(authApi.getUser).not.toHaveBeenCalled()
  })

  it('keeps the built-in version when the shell cannot tell it, and warns', async () => {
    startBridge({ version: () => Promise.reject(new Error('no shell')) })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await mountApp()
    expect(warn).toHaveBeenCalledWith('Could not get app version:', expect.any(Error))
    bridge.emit('show-about', null)
    await flushPromises()
    expect(document.body.textContent).toContain('Version 0.1.0')
  })

  it('undoes every subscription when the frame goes', async () => {
    startBridge()
    const wrapper = await mountApp()
    wrapper.unmount()
    await flushPromises()
    const undone = bridge.calls.filter((call) => call.cmd === 'plugin:event|unlisten').map((call) => call.args?.event)
    expect(undone).toEqual(EVENTS)
  })
})

describe('a restored session', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
  afterEach(() => vi.useRealTimers())

  const projectLoads = () =>
    bridge.calls.filter((c) => c.cmd === 'plugin:http|fetch' && String((c.args?.clientConfig as { url: string }).url).endsWith('/projects'))
  const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd)
  const listened = () => sent('plugin:event|listen').map((c) => c.args?.event)

  // The store answers the read when told to, as one that asks the user first.
  function storeAnsweringLater() {
    startBridge()
    let answer: (token: string) => void = () => {}
    bridge.answers.get_session_token = () => new Promise((resolve) => (answer = resolve))
    return (token: string) => answer(token)
  }

  it.each([
    { when: 'read within the wait', answerAfter: CREDENTIAL_STORE_WAIT_MS - 1, before: 'starting' },
    { when: 'read after the wait, once the sign-in view shows', answerAfter: CREDENTIAL_STORE_WAIT_MS + 5000, before: 'sign-in' },
  ])('$when: shows the frame with one account request, one project load, one menu and one set of subscriptions', async ({ answerAfter, before }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const answerRead = storeAnsweringLater()
    const wrapper = await mountApp()
    await vi.advanceTimersByTimeAsync(answerAfter)
    await flushPromises()
    expect(view(wrapper)).toBe(before)
    answerRead('stored-token')
    await vi.advanceTimersByTimeAsync(0)
    await flushPromises()
    expect(view(wrapper)).toBe('frame')
    expect(authApi.getUser).toHaveBeenCalledTimes(1)
    // The list does not load here, so the only menu is the sign-in's own.
    expect([projectLoads().length, sent('update_tray_menu').length]).toEqual([1, 1])
    expect(listened()).toEqual(EVENTS)
  })

  it('a sign-in before the store answers stands: the late token asks nothing and loads nothing again', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const answerRead = storeAnsweringLater()
    const wrapper = await mountApp()
    await vi.advanceTimersByTimeAsync(CREDENTIAL_STORE_WAIT_MS)
    await flushPromises()
    vi.mocked(authApi.login).mockImplementation(async () => {
      await setToken('new-token')
      return { token: 'new-token', user: USER }
    })
    await submitSignIn(wrapper)
    expect(view(wrapper)).toBe('frame')
    answerRead('stored-token')
    await flushPromises()
    expect(view(wrapper)).toBe('frame')
    expect(apiConfig.token).toBe('new-token')
    expect(authApi.getUser).not.toHaveBeenCalled()
    expect([projectLoads().length, sent('update_tray_menu').length]).toEqual([1, 1])
    expect(listened()).toEqual(EVENTS)
  })
})

describe('the panels of the menu bar', () => {
  it.each([
    { payload: 'shortcuts', titles: ['Kortkommandon'] },
    { payload: 'getting-started', titles: ['Kom igång'] },
    { payload: 'anything else', titles: ['Kom igång'] },
    { payload: '', titles: [] },
    { payload: null, titles: [] },
  ])('show-help with $payload opens $titles', async ({ payload, titles }) => {
    startBridge()
    await mountApp()
    bridge.emit('show-help', payload)
    await flushPromises()
    expect(panelTitles()).toEqual(titles)
  })

  it('opens About over the sign-in view, and Help above About', async () => {
    startBridge()
    const wrapper = await mountApp()
    bridge.emit('show-about', 'ignored payload')
    bridge.emit('show-help', 'shortcuts')
    await flushPromises()
    expect(view(wrapper)).toBe('sign-in')
    // Later in the body at the same level: Help lies on top.
    expect(panelTitles()).toEqual(['Tidvara Desktop', 'Kortkommandon'])

    document.body.querySelector<HTMLButtonElement>('[aria-labelledby="help-title"] button')!.click()
    await flushPromises()
    expect(panelTitles()).toEqual(['Tidvara Desktop'])
    ;(document.body.querySelector('[aria-labelledby="about-title"]')!.parentElement as HTMLElement).click()
    await flushPromises()
    expect(panelTitles()).toEqual([])
  })

  it('a click inside a card leaves it open', async () => {
    startBridge()
    await mountApp()
    bridge.emit('show-about', null)
    await flushPromises()
    document.body.querySelector<HTMLElement>('#about-title')!.click()
    await flushPromises()
    expect(panelTitles()).toEqual(['Tidvara Desktop'])
  })
})

describe('the dialogs and the keyboard', () => {
  const card = (title: string) => document.querySelector<HTMLElement>(`[aria-labelledby="${title}"]`)!
  const controls = (title: string) => [...card(title).querySelectorAll<HTMLElement>('a[href], button')]
  const press = (key: string, shiftKey = false) =>
    (document.activeElement ?? document.body).dispatchEvent(
      // Shift+Tab as WebKitGTK reports it: the key of X's ISO_Left_Tab is "Unidentified".
      new KeyboardEvent('keydown', { key: key === 'Tab' && shiftKey ? 'Unidentified' : key, code: key, shiftKey, bubbles: true, cancelable: true }),
    )
  const gear = () => document.querySelector<HTMLButtonElement>('header button[title="Inställningar"]')!

  const DIALOGS = [
    { name: 'the settings view', title: 'settings-title', open: () => gear().click(), close: 'button[title="Avbryt"]' },
    { name: 'the About panel', title: 'about-title', open: () => bridge.emit('show-about', null), close: 'button:last-of-type' },
    { name: 'the Help panel', title: 'help-title', open: () => bridge.emit('show-help', 'getting-started'), close: 'button[title="Stäng"]' },
  ]

  it.each(DIALOGS)('$name takes the focus, keeps Tab inside and gives the focus back on close', async ({ title, open, close }) => {
    startBridge({ token: 'stored-token' })
    await mountApp()
    gear().focus()
    open()
    await flushPromises()
    const inside = controls(title)
    expect(inside.length).toBeGreaterThan(1)
    expect(document.activeElement).toBe(inside[0])

    press('Tab', true)
    expect(document.activeElement).toBe(inside.at(-1))
    press('Tab')
    expect(document.activeElement).toBe(inside[0])
    document.querySelector<HTMLElement>('nav button')!.focus()
    expect(card(title).contains(document.activeElement)).toBe(true)

    card(title).querySelector<HTMLElement>(close)!.click()
    await flushPromises()
    expect(document.querySelector(`#${title}`)).toBeNull()
    expect(document.activeElement).toBe(gear())
  })

  it('Escape closes the settings view; the panels close only by their backdrop or close control', async () => {
    startBridge({ token: 'stored-token' })
    await mountApp()
    bridge.emit('show-about', null)
    await flushPromises()
    press('Escape')
    await flushPromises()
    expect(panelTitles()).toEqual(['Tidvara Desktop'])
    card('about-title').querySelector<HTMLElement>('button')!.click()
    await flushPromises()

    gear().focus()
    gear().click()
    await flushPromises()
    press('Escape')
    await flushPromises()
    expect(panelTitles()).toEqual([])
    expect(document.activeElement).toBe(gear())
  })

  it('a press that starts in the card and ends on the backdrop leaves it open', async () => {
    startBridge()
    await mountApp()
    bridge.emit('show-about', null)
    await flushPromises()
    const backdrop = card('about-title').parentElement!
    card('about-title').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    backdrop.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await flushPromises()
    expect(panelTitles()).toEqual(['Tidvara Desktop'])
    backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    backdrop.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await flushPromises()
    expect(panelTitles()).toEqual([])
  })

  it.each([
    ['About first', ['show-about', 'show-help']],
    ['Help first', ['show-help', 'show-about']],
  ])('Help lies above About, %s, and holds the focus', async (_order, events) => {
    startBridge()
    await mountApp()
    for (const event of events) {
      bridge.emit(event, 'shortcuts')
      await flushPromises()
    }
    // Backdrops of one layer: the later in the document lies on top.
    expect(panelTitles()).toEqual(['Tidvara Desktop', 'Kortkommandon'])
    expect(card('help-title').contains(document.activeElement)).toBe(true)
    card('help-title').querySelector<HTMLElement>('button')!.click()
    await flushPromises()
    expect(card('about-title').contains(document.activeElement)).toBe(true)
  })
})

describe('the focus when what had it is gone', () => {
  const about = () => document.querySelector<HTMLElement>('[aria-labelledby="about-title"]')
  const help = () => document.querySelector<HTMLElement>('[aria-labelledby="help-title"]')
  const closeAbout = async () => {
    about()!.querySelector<HTMLElement>('button:last-of-type')!.click()
    await flushPromises()
  }

  it.each([
    {
      case: 'About opened from the tasks tab, which a tray project pick then leaves',
      token: 'stored-token',
      before: async (wrapper: ReturnType<typeof mount>) => {
        await wrapper.findAll('nav button')[2].trigger('click')
        document.querySelector<HTMLElement>('main button')!.focus()
      },
      behindAbout: async () => bridge.emit('tray-project-select', 3),
    },
    {
      case: 'a sign-in that completes behind About',
      token: null,
      before: async (wrapper: ReturnType<typeof mount>) => {
        let answer: () => void = () => {}
        vi.mocked(authApi.login).mockImplementation(
          () =>
            new Promise((resolve) => {
              answer = () => {
                void setToken('new-token')
                resolve({ token: 'new-token', user: USER })
              }
            }),
        )
        await wrapper.find('#email').setValue('demo@tidvara.test')
        await wrapper.find('#password').setValue('secret')
        wrapper.find<HTMLElement>('button[type="submit"]').element.focus()
        await wrapper.find('form').trigger('submit')
        signInAnswer = answer
      },
      behindAbout: async () => signInAnswer(),
    },
  ])('$case: on close it goes to the first control of the view now shown', async ({ token, before, behindAbout }) => {
    startBridge({ token })
    const wrapper = await mountApp()
    await before(wrapper)
    await flushPromises()
    bridge.emit('show-about', null)
    await flushPromises()
    expect(about()!.contains(document.activeElement)).toBe(true)
    await behindAbout()
    await flushPromises()
    expect(wrapper.find('[data-view="timer"]').exists()).toBe(true)
    await closeAbout()
    expect(document.activeElement).toBe(document.querySelector('#timer-project'))
  })

  it('stays in the Help panel when its topic changes under the focused link', async () => {
    startBridge({ token: 'stored-token' })
    await mountApp()
    bridge.emit('show-help', 'getting-started')
    await flushPromises()
    help()!.querySelector<HTMLElement>('a[href]')!.focus()
    bridge.emit('show-help', 'shortcuts')
    await flushPromises()
    expect(help()!.querySelector('h2')!.textContent!.trim()).toBe('Kortkommandon')
    expect(help()!.contains(document.activeElement)).toBe(true)
  })
})

describe('the signed-in frame', () => {
  it('shows the five tabs, switches tabs and keeps the tab over a sign-out and sign-in', async () => {
    startBridge({ token: 'stored-token' })
    const wrapper = await mountApp()
    const labels = wrapper.findAll('nav button').map((b) => b.text())
    expect(labels).toEqual(['Timer', 'Tid', 'Uppgifter', 'Utlägg', 'Körjournal'])
    expect(wrapper.find('nav [aria-current="page"]').text()).toBe('Timer')

    await wrapper.findAll('nav button')[2].trigger('click')
    expect(wrapper.find('nav [aria-current="page"]').text()).toBe('Uppgifter')

    vi.mocked(authApi.logout).mockRejectedValue(new Error('offline'))
    await wrapper.find('header button[title="Logga ut"]').trigger('click')
    await flushPromises()
    expect(view(wrapper)).toBe('sign-in')
    expect(errorHandler).toHaveBeenCalledWith(new Error('offline'), expect.anything(), expect.any(String))

    vi.mocked(authApi.login).mockImplementation(async () => {
      setToken('new-token')
      return { token: 'new-token', user: USER }
    })
    await submitSignIn(wrapper)
    expect(view(wrapper)).toBe('frame')
    expect(wrapper.find('nav [aria-current="page"]').text()).toBe('Uppgifter')
  })

  it('opens the settings from the gear and closes them by their close event', async () => {
    startBridge({ token: 'stored-token' })
    const wrapper = await mountApp()
    await wrapper.find('header button[title="Inställningar"]').trigger('click')
    expect(wrapper.find('#settings-title').exists()).toBe(true)
    await wrapper.find('[aria-labelledby="settings-title"] button[title="Avbryt"]').trigger('click')
    expect(wrapper.find('#settings-title').exists()).toBe(false)
  })
})
