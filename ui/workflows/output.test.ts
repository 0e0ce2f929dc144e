import { describe, expect, it } from 'vitest'
import {
  calibrationCue,
  parseRecordProgress,
  parseRolloutProgress,
  parseTrainingOutput,
  stripEscapes,
  trainingProgress,
} from './output'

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
    ['step:12.5 loss=1..2', { step: 12, loss: '1..2' }],
    ['STEP = 7 LOSS = 3', { step: 7, loss: '3' }],
    ['step:5 step:6', { step: 5 }],
    ['step:5k', { step: 5 }],
    ['step:100ms', { step: 100 }],
    ['steps: 4', {}],
    ['step:', {}],
    ['loss:', {}],
  ])('%j', (text, out) => expect(parseTrainingOutput(text)).toEqual(out))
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
