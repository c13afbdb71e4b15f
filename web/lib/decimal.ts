// Exact decimal numbers, read from the digits a value was entered or received as, never from its
// binary fraction: what the page adds up and shows is the decimal the user would write.

/** An exact decimal number: `units` × 10^−`scale`. */
export interface Decimal {
  units: bigint
  scale: number
}

export const ZERO: Decimal = { units: 0n, scale: 0 }

// The decimal number at the start of a text, as parseFloat reads it.
const LEADING_DECIMAL = /^\s*([+-]?)(\d+\.?\d*|\.\d+)(?:[eE]([+-]?\d+))?/

export const pow10 = (exponent: number) => 10n ** BigInt(exponent)

/**
 * The decimal number at the start of a text, without the digits below `places` decimal places
 * when given: rounded to the öre, an amount depends on none below the thousandth, and a text of
 * any length then costs no more than a double's range of digits (the web view's engine refuses
 * to build a number of some hundred thousand digits, and takes seconds over fewer).
 */
export function decimalFromText(text: string, places = Infinity): Decimal {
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
export function decimalFromNumber(value: number): Decimal {
  return Number.isFinite(value) ? decimalFromText(String(value)) : ZERO
}

/** A record's numeric member as the mileage view takes it: by its value as a number, else 0. */
export function decimalOfNumber(value: unknown): Decimal {
  return decimalFromNumber(Number(value) || 0)
}

/** The exact sum, at the finest scale of its terms. */
export function sumDecimals(terms: Iterable<Decimal>): Decimal {
  let total = ZERO
  for (const term of terms) {
    const scale = Math.max(total.scale, term.scale)
    total = { units: total.units * pow10(scale - total.scale) + term.units * pow10(scale - term.scale), scale }
  }
  return total
}

/** Plain decimal digits: no exponent, no grouping, a point before any decimals and no trailing zeros after it. */
export function plainDecimalText({ units, scale }: Decimal): string {
  const sign = units < 0n ? '-' : ''
  const digits = (units < 0n ? -units : units).toString()
  if (scale <= 0) return digits === '0' ? '0' : `${sign}${digits}${'0'.repeat(-scale)}`
  const padded = digits.padStart(scale + 1, '0')
  const whole = padded.slice(0, -scale)
  const fraction = padded.slice(-scale).replace(/0+$/, '')
  if (!fraction && whole === '0') return '0'
  return `${sign}${whole}${fraction ? `.${fraction}` : ''}`
}
