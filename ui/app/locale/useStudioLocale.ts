import { computed, readonly, ref, type ComputedRef, type Ref } from 'vue'
import { LANG_STORAGE_KEY, readStoredText, writeStoredText } from '../storage'
import { MessageTable, RunEndingMessages, SettingsFieldMessages, WorkspaceMessages, type Locale } from './messages'

export function isLocale(value: unknown): value is Locale {
  return value === 'zh' || value === 'en'
}

/**
 * The language the page starts in: the stored choice when it is exactly "zh" or
 * "en"; else Chinese when the system language begins with "zh" (any case) or no
 * system language is reported; else English.
 */
export function chooseInitialLocale(stored: string | null | undefined, systemLanguage: string | null | undefined): Locale {
  if (isLocale(stored)) return stored
  if (typeof systemLanguage === 'string' && systemLanguage !== '') {
    return systemLanguage.toLowerCase().startsWith('zh') ? 'zh' : 'en'
  }
  return 'zh'
}

function systemLanguage(): string | undefined {
  try {
    return globalThis.navigator?.language
  } catch {
    return undefined
  }
}

export function readInitialLocale(): Locale {
  try {
    return chooseInitialLocale(readStoredText(LANG_STORAGE_KEY), systemLanguage())
  } catch {
    return 'zh'
  }
}

type Texts = Record<string, Readonly<Record<string, string>>>
// Texts kept beside the table, looked up the same way.
const SIDE_TABLES: readonly Texts[] = [SettingsFieldMessages, RunEndingMessages, WorkspaceMessages]

function textIn(language: string, key: string): string | undefined {
  const table = (MessageTable as Texts)[language]
  if (!table) return undefined
  const holder = Object.prototype.hasOwnProperty.call(table, key) ? table : SIDE_TABLES.map((t) => t[language]).find((t) => t && Object.prototype.hasOwnProperty.call(t, key))
  const text = holder?.[key]
  return typeof text === 'string' && text !== '' ? text : undefined
}

/** The text for `key` in `language`, else in Simplified Chinese, else the key itself. */
export function lookupMessage(language: string, key: string): string {
  return textIn(isLocale(language) ? language : 'zh', key) ?? textIn('zh', key) ?? key
}

// One language for the whole page, decided once when the script starts; it is
// stored only when the user picks a language.
const currentLocale = ref<Locale>(readInitialLocale())
const isZh = computed(() => currentLocale.value === 'zh')

function setLocale(language: Locale): void {
  currentLocale.value = language
  writeStoredText(LANG_STORAGE_KEY, language)
}

function toggleLocale(): void {
  setLocale(currentLocale.value === 'zh' ? 'en' : 'zh')
}

function t(key: string): string {
  return lookupMessage(currentLocale.value, key)
}

export interface StudioLocale {
  /** the current language; change it with setLocale or toggleLocale */
  locale: Readonly<Ref<Locale>>
  isZh: ComputedRef<boolean>
  setLocale: (language: Locale) => void
  toggleLocale: () => void
  t: (key: string) => string
}

const studioLocale: StudioLocale = {
  locale: readonly(currentLocale),
  isZh,
  setLocale,
  toggleLocale,
  t,
}

export function useStudioLocale(): StudioLocale {
  return studioLocale
}
