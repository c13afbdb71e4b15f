// Bytes cross the bridge as Base64 in a JSON text; a list of byte values and a raw buffer are
// taken as well.
export function toBytes(answer: unknown): Uint8Array {
  if (typeof answer === 'string') return fromBase64(answer)
  if (answer instanceof Uint8Array) return answer
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer)
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[])
  throw new TypeError('expected bytes from the shell')
}

function fromBase64(text: string): Uint8Array {
  let binary: string
  try {
    binary = atob(text)
  } catch {
    throw new TypeError('expected bytes from the shell')
  }
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// In slices, so that no argument list grows with the body.
export function toBase64(bytes: Uint8Array): string {
  const slice = 0x8000
  let binary = ''
  for (let i = 0; i < bytes.length; i += slice) {
    binary += String.fromCharCode(...bytes.subarray(i, i + slice))
  }
  return btoa(binary)
}
