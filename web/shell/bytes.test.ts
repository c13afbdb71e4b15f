import { describe, expect, it } from 'vitest'
import { toBase64, toBytes } from './bytes'

describe('bytes across the bridge', () => {
  it.each([0, 1, 2, 3, 0x8000 * 2 + 1])('%i bytes of every value come back unchanged', (size) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff)
    const text = toBase64(bytes)
    expect(text).toBe(Buffer.from(bytes).toString('base64'))
    const back = toBytes(text)
    expect(back).toBeInstanceOf(Uint8Array)
    expect(Buffer.from(back).equals(Buffer.from(bytes))).toBe(true)
  })

  it('refuses a text that is not Base64', () => {
    expect(() => toBytes('not base64!')).toThrow(TypeError)
  })
})
