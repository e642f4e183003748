import { createI18n } from 'vue-i18n'
import enUS from './en-US'
import zhCN from './zh-CN'

export type Language = 'zh' | 'en'

// Browser storage item holding the chosen language across reloads.
export const LANGUAGE_KEY = 'language'

export function storedLanguage(storage: Pick<Storage, 'getItem'>): Language {
  return storage.getItem(LANGUAGE_KEY) === 'en' ? 'en' : 'zh'
}

// Messages are looked up by dotted keys; a key missing from the chosen catalogue falls
// back to Chinese. The only placeholder form is a name in braces, e.g. {days}.
export function createAppI18n(storage: Pick<Storage, 'getItem'>) {
  return createI18n({
    legacy: false,
    locale: storedLanguage(storage),
    fallbackLocale: 'zh',
    messages: { zh: zhCN, en: enUS },
    missingWarn: false,
    fallbackWarn: false,
  })
}
