import { describe, expect, it } from 'vitest'
import { endLine, stopLine } from './lines'
import { dimensionsFor, terminalLogs, type BufferLike } from './terminalText'

function buffer(lines: string[]): BufferLike {
  return {
    length: lines.length,
    getLine: (y) => (y < lines.length ? { translateToString: (trim) => (trim ? lines[y].replace(/ +$/, '') : lines[y]) } : undefined),
  }
}

describe('dimensionsFor', () => {
  it.each([
    [null, 24, 100],
    [{ rows: 8, cols: 30 }, 24, 100],
    [{ rows: 10, cols: 40 }, 10, 40],
    [{ rows: 9, cols: 200 }, 24, 200],
    [{ rows: 50, cols: 39 }, 50, 100],
  ])('%j -> %i x %i', (widget, rows, cols) => {
    expect(dimensionsFor(widget)).toEqual({ rows, cols })
  })
})

describe('terminalLogs', () => {
  it('keeps the last 500 lines before trailing blank ones, trimmed at the right', () => {
    const lines = Array.from({ length: 800 }, (_, i) => `line ${i}   `)
    lines.splice(797, 3, '', '   ', '')
    const text = terminalLogs(buffer(lines))
    const out = text.split('\n')
    expect(out).toHaveLength(500)
    expect(out[0]).toBe('line 297')
    expect(out.at(-1)).toBe('line 796')
  })

  it('keeps blank lines inside the text and answers "" for nothing or a failing buffer', () => {
    expect(terminalLogs(buffer(['a', '', 'b', '']))).toBe('a\n\nb')
    expect(terminalLogs(null)).toBe('')
    expect(terminalLogs(buffer([]))).toBe('')
    const broken: BufferLike = {
      length: 2,
      getLine: () => {
        throw new Error('disposed')
      },
    }
    expect(terminalLogs(broken)).toBe('')
  })
})

describe('status lines', () => {
  it.each([
    [0, false, true, '\r\n\x1b[1;32m✔ [执行完毕]\x1b[0m\r\n'],
    [0, false, false, '\r\n\x1b[1;32m✔ [Done]\x1b[0m\r\n'],
    [2, true, false, '\r\n\x1b[1;32m✔ [Stopped]\x1b[0m\r\n'],
    [0, true, true, '\r\n\x1b[1;32m✔ [已停止]\x1b[0m\r\n'],
    [2, false, true, '\r\n\x1b[1;31m⚠ [进程异常退出 (2)]\x1b[0m\r\n'],
    [-1, false, false, '\r\n\x1b[1;31m⚠ [Process exited (-1)]\x1b[0m\r\n'],
  ])('exit %i, stopped %s, zh %s', (code, stopped, zh, line) => {
    expect(endLine(code, stopped, zh)).toBe(line)
  })

  it('stop line in both languages', () => {
    expect(stopLine(true)).toBe('\r\n\x1b[1;33m■ [进程已终止]\x1b[0m\r\n')
    expect(stopLine(false)).toBe('\r\n\x1b[1;33m■ [Process terminated]\x1b[0m\r\n')
  })
})
