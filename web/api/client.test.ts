import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import { ApiError, apiConfig, isLocalUrl, request, type Method } from './client'

const REMOTE = 'https://tidvara.se/api'
const bytesOf = (text: string) => Array.from(new TextEncoder().encode(text))
// The shell takes request bytes as Base64.
const textOf = (data: string | null) =>
  data ? new TextDecoder().decode(Uint8Array.from(atob(data), (c) => c.charCodeAt(0))) : null

interface Sent {
  transport: 'shell' | 'web view'
  method: string
  url: string
  headers: Record<string, string>
  body: string | null
}

// Both transports answer every request alike; `sent` says which one carried it and what it sent.
function serve(status: number, body: string): { bridge: FakeBridge; sent: () => Sent[] } {
  const bridge = installFakeBridge({
    'plugin:http|fetch': 7,
    'plugin:http|fetch_send': { status, statusText: '', url: REMOTE, headers: [], rid: 8 },
    'plugin:http|fetch_read_body': bytesOf(body),
  })
  const webFetch = vi.fn(async (_url: string, _init: RequestInit) => {
    return new Response(status === 204 ? null : body, { status })
  })
  vi.stubGlobal('fetch', webFetch)
  const sent = (): Sent[] => [
    ...bridge.calls
      .filter((c) => c.cmd === 'plugin:http|fetch')
      .map((c) => {
        const config = (c.args as { clientConfig: { method: string; url: string; headers: [string, string][]; data: string | null } }).clientConfig
        return {
          transport: 'shell' as const,
          method: config.method,
          url: config.url,
          headers: Object.fromEntries(config.headers.map(([n, v]) => [n.toLowerCase(), v])),
          body: textOf(config.data),
        }
      }),
    ...webFetch.mock.calls.map(([url, init]) => ({
      transport: 'web view' as const,
      method: init.method ?? 'GET',
      url,
      headers: Object.fromEntries([...new Headers(init.headers)]),
      body: typeof init.body === 'string' ? init.body : init.body == null ? null : '(form)',
    })),
  ]
  return { bridge, sent }
}

beforeEach(() => {
  apiConfig.baseUrl = REMOTE
  apiConfig.token = null
})
afterEach(() => {
  removeFakeBridge()
  vi.unstubAllGlobals()
  localStorage.clear()
})

describe('what request sends', () => {
  it.each<{ name: string; token: string | null; method: Method; body?: unknown; headers: Record<string, string>; sentBody: string | null }>([
    { name: 'no token, no body', token: null, method: 'GET', headers: { accept: 'application/json' }, sentBody: null },
    { name: 'an empty token, which is none', token: '', method: 'GET', headers: { accept: 'application/json' }, sentBody: null },
    {
      name: 'a token, no body',
      token: 't0k',
      method: 'DELETE',
      headers: { accept: 'application/json', authorization: 'Bearer t0k' },
      sentBody: null,
    },
    {
      name: 'a token and a JSON body',
      token: 't0k',
      method: 'PATCH',
      body: { description: 'Möte', minutes: 30 },
      headers: { accept: 'application/json', authorization: 'Bearer t0k', 'content-type': 'application/json' },
      sentBody: '{"description":"Möte","minutes":30}',
    },
  ])('$name', async ({ token, method, body, headers, sentBody }) => {
    const { sent } = serve(200, '{}')
    apiConfig.token = token
    await request(method, '/time-logs/5?from=2024-01-01', body)
    expect(sent()).toEqual([
      { transport: 'shell', method, url: `${REMOTE}/time-logs/5?from=2024-01-01`, headers, body: sentBody },
    ])
  })

  it('hands multipart form data on with the boundary the transport writes', async () => {
    const { sent } = serve(200, '{}')
    const form = new FormData()
    form.append('receipt', new Blob(['%PDF'], { type: 'application/pdf' }), 'kvitto.pdf')
    await request('POST', '/expenses/3/receipt', form)
    const [{ headers, body }] = sent()
    expect(headers['content-type']).toMatch(/^multipart\/form-data; boundary=/)
    expect(body).toContain('name="receipt"')
    expect(body).toContain('%PDF')
  })
})

