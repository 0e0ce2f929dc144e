import { describe, expect, it, vi } from 'vitest'
import { defaultStudioConfig } from '../storage'
import { stageListeners } from './stageEvents'
import type { StageNumber } from './types'

function target() {
  return {
    setConfig: vi.fn(),
    runCommand: vi.fn(),
    sendKey: vi.fn(),
    stopFromStage: vi.fn(),
    gotoStage: vi.fn(),
    nextStage: vi.fn(),
  }
}

describe('stage screen events', () => {
  it.each<[StageNumber, string[]]>([
    [1, ['update:config', 'run-command', 'send-key', 'next-stage']],
    [2, ['update:config', 'run-command', 'send-key', 'stop', 'prev-stage', 'next-stage']],
    [3, ['update:config', 'run-command', 'send-key', 'stop', 'prev-stage', 'next-stage']],
    [4, ['update:config', 'run-command', 'stop', 'prev-stage', 'next-stage']],
    [5, ['update:config', 'run-command', 'send-key', 'stop', 'prev-stage']],
  ])('stage %i listens to its own events only', (n, events) => {
    expect(Object.keys(stageListeners(n, target()))).toEqual(events)
  })

  it('tags runs with the stage, steps back one stage and forward from it', () => {
    const shell = target()
    const on = stageListeners(3, shell) as Record<string, (...args: unknown[]) => void>
    const request = { title: '录制', script: 'py', args: ['a'] }
    const onStart = () => {}
    on['run-command'](request, onStart)
    on['prev-stage']()
    on['next-stage']()
    on['send-key']('r')
    on.stop()
    const next = { ...defaultStudioConfig(), piIp: '127.0.0.3' }
    on['update:config'](next)
    expect(shell.runCommand).toHaveBeenCalledWith(request, 3, onStart)
    expect(shell.gotoStage).toHaveBeenCalledWith(2)
    expect(shell.nextStage).toHaveBeenCalledWith(3)
    expect(shell.sendKey).toHaveBeenCalledWith('r')
    expect(shell.stopFromStage).toHaveBeenCalledTimes(1)
    expect(shell.setConfig).toHaveBeenCalledWith(next)
  })
})
