/**
 * The calendar date at the start of a record's date text, as YYYY-MM-DD. Never read as an
 * instant, so the time zone cannot move it to another day. A text without a date is shown as it is.
 */
export function formatDate(date: string | null | undefined): string {
  if (!date) return ''
  return /^\d{4}-\d{2}-\d{2}/.exec(date)?.[0] ?? date
}
