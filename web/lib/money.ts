// Money on the page is worked out in whole öre from the decimal digits of the values as entered or
// received, never in binary fractions: 1.005 kr is 101 öre, where the nearest binary number lies
// just below it. An amount is rounded once, half away from zero.

/** An exact decimal number: `units` × 10^−`scale`. */
interface Decimal {
  units: bigint
  scale: number
}

const ZERO: Decimal = { units: 0n, scale: 0 }
// Öre are hundredths of a krona.
const ORE_PLACES = 2

// The decimal number at the start of a text, as parseFloat reads it.
const LEADING_DECIMAL = /^\s*([+-]?)(\d+\.?\d*|\.\d+)(?:[eE]([+-]?\d+))?/

/**
 * The decimal number at the start of a text, without the digits below `places` decimal places
 * when given: rounded to the öre, an amount depends on none below the thousandth, and a text of
 * any length then costs no more than a double's range of digits (the web view's engine refuses
 * to build a number of some hundred thousand digits, and takes seconds over fewer).
 */
function decimalFromText(text: string, places = Infinity): Decimal {
  const match = LEADING_DECIMAL.exec(text)
  if (!match) return ZERO
  // Past a double's range there is no amount to show, and below it nothing to round to; the
  // exponent alone would otherwise ask for a power of ten of any size.
  const approximate = parseFloat(match[0])
  if (!Number.isFinite(approximate) || approximate === 0) return ZERO
  const [, sign, digits, exponent] = match
  const point = digits.indexOf('.')
  const fraction = point < 0 ? '' : digits.slice(point + 1)
  let whole = digits.replace('.', '')
  let scale = fraction.length - Number(exponent ?? 0)
  if (scale > places) {
    whole = whole.slice(0, Math.max(0, whole.length - (scale - places))) || '0'
    scale = places
  }
  const units = BigInt(whole)
  return { units: sign === '-' ? -units : units, scale }
}

// A number's shortest text is the decimal it was entered or received as.
function decimalFromNumber(value: number): Decimal {
  return Number.isFinite(value) ? decimalFromText(String(value)) : ZERO
}

/** A money value read as the Overview reads it: a number as itself, a text by the number it starts with, else 0. */
function decimalOfAmount(value: unknown): Decimal {
  if (typeof value === 'number') return decimalFromNumber(value)
  if (typeof value === 'string') return decimalFromText(value, ORE_PLACES + 1)
  return ZERO
}

/** A record's numeric member as the mileage view takes it: by its value as a number, else 0. */
function decimalOfNumber(value: unknown): Decimal {
  return decimalFromNumber(Number(value) || 0)
}

const pow10 = (exponent: number) => 10n ** BigInt(exponent)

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
