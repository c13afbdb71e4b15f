import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiConfig } from '../api/client'
import { installFakeService, type Keyring, type Route } from '../api/fake-service'
import { CREDENTIAL_STORE_WAIT_MS } from '../api/tokenStorage'
import { removeFakeBridge } from '../shell/fake-bridge'
import { useAuthStore } from './auth'
import { i18n, setLocale } from '../locales'
import Login from '../views/Login.vue'

const USER = { id: 1, name: 'Demo', timer_round_to_minutes: 15, default_mileage_rate: 25 }
const accepted: Route = { status: 200, body: USER }
const refused: Route = { status: 401, body: { message: 'Unauthenticated.' } }
const signIn = (token: string): Route => ({ status: 200, body: { token, user: USER } })

let console_: { log: ReturnType<typeof vi.spyOn>; warn: ReturnType<typeof vi.spyOn>; error: ReturnType<typeof vi.spyOn> }

beforeEach(() => {
  setActivePinia(createPinia())
  apiConfig.baseUrl = 'https://tidvara.se/api'
  apiConfig.token = null
  localStorage.clear()
  console_ = {
    log: vi.spyOn(console, 'log').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  }
})
afterEach(() => {
  removeFakeBridge()
  vi.restoreAllMocks()
})

// The token may be in memory and in the credential store, and nowhere else the page can write.
function expectTokenOnlyInStore(token: string) {
  const consoleText = JSON.stringify(Object.values(console_).flatMap((spy) => spy.mock.calls), (_k, v) =>
    v instanceof Error ? `${v.name}: ${v.message}` : v,
  )
  expect(consoleText).not.toContain(token)
  expect(Object.values({ ...localStorage })).not.toContain(token)
  expect(document.cookie).not.toContain(token)
}

