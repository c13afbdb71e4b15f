import { confirm } from '../shell'

/** A failure the user is not shown: the console line with its fixed prefix, then the failure. */
export function logFailure(prefix: string, failure: unknown): void {
  console.error(prefix, failure)
}

/** Runs one service call; a failure is logged under the prefix. True when the call went through. */
export async function attempt(prefix: string, call: () => Promise<unknown>): Promise<boolean> {
  try {
    await call()
    return true
  } catch (failure) {
    logFailure(prefix, failure)
    return false
  }
}

/**
 * Asks the yes/no question through the shell's dialog and runs the change only on a yes, then
 * the reload. A dialog that fails changes nothing; its failure is logged under the prefix.
 */
export async function afterYes(
  question: string,
  prefix: string,
  change: () => Promise<unknown>,
  reload: () => Promise<void>,
): Promise<void> {
  let yes: boolean
  try {
    yes = await confirm(question)
  } catch (failure) {
    logFailure(prefix, failure)
    return
  }
  if (yes && (await attempt(prefix, change))) await reload()
}
