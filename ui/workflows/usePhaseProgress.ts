import { ref, watch, type Ref } from 'vue'
import { stripEscapes, type PhaseProgress } from './output'
import { useTerminalOutput } from './useTerminalOutput'

/** Calls `onEnd` each time `isRunning` turns from yes to no (the stage's program ended or was stopped). */
export function onRunEnd(isRunning: () => boolean, onEnd: () => void): void {
  watch(isRunning, (running, was) => {
    if (was && !running) onEnd()
  })
}

export interface PhaseProgressState<P extends string> {
  phase: Ref<'INIT' | P>
  episode: Ref<number>
  secondsLeft: Ref<number>
  /** Back to the start values before a new run: phase INIT, episode 1, the given seconds. */
  restart: (seconds: number) => void
}

/**
 * Phase, episode and seconds left of an episode-based robot script, read from the
 * escape-free terminal output while `gate` holds; the phase falls back to INIT
 * when the stage's program ends.
 */
export function usePhaseProgress<P extends string>(options: {
  gate: () => boolean
  parse: (text: string) => PhaseProgress<P> | null
  isRunning: () => boolean
}): PhaseProgressState<P> {
  const phase = ref('INIT') as Ref<'INIT' | P>
  const episode = ref(1)
  const secondsLeft = ref(0)

  useTerminalOutput((chunk) => {
    if (!options.gate()) return
    const progress = options.parse(stripEscapes(chunk))
    if (!progress) return
    phase.value = progress.phase
    episode.value = progress.episode
    secondsLeft.value = progress.secondsLeft
  })
  onRunEnd(options.isRunning, () => {
    phase.value = 'INIT'
  })

  function restart(seconds: number): void {
    phase.value = 'INIT'
    episode.value = 1
    secondsLeft.value = seconds
  }
  return { phase, episode, secondsLeft, restart }
}
