import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from './fake-bridge'
import { fetch, type ShellFetchInit } from './index'

afterEach(removeFakeBridge)

const API = 'https://tidvara.se/api'
const bytesOf = (text: string) => Array.from(new TextEncoder().encode(text))
const base64Of = (bytes: number[]) => btoa(String.fromCharCode(...bytes))

// A shell whose client answers every request with the given status, headers and body.
function shellAnswering(status = 200, body = '', headers: [string, string][] = []): FakeBridge {
  return installFakeBridge({
    'plugin:http|fetch': 7,
    'plugin:http|fetch_send': {
      status,
      statusText: status === 200 ? 'OK' : 'Other',
      url: `${API}/user`,
      headers,
      rid: 8,
    },
    'plugin:http|fetch_read_body': base64Of(bytesOf(body)),
  })
}

interface ClientConfig {
  method: string
  url: string
  headers: [string, string][]
  data: string | null
}

// Header names compared in lower case: engines differ in the case they hand back.
function sentConfig(bridge: FakeBridge): ClientConfig {
  const call = bridge.calls.find((c) => c.cmd === 'plugin:http|fetch')
  const config = (call?.args as { clientConfig: ClientConfig }).clientConfig
  return { ...config, headers: config.headers.map(([n, v]) => [n.toLowerCase(), v]) }
}

describe('the request handed to the shell', () => {
  interface RequestCase {
    name: string
    init: ShellFetchInit
    method: string
    headers: string[][]
    data: string | null
  }

  it.each<RequestCase>([
    {
      name: 'a GET without a body',
      init: { method: 'GET', headers: { Accept: 'application/json', Authorization: 'Bearer t0k' } },
      method: 'GET',
      headers: [
        ['accept', 'application/json'],
        ['authorization', 'Bearer t0k'],
      ],
      data: null,
    },
    {
      name: 'a POST with JSON text',
      init: { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"a":"å"}' },
      method: 'POST',
      headers: [['content-type', 'application/json']],
      data: base64Of(bytesOf('{"a":"å"}')),
    },
    {
      name: 'a PATCH with raw bytes',
      init: { method: 'PATCH', body: new Uint8Array([0, 1, 254, 255]) },
      method: 'PATCH',
      headers: [],
      data: base64Of([0, 1, 254, 255]),
    },
    {
      name: 'an empty body, which is sent as none',
      init: { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '' },
      method: 'POST',
      headers: [['content-type', 'application/json']],
      data: null,
    },
    {
      name: 'a DELETE with defaults otherwise',
      init: { method: 'DELETE' },
      method: 'DELETE',
      headers: [],
      data: null,
    },
  ])('$name', async ({ init, method, headers, data }) => {
    const bridge = shellAnswering(204)
    await fetch(`${API}/time-entries/3`, init)
    expect(sentConfig(bridge)).toEqual({ method, url: `${API}/time-entries/3`, headers, data })
  })

  it('encodes form data as multipart with its boundary in the content type', async () => {
    const bridge = shellAnswering(201, '{}')
    const form = new FormData()
    const pdf = new File([new Uint8Array([37, 80, 68, 70])], 'kvitto.pdf', { type: 'application/pdf' })
    form.append('receipt', pdf)
    await fetch(`${API}/expenses/5/receipt`, { method: 'POST', body: form })

    const config = sentConfig(bridge)
    const contentType = new Map(config.headers).get('content-type') ?? ''
    const boundary = /^multipart\/form-data; ?boundary=(.+)$/.exec(contentType)?.[1]
    expect(boundary).toBeTruthy()
    const text = atob(config.data ?? '')
    expect(text).toContain(`--${boundary}`)
    expect(text).toContain('name="receipt"; filename="kvitto.pdf"')
    expect(text).toContain('Content-Type: application/pdf')
    expect(text).toContain('%PDF')
  })

  it('sends, then reads the body by the handle the send answered', async () => {
    const bridge = shellAnswering(200, '{}')
    await fetch(`${API}/user`)
    expect(bridge.calls.map((c) => [c.cmd, c.args?.rid])).toEqual([
      ['plugin:http|fetch', undefined],
      ['plugin:http|fetch_send', 7],
      ['plugin:http|fetch_read_body', 8],
    ])
  })
})

