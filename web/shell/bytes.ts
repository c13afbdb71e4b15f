// The shell answers bytes as a JSON list of byte values; a raw buffer is taken as well.
export function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer)
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[])
  throw new TypeError('expected bytes from the shell')
}
