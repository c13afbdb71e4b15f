import { deleteSessionToken, getSessionToken, setSessionToken } from '../shell'

// Between runs the token lives in the credential store only. A store that fails costs the next
// start its session, never this run's: the failure is a console warning and nothing else.

/**
 * How long a sign-in, sign-out or restore waits for the store. A store that takes longer (one
 * that waits for an unlock, or never answers) is treated as one that cannot be used for now.
 */
export const CREDENTIAL_STORE_WAIT_MS = 3000

// Writes run one after the other, so a sign-out right after a sign-in cannot be overtaken; one
// still unanswered keeps the later writes behind it until the store answers it.
let pending: Promise<void> = Promise.resolve()

const SAVE_FAILED = 'Could not save the session token in the credential store; it is kept for this run only:'
const DELETE_FAILED = 'Could not delete the session token from the credential store:'
const READ_FAILED = 'Could not read the session token from the credential store:'

const noAnswer = () => new Error(`the credential store did not answer within ${CREDENTIAL_STORE_WAIT_MS} ms`)

/** The store's answer at start, as far as it came within the wait. */
export interface StoredToken {
  /** The token kept from the last run; none when the store holds none, failed or had not answered. */
  token: string | null
  /**
   * Only when the store had not answered within the wait: its answer once it comes, the token or
   * null (none, or a failure, which is warned about). Never rejects.
   */
  late?: Promise<string | null>
}

export function readStoredToken(): Promise<StoredToken> {
  const read = getSessionToken().catch((error: unknown) => {
    console.warn(READ_FAILED, error)
    return null
  })
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      console.warn(READ_FAILED, noAnswer())
      resolve({ token: null, late: read })
    }, CREDENTIAL_STORE_WAIT_MS)
    void read.then((token) => {
      clearTimeout(timer)
      resolve({ token })
    })
  })
}

/**
 * Writes a non-empty token to the store, or deletes the entry; never rejects. Resolves when the
 * store has answered, or when the wait counted from the write's turn is over. A write whose turn
 * has not come within a wait from the call lets its caller go on unreported: it is still sent when
 * its turn comes, and its own outcome is reported then.
 */
export function storeToken(token: string | null): Promise<void> {
  return new Promise((settle) => {
    const queued = setTimeout(settle, CREDENTIAL_STORE_WAIT_MS)
    pending = pending.then(() => {
      clearTimeout(queued)
      const unanswered = setTimeout(() => {
        console.warn(token ? SAVE_FAILED : DELETE_FAILED, noAnswer())
        settle()
      }, CREDENTIAL_STORE_WAIT_MS)
      return (token ? write(token) : remove()).then(() => {
        clearTimeout(unanswered)
        settle()
      })
    })
  })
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