describe('init', () => {
  it('without a token anywhere asks the service nothing and stays signed out', async () => {
    const service = installFakeService({ 'GET /user': accepted })
    const auth = useAuthStore()
    await auth.init()
    expect(service.requests).toEqual([])
    expect(auth.isLoggedIn).toBe(false)
    expect(auth.loading).toBe(false)
  })

  it('restores the stored token and the account it belongs to', async () => {
    const service = installFakeService({ 'GET /user': accepted }, { token: 'kept' })
    const auth = useAuthStore()
    await auth.init()
    expect(service.requests).toMatchObject([{ method: 'GET', path: '/user', headers: { authorization: 'Bearer kept' } }])
    expect(auth.user).toEqual(USER)
    expect(auth.isLoggedIn).toBe(true)
    // Read back, not written again.
    expect(service.bridge.calls.map((c) => c.cmd)).not.toContain('set_session_token')
  })

  it.each<[string, Route]>([
    ['the service refuses the token', refused],
    ['the service cannot be reached', { transportFailure: 'error sending request for url (https://tidvara.se/api/user)' }],
    ['the service fails', { status: 500, body: '<html>Server Error</html>' }],
    ['the account is not JSON', { status: 200, body: '<html>Logga in</html>' }],
  ])('when %s drops the token without a word, after one request', async (_name, route) => {
    const service = installFakeService({ 'GET /user': route }, { token: 'stale' })
    const auth = useAuthStore()
    await auth.init()
    expect(service.requests).toHaveLength(1)
    expect(service.keyring.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(auth.isLoggedIn).toBe(false)
    expect(auth.loading).toBe(false)
    expect(auth.error).toBeNull()
    expect([...console_.log.mock.calls, ...console_.warn.mock.calls, ...console_.error.mock.calls]).toEqual([])
  })

  it.each<[string, Keyring]>([
    ['an empty credential store', { token: null }],
    ['an older token in the store', { token: 'older' }],
  ])('moves a token kept in local storage into %s', async (_name, keyring) => {
    localStorage.setItem('api_token', 'legacy')
    const service = installFakeService({ 'GET /user': accepted }, keyring)
    const auth = useAuthStore()
    await auth.init()
    expect(service.keyring.token).toBe('legacy')
    expect(localStorage.getItem('api_token')).toBeNull()
    expect(service.requests).toMatchObject([{ path: '/user', headers: { authorization: 'Bearer legacy' } }])
    expect(auth.isLoggedIn).toBe(true)
  })

  it('uses a moved token for this run when the store cannot take it, and still clears local storage', async () => {
    localStorage.setItem('api_token', 'legacy')
    const service = installFakeService({ 'GET /user': accepted }, { token: null, writeFailure: 'the collection is locked' })
    const auth = useAuthStore()
    await auth.init()
    expect(auth.isLoggedIn).toBe(true)
    expect(localStorage.getItem('api_token')).toBeNull()
    expect(service.keyring.token).toBeNull()
    expect(console_.warn).toHaveBeenCalledWith(expect.stringContaining('kept for this run only'), 'the collection is locked')
    expectTokenOnlyInStore('legacy')
  })

  it('starts without a token when the store cannot be read', async () => {
    const service = installFakeService({ 'GET /user': accepted }, { token: 'kept', readFailure: 'no secret service' })
    const auth = useAuthStore()
    await auth.init()
    expect(service.requests).toEqual([])
    expect(auth.isLoggedIn).toBe(false)
    expect(console_.warn).toHaveBeenCalledWith(expect.stringMatching(/^Could not/), 'no secret service')
  })
})

describe('login', () => {
  it('signs in, keeps the token in the store and tells the service which program signs in', async () => {
    const service = installFakeService({ 'POST /login': signIn('fresh') })
    const auth = useAuthStore()
    await expect(auth.login('demo@tidvara.test', 'demo1234')).resolves.toBe(true)
    expect(service.requests).toEqual([
      {
        method: 'POST',
        path: '/login',
        headers: { accept: 'application/json', 'content-type': 'application/json' },
        body: { email: 'demo@tidvara.test', password: 'demo1234', device_name: 'Tidvara Desktop' },
      },
    ])
    expect(service.keyring.token).toBe('fresh')
    expect(auth.user).toEqual(USER)
    expect(auth.isLoggedIn).toBe(true)
    expect(auth.error).toBeNull()
    expectTokenOnlyInStore('fresh')
  })

  it.each<[string, Route, string]>([
    [
      'the service refuses with its message',
      { status: 422, body: { message: 'The provided credentials are incorrect.', errors: { email: ['x'] } } },
      'The provided credentials are incorrect.',
    ],
    ['the service refuses in HTML', { status: 419, body: '<html>Page Expired</html>' }, 'Request failed'],
    ['the transport fails with an error object', { transportFailure: new Error('connection refused') }, 'connection refused'],
    ['the transport fails with another value', { transportFailure: { code: 7 } }, 'Login failed. Please try again.'],
    ['the answer carries no token', { status: 200, body: { user: USER } }, 'The service answered the sign-in without a session'],
  ])('when %s, fails with that text and keeps no token', async (_name, route, text) => {
    const service = installFakeService({ 'POST /login': route })
    const auth = useAuthStore()
    await expect(auth.login('demo@tidvara.test', 'fel')).resolves.toBe(false)
    expect(auth.error).toBe(text)
    expect(auth.loading).toBe(false)
    expect(auth.isLoggedIn).toBe(false)
    expect(service.keyring.token).toBeNull()
    expect(console_.error).toHaveBeenCalledWith('Login error:', expect.anything())
  })

  it('is loading while under way, and clears the last failure when the next attempt starts', async () => {
    let answer: ((route: Route) => void) | undefined
    installFakeService({ 'POST /login': () => new Promise<Route>((resolve) => (answer = resolve)) })
    const auth = useAuthStore()
    auth.error = 'Request failed'
    const attempt = auth.login('demo@tidvara.test', 'demo1234')
    expect(auth.loading).toBe(true)
    expect(auth.error).toBeNull()
    await vi.waitFor(() => expect(answer).toBeDefined())
    answer?.(signIn('fresh'))
    await expect(attempt).resolves.toBe(true)
    expect(auth.loading).toBe(false)
  })

  it('keeps the session for this run when the store cannot be written, and warns', async () => {
    const service = installFakeService({ 'POST /login': signIn('fresh') }, { token: null, writeFailure: new Error('locked') })
    const auth = useAuthStore()
    await expect(auth.login('demo@tidvara.test', 'demo1234')).resolves.toBe(true)
    expect(auth.isLoggedIn).toBe(true)
    expect(service.keyring.token).toBeNull()
    expect(console_.warn).toHaveBeenCalledWith(expect.stringContaining('kept for this run only'), expect.any(Error))
    expectTokenOnlyInStore('fresh')
  })
})

describe('logout', () => {
  async function signedIn(route: Route) {
    const service = installFakeService({ 'POST /login': signIn('fresh'), 'POST /logout': route })
    const auth = useAuthStore()
    await auth.login('demo@tidvara.test', 'demo1234')
    auth.error = 'from before'
    return { service, auth }
  }

  it('tells the service with the token, then ends the session', async () => {
    const { service, auth } = await signedIn({ status: 204 })
    await auth.logout()
    expect(service.requests.at(-1)).toMatchObject({ method: 'POST', path: '/logout', body: null, headers: { authorization: 'Bearer fresh' } })
    expect(service.requests.at(-1)?.headers).not.toHaveProperty('content-type')
    expect(service.keyring.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(auth.isLoggedIn).toBe(false)
    expect(auth.error).toBe('from before')
  })

  it.each<[string, Route]>([
    ['the service cannot be reached', { transportFailure: 'error sending request' }],
    ['the service fails', { status: 500, body: { message: 'Server Error' } }],
  ])('when %s still ends the session, then passes the failure on', async (_name, route) => {
    const { service, auth } = await signedIn(route)
    await expect(auth.logout()).rejects.toBeDefined()
    expect(service.keyring.token).toBeNull()
    expect(auth.user).toBeNull()
    expect(auth.loading).toBe(false)
    expect(auth.isLoggedIn).toBe(false)
  })
})

describe('one sign-out at a time', () => {
  it.each<[string, Route, PromiseSettledResult<void>['status']]>([
    ['that works', { status: 204 }, 'fulfilled'],
    ['that fails', { status: 500, body: { message: 'Server Error' } }, 'rejected'],
  ])('a second sign-out while one %s is out sends nothing and settles as the first', async (_name, route, outcome) => {
    let answer: (route: Route) => void = () => {}
    const service = installFakeService({ 'POST /login': signIn('fresh'), 'POST /logout': () => new Promise<Route>((resolve) => (answer = resolve)) })
    const auth = useAuthStore()
    await auth.login('demo@tidvara.test', 'demo1234')
    const outcomes = Promise.allSettled([auth.logout(), auth.logout()])
    await vi.waitFor(() => expect(service.requests.filter((r) => r.path === '/logout')).toHaveLength(1))
    answer(route)
    const [first, second] = await outcomes
    expect(first.status).toBe(outcome)
    expect(second).toEqual(first)
    expect(service.requests.filter((r) => r.path === '/logout')).toHaveLength(1)
    expect([auth.isLoggedIn, auth.loading]).toEqual([false, false])
  })
})

describe('logout while the credential store is slow to delete', () => {
  it('ends at once: the sign-in view is ready, and the store still deletes the token', async () => {
    setLocale('sv')
    const service = installFakeService({ 'POST /login': signIn('fresh'), 'POST /logout': { status: 204 } })
    const auth = useAuthStore()
    await auth.login('demo@tidvara.test', 'demo1234')
    let answerDelete = () => {}
    service.bridge.answers.delete_session_token = () =>
      new Promise<void>((resolve) => {
        answerDelete = () => {
          service.keyring.token = null
          resolve()
        }
      })
    const done = vi.fn()
    void auth.logout().then(done)
    await vi.waitFor(() => expect(done).toHaveBeenCalled())
    expect([auth.isLoggedIn, auth.loading, service.keyring.token]).toEqual([false, false, 'fresh'])
    const button = mount(Login, { global: { plugins: [i18n] } }).find('button[type="submit"]')
    expect([button.attributes('disabled'), button.text()]).toEqual([undefined, 'Logga in'])
    answerDelete()
    await vi.waitFor(() => expect(service.keyring.token).toBeNull())
  })
})

describe('a credential store that does not answer', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
  afterEach(() => vi.useRealTimers())

  const commands = (service: ReturnType<typeof installFakeService>) =>
    service.bridge.calls.map((c) => c.cmd).filter((cmd) => cmd.endsWith('_session_token'))

  it('holds no sign-in behind a sign-out past the bound, warns of that delete only, and the writes keep their order', async () => {
    let issued = 'fresh'
    const service = installFakeService({ 'POST /login': () => signIn(issued), 'POST /logout': { status: 204 } })
    const auth = useAuthStore()
    await auth.login('demo@tidvara.test', 'demo1234')
    // The store does not answer the delete of this sign-out until the end.
    let answerDelete = () => {}
    const deleteEntry = service.bridge.answers.delete_session_token as () => void
    service.bridge.answers.delete_session_token = () => new Promise<void>((resolve) => (answerDelete = () => resolve(deleteEntry())))
    await auth.logout()
    service.bridge.answers.delete_session_token = deleteEntry
    for (const token of ['second', 'third']) {
      issued = token
      const signedIn = vi.fn()
      void auth.login('demo@tidvara.test', 'demo1234').then(signedIn)
      await vi.advanceTimersByTimeAsync(CREDENTIAL_STORE_WAIT_MS - 1)
      expect(signedIn).not.toHaveBeenCalled()
      await vi.advanceTimersByTimeAsync(1)
      expect(signedIn).toHaveBeenCalledWith(true)
      expect([auth.isLoggedIn, auth.loading, apiConfig.token]).toEqual([true, false, token])
      if (token === 'second') await auth.logout()
    }
    // The saves have not been sent yet, so none of them is reported as kept for this run only.
    expect(console_.warn.mock.calls).toEqual([[expect.stringMatching(/^Could not delete the session token/), expect.any(Error)]])
    // Nothing has overtaken the unanswered delete; once it answers, the rest follow in turn.
    expect(commands(service)).toEqual(['set_session_token', 'delete_session_token'])
    answerDelete()
    await vi.waitFor(() => expect(service.keyring.token).toBe('third'))
    expect(commands(service)).toEqual(['set_session_token', 'delete_session_token', 'set_session_token', 'delete_session_token', 'set_session_token'])
    expectTokenOnlyInStore('third')
  })

  it('ends the restore at the bound: signed out, with a warning', async () => {
    const service = installFakeService({ 'GET /user': accepted }, { token: 'kept' })
    service.bridge.answers.get_session_token = () => new Promise(() => {})
    const auth = useAuthStore()
    const restored = vi.fn()
    void auth.init().then(restored)
    await vi.advanceTimersByTimeAsync(CREDENTIAL_STORE_WAIT_MS - 1)
    expect(restored).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(restored).toHaveBeenCalled()
    expect(auth.isLoggedIn).toBe(false)
    expect(service.requests).toEqual([])
    expect(console_.warn).toHaveBeenCalledWith(expect.stringMatching(/^Could not read the session token/), expect.any(Error))
  })
})

describe('a stored session that comes after the wait', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
  afterEach(() => vi.useRealTimers())

  // A start whose read the store answers only when told to (it asked the user first), after the
  // restore has given up waiting.
  async function startedBeforeTheStore(routes: Record<string, Route | (() => Promise<Route>)>) {
    const service = installFakeService(routes, { token: 'kept' })
    const read = { answer: (_token: unknown) => {}, fail: (_error: unknown) => {} }
    service.bridge.answers.get_session_token = () =>
      new Promise((resolve, reject) => Object.assign(read, { answer: resolve, fail: reject }))
    const auth = useAuthStore()
    const started = auth.init()
    await vi.advanceTimersByTimeAsync(CREDENTIAL_STORE_WAIT_MS)
    await started
    expect([auth.isLoggedIn, auth.loading]).toEqual([false, false])
    return { service, auth, read }
  }
  const settle = () => vi.advanceTimersByTimeAsync(0)

  it.each<[string, Route, boolean, string | null]>([
    ['accepts', accepted, true, 'kept'],
    ['refuses', refused, false, null],
  ])('is restored as at start: when the service %s the token read late', async (_name, route, signedIn, stored) => {
    const { service, auth, read } = await startedBeforeTheStore({ 'GET /user': route })
    read.answer('kept')
    await vi.waitFor(() => expect(service.requests).toHaveLength(1))
    await settle()
    expect(service.requests).toMatchObject([{ method: 'GET', path: '/user', headers: { authorization: 'Bearer kept' } }])
    expect([auth.isLoggedIn, auth.loading, apiConfig.token, service.keyring.token]).toEqual([signedIn, false, stored, stored])
    // Read back, not written again.
    expect(service.bridge.calls.map((c) => c.cmd)).not.toContain('set_session_token')
    expectTokenOnlyInStore('kept')
  })

  type Auth = ReturnType<typeof useAuthStore>
  interface Meanwhile {
    meanwhile: string
    routes: Record<string, Route | (() => Promise<Route>)>
    act: (auth: Auth) => Promise<unknown>
    now: unknown[]
  }
  const signInRoutes = { 'POST /login': signIn('fresh'), 'POST /logout': { status: 204 }, 'GET /user': accepted }
  let answerLogin: (route: Route) => void = () => {}
  // `act` runs before the store answers, a function it resolves with after; `now` is whether
  // signed in, the token held and the token stored.
  it.each<Meanwhile>([
    {
      meanwhile: 'a sign-in',
      routes: signInRoutes,
      act: (auth) => auth.login('demo@tidvara.test', 'demo1234'),
      now: [true, 'fresh', 'fresh'],
    },
    {
      meanwhile: 'a sign-in and a sign-out',
      routes: signInRoutes,
      act: async (auth) => {
        await auth.login('demo@tidvara.test', 'demo1234')
        await auth.logout()
      },
      now: [false, null, null],
    },
    {
      meanwhile: 'a sign-in that failed',
      routes: { 'POST /login': refused, 'GET /user': accepted },
      act: (auth) => auth.login('demo@tidvara.test', 'fel'),
      now: [false, null, 'kept'],
    },
    {
      meanwhile: 'a sign-in still under way',
      routes: { 'POST /login': () => new Promise<Route>((resolve) => (answerLogin = resolve)), 'GET /user': accepted },
      act: async (auth) => {
        const signingIn = auth.login('demo@tidvara.test', 'demo1234')
        await vi.waitFor(() => expect(auth.loading).toBe(true))
        return async () => {
          answerLogin(signIn('fresh'))
          await signingIn
        }
      },
      now: [true, 'fresh', 'fresh'],
    },
  ])('is dropped after $meanwhile', async ({ routes, act, now }) => {
    const { service, auth, read } = await startedBeforeTheStore(routes)
    const rest = await act(auth)
    read.answer('kept')
    await settle()
    if (typeof rest === 'function') await rest()
    await settle()
    expect(service.requests.filter((r) => r.path === '/user')).toEqual([])
    expect([auth.isLoggedIn, apiConfig.token, service.keyring.token]).toEqual(now)
  })

  it.each<[string, (read: { answer(token: unknown): void; fail(error: unknown): void }) => void, unknown[][]]>([
    ['a failure', (read) => read.fail('the prompt was dismissed'), [[expect.stringMatching(/^Could not read the session token/), 'the prompt was dismissed']]],
    ['no token', (read) => read.answer(null), []],
    ['an empty token', (read) => read.answer(''), []],
  ])('changes nothing when it is %s', async (_name, answer, warned) => {
    const { service, auth, read } = await startedBeforeTheStore({ 'GET /user': accepted })
    console_.warn.mockClear()
    answer(read)
    await settle()
    expect(service.requests).toEqual([])
    expect([auth.isLoggedIn, auth.loading, apiConfig.token]).toEqual([false, false, null])
    expect(console_.warn.mock.calls).toEqual(warned)
  })
})

describe('fetchUser', () => {
  it('asks nothing without a token', async () => {
    const service = installFakeService({ 'GET /user': accepted })
    await useAuthStore().fetchUser()
    expect(service.requests).toEqual([])
  })
})
