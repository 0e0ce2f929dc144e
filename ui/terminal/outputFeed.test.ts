import { describe, expect, it } from 'vitest'
import { OutputFeed } from './outputFeed'

// A feed driven by hand: frames run when the test says, and the widget's
// write callbacks fire when the test says.
function setup() {
  const frames: Array<() => void> = []
  const acks: number[] = []
  const writes: Array<{ data: string; done: () => void }> = []
  const log: string[] = []
  const feed = new OutputFeed((units) => acks.push(units), (run) => frames.push(run))
  const widget = { write: (data: string, done: () => void) => (writes.push({ data, done }), log.push(`write:${data}`)) }
  const frame = () => frames.splice(0).forEach((run) => run())
  return { feed, widget, frames, acks, writes, log, frame }
}

describe('OutputFeed', () => {
  it('writes what a frame finds queued in one write, in order, and acknowledges program output once written', () => {
    const { feed, widget, acks, writes, frame } = setup()
    feed.text('▶ banner\r\n')
    feed.output('ab')
    feed.output('中文')
    feed.attach(widget)
    expect(writes).toHaveLength(0) // nothing before the frame
    frame()
    expect(writes.map((w) => w.data)).toEqual(['▶ banner\r\nab中文'])
    expect(acks).toEqual([]) // not yet taken in by the widget
    expect(feed.backlog).toBe(4)
    writes[0].done()
    expect(acks).toEqual([4]) // UTF-16 units of program output only
    expect(feed.backlog).toBe(0)
  })

  it('hands each frame what came since, while earlier writes are still in the widget; acknowledges each once written', () => {
    const { feed, widget, writes, acks, frame } = setup()
    feed.attach(widget)
    feed.output('x'.repeat(10))
    frame()
    feed.output('y'.repeat(5))
    feed.output('z')
    frame()
    expect(writes.map((w) => w.data)).toEqual(['x'.repeat(10), 'yyyyyz'])
    expect(feed.backlog).toBe(16)
    writes[1].done()
    writes[0].done()
    expect(acks).toEqual([6, 10])
    expect(feed.backlog).toBe(0)
  })

  it('runs an action only once every write before it is done, and before the output after it', () => {
    const { feed, widget, writes, log, frame } = setup()
    feed.attach(widget)
    feed.output('one')
    frame()
    feed.output('two')
    feed.after(() => log.push('exit'))
    feed.output('next run')
    frame()
    expect(log).toEqual(['write:one', 'write:two'])
    writes[1].done()
    expect(log).toEqual(['write:one', 'write:two']) // 'one' is still being written
    writes[0].done()
    // The widget is free: the exit runs, and what waited behind it goes on without waiting for a frame.
    expect(log).toEqual(['write:one', 'write:two', 'exit', 'write:next run'])
  })

  it('keeps a flooded widget busy: what came during a write goes on as that write completes', () => {
    const { feed, widget, writes, frame } = setup()
    feed.attach(widget)
    feed.output('a')
    frame()
    feed.output('b')
    feed.output('c')
    writes[0].done()
    expect(writes.map((w) => w.data)).toEqual(['a', 'bc'])
    frame() // the frame finds nothing left
    expect(writes).toHaveLength(2)
  })

  it('without a widget, closing lets queued and later output through and runs the actions', () => {
    const { feed, acks, log } = setup()
    feed.output('abc')
    feed.after(() => log.push('exit'))
    feed.close()
    feed.output('de')
    feed.after(() => log.push('later'))
    expect(acks).toEqual([3, 2])
    expect(log).toEqual(['exit', 'later'])
  })
})
