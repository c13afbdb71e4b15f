import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge, removeFakeBridge } from './fake-bridge'
import { invoke, listen } from './index'

afterEach(removeFakeBridge)

describe('invoke', () => {
  it.each([
    { name: 'without arguments', args: undefined, sent: { cmd: 'get_app_version' } },
    {
      name: 'with arguments',
      args: { title: '▶ 0:05' },
      sent: { cmd: 'get_app_version', args: { title: '▶ 0:05' } },
    },
  ])('sends the command $name and resolves with its answer', async ({ args, sent }) => {
    const bridge = installFakeBridge({ get_app_version: '0.1.0' })
    await expect(invoke('get_app_version', args)).resolves.toBe('0.1.0')
    expect(bridge.calls).toEqual([sent])
  })

  it.each([
    'Command plugin:window|hide not allowed by ACL',
    { code: 7 },
    new Error('broken pipe'),
  ])('passes the rejection %j through unchanged', async (failure) => {
    installFakeBridge({
      'plugin:window|hide': () => {
        throw failure
      },
    })
    const outcome = await invoke('plugin:window|hide').catch((e: unknown) => e)
    expect(outcome).toBe(failure)
  })

  it('rejects when the page runs outside the shell', async () => {
    await expect(invoke('get_app_version')).rejects.toThrow('shell bridge is not available')
  })
})

describe('listen', () => {
  it('delivers events until unlistened, then tells the shell once', async () => {
    const bridge = installFakeBridge({ 'plugin:event|listen': 42 })
    const seen: unknown[] = []
    const unlisten = await listen<string>('show-help', (e) => seen.push([e.event, e.id, e.payload]))

    bridge.emit('show-help', 'shortcuts')
    bridge.emit('show-about', null)
    await unlisten()
    await unlisten()
    bridge.emit('show-help', 'getting-started')

    expect(seen).toEqual([['show-help', 42, 'shortcuts']])
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'show-help', handler: 1 } },
      { cmd: 'plugin:event|unlisten', args: { event: 'show-help', eventId: 42 } },
    ])
  })

  it('passes a refused subscription through unchanged', async () => {
    const failure = 'Command plugin:event|listen not allowed by ACL'
    installFakeBridge({
      'plugin:event|listen': () => {
        throw failure
      },
    })
    await expect(listen('tray-timer-start', () => {})).rejects.toBe(failure)
  })
})
