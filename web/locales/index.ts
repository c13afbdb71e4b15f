import { createI18n } from 'vue-i18n'
import sv from './sv'
import en from './en'

export const i18n = createI18n({
  legacy: false,
  locale: localStorage.getItem('locale') || 'sv',
  fallbackLocale: 'en',
  messages: { sv, en },
})
