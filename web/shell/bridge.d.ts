// The one global that the shell injects into every page of the program.

export interface ShellEvent<T = unknown> {
  event: string
  id: number
  payload: T
}

export interface TidvaraBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (e: ShellEvent) => void): Promise<number>
  unlisten(event: string, eventId: number): Promise<void>
}

declare global {
  interface Window {
    __TIDVARA_BRIDGE__?: TidvaraBridge
  }
}
