// A PNG of the page behind the dialogs, for a problem report.
import { nextTick } from 'vue'
import { toPng } from 'html-to-image'
import { nextFrame } from '../../terminal/outputFeed'

/** Marks the layer open dialogs are placed in (the dialog widget's panels carry it too). */
const DIALOG_PANEL_CLASS = 'studio-dialog'

/** Leaves out every dialog and everything inside one. */
export function isOutsideDialogs(node: Node): boolean {
  if (!(node instanceof Element)) return true
  return node.closest(`[role="dialog"], .${DIALOG_PANEL_CLASS}`) === null
}

// Hidden screens (kept for the life of the page) are not in the picture: skipping
// them spares the renderer most of the page.
function isPictured(node: Node): boolean {
  return isOutsideDialogs(node) && !(node instanceof HTMLElement && node.style.display === 'none')
}

export function captureTarget(doc: Document = document): HTMLElement {
  return doc.getElementById('studio-app-root') ?? doc.getElementById('app') ?? doc.body
}

const isSettled = (animation: Animation) => animation.playState === 'finished' || animation.playState === 'idle'

/**
 * Waits until the open dialogs are on screen: their opening animations done and
 * a frame drawn with them. The capture holds the page while it renders, so it
 * must not start before the operator sees the dialog. Bounded: a page that
 * draws no frames is captured after a few seconds all the same.
 */
export async function afterDialogsDrawn(doc: Document = document): Promise<void> {
  await nextTick()
  for (let frame = 0; frame < 180; frame++) {
    await new Promise<void>((resolve) => nextFrame(resolve))
    const panels = [...doc.querySelectorAll<HTMLElement>('[role="dialog"][data-state="open"]')]
    if (panels.length > 0 && panels.every((panel) => (panel.getAnimations?.() ?? []).every(isSettled))) break
  }
  // A task after the frame: the frame has been painted by then.
  await new Promise<void>((resolve) => setTimeout(resolve, 0))
}

// WebKit (the window's engine) leaves out the pictures inside a rendering until
// an earlier rendering has decoded them, so it draws twice.
function drawsPicturesLate(): boolean {
  const agent = globalThis.navigator?.userAgent ?? ''
  return agent.includes('AppleWebKit') && !agent.includes('Chrome/')
}

/**
 * Runs `render` while every scrolled element inside `target` shows its content
 * at the same place through a shift of its children instead of its scroll
 * offset: the renderer copies elements without their scroll offsets, and the
 * picture must show what the operator sees. The screen does not change.
 */
export async function withScrollAsShift<T>(target: HTMLElement, render: () => Promise<T>): Promise<T> {
  const restore: Array<() => void> = []
  for (const el of [target, ...target.querySelectorAll<HTMLElement>('*')]) {
    const { scrollTop: top, scrollLeft: left } = el
    if ((top <= 0 && left <= 0) || !isPictured(el)) continue
    const children = [...el.children].filter((c): c is HTMLElement => c instanceof HTMLElement)
    const saved = children.map((c) => c.style.transform)
    children.forEach((child) => {
      const own = getComputedStyle(child).transform
      child.style.transform = `translate(${-left}px, ${-top}px)${own && own !== 'none' ? ` ${own}` : ''}`
    })
    el.scrollTop = 0
    el.scrollLeft = 0
    restore.push(() => {
      children.forEach((child, i) => (child.style.transform = saved[i]))
      el.scrollTop = top
      el.scrollLeft = left
    })
  }
  try {
    return await render()
  } finally {
    for (const undo of restore.reverse()) undo()
  }
}

/** The page as a PNG data URL, as scrolled. Throws on a render failure. */
export async function renderPagePng(target: HTMLElement = captureTarget()): Promise<string> {
  const options = { pixelRatio: 1, backgroundColor: '#ffffff', quality: 0.85, filter: isPictured, skipFonts: true }
  return withScrollAsShift(target, async () => {
    if (drawsPicturesLate()) await toPng(target, options)
    return toPng(target, options)
  })
}
