/** Whole minutes as hours and minutes: 90 gives "1t 30m". */
export function formatDuration(minutes: number): string {
  return `${Math.floor(minutes / 60)}t ${minutes % 60}m`
}
