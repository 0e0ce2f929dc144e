// Parser cost per terminal output chunk over a 10,000-line training log, against
// a baseline the page pays for every chunk anyway (decoding the bridge's event
// line). Run with `npx vitest bench --run workflows` from ui/.
import { bench, describe } from 'vitest'
import { parseTrainingOutput, stripEscapes } from './output'

const LINES = 10_000

function big(n: number): string {
  for (const [d, s] of [[1e9, 'B'], [1e6, 'M'], [1e3, 'K']] as const) if (n >= d) return `${Math.round(n / d)}${s}`
  return String(n)
}

const lines: string[] = []
for (let i = 1; i <= LINES; i++) {
  const step = i * 200
  lines.push(
    `\x1b[32mINFO\x1b[0m 2026-12-17 04:00:00 ot_train.py:349 step:${big(step)} smpl:${big(step * 8)} ep:${big(step / 160)} ` +
      `epch:${(step / 80000).toFixed(2)} loss:${(6 / Math.sqrt(i)).toFixed(3)} grdn:12.345 lr:1.0e-05 updt_s:0.104 data_s:0.003\r\n`,
  )
}
const text = lines.join('')
// One chunk per line (each log line is one write), and 4 KiB chunks (a reader
// that found several lines waiting).
const perLine = lines
const perBlock: string[] = []
for (let i = 0; i < text.length; i += 4096) perBlock.push(text.slice(i, i + 4096))

const eventLines = (chunks: string[]) => chunks.map((c) => JSON.stringify({ event: 'pty-data', payload: c }))
const perLineEvents = eventLines(perLine)
const perBlockEvents = eventLines(perBlock)

let sink = 0
function parseAll(chunks: string[]): void {
  for (const c of chunks) {
    const out = parseTrainingOutput(stripEscapes(c))
    sink += out.step ?? 0
  }
}
function decodeAll(events: string[]): void {
  for (const e of events) sink += (JSON.parse(e) as { payload: string }).payload.length
}

describe(`${LINES} log lines, ${perLine.length} chunks of one line`, () => {
  bench('parsers (escape removal + step/loss patterns)', () => parseAll(perLine))
  bench('baseline: decoding the pty-data event lines', () => decodeAll(perLineEvents))
})

describe(`${LINES} log lines, ${perBlock.length} chunks of 4 KiB`, () => {
  bench('parsers (escape removal + step/loss patterns)', () => parseAll(perBlock))
  bench('baseline: decoding the pty-data event lines', () => decodeAll(perBlockEvents))
})

export { sink }
