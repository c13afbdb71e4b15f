import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { useI18n } from 'vue-i18n'
import sv from './sv'
import en from './en'
import { CATALOGUE } from './catalogue.fixture'

type Tree = { [key: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Record<string, string> {
  return Object.entries(tree).reduce<Record<string, string>>((flat, [key, value]) => {
    const path = prefix + key
    return typeof value === 'string' ? { ...flat, [path]: value } : { ...flat, ...flatten(value, `${path}.`) }
  }, {})
}

// A fresh page load: the catalogue module reads the stored language again.
async function loadWithStored(locale: string | null) {
  if (locale === null) localStorage.removeItem('locale')
  else localStorage.setItem('locale', locale)
  vi.resetModules()
  return import('./index')
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  localStorage.clear()
  vi.restoreAllMocks()
})

describe('the catalogue', () => {
  it.each([
    ['Swedish', sv, 1],
    ['English', en, 2],
  ] as const)('holds exactly the product texts in %s, shown unchanged', async (_language, messages, column) => {
    const expected = Object.fromEntries(CATALOGUE.map((row) => [row[0], row[column]]))
    expect(flatten(messages)).toEqual(expected)

    const { i18n } = await loadWithStored(column === 1 ? 'sv' : 'en')
    // Placeholders filled with their own names, so a text that reads them comes back as written.
    const named = { minutes: '{minutes}', project: '{project}' }
    const shown = Object.fromEntries(CATALOGUE.map(([key]) => [key, i18n.global.t(key, named)]))
    expect(shown).toEqual(expected)
  })

  it.each([
    ['sv', 'Ta bort 25 minuter från Webb?'],
    ['en', 'Delete 25 minutes from Webb?'],
  ])('fills the delete question by name in %s', async (locale, expected) => {
    const { i18n } = await loadWithStored(locale)
    expect(i18n.global.t('timer.deleteConfirm', { minutes: 25, project: 'Webb' })).toBe(expected)
  })
})

describe('the language at load', () => {
  it.each([
    ['nothing stored', null, 'sv', 'Laddar...'],
    ['an empty value', '', 'sv', 'Laddar...'],
    ['Swedish', 'sv', 'sv', 'Laddar...'],
    ['English', 'en', 'en', 'Loading...'],
    ['a language without a catalogue', 'de', 'de', 'Loading...'],
  ])('with %s stored', async (_name, stored, locale, loading) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { i18n, getLocale } = await loadWithStored(stored)
    expect(getLocale()).toBe(locale)
    expect(i18n.global.t('common.loading')).toBe(loading)
    expect(i18n.global.t('settings.languages.sv')).toBe('Svenska')
  })

  it('is read once: a later change in storage is not seen', async () => {
    const { getLocale } = await loadWithStored('en')
    localStorage.setItem('locale', 'sv')
    expect(getLocale()).toBe('en')
  })
})

describe('setLocale', () => {
  it('switches the texts on screen at once and keeps the choice for the next start', async () => {
    const { i18n, setLocale, getLocale } = await loadWithStored(null)
    const Shown = defineComponent({
      setup: () => ({ t: useI18n().t }),
      template: '<p>{{ t("nav.expenses") }}</p>',
    })
    const wrapper = mount(Shown, { global: { plugins: [i18n] } })
    expect(wrapper.text()).toBe('Utlägg')

    setLocale('en')
    await nextTick()
    expect(wrapper.text()).toBe('Expenses')
    expect(getLocale()).toBe('en')
    expect(localStorage.getItem('locale')).toBe('en')
  })
})
