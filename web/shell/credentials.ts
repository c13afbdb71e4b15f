import { invoke } from './core'

// The session token's one entry in the system's credential store, through the program's own
// commands. The token goes nowhere else.

/** The stored token, or null when the store holds none. */
export async function getSessionToken(): Promise<string | null> {
  const token = await invoke<unknown>('get_session_token')
  return typeof token === 'string' && token !== '' ? token : null
}

/** Replaces the stored token. */
export async function setSessionToken(token: string): Promise<void> {
  await invoke('set_session_token', { token })
}

export async function deleteSessionToken(): Promise<void> {
  await invoke('delete_session_token')
}
