/**
 * Puts `text` on the system clipboard. Returns false, doing nothing, where the
 * page has no clipboard interface; when the interface refuses (no permission or
 * an error), the document's copy command is used instead.
 */
export async function copyToClipboard(text: string): Promise<boolean> {
  const clipboard = globalThis.navigator?.clipboard
  if (!clipboard) return false
  try {
    await clipboard.writeText(text)
  } catch {
    copyWithDocumentCommand(text)
  }
  return true
}

function copyWithDocumentCommand(text: string): void {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.top = '-1000px'
  area.style.opacity = '0'
  document.body.appendChild(area)
  try {
    area.select()
    document.execCommand('copy')
  } catch {
    // nothing more to try
  } finally {
    area.remove()
  }
}
