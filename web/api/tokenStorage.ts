import { deleteSessionToken, getSessionToken, setSessionToken } from '../shell'

// Between runs the token lives in the credential store only. A store that fails costs the next
// start its session, never this run's: the failure is a console warning and nothing else.

// Writes run one after the other, so a sign-out right after a sign-in cannot be overtaken.
let pending: Promise<void> = Promise.resolve()

/** The token kept from the last run; none when the store cannot be read. */
export async function readStoredToken(): Promise<string | null> {
  try {
    return await getSessionToken()
  } catch (error) {
    console.warn('Could not read the session token from the credential store:', error)
    return null
  }
}

/** Writes a non-empty token to the store, or deletes the entry; never rejects. */
export function storeToken(token: string | null): Promise<void> {
  pending = pending.then(() => (token ? write(token) : remove()))
  return pending
}

async function write(token: string): Promise<void> {
  try {
    await setSessionToken(token)
  } catch (error) {
    console.warn('Could not save the session token in the credential store; it is kept for this run only:', error)
  }
}

async function remove(): Promise<void> {
  try {
    await deleteSessionToken()
  } catch (error) {
    console.warn('Could not delete the session token from the credential store:', error)
  }
}
