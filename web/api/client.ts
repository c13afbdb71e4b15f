import { reactive } from 'vue'
import { DEFAULT_API_URL } from '../lib/serviceAddress'
import { fetch as shellFetch } from '../shell'
import { ApiError } from './apiError'
import { readStoredToken, storeToken } from './tokenStorage'

export { ApiError }

export type Method = 'GET' | 'POST' | 'PATCH' | 'DELETE'

const API_URL_KEY = 'api_url'

/** The base address stored under `api_url`, or the built-in one when none (or an empty one) is. */
export function storedApiUrl(): string {
  return localStorage.getItem(API_URL_KEY) || DEFAULT_API_URL
}

// Reactive, so that what reads the token (the session's signed-in state) follows it.
export const apiConfig = reactive<{ baseUrl: string; token: string | null }>({
  baseUrl: storedApiUrl(),
  token: null,
})

/** Whether an address is served on this machine or the development host: a plain text test. */
export function isLocalUrl(url: string): boolean {
  return url.includes('localhost') || url.includes('127.0.0.1') || url.includes('.test')
}

export function setApiUrl(url: string): void {
  apiConfig.baseUrl = url
  localStorage.setItem(API_URL_KEY, url)
}

/**
 * Holds the token for this run and brings the credential store in step: a non-empty token is
 * written there, none deletes the entry. Resolves once the store has answered or its wait is
 * over; never rejects.
 */
export function setToken(token: string | null): Promise<void> {
  apiConfig.token = token || null
  return storeToken(apiConfig.token)
}

/**
 * Holds the token kept from the last run, if the credential store has one. When the store has not
 * answered within its wait, `late` is its answer still to come, a token (or null) that is the
 * caller's to hold with `holdStoredToken` or to drop.
 */
export async function restoreToken(): Promise<{ late?: Promise<string | null> }> {
  const { token, late } = await readStoredToken()
  apiConfig.token = token
  return { late }
}

/** Holds a token read from the credential store for this run; it is not written back. */
export function holdStoredToken(token: string): void {
  apiConfig.token = token
}

export function getToken(): string | null {
  return apiConfig.token
}

export function hasToken(): boolean {
  return !!apiConfig.token
}

interface Answer {
  status: number
  ok: boolean
  json(): Promise<unknown>
}

// The web view's own request for hosts on this machine, which the shell's client need not reach;
// the shell's client, with its cookie store and allow-list, for everything else.
function transportFor(url: string): (url: string, init: RequestInit) => Promise<Answer> {
  return isLocalUrl(url) ? (u, init) => globalThis.fetch(u, init) : shellFetch
}

/**
 * One request to the service's REST interface: resolves with the parsed JSON answer (nothing for
 * 204), rejects with an ApiError for a failure status and with the transport's or the parser's
 * own failure otherwise.
 */
export async function request<T = unknown>(method: Method, path: string, body?: unknown): Promise<T> {
  const url = apiConfig.baseUrl + path
  const headers: Record<string, string> = { Accept: 'application/json' }
  if (apiConfig.token) headers.Authorization = `Bearer ${apiConfig.token}`
  let payload: BodyInit | undefined
  if (body instanceof FormData) {
    // The transport writes the multipart type with its boundary.
    payload = body
  } else if (body !== undefined && body !== null) {
    headers['Content-Type'] = 'application/json'
    payload = JSON.stringify(body)
  }

  const answer = await transportFor(url)(url, { method, headers, body: payload })
  if (!answer.ok) {
    const failure = await answer.json().catch(() => ({ message: 'Request failed' }))
    throw ApiError.fromBody(answer.status, failure)
  }
  if (answer.status === 204) return undefined as T
  return (await answer.json()) as T
}
