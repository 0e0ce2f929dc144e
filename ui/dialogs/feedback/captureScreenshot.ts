// A PNG of the page behind the dialogs, for a problem report.
import { nextTick } from 'vue'
import { toPng } from 'html-to-image'

/** Marks the layer open dialogs are placed in (the dialog widget's panels carry it too). */
const DIALOG_PANEL_CLASS = 'studio-dialog'

/** Leaves out every dialog and everything inside one. */
export function isOutsideDialogs(node: Node): boolean {
  if (!(node instanceof Element)) return true
  return node.closest(`[role="dialog"], .${DIALOG_PANEL_CLASS}`) === null
}

export function captureTarget(doc: Document = document): HTMLElement {
  return doc.getElementById('studio-app-root') ?? doc.getElementById('app') ?? doc.body
}

/** Waits for the next drawing of the page. */
export function nextRedraw(): Promise<void> {
  return nextTick().then(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())))
}

// WebKit (the window's engine) leaves out the pictures inside a rendering until
// an earlier rendering has decoded them, so it draws twice.
function drawsPicturesLate(): boolean {
  const agent = globalThis.navigator?.userAgent ?? ''
  return agent.includes('AppleWebKit') && !agent.includes('Chrome/')
}

/** The page as a PNG data URL. Throws on a render failure. */
export async function renderPagePng(target: HTMLElement = captureTarget()): Promise<string> {
  const options = { pixelRatio: 1, backgroundColor: '#ffffff', quality: 0.85, filter: isOutsideDialogs }
  if (drawsPicturesLate()) await toPng(target, options)
  return toPng(target, options)
}
