import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { formatDate } from './formatDate'
import { isoDate } from './isoDate'

// Stockholm: an hour or two ahead of UTC.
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
