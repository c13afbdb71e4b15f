// For tests: the service behind the shell's HTTP client, and the credential store, on the
// recording fake of the shell. Routes answer by "METHOD /path"; a route may fail in the
// transport instead, with any value, as the shell's client does.
import { DEFAULT_API_URL } from '../lib/serviceAddress'
import { installFakeBridge, type FakeBridge } from '../shell/fake-bridge'

export type Route = { status: number; body?: unknown } | { transportFailure: unknown }

export interface SentRequest {
  method: string
  path: string
  headers: Record<string, string>
  body: unknown
}

export interface Keyring {
  token: string | null
  /** Set to make the store refuse that operation with this value. */
  readFailure?: unknown
  writeFailure?: unknown
  deleteFailure?: unknown
}

export interface FakeService {
  bridge: FakeBridge
  requests: SentRequest[]
  keyring: Keyring
}

interface ClientConfig {
  method: string
  url: string
  headers: [string, string][]
  data: string | null // Base64, as the shell takes bytes
}

export function installFakeService(
  routes: Record<string, Route | ((request: SentRequest) => Route | Promise<Route>)>,
  keyring: Keyring = { token: null },
  baseUrl = DEFAULT_API_URL,
): FakeService {
  const requests: SentRequest[] = []
  const pending = new Map<number, SentRequest>()
  const bodies = new Map<number, number[]>()
  let nextRid = 1

  const bridge = installFakeBridge({
    'plugin:http|fetch': ({ clientConfig }: { clientConfig: ClientConfig }) => {
      const text = clientConfig.data
        ? new TextDecoder().decode(Uint8Array.from(atob(clientConfig.data), (c) => c.charCodeAt(0)))
        : null
      const sent: SentRequest = {
        method: clientConfig.method,
        path: clientConfig.url.startsWith(baseUrl) ? clientConfig.url.slice(baseUrl.length) : clientConfig.url,
        headers: Object.fromEntries(clientConfig.headers.map(([name, value]) => [name.toLowerCase(), value])),
        body: text === null ? null : JSON.parse(text),
      }
      requests.push(sent)
      const rid = nextRid++
      pending.set(rid, sent)
      return rid
    },
    'plugin:http|fetch_send': async ({ rid }: { rid: number }) => {
      const sent = pending.get(rid)!
      const route = routes[`${sent.method} ${sent.path}`] ?? { status: 404, body: { message: 'Not found.' } }
      const answer = typeof route === 'function' ? await route(sent) : route
      if ('transportFailure' in answer) throw answer.transportFailure
      const text = answer.body === undefined ? '' : typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body)
      const bodyRid = nextRid++
      bodies.set(bodyRid, Array.from(new TextEncoder().encode(text)))
      return { status: answer.status, statusText: '', url: baseUrl + sent.path, headers: [], rid: bodyRid }
    },
    'plugin:http|fetch_read_body': ({ rid }: { rid: number }) => bodies.get(rid),
    get_session_token: () => {
      if (keyring.readFailure !== undefined) throw keyring.readFailure
      return keyring.token
    },
    set_session_token: ({ token }: { token: string }) => {
      if (keyring.writeFailure !== undefined) throw keyring.writeFailure
      keyring.token = token
    },
    delete_session_token: () => {
      if (keyring.deleteFailure !== undefined) throw keyring.deleteFailure
      keyring.token = null
    },
  } as Record<string, unknown>)
  return { bridge, requests, keyring }
}
