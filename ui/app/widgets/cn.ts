import { computed, type ComputedRef } from 'vue'
import { clsx, type ClassValue } from 'clsx'
import { twMerge } from 'tailwind-merge'

/** Joins class lists; where two set the same property, the later one wins. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs))
}

/** The props a widget hands on to its primitive: all but the ones it uses itself. */
export function propsWithout<T extends object, K extends keyof T>(props: T, ...used: K[]): ComputedRef<Omit<T, K>> {
  return computed(() => {
    const rest = { ...props }
    for (const key of used) delete rest[key]
    return rest
  })
}
