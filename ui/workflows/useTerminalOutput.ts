import { onBeforeUnmount } from 'vue'
import { listen } from '../app/bridge'

/**
 * Follows the terminal output for as long as the calling screen lives. Every
 * `pty-data` chunk of every program goes to `onChunk` as it arrives; each screen
 * applies its own gate. A failed subscription is ignored: the screen works on
 * without cues or progress.
 */
export function useTerminalOutput(onChunk: (chunk: string) => void): void {
  let stop: (() => void) | null = null
  let destroyed = false
  listen<unknown>('pty-data', (e) => onChunk(typeof e.payload === 'string' ? e.payload : String(e.payload ?? '')))
    .then((unlisten) => {
      if (destroyed) unlisten()
      else stop = unlisten
    })
    .catch(() => {})
  onBeforeUnmount(() => {
    destroyed = true
    stop?.()
  })
}
