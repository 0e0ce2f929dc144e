// Reading size and text back from the terminal widget. Both work on the small
// part of the widget's interface they need, so they can be checked without a DOM.

export interface Dimensions {
  rows: number
  cols: number
}

export const DEFAULT_DIMENSIONS: Readonly<Dimensions> = { rows: 24, cols: 100 }
export const MAX_LOG_LINES = 500

// Size for a new session: a widget that was never laid out reports tiny sizes,
// so small values fall back to a usual terminal.
export function dimensionsFor(widget: { rows: number; cols: number } | null | undefined): Dimensions {
  if (!widget) return { ...DEFAULT_DIMENSIONS }
  return {
    rows: widget.rows >= 10 ? widget.rows : DEFAULT_DIMENSIONS.rows,
    cols: widget.cols >= 40 ? widget.cols : DEFAULT_DIMENSIONS.cols,
  }
}

export interface BufferLike {
  length: number
  getLine(y: number): { isWrapped: boolean; translateToString(trimRight?: boolean): string } | undefined
}

// The program's own lines: a row the widget wrapped onto the next one continues
// the line before it. A row's trimmed text keeps the spaces the program wrote
// and leaves out only cells nothing was written to (the last cell before a wide
// character that did not fit), so a row joins its continuation as printed.
export function terminalLogs(buffer: BufferLike | null | undefined): string {
  try {
    if (!buffer) return ''
    const lines: string[] = []
    for (let y = 0; y < buffer.length; y++) {
      const row = buffer.getLine(y)
      const text = row?.translateToString(true) ?? ''
      if (row?.isWrapped && lines.length > 0) lines[lines.length - 1] += text
      else lines.push(text)
    }
    for (let i = 0; i < lines.length; i++) lines[i] = lines[i].replace(/\s+$/, '')
    let end = lines.length
    while (end > 0 && lines[end - 1] === '') end--
    return lines.slice(Math.max(0, end - MAX_LOG_LINES), end).join('\n')
  } catch {
    return ''
  }
}
