// Guarded access to the page's local storage. The web view may have no storage,
// refuse access (privacy settings) or be full; none of that may disturb the page,
// so every failure is dropped here: a failed read looks like an absent value and a
// failed write leaves the old stored value.

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    // Touching localStorage itself throws where access is denied.
    return null
  }
}

/** The stored text under `key`, or null when absent or unreadable. */
export function readStoredText(key: string): string | null {
  try {
    return pageStorage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

/** Stores `text` under `key`; a refused write is ignored. */
export function writeStoredText(key: string, text: string): void {
  try {
    pageStorage()?.setItem(key, text)
  } catch {
    // full or disabled: the page goes on with the value in memory
  }
}

/**
 * The stored JSON object under `key`, or null when the key is absent, unreadable,
 * not JSON, or JSON that is not a plain object (arrays and null included).
 */
export function readStoredObject(key: string): Record<string, unknown> | null {
  const text = readStoredText(key)
  if (text === null) return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  return isPlainObject(value) ? value : null
}

/** Stores `value` as JSON text under `key`; a refused write is ignored. */
export function writeStoredJson(key: string, value: unknown): void {
  let text: string
  try {
    text = JSON.stringify(value)
  } catch {
    return
  }
  writeStoredText(key, text)
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Decides whether a stored field's value may replace the default. */
export type FieldRule = (value: unknown) => boolean

/** A text that is not empty. */
export const nonEmptyText: FieldRule = (v) => typeof v === 'string' && v !== ''

/** A finite number other than 0. */
export const nonZeroNumber: FieldRule = (v) => typeof v === 'number' && Number.isFinite(v) && v !== 0

/** true or false. */
export const yesNo: FieldRule = (v) => typeof v === 'boolean'

/** One of the given values exactly. */
export function oneOf(...allowed: readonly unknown[]): FieldRule {
  return (v) => allowed.includes(v)
}

/** Any of the given rules. */
export function anyOf(...rules: readonly FieldRule[]): FieldRule {
  return (v) => rules.some((rule) => rule(v))
}

/**
 * A copy of `defaults` in which each field named in `rules` takes the stored
 * value when the stored object has that field and its rule accepts the value.
 * Unknown stored fields are dropped; every other field keeps its default.
 */
export function takeKnownFields<T extends object>(
  defaults: T,
  stored: Record<string, unknown> | null,
  rules: Partial<Record<keyof T, FieldRule>>,
): T {
  const result = { ...defaults }
  if (!stored) return result
  for (const field of Object.keys(rules) as (keyof T & string)[]) {
    const rule = rules[field]
    if (!rule || !Object.prototype.hasOwnProperty.call(stored, field)) continue
    const value = stored[field]
    if (rule(value)) result[field] = value as T[keyof T & string]
  }
  return result
}
