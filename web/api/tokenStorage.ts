import { deleteSessionToken, getSessionToken, setSessionToken } from '../shell'

// Between runs the token lives in the credential store only. A store that fails costs the next
// start its session, never this run's: the failure is a console warning and nothing else.

/**
 * How long a sign-in, sign-out or restore waits for the store. A store that takes longer (one
 * that waits for an unlock, or never answers) is treated as one that cannot be used for now.
 */
export const CREDENTIAL_STORE_WAIT_MS = 3000

// Writes run one after the other, so a sign-out right after a sign-in cannot be overtaken; one
// still unanswered past the wait keeps the later writes behind it.
let pending: Promise<void> = Promise.resolve()

const SAVE_FAILED = 'Could not save the session token in the credential store; it is kept for this run only:'
const DELETE_FAILED = 'Could not delete the session token from the credential store:'
const READ_FAILED = 'Could not read the session token from the credential store:'

/** The call's own outcome, or `late` () once the wait is over; the call itself goes on. */
function withinWait<T>(call: Promise<T>, late: () => T): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(late()), CREDENTIAL_STORE_WAIT_MS)
    call.then(
      (value) => (clearTimeout(timer), resolve(value)),
      (error: unknown) => (clearTimeout(timer), reject(error)),
    )
  })
}

const noAnswer = () => new Error(`the credential store did not answer within ${CREDENTIAL_STORE_WAIT_MS} ms`)

/** The token kept from the last run; none when the store cannot be read. */
export async function readStoredToken(): Promise<string | null> {
  try {
    return await withinWait(getSessionToken(), () => {
      console.warn(READ_FAILED, noAnswer())
      return null
    })
  } catch (error) {
    console.warn(READ_FAILED, error)
    return null
  }
}

/** Writes a non-empty token to the store, or deletes the entry; never rejects. */
export function storeToken(token: string | null): Promise<void> {
  const turn = pending.then(() => (token ? write(token) : remove()))
  pending = turn
  return withinWait(turn, () => console.warn(token ? SAVE_FAILED : DELETE_FAILED, noAnswer()))
}

async function write(token: string): Promise<void> {
  try {
    await setSessionToken(token)
  } catch (error) {
    console.warn(SAVE_FAILED, error)
  }
}

async function remove(): Promise<void> {
  try {
    await deleteSessionToken()
  } catch (error) {
    console.warn(DELETE_FAILED, error)
  }
}
