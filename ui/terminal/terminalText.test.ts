import { describe, expect, it } from 'vitest'
import { Terminal } from '@xterm/xterm'
import { endLine, stopLine } from './lines'
import { dimensionsFor, terminalLogs, type BufferLike } from './terminalText'

function buffer(lines: string[]): BufferLike {
  return {
    length: lines.length,
    getLine: (y) =>
      y < lines.length ? { isWrapped: false, translateToString: (trim) => (trim ? lines[y].replace(/ +$/, '') : lines[y]) } : undefined,
  }
}

// The real widget's buffer, `cols` wide, after `text` has been written.
async function widgetWith(text: string, cols = 80): Promise<Terminal> {
  const term = new Terminal({ cols, rows: 5, scrollback: 1000, convertEol: true, allowProposedApi: true })
  await new Promise<void>((done) => term.write(text, done))
  return term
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

describe('terminalLogs of wrapped rows', () => {
  it('joins each row the widget wrapped onto the line before it, as the program printed it', async () => {
    // A line of 200 columns whose 80th, 81st and 160th columns are spaces: rows end and begin with written blanks.
    const long = Array.from({ length: 200 }, (_, i) => ([79, 80, 159].includes(i) ? ' ' : String.fromCharCode(97 + (i % 26)))).join('')
    // A wide character that does not fit in the last column moves to the next row and leaves that cell empty.
    const wide = 'x'.repeat(79) + '数据' + 'y'
    const lines = ['first', long, wide, 'x'.repeat(80), 'after   ', '', 'last']
    const term = await widgetWith(lines.join('\n') + '\n\n')
    const rows = term.buffer.active
    expect(Array.from({ length: 8 }, (_, y) => rows.getLine(y)!.isWrapped)).toEqual([false, false, true, true, false, true, false, false])
    expect(terminalLogs(rows)).toBe(['first', long, wide, 'x'.repeat(80), 'after', '', 'last'].join('\n'))
    term.dispose()
  })

  it('a value printed at every column of an 80-column panel stands whole in one line', async () => {
    const value = 'tEsT/SeCrEt+e2e=51a0'
    const lines = Array.from({ length: 200 }, (_, i) => `${'.'.repeat(i % 80)}${value}:${i}`)
    const term = await widgetWith(lines.join('\n'))
    expect(terminalLogs(term.buffer.active)).toBe(lines.join('\n'))
    term.dispose()
  })

  it('keeps the last 500 of the program\'s lines, whatever rows they take', async () => {
    const lines = Array.from({ length: 600 }, (_, i) => `${i}`.padEnd(100, '-'))
    const term = await widgetWith(lines.join('\n'))
    expect(terminalLogs(term.buffer.active)).toBe(lines.slice(100).join('\n'))
    term.dispose()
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
