import { lazy } from './lazy'

const NBSP = '\u00a0'
const MINUS = '\u2212'

// Written out by hand rather than with the sv-SE number format, so that the separators are the
// same no-break spaces in every engine, whatever its locale data. Made on first use, as loading the
// locale data is start-up work that the first views do not need.
const twoDecimals = lazy(
  () => new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: false }),
)

function amountOf(value: unknown): number {
  const amount = typeof value === 'number' ? value : typeof value === 'string' ? parseFloat(value) : 0
  // NaN and the infinities have no amount to show.
  return Number.isFinite(amount) ? amount : 0
}

/** Money in SEK in the sv-SE form, "1 234,50 kr" with no-break spaces, in every language. */
export function formatSek(value: unknown): string {
  const text = twoDecimals().format(Math.abs(amountOf(value)))
  const [whole, cents] = text.split('.')
  const grouped = whole.replace(/\B(?=(\d{3})+$)/g, NBSP)
  const negative = amountOf(value) < 0 && text !== '0.00'
  return `${negative ? MINUS : ''}${grouped},${cents}${NBSP}kr`
}
