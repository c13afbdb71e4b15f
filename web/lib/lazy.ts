/** A value made on its first use and kept: what start-up need not pay for (locale data, say). */
export function lazy<T>(make: () => T): () => T {
  let made: { value: T } | undefined
  return () => (made ??= { value: make() }).value
}
