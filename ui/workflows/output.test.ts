import { describe, expect, it } from 'vitest'
import {
  LineAssembler,
  TrainingLogReader,
  calibrationCue,
  parseRecordProgress,
  parseRolloutProgress,
  parseTrainingOutput,
  stripEscapes,
  trainingProgress,
} from './output'

// A LeRobot 0.6 training log line of an ACT policy, with its sub-loss.
const REAL_LINE =
  'INFO 2025-10-14 12:01:33 ot_train.py:352 step:10K smpl:160K ep:320 epch:1.58 loss:3.573 grdn:12.311 lr:1.0e-04 updt_s:0.081 data_s:0.002 l1_loss:0.210'

describe('stripEscapes', () => {
  it.each([
    ['\x1b[1;32m✔ ok\x1b[0m', '✔ ok'],
    ['\x1b[2K\r[RECORD] Ep 1 | 3s', '\r[RECORD] Ep 1 | 3s'],
    ['\x1b[?25l\x1b[?25h\x1b[>4;2m', ''],
    ['a\x1b[ qb', 'ab'],
    // escapes other than CSI stay
    ['\x1b]0;title\x07x\x1bc', '\x1b]0;title\x07x\x1bc'],
  ])('%j', (input, out) => expect(stripEscapes(input)).toBe(out))
})

describe('calibration cues', () => {
  it.each([
    ['Move both arms to the middle of their range and press ENTER', 'middle'],
    ['Move ... middle ... Calibration saved', 'middle'],
    ['Recording positions. Press ENTER to stop', 'sweep'],
    ['| motor | range_min | pos |', 'sweep'],
    ['Calibration saved to /x.json', 'saved'],
    ['Move', null],
    ['middle', null],
    ['moving to the Middle', null],
  ])('%j', (chunk, cue) => expect(calibrationCue(chunk)).toBe(cue))
})

describe('recording progress', () => {
  it.each([
    ['[RECORD] Ep 3 | 42s', { phase: 'RECORD', episode: 3, secondsLeft: 42 }],
    ['\r[RESET ] Ep  12 |  7s left', { phase: 'RESET', episode: 12, secondsLeft: 7 }],
    ['[RECORD] Ep 1 | 9s ... [RECORD] Ep 1 | 8s', { phase: 'RECORD', episode: 1, secondsLeft: 9 }],
    ['[RECORD] Ep 1 | ', null],
    ['[record] Ep 1 | 3s', null],
  ])('%j', (text, out) => expect(parseRecordProgress(text)).toEqual(out))

  it('needs escapes removed first', () => {
    const chunk = '\x1b[1;31m[RECORD]\x1b[0m Ep 2 | 5s'
    expect(parseRecordProgress(chunk)).toBeNull()
    expect(parseRecordProgress(stripEscapes(chunk))).toEqual({ phase: 'RECORD', episode: 2, secondsLeft: 5 })
  })
})

describe('training output', () => {
  it.each([
    ['step:200 smpl:1K ep:0 epch:0.01 loss:0.812 grdn:12', { step: 200, loss: '0.812' }],
    ['INFO step:10K smpl:80K ep:5 epch:0.52 loss:0.812', { step: 10000, loss: '0.812' }],
    ['step:1.5K', { step: 1500 }],
    ['step:2M', { step: 2000000 }],
    ['step:3B', { step: 3000000000 }],
    ['step:2T', { step: 2e12 }],
    ['step:12.5 loss=1..2', { step: 12, loss: '1..2' }],
    ['STEP = 7 LOSS = 3', { step: 7, loss: '3' }],
    ['step:5 step:6', { step: 5 }],
    ['step:5k', { step: 5 }],
    ['step:100ms', { step: 100 }],
    ['steps: 4', {}],
    ['step:', {}],
    ['loss:', {}],
  ])('%j', (text, out) => expect(parseTrainingOutput(text)).toEqual(out))

  // The loss is read only where a field starts, and a diverged run shows as such.
  it.each([
    [REAL_LINE, { step: 10000, loss: '3.573' }],
    ['step:1K l1_loss:0.210 loss:3.5', { step: 1000, loss: '3.5' }],
    ['step:1K l1_loss:0.210', { step: 1000 }],
    ['step:2K loss:nan grdn:nan', { step: 2000, loss: 'NaN' }],
    ['step:2K loss:NaN', { step: 2000, loss: 'NaN' }],
    ['step:2K loss:inf', { step: 2000, loss: 'inf' }],
    ['step:2K loss:-inf', { step: 2000, loss: '-inf' }],
    ['loss:information', {}],
    ['total_loss:1.0', {}],
  ])('field %j', (text, out) => expect(parseTrainingOutput(text)).toEqual(out))
})

