import { describe, expect, it } from 'vitest'
import look from './main.css?inline'
import tailwindTheme from 'tailwindcss/theme.css?raw'

// The views name these colours; all but the accent come from Tailwind's own scale, so an
// upgrade that moves one of them must fail here.
const SCALE: [string, string][] = [
  ['gray-50', 'oklch(98.5% 0.002 247.839)'],
  ['gray-100', 'oklch(96.7% 0.003 264.542)'],
  ['gray-200', 'oklch(92.8% 0.006 264.531)'],
  ['gray-300', 'oklch(87.2% 0.01 258.338)'],
  ['gray-400', 'oklch(70.7% 0.022 261.325)'],
  ['gray-500', 'oklch(55.1% 0.027 264.364)'],
  ['gray-600', 'oklch(44.6% 0.03 256.802)'],
  ['gray-700', 'oklch(37.3% 0.034 259.733)'],
  ['gray-900', 'oklch(21% 0.034 264.665)'],
  ['red-50', 'oklch(97.1% 0.013 17.38)'],
  ['red-200', 'oklch(88.5% 0.062 18.334)'],
  ['red-500', 'oklch(63.7% 0.237 25.331)'],
  ['red-600', 'oklch(57.7% 0.245 27.325)'],
  ['red-700', 'oklch(50.5% 0.213 27.518)'],
  ['orange-500', 'oklch(70.5% 0.213 47.604)'],
  ['yellow-100', 'oklch(97.3% 0.071 103.193)'],
  ['yellow-200', 'oklch(94.5% 0.129 101.54)'],
  ['yellow-400', 'oklch(85.2% 0.199 91.936)'],
  ['yellow-700', 'oklch(55.4% 0.135 66.442)'],
  ['green-50', 'oklch(98.2% 0.018 155.826)'],
  ['green-400', 'oklch(79.2% 0.209 151.711)'],
  ['green-600', 'oklch(62.7% 0.194 149.214)'],
  ['green-800', 'oklch(44.8% 0.119 151.328)'],
  ['black', '#000'],
  ['white', '#fff'],
]

const PRIMARY: [string, string][] = [
  ['50', '#f0fdfa'],
  ['100', '#ccfbf1'],
  ['200', '#99f6e4'],
  ['400', '#2dd4bf'],
  ['500', '#14b8a6'],
  ['600', '#0d9488'],
  ['700', '#0f766e'],
]

const compact = (css: string) => css.replace(/\s+/g, '')

describe('the colour scale', () => {
  it.each(SCALE)('%s is %s', (name, value) => {
    expect(compact(tailwindTheme)).toContain(compact(`--color-${name}: ${value};`))
  })

  it.each(PRIMARY)('primary-%s is %s in the built look', (step, value) => {
    expect(compact(look)).toContain(`--color-primary-${step}:${value}`)
  })
})

describe('the built look', () => {
  it('hides the spin buttons of number fields', () => {
    const spinButtons = /input\[type=["']?number["']?\]::-webkit-inner-spin-button[^{]*\{[^}]*appearance:none/
    expect(compact(look)).toMatch(spinButtons)
  })

  it('draws the selection chevron in slate at width 1.5', () => {
    expect(look).toContain("stroke='%2364748b'")
    expect(look).toContain("stroke-width='1.5'")
  })

  it('draws check boxes itself, in the accent when ticked', () => {
    const rule = (state: string) =>
      new RegExp(`input\\[type=["']?checkbox["']?\\]${state}\\{([^}]*)\\}`).exec(compact(look))?.[1] ?? ''
    // The system's own box would ignore the border, the corners and the colour.
    expect(rule('')).toMatch(/appearance:none/)
    expect(rule('')).toMatch(/color:var\(--color-primary-600\)/)
    expect(rule(':checked')).toMatch(/background-color:currentcolor/i)
  })

  it('defines the own classes', () => {
    for (const cls of ['no-select', 'drag-region', 'no-drag']) expect(look).toContain(`.${cls}`)
    expect(compact(look)).toMatch(/\.drag-region\{[^}]*app-region:drag/)
  })
})
