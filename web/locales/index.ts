import { createI18n } from 'vue-i18n'
import sv from './sv'
import en from './en'

const LOCALE_KEY = 'locale'

// Keyed by any code: a stored code without a catalogue is still a current locale.
const messages: Record<string, typeof sv> = { sv, en }

// Read once, at load; any stored text is taken as it is, and an unknown code shows English.
export const i18n = createI18n({
  legacy: false,
  locale: localStorage.getItem(LOCALE_KEY) || 'sv',
  fallbackLocale: 'en',
  messages,
})

/** Switches every text on screen at once, and the next start begins in the same language. */
export function setLocale(code: string): void {
  i18n.global.locale.value = code
  localStorage.setItem(LOCALE_KEY, code)
}

export function getLocale(): string {
  return i18n.global.locale.value
}
