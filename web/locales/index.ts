import { createI18n } from 'vue-i18n'
import sv from './sv'
import en from './en'

const LOCALE_KEY = 'locale'

// Read once, at load; any stored text is taken as it is, and an unknown code shows English.
export const i18n = createI18n({
  legacy: false,
  locale: localStorage.getItem(LOCALE_KEY) || 'sv',
  fallbackLocale: 'en',
  messages: { sv, en },
})

/** Switches every text on screen at once, and the next start begins in the same language. */
export function setLocale(code: string): void {
  i18n.global.locale.value = code
  localStorage.setItem(LOCALE_KEY, code)
}

export function getLocale(): string {
  return i18n.global.locale.value
}
