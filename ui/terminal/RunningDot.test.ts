import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import RunningDot from './RunningDot.vue'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('RunningDot', () => {
  it('pulses in opacity steps, one a second, and stops its timer when gone', async () => {
    vi.useFakeTimers()
    const stopped = vi.spyOn(globalThis, 'clearInterval')
    const wrapper = mount(RunningDot)
    const seen: string[] = []
    for (let i = 0; i < 5; i++) {
      seen.push((wrapper.element as HTMLElement).style.opacity)
      await vi.advanceTimersByTimeAsync(1000)
    }
    expect(seen).toEqual(['1', '0.65', '0.35', '0.65', '1'])
    wrapper.unmount()
    expect(stopped).toHaveBeenCalledTimes(1)
  })
})
