import { afterEach, describe, expect, it, vi } from 'vitest'
import { amountInOre, sumOre, tripAmountInOre } from './money'
import { formatOre, formatSek } from './formatSek'

const kr = (text: string) => text.replaceAll('_', '\u00a0')

describe("a trip's amount: distance_km / 10 × the rate per mil, exact to the öre", () => {
  it.each<[string, unknown, unknown, bigint]>([
    ['whole numbers', 70, 25, 17500n],
    ['a tenth of a kilometre', 0.2, 25, 50n],
    ['both with decimals, exactly a half öre: rounded up', 0.7, 1.5, 11n],
    ['a half öre that binary fractions put below the half', 33.3, 18.5, 6161n],
    ['a half öre above', 42.1, 18.5, 7789n],
    ['below the half: rounded down', 0.3, 1.1, 3n],
    ['a negative half öre: away from zero', -0.7, 1.5, -11n],
    ['texts as the service may send them', '12.3', '18.50', 2276n],
    ['a text that is not a number counts 0', 'n/a', 25, 0n],
    ['no rate', 70, null, 0n],
  ])('%s: %s km at %s kr/mil', (_case, distance, rate, ore) => {
    expect(tripAmountInOre(distance, rate)).toBe(ore)
  })
})

describe("an expense's amount in öre", () => {
  it.each<[string, unknown, bigint]>([
    ['a number', 495, 49500n],
    ['a decimal text', '1234.50', 123450n],
    ['a half öre as a number', 1.005, 101n],
    ['a half öre as a text', '2.675', 268n],
    ['a negative half öre', -0.005, -1n],
    ['below the half', '0.0049', 0n],
    ['a text read by the number at its start', '12.5 kr', 1250n],
    ['an exponent', '1.5e3', 150000n],
    ['an exponent past any amount', '1e999999999', 0n],
    ['an exponent below any öre', '-1e-999999999', 0n],
    ['a text without a number', 'abc', 0n],
    ['null', null, 0n],
    ['NaN', Number.NaN, 0n],
  ])('%s', (_case, value, ore) => {
    expect(amountInOre(value)).toBe(ore)
  })
})

describe('an amount text with more digits than any öre needs', () => {
  // The web view's engine refuses a BigInt of a few hundred thousand digits (and takes seconds
  // to build one of a hundred thousand); this one refuses them as it does.
  const EngineBigInt = globalThis.BigInt
  afterEach(() => vi.unstubAllGlobals())

  const many = (digit: string) => digit.repeat(1_000_000)
  it.each<[string, string, bigint]>([
    ['a long fraction', `1.${many('1')}`, 111n],
    ['nines below the half', `2.004${many('9')}`, 200n],
    ['a half öre with a last digit far below it', `-2.005${many('0')}1`, -201n],
    ['digits only below the thousandth', `0.000${many('9')}`, 0n],
    ['a long fraction moved up by its exponent', `0.${many('5')}e2`, 5556n],
  ])('%s is read by the digits that decide it', (_case, text, ore) => {
    vi.stubGlobal('BigInt', (value: string | number | bigint | boolean) => {
      if (typeof value === 'string' && value.length > 100_000) throw new RangeError('BigInt generated from this operation is too big')
      return EngineBigInt(value)
    })
    expect(amountInOre(text)).toBe(ore)
    expect(formatSek(text)).toBe(formatOre(ore))
  })
})

describe('a total is the sum of the amounts as the cards show them', () => {
  it.each<[string, bigint[], string]>([
    ['three half-öre trips of 0.7 km at 1.5 kr/mil', [0.7, 0.7, 0.7].map((d) => tripAmountInOre(d, 1.5)), '0,33_kr'],
    ['three expenses of half an öre', ['0.005', '0.005', '0.005'].map(amountInOre), '0,03_kr'],
    ['tenths that binary fractions do not add up', [0.1, 0.2].map(amountInOre), '0,30_kr'],
    ['mixed signs', [amountInOre('10.005'), amountInOre('-10.005')], '0,00_kr'],
    ['none', [], '0,00_kr'],
  ])('%s', (_case, amounts, shown) => {
    expect(formatOre(sumOre(amounts))).toBe(kr(shown))
  })

  it('each card shows its amount in the same form', () => {
    expect([formatSek('0.005'), formatOre(tripAmountInOre(33.3, 18.5))]).toEqual([kr('0,01_kr'), kr('61,61_kr')])
  })
})
