import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge, removeFakeBridge } from './fake-bridge'
import { confirm, currentWindow, openFileDialog, readFileBytes, shellOpen } from './index'

afterEach(removeFakeBridge)

const receiptFilter = {
  multiple: false as const,
  filters: [{ name: 'Documents', extensions: ['pdf', 'jpg', 'jpeg', 'png', 'gif', 'webp'] }],
}

describe('each facility sends its command', () => {
  it.each([
    {
      name: 'shellOpen',
      run: () => shellOpen('https://tidvara.se/kontakt'),
      sent: { cmd: 'plugin:shell|open', args: { path: 'https://tidvara.se/kontakt' } },
    },
    {
      name: 'openFileDialog',
      run: () => openFileDialog(receiptFilter),
      sent: { cmd: 'plugin:dialog|open', args: { options: receiptFilter } },
    },
    {
      name: 'confirm with a message only',
      run: () => confirm('Ta bort kvittot?'),
      sent: { cmd: 'plugin:dialog|confirm', args: { message: 'Ta bort kvittot?' } },
    },
    {
      name: 'confirm with options',
      run: () => confirm('Ta bort?', { title: 'Tidvara', kind: 'warning', okLabel: 'Ja' }),
      sent: {
        cmd: 'plugin:dialog|confirm',
        args: { message: 'Ta bort?', title: 'Tidvara', kind: 'warning', okLabel: 'Ja' },
      },
    },
    {
      name: 'readFileBytes',
      run: () => readFileBytes('/home/a/kvitto.pdf'),
      sent: { cmd: 'plugin:fs|read_file', args: { path: '/home/a/kvitto.pdf' } },
    },
    {
      name: 'currentWindow().show',
      run: () => currentWindow().show(),
      sent: { cmd: 'plugin:window|show', args: {} },
    },
    {
      name: 'currentWindow().setFocus',
      run: () => currentWindow().setFocus(),
      sent: { cmd: 'plugin:window|set_focus', args: {} },
    },
  ])('$name', async ({ run, sent }) => {
    const bridge = installFakeBridge({ 'plugin:fs|read_file': [] })
    await run()
    expect(bridge.calls).toEqual([sent])
  })

  it.each([
    ['shellOpen', () => shellOpen('https://tidvara.se')],
    ['openFileDialog', () => openFileDialog()],
    ['confirm', () => confirm('?')],
    ['readFileBytes', () => readFileBytes('/x')],
    ['show', () => currentWindow().show()],
    ['setFocus', () => currentWindow().setFocus()],
  ])('%s passes a rejection through unchanged', async (_name, run) => {
    const failure = 'Command not allowed by ACL'
    const bridge = installFakeBridge()
    bridge.invoke = async () => {
      throw failure
    }
    await expect(run()).rejects.toBe(failure)
  })
})

describe('openFileDialog', () => {
  it.each([['/home/a/kvitto.pdf'], [null]])('answers the picked path or null (%j)', async (picked) => {
    installFakeBridge({ 'plugin:dialog|open': picked })
    await expect(openFileDialog(receiptFilter)).resolves.toBe(picked)
  })
})

describe('confirm', () => {
  it.each([
    [true, true],
    [false, false],
    [null, false],
    ['true', false],
  ])('the shell answer %j counts as %j', async (answer, expected) => {
    installFakeBridge({ 'plugin:dialog|confirm': answer })
    await expect(confirm('Ta bort?')).resolves.toBe(expected)
  })
})

describe('readFileBytes', () => {
  it.each([
    ['Base64 text', 'JVBERgD/'],
    ['a list of byte values', [37, 80, 68, 70, 0, 255]],
    ['a Uint8Array', new Uint8Array([37, 80, 68, 70, 0, 255])],
    ['an ArrayBuffer', new Uint8Array([37, 80, 68, 70, 0, 255]).buffer],
  ])('takes the file as %s', async (_form, answer) => {
    installFakeBridge({ 'plugin:fs|read_file': answer })
    const bytes = await readFileBytes('/home/a/kvitto.pdf')
    expect(bytes).toBeInstanceOf(Uint8Array)
    expect(Array.from(bytes)).toEqual([37, 80, 68, 70, 0, 255])
  })

  it('refuses an answer that is not bytes', async () => {
    installFakeBridge({ 'plugin:fs|read_file': { path: '/x' } })
    await expect(readFileBytes('/x')).rejects.toThrow(TypeError)
  })
})
