import { onBeforeUnmount, ref, type Ref } from 'vue'
import { copyToClipboard } from '../app/widgets'

export const COPIED_MS = 2000

export interface CopyMarker<Id extends string> {
  /** the id whose button shows its copied form, or null */
  copied: Ref<Id | null>
  /** copies `text`; on success marks `id` as copied for COPIED_MS */
  copy: (text: string, id: Id) => Promise<void>
}

/**
 * One "copied" mark shared by a group of copy buttons. Each successful copy
 * marks its id; its timer clears the mark only when the mark is still that id,
 * so a later copy of another command keeps its own full two seconds.
 * Clipboard failures leave the mark as it was.
 */
export function createCopyMarker<Id extends string>(write: (text: string) => Promise<boolean> = copyToClipboard): CopyMarker<Id> & {
  dispose: () => void
} {
  const copied = ref<Id | null>(null) as Ref<Id | null>
  const timers = new Set<ReturnType<typeof setTimeout>>()

  async function copy(text: string, id: Id): Promise<void> {
    let written = false
    try {
      written = await write(text)
    } catch {
      written = false
    }
    if (!written) return
    copied.value = id
    const timer = setTimeout(() => {
      timers.delete(timer)
      if (copied.value === id) copied.value = null
    }, COPIED_MS)
    timers.add(timer)
  }

  function dispose(): void {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  }

  return { copied, copy, dispose }
}

/** createCopyMarker for a component: its timers end with the component. */
export function useCopyMarker<Id extends string>(): CopyMarker<Id> {
  const marker = createCopyMarker<Id>()
  onBeforeUnmount(marker.dispose)
  return marker
}
