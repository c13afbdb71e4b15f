/** The YYYY-MM-DD text of the instant's UTC calendar day. */
export function isoDate(instant: Date = new Date()): string {
  return instant.toISOString().slice(0, 10)
}
