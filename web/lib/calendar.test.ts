import { afterEach, describe, expect, it } from 'vitest'
import { formatDateLabel, formatDueDate, isOverdue, localDaysBefore } from './calendar'

const t = (key: string) => `<${key}>`
const originalZone = process.env.TZ

afterEach(() => {
  process.env.TZ = originalZone
})

// Late in the local evening and early in the local morning are where a UTC reading of the
// clock lands on the wrong calendar day.
const zones = [
  { zone: 'Pacific/Kiritimati', now: '2026-03-10T01:30:00+14:00' },
  { zone: 'Europe/Stockholm', now: '2026-03-10T00:15:00+01:00' },
  { zone: 'America/Los_Angeles', now: '2026-03-10T23:45:00-07:00' },
  { zone: 'UTC', now: '2026-03-10T12:00:00Z' },
]

describe.each(zones)('dates against the local day in $zone (local day 2026-03-10)', ({ zone, now }) => {
  const at = () => {
    process.env.TZ = zone
    return new Date(now)
  }

  it.each([
    ['2026-03-10', '<common.today>'],
    ['2026-03-09', '<common.yesterday>'],
    ['2026-03-11', 'ons 11 mars'],
    ['2026-03-08', 'sön 8 mars'],
    ['2025-12-31T23:00:00Z', 'ons 31 dec.'],
  ])('formatDateLabel(%s) is %s', (date, label) => {
    expect(formatDateLabel(date, t, at())).toBe(label)
  })

  it.each([
    ['2026-03-10', '<common.today>', false],
    ['2026-03-09', '2026-03-09', true],
    ['2026-03-11', '2026-03-11', false],
    ['2025-01-05', '2025-01-05', true],
  ])('due %s shows %s, overdue %s', (date, text, overdue) => {
    expect(formatDueDate(date, t, at())).toBe(text)
    expect(isOverdue(date, at())).toBe(overdue)
  })
})

describe('texts that are not dates', () => {
  it.each([[''], ['soon'], ['10/03/2026']])('%j is shown as it came and is never overdue', (text) => {
    expect(formatDateLabel(text, t)).toBe(text)
    expect(formatDueDate(text, t)).toBe(text)
    expect(isOverdue(text)).toBe(false)
  })
})

describe('localDaysBefore', () => {
  it('keeps the local clock time across a change to summer time', () => {
    process.env.TZ = 'Europe/Stockholm'
    const earlier = localDaysBefore(new Date('2026-04-02T09:30:00+02:00'), 7)
    expect([earlier.getDate(), earlier.getMonth(), earlier.getHours(), earlier.getMinutes()]).toEqual([26, 2, 9, 30])
  })
})