describe('TrainingLogReader', () => {
  const before = 'INFO 2025-10-14 12:01:21 ot_train.py:352 step:9K smpl:144K ep:288 epch:1.42 loss:3.601 grdn:12.5 lr:1.0e-04 updt_s:0.080 data_s:0.002\r\n'
  const line = `\x1b[1m${REAL_LINE}\x1b[0m\r\n`

  it('never shows a smaller step or a cut loss, wherever a chunk ends', () => {
    const log = new TrainingLogReader()
    expect(log.push(before)).toEqual({ step: 9000, loss: '3.601' })
    // every cut before the line end "\r\n": nothing until the line is whole
    for (let cut = 1; cut <= line.length - 2; cut++) {
      expect(log.push(line.slice(0, cut))).toEqual({})
      expect(log.push(line.slice(cut))).toEqual({ step: 10000, loss: '3.573' })
    }
  })

  it('reads each line of a run once, also with three cuts in one line', () => {
    const log = new TrainingLogReader()
    const text = [before, line, 'INFO step:11K smpl:176K loss:nan grdn:nan\r\n'].join('')
    const seen: unknown[] = []
    for (let i = 0; i < text.length; i += 7) {
      const out = log.push(text.slice(i, i + 7))
      if (out.step !== undefined) seen.push([out.step, out.loss])
    }
    expect(seen).toEqual([
      [9000, '3.601'],
      [10000, '3.573'],
      [11000, 'NaN'],
    ])
  })
})

describe('LineAssembler', () => {
  it.each([
    [['step:1', '0K loss:0.', '812\n'], ['', '', 'step:10K loss:0.812\n']],
    [['a\nb', 'c\r\n', 'd'], ['a\n', 'bc\r\n', '']],
    // a carriage-return redraw ends the line it redraws
    [['\r 10%', '\r 20%', '\r'], ['\r', ' 10%\r', ' 20%\r']],
    [['x\ny\nz'], ['x\ny\n']],
  ])('%j', (chunks, out) => {
    const lines = new LineAssembler()
    expect(chunks.map((c) => lines.push(c))).toEqual(out)
  })

  it('reset drops the held line', () => {
    const lines = new LineAssembler()
    lines.push('step:5K smpl:4')
    lines.reset()
    expect(lines.push('0K\n')).toBe('0K\n')
  })

  it('drops an overlong unfinished line up to its end and keeps what follows', () => {
    const lines = new LineAssembler()
    expect(lines.push('loss:1'.repeat(20_000))).toBe('')
    expect(lines.push('23 step:9\nstep:10K\n')).toBe('step:10K\n')
    expect(lines.push('next\n')).toBe('next\n')
  })
})

describe('trainingProgress', () => {
  it.each([
    [0, 50000, 2],
    [-1, 50000, 2],
    [1, 50000, 0],
    [249, 50000, 0],
    [250, 50000, 1],
    [25000, 50000, 50],
    [60000, 50000, 100],
    [5, 0, 2],
    [5, '', 2],
    [1, 200, 1],
  ])('step %d of %j gives %d', (step, total, pct) => expect(trainingProgress(step, total)).toBe(pct))
})

describe('rollout progress', () => {
  it.each([
    ['[EVAL] Ep 2/10 | 41s', { phase: 'EVAL', episode: 2, secondsLeft: 41 }],
    ['[RESET] Prepare evaluation episode 3/10: 8s', { phase: 'RESET', episode: 3, secondsLeft: 8 }],
    ['[RESET] Prepare evaluation episode 3/10: 8s\n[EVAL ] Ep 3/10 | 60s', { phase: 'EVAL', episode: 3, secondsLeft: 60 }],
    ['[EVAL] Ep 2 | 41s', null],
    ['[RESET] Ep 2 | 4s', null],
  ])('%j', (text, out) => expect(parseRolloutProgress(text)).toEqual(out))
})
