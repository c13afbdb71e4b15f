import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeService } from './fake-service'
import { removeFakeBridge } from '../shell/fake-bridge'
import { CREDENTIAL_STORE_WAIT_MS, storeToken } from './tokenStorage'

afterEach(() => {
  removeFakeBridge()
  vi.restoreAllMocks()
})

describe('the token storage', () => {
  it('writes in the order asked, so a quick sign-out is not overtaken by a slow save', async () => {
    const service = installFakeService({})
    let finishSave: () => void = () => {}
    const save = service.bridge.answers.set_session_token as (args: { token: string }) => void
    service.bridge.answers.set_session_token = (args?: Record<string, unknown>) =>
      new Promise<void>((resolve) => {
        finishSave = () => resolve(save(args as { token: string }))
      })

    const saved = storeToken('fresh')
    const deleted = storeToken(null)
    await vi.waitFor(() => expect(service.bridge.calls.map((c) => c.cmd)).toEqual(['set_session_token']))
    finishSave()
    await Promise.all([saved, deleted])
    expect(service.bridge.calls.map((c) => c.cmd)).toEqual(['set_session_token', 'delete_session_token'])
    expect(service.keyring.token).toBeNull()
  })

  it('goes on after a refused write', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const service = installFakeService({}, { token: 'old', writeFailure: 'locked' })
    await expect(storeToken('fresh')).resolves.toBeUndefined()
    service.keyring.writeFailure = undefined
    await storeToken('fresher')
    expect(service.keyring.token).toBe('fresher')
  })
})

describe('the wait of a write', () => {
  // Answers the store leaves open until the test ends, so that no write is left in the queue.
  const held: (() => void)[] = []
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
  afterEach(async () => {
    for (const answer of held.splice(0)) answer()
    await vi.runAllTimersAsync()
    vi.useRealTimers()
  })

  // A store command that answers `ms` after it is sent, or not until the test ends.
  const answeredAfter = (ms: number | null) => () =>
    new Promise<void>((resolve) => (ms === null ? held.push(resolve) : setTimeout(resolve, ms)))

  it.each([
    { behind: 'a slow save that answers', saveMs: 2500, deleteMs: 1000, settlesAt: 3500, sent: 2, warned: [] },
    { behind: 'a slow save, and unanswered itself', saveMs: 2500, deleteMs: null, settlesAt: 5500, sent: 2, warned: ['delete'] },
    { behind: 'a save that never answers', saveMs: null, deleteMs: 0, settlesAt: CREDENTIAL_STORE_WAIT_MS, sent: 1, warned: ['save'] },
  ])('behind $behind counts from its turn, and only a write that was sent is reported', async ({ saveMs, deleteMs, settlesAt, sent, warned }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const service = installFakeService({}, { token: null })
    service.bridge.answers.set_session_token = answeredAfter(saveMs)
    service.bridge.answers.delete_session_token = answeredAfter(deleteMs)
    void storeToken('fresh')
    const settled = vi.fn()
    void storeToken(null).then(settled)
    await vi.advanceTimersByTimeAsync(settlesAt - 1)
    expect(settled).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(settled).toHaveBeenCalled()
    expect(service.bridge.calls.map((c) => c.cmd)).toEqual(['set_session_token', 'delete_session_token'].slice(0, sent))
    expect(warn.mock.calls).toEqual(
      warned.map((write) => [expect.stringMatching(`^Could not ${write} the session token`), expect.any(Error)]),
    )
  })

  it('reports a write that stays unanswered once its turn has come, though its caller went on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const service = installFakeService({}, { token: null })
    service.bridge.answers.set_session_token = answeredAfter(5000)
    service.bridge.answers.delete_session_token = answeredAfter(null)
    void storeToken('fresh')
    void storeToken(null)
    await vi.advanceTimersByTimeAsync(5000 + CREDENTIAL_STORE_WAIT_MS - 1)
    expect(warn.mock.calls.map(([text]) => text)).toEqual([expect.stringMatching(/^Could not save/)])
    await vi.advanceTimersByTimeAsync(1)
    expect(warn.mock.calls.map(([text]) => text)).toEqual([expect.stringMatching(/^Could not save/), expect.stringMatching(/^Could not delete/)])
  })
})
