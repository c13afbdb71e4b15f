import { amountInOre } from './money'

const NBSP = '\u00a0'
const MINUS = '\u2212'

// Written out by hand rather than with the sv-SE number format, so that the separators are the
// same no-break spaces in every engine, whatever its locale data.

/** An amount in whole öre in the sv-SE form for SEK, "1 234,50 kr" with no-break spaces. */
export function formatOre(ore: bigint): string {
  const magnitude = (ore < 0n ? -ore : ore).toString().padStart(3, '0')
  const whole = magnitude.slice(0, -2).replace(/\B(?=(\d{3})+$)/g, NBSP)
  return `${ore < 0n ? MINUS : ''}${whole},${magnitude.slice(-2)}${NBSP}kr`
}

/** Money in SEK in the sv-SE form, "1 234,50 kr" with no-break spaces, in every language. */
export function formatSek(value: unknown): string {
  return formatOre(amountInOre(value))
}
