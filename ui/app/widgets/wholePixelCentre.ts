import { onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

export interface CentredPlace {
  left: number
  top: number
}

/**
 * Where a box of the given size sits centred in the viewport, on whole CSS
 * pixels. Centring with a translate of half the box's own size puts every box
 * of odd or fractional size on a half pixel, and its text comes out blurred.
 */
export function wholePixelCentre(viewport: { width: number; height: number }, box: { width: number; height: number }): CentredPlace {
  return {
    left: Math.max(0, Math.floor((viewport.width - box.width) / 2)),
    top: Math.max(0, Math.floor((viewport.height - box.height) / 2)),
  }
}

/**
 * Keeps the element centred in the viewport on whole pixels as its size or the
 * window's changes. `place` stays null where the page cannot measure (no
 * ResizeObserver); the caller then centres by style alone.
 */
export function useWholePixelCentre(element: Ref<HTMLElement | null | undefined>) {
  const place = ref<CentredPlace | null>(null)
  let observer: ResizeObserver | null = null

  function measure(): void {
    const el = element.value
    // A hidden (closed) panel has no box; it is placed when shown.
    if (!el || (el.offsetWidth === 0 && el.offsetHeight === 0)) return
    const root = document.documentElement
    place.value = wholePixelCentre(
      { width: root.clientWidth, height: root.clientHeight },
      // Layout size: unaffected by the scale of the opening animation.
      { width: el.offsetWidth, height: el.offsetHeight },
    )
  }

  onMounted(() => {
    if (typeof ResizeObserver === 'undefined') return
    observer = new ResizeObserver(measure)
    window.addEventListener('resize', measure)
    watch(
      element,
      (el, old) => {
        if (old) observer?.unobserve(old)
        if (el) {
          observer?.observe(el)
          measure()
        }
      },
      { immediate: true },
    )
  })

  onBeforeUnmount(() => {
    observer?.disconnect()
    observer = null
    window.removeEventListener('resize', measure)
  })

  return { place, measure }
}
