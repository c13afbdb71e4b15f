import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeService } from './fake-service'
import { removeFakeBridge } from '../shell/fake-bridge'
import { storeToken } from './tokenStorage'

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
