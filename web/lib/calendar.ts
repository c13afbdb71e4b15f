import { formatDate } from './formatDate'
import { lazy } from './lazy'

// Calendar dates of records (YYYY-MM-DD texts) against the local current date. A record's date
// is a day, not an instant, so it is never run through the time zone.

type Translate = (key: string) => string

const DATE_AT_START = /^(\d{4})-(\d{2})-(\d{2})/

const pad = (n: number) => String(n).padStart(2, '0')

function localDateText(day: Date): string {
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`
}

function localDayOffset(now: Date, days: number): string {
  return localDateText(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days))
}

// Made on first use: the locale data is start-up work that the first views do not need.
const weekdayDayMonth = lazy(
  () => new Intl.DateTimeFormat('sv-SE', { weekday: 'short', day: 'numeric', month: 'short', timeZone: 'UTC' }),
)

/** The header of a day's group: today, yesterday, or the sv-SE short weekday, day and month. */
export function formatDateLabel(date: string, t: Translate, now: Date = new Date()): string {
  const match = DATE_AT_START.exec(date)
  if (!match) return date
  const day = match[0]
  if (day === localDayOffset(now, 0)) return t('common.today')
  if (day === localDayOffset(now, -1)) return t('common.yesterday')
  const [, y, m, d] = match.map(Number)
  return weekdayDayMonth().format(Date.UTC(y, m - 1, d))
}

/** A task's due date: today, else its date as YYYY-MM-DD. */
export function formatDueDate(date: string, t: Translate, now: Date = new Date()): string {
  return formatDate(date) === localDayOffset(now, 0) ? t('common.today') : formatDate(date)
}

/** Due before the local current date; a task due today is not overdue. */
export function isOverdue(date: string, now: Date = new Date()): boolean {
  const match = DATE_AT_START.exec(date)
  return match !== null && match[0] < localDayOffset(now, 0)
}

/** The same local clock time `days` local calendar days before `now`: where a list range starts. */
export function localDaysBefore(now: Date, days: number): Date {
  const earlier = new Date(now)
  earlier.setDate(earlier.getDate() - days)
  return earlier
}