describe('the transport', () => {
  it.each([
    ['the loopback host name', 'http://localhost:8000/api', 'web view'],
    ['the loopback address', 'http://127.0.0.1:8787/api', 'web view'],
    ['the development host', 'https://tidvara.test/api', 'web view'],
    ['".test" anywhere in the address', 'https://staging.test.example/api', 'web view'],
    ['a remote host', 'https://tidvara.se/api', 'shell'],
    ['a remote host that only resembles a local one', 'https://testing.tidvara.se/api', 'shell'],
  ])('for %s is the %s client', async (_name, baseUrl, transport) => {
    const { sent } = serve(200, '[]')
    apiConfig.baseUrl = baseUrl
    await expect(request('GET', '/projects')).resolves.toEqual([])
    expect(isLocalUrl(baseUrl)).toBe(transport === 'web view')
    expect(sent()).toMatchObject([{ transport, url: `${baseUrl}/projects` }])
  })

  it.each([
    ['the shell, with its own failure value', REMOTE, 'url not allowed on the configured scope: https://tidvara.se/api/user'],
    ['the web view, with an error object', 'http://127.0.0.1:8787/api', new TypeError('Load failed')],
  ])('failing in %s passes the failure on unchanged', async (_name, baseUrl, failure) => {
    installFakeBridge({
      'plugin:http|fetch': () => {
        throw failure
      },
    })
    vi.stubGlobal('fetch', () => Promise.reject(failure))
    apiConfig.baseUrl = baseUrl
    await expect(request('GET', '/user')).rejects.toBe(failure)
  })
})

describe('the answer', () => {
  const failed = (status: number, message: string, errors?: unknown) => ({ name: 'ApiError', status, message, errors })

  it.each<[string, number, string, unknown]>([
    ['a JSON record', 200, '{"id":1,"name":"Webb"}', { id: 1, name: 'Webb' }],
    ['a JSON list', 201, '[1,2]', [1, 2]],
    ['204, also for a DELETE', 204, '', undefined],
    ['a failure with message and errors', 422, '{"message":"Fel","errors":{"email":["Ogiltig"]}}', failed(422, 'Fel', { email: ['Ogiltig'] })],
    ['a failure with a message alone', 401, '{"message":"Unauthenticated."}', failed(401, 'Unauthenticated.')],
    ['a failure whose message is empty', 422, '{"message":"","errors":[]}', failed(422, 'Request failed', [])],
    ['a failure whose message is not a text', 400, '{"message":42}', failed(400, 'Request failed')],
    ['a failure in HTML', 502, '<html><body>Bad Gateway</body></html>', failed(502, 'Request failed')],
    ['a failure without a body', 500, '', failed(500, 'Request failed')],
    ['a failure whose JSON is a number', 500, '42', failed(500, 'Request failed')],
    ['a failure whose JSON is null', 500, 'null', failed(500, 'Request failed')],
  ])('%s', async (_name, status, body, expected) => {
    serve(status, body)
    const outcome = await request('DELETE', '/tasks/1').catch((e: unknown) => e)
    if (status >= 300) {
      expect(outcome).toBeInstanceOf(ApiError)
      expect(outcome).toBeInstanceOf(Error)
      const { name, status, message, errors } = outcome as ApiError
      expect({ name, status, message, errors }).toEqual(expected)
    } else {
      expect(outcome).toEqual(expected)
    }
  })

  it.each([
    ['the shell', REMOTE],
    ['the web view', 'http://localhost:8000/api'],
  ])('a success through %s that is not JSON rejects with the parser failure', async (_name, baseUrl) => {
    serve(200, '<html>Inloggning</html>')
    apiConfig.baseUrl = baseUrl
    const outcome = await request('GET', '/user').catch((e: unknown) => e)
    expect(outcome).toBeInstanceOf(SyntaxError)
    expect(outcome).not.toBeInstanceOf(ApiError)
  })

  it('leaves the base address and the token as they were after a failure', async () => {
    serve(500, '')
    apiConfig.token = 't0k'
    await request('GET', '/user').catch(() => {})
    expect(apiConfig).toEqual({ baseUrl: REMOTE, token: 't0k' })
  })
})

describe('the base address', () => {
  async function loadWithStored(apiUrl: string | null) {
    if (apiUrl !== null) localStorage.setItem('api_url', apiUrl)
    vi.resetModules()
    return import('./client')
  }

  it.each([
    ['nothing stored', null, REMOTE],
    ['an empty text stored', '', REMOTE],
    ['another address stored', 'http://127.0.0.1:8787/api', 'http://127.0.0.1:8787/api'],
  ])('at load, with %s, is %s', async (_name, stored, expected) => {
    const client = await loadWithStored(stored)
    expect(client.apiConfig.baseUrl).toBe(expected)
  })

  it('is read once: only setApiUrl changes it, and stores what it sets', async () => {
    const client = await loadWithStored('http://127.0.0.1:8787/api')
    localStorage.setItem('api_url', 'https://elsewhere.example/api')
    expect(client.apiConfig.baseUrl).toBe('http://127.0.0.1:8787/api')

    client.setApiUrl(REMOTE)
    expect(client.apiConfig.baseUrl).toBe(REMOTE)
    expect(localStorage.getItem('api_url')).toBe(REMOTE)
  })
})