describe('the answer handed to the caller', () => {
  it('carries status, status text, final address, headers and body', async () => {
    shellAnswering(200, '{"name":"Åsa"}', [
      ['Content-Type', 'application/json'],
      ['X-Request-Id', 'r1'],
    ])
    const res = await fetch(`${API}/user`)
    expect([res.status, res.statusText, res.url, res.ok]).toEqual([200, 'OK', `${API}/user`, true])
    expect(res.headers.get('content-type')).toBe('application/json')
    expect(res.headers.get('x-request-id')).toBe('r1')
    expect(await res.json()).toEqual({ name: 'Åsa' })
    expect(await res.text()).toBe('{"name":"Åsa"}')
    expect(new Uint8Array(await res.arrayBuffer())).toEqual(new Uint8Array(bytesOf('{"name":"Åsa"}')))
  })

  it.each([
    [199, false],
    [200, true],
    [201, true],
    [299, true],
    [300, false],
    [401, false],
    [422, false],
    [500, false],
  ])('status %i is ok: %s', async (status, ok) => {
    shellAnswering(status, '{}')
    expect((await fetch(`${API}/user`)).ok).toBe(ok)
  })

  it.each([101, 103, 204, 205, 304])('status %i has no body to read', async (status) => {
    const bridge = shellAnswering(status, 'ignored')
    const res = await fetch(`${API}/user`)
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('plugin:http|fetch_read_body')
    expect(await res.text()).toBe('')
  })

  it('lets a body that is not JSON fail in the parser', async () => {
    shellAnswering(200, '<html>oops</html>')
    const res = await fetch(`${API}/user`)
    await expect(res.json()).rejects.toThrow(SyntaxError)
    expect(await res.text()).toBe('<html>oops</html>')
  })
})

describe('failures of the shell', () => {
  it.each(['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_read_body'])(
    'a rejection of %s reaches the caller unchanged',
    async (cmd) => {
      const failure =
        cmd === 'plugin:http|fetch'
          ? `url not allowed on the configured scope: ${API}/user`
          : 'connection refused'
      const bridge = shellAnswering(200, '{}')
      bridge.answers[cmd] = () => {
        throw failure
      }
      const outcome = await fetch(`${API}/user`).catch((e: unknown) => e)
      expect(outcome).toBe(failure)
    },
  )
})

describe('cancelling through the caller signal', () => {
  it('sends nothing when the signal has already aborted', async () => {
    const bridge = shellAnswering(200, '{}')
    const controller = new AbortController()
    controller.abort()
    await expect(fetch(`${API}/user`, { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    })
    expect(bridge.calls).toEqual([])
  })

  it('asks the shell to cancel a request in flight and passes the shell answer on', async () => {
    const controller = new AbortController()
    const bridge = shellAnswering(200, '{}')
    let refuse: (reason: unknown) => void = () => {}
    bridge.answers['plugin:http|fetch_send'] = () =>
      new Promise((_resolve, reject) => (refuse = reject))
    bridge.answers['plugin:http|fetch_cancel'] = () => {
      refuse('request cancelled')
      return null
    }

    const pending = fetch(`${API}/user`, { signal: controller.signal })
    await settleUntil(() => bridge.calls.some((c) => c.cmd === 'plugin:http|fetch_send'))
    controller.abort()

    await expect(pending).rejects.toBe('request cancelled')
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:http|fetch_cancel')).toEqual([
      { cmd: 'plugin:http|fetch_cancel', args: { rid: 7 } },
    ])
  })

  it('does not cancel once the answer has come', async () => {
    const controller = new AbortController()
    const bridge = shellAnswering(200, '{}')
    await fetch(`${API}/user`, { signal: controller.signal })
    controller.abort()
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('plugin:http|fetch_cancel')
  })
})

// Lets pending promise callbacks run until the condition holds.
async function settleUntil(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 100 && !condition(); i++) await Promise.resolve()
  expect(condition()).toBe(true)
}
