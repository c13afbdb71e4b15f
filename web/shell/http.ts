import { toBase64, toBytes } from './bytes'
import { invoke } from './core'

export type ShellFetchInit = Pick<RequestInit, 'method' | 'headers' | 'body' | 'signal'>

interface SendAnswer {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  rid: number
}

// Statuses whose answers carry no body; the shell has none to hand over.
const NO_BODY_STATUSES = new Set([101, 103, 204, 205, 304])

/** The answer of the shell's HTTP client, read whole before it is handed out. */
export class ShellResponse {
  readonly status: number
  readonly statusText: string
  readonly url: string
  readonly headers: Headers
  readonly ok: boolean
  readonly #body: Uint8Array

  constructor(answer: SendAnswer, body: Uint8Array) {
    this.status = answer.status
    this.statusText = answer.statusText
    this.url = answer.url
    this.headers = new Headers(answer.headers)
    this.ok = answer.status >= 200 && answer.status <= 299
    this.#body = body
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    return new Uint8Array(this.#body).buffer
  }

  async text(): Promise<string> {
    return new TextDecoder().decode(this.#body)
  }

  async json<T = unknown>(): Promise<T> {
    return JSON.parse(await this.text()) as T
  }
}

/**
 * A request through the shell's HTTP client, which holds the cookie store and the address
 * allow-list. The shell's own failures reach the caller as they come.
 */
export async function fetch(input: string | URL, init: ShellFetchInit = {}): Promise<ShellResponse> {
  const signal = init.signal ?? undefined
  if (signal?.aborted) throw signal.reason

  // Request does the body encoding, including a multipart boundary and its content type.
  const request = new Request(input, { method: init.method, headers: init.headers, body: init.body })
  const data = new Uint8Array(await request.arrayBuffer())
  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: [...request.headers],
      data: data.length > 0 ? toBase64(data) : null,
    },
  })

  // Cancelling is best effort: the send's own answer tells the caller how it ended.
  const cancel = () => {
    invoke('plugin:http|fetch_cancel', { rid }).catch(() => {})
  }
  if (signal?.aborted) {
    cancel()
    throw signal.reason
  }
  signal?.addEventListener('abort', cancel, { once: true })
  let answer: SendAnswer
  try {
    answer = await invoke<SendAnswer>('plugin:http|fetch_send', { rid })
  } finally {
    signal?.removeEventListener('abort', cancel)
  }

  const body = NO_BODY_STATUSES.has(answer.status)
    ? new Uint8Array()
    : toBytes(await invoke('plugin:http|fetch_read_body', { rid: answer.rid }))
  return new ShellResponse(answer, body)
}
