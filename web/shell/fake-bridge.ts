// A stand-in for the shell's injected bridge, for tests: it records every command and answers
// from a table; an answer that is a function is called with the arguments, and what it throws
// becomes the rejection.
import type { ShellEvent, TidvaraBridge } from './bridge'

export interface Call {
  cmd: string
  args?: Record<string, unknown>
}

type Answer = unknown | ((args?: Record<string, unknown>) => unknown)

export interface FakeBridge extends TidvaraBridge {
  calls: Call[]
  answers: Record<string, Answer>
  emit(event: string, payload: unknown): void
}

export function installFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const handlers = new Map<number, { event: string; handler: (e: ShellEvent) => void }>()
  let nextHandler = 1
  const fake: FakeBridge = {
    calls: [],
    answers,
    async invoke(cmd, args) {
      fake.calls.push(args === undefined ? { cmd } : { cmd, args })
      const answer = fake.answers[cmd]
      return typeof answer === 'function' ? await answer(args) : (answer ?? null)
    },
    async listen(event, handler) {
      const local = nextHandler++
      const eventId = (await fake.invoke('plugin:event|listen', { event, handler: local })) as number
      handlers.set(eventId, { event, handler })
      return eventId
    },
    async unlisten(event, eventId) {
      await fake.invoke('plugin:event|unlisten', { event, eventId })
      handlers.delete(eventId)
    },
    emit(event, payload) {
      for (const [id, h] of handlers) if (h.event === event) h.handler({ event, id, payload })
    },
  }
  window.__TIDVARA_BRIDGE__ = fake
  return fake
}

export function removeFakeBridge(): void {
  delete window.__TIDVARA_BRIDGE__
}
