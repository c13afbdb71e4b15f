import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { formatDate } from './formatDate'
import { isoDate, isoDateDaysAgo } from './isoDate'

// Stockholm: an hour or two ahead of UTC, and a change to summer time on 2024-03-31.
const zone = process.env.TZ
beforeAll(() => {
  process.env.TZ = 'Europe/Stockholm'
})
afterAll(() => {
  process.env.TZ = zone
})

describe('isoDate', () => {
  it.each([
    ['a UTC midday', '2024-05-06T12:00:00Z', '2024-05-06'],
    ['the last UTC millisecond of a day', '2024-12-31T23:59:59.999Z', '2024-12-31'],
    ['local past midnight, UTC still the day before', '2024-05-07T00:30:00+02:00', '2024-05-06'],
  ])('%s', (_name, instant, expected) => {
    expect(isoDate(new Date(instant))).toBe(expected)
  })
})

describe('isoDateDaysAgo counts local calendar days back', () => {
  it.each([
    ['seven days back within one month', '2024-05-20T12:00:00+02:00', 7, '2024-05-13'],
    ['thirty days back over a month end', '2024-03-15T12:00:00+01:00', 30, '2024-02-14'],
    // Counting 24-hour steps would land an hour earlier, on the 24th in UTC.
    ['across the change to summer time', '2024-04-01T01:30:00+02:00', 7, '2024-03-25'],
    ['local past midnight gives the UTC day before', '2024-05-20T00:30:00+02:00', 7, '2024-05-12'],
  ])('%s', (_name, now, days, expected) => {
    expect(isoDateDaysAgo(days, new Date(now))).toBe(expected)
  })
})

describe('formatDate shows the calendar date the record holds', () => {
  it.each([
    ['a plain date', '2024-03-05', '2024-03-05'],
    ['a date with a time in UTC', '2024-03-05T23:30:00.000000Z', '2024-03-05'],
    ['a date with a time and an offset', '2024-03-05T00:15:00-08:00', '2024-03-05'],
    ['a text without a date', 'igår', 'igår'],
    ['an empty text', '', ''],
    ['no date at all', null, ''],
  ])('%s', (_name, date, expected) => {
    expect(formatDate(date)).toBe(expected)
  })
})
