import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import RunningDot from './RunningDot.vue'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('RunningDot', () => {
  it('pulses in slow opacity steps, one every two seconds, and stops its timer when gone', async () => {
    vi.useFakeTimers()
    const stopped = vi.spyOn(globalThis, 'clearInterval')
    const wrapper = mount(RunningDot)
    const seen: string[] = []
    for (let i = 0; i < 5; i++) {
      seen.push((wrapper.element as HTMLElement).style.opacity)
      await vi.advanceTimersByTimeAsync(2000)
    }
    expect(seen).toEqual(['1', '0.5', '1', '0.5', '1'])
    wrapper.unmount()
    expect(stopped).toHaveBeenCalledTimes(1)
  })
})
