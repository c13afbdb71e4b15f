/** The YYYY-MM-DD text of the instant's UTC calendar day. */
export function isoDate(instant: Date = new Date()): string {
  return instant.toISOString().slice(0, 10)
}

/** `isoDate` of the instant `days` local calendar days before `now`: where a list range starts. */
export function isoDateDaysAgo(days: number, now: Date = new Date()): string {
  const then = new Date(now)
  then.setDate(then.getDate() - days)
  return isoDate(then)
}
