import type { ShellEvent, TidvaraBridge } from './bridge'

export type { ShellEvent }
export type UnlistenFn = () => Promise<void>

function bridge(): TidvaraBridge {
  const b = window.__TIDVARA_BRIDGE__
  if (!b) throw new Error('shell bridge is not available')
  return b
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T
}

export async function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const b = bridge()
  const eventId = await b.listen(event, handler as (e: ShellEvent) => void)
  let done = false
  // A second call must not ask the shell to drop an id it no longer knows.
  return async () => {
    if (done) return
    done = true
    await b.unlisten(event, eventId)
  }
}
