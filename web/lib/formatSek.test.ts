import { describe, expect, it } from 'vitest'
import { formatSek } from './formatSek'

// Written with "_" for the no-break space and "-" for the minus sign the sv-SE form uses.
const sek = (text: string) => text.replaceAll('_', '\u00a0').replace('-', '\u2212')

describe('formatSek', () => {
  it.each<[string, unknown, string]>([
    ['zero', 0, '0,00_kr'],
    ['a whole amount', 250, '250,00_kr'],
    ['decimals rounded to two', 99.999, '100,00_kr'],
    ['thousands grouped', 1234.5, '1_234,50_kr'],
    ['millions grouped', 1234567.891, '1_234_567,89_kr'],
    ['a negative amount', -1500, '-1_500,00_kr'],
    ['a negative amount that rounds to zero has no sign', -0.001, '0,00_kr'],
    ['a text as the service sends decimals', '1234.50', '1_234,50_kr'],
    ['a text read by the number at its start', '12.5 kr', '12,50_kr'],
    ['a text without a number', 'abc', '0,00_kr'],
    ['an empty text', '', '0,00_kr'],
    ['null', null, '0,00_kr'],
    ['undefined', undefined, '0,00_kr'],
    ['a record', { amount: 5 }, '0,00_kr'],
    ['NaN', Number.NaN, '0,00_kr'],
    ['an infinite amount', Number.POSITIVE_INFINITY, '0,00_kr'],
    ['an amount beyond the plain number notation', 1e21, '1_000_000_000_000_000_000_000,00_kr'],
  ])('%s', (_name, value, expected) => {
    expect(formatSek(value)).toBe(sek(expected))
  })
})
