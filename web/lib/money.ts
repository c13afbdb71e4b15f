// Money on the page is worked out in whole öre from the decimal digits of the values as entered or
// received, never in binary fractions: 1.005 kr is 101 öre, where the nearest binary number lies
// just below it. An amount is rounded once, half away from zero.
import { decimalFromNumber, decimalFromText, decimalOfNumber, pow10, ZERO, type Decimal } from './decimal'

// Öre are hundredths of a krona.
const ORE_PLACES = 2

/** A money value read as the Overview reads it: a number as itself, a text by the number it starts with, else 0. */
function decimalOfAmount(value: unknown): Decimal {
  if (typeof value === 'number') return decimalFromNumber(value)
  if (typeof value === 'string') return decimalFromText(value, ORE_PLACES + 1)
  return ZERO
}

/** The value in whole öre, rounded half away from zero. */
function toOre({ units, scale }: Decimal): bigint {
  if (scale <= 2) return units * pow10(2 - scale)
  const divisor = pow10(scale - 2)
  const magnitude = units < 0n ? -units : units
  const rounded = (magnitude + divisor / 2n) / divisor
  return units < 0n ? -rounded : rounded
}

/** An expense's amount in öre: a number as itself, a text by the decimal number at its start, else 0. */
export function amountInOre(value: unknown): bigint {
  return toOre(decimalOfAmount(value))
}

/** A trip's amount in öre: distance_km / 10 × the rate per mil, from the exact product, rounded once. */
export function tripAmountInOre(distanceKm: unknown, ratePerMil: unknown): bigint {
  const distance = decimalOfNumber(distanceKm)
  const rate = decimalOfNumber(ratePerMil)
  return toOre({ units: distance.units * rate.units, scale: distance.scale + rate.scale + 1 })
}

/** The sum of amounts already in öre: the cards as shown add up to it. */
export function sumOre(amounts: Iterable<bigint>): bigint {
  let total = 0n
  for (const amount of amounts) total += amount
  return total
}
