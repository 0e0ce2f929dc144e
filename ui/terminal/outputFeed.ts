// Paces terminal output into the widget. Everything the panel shows (program
// output and the page's own lines) goes through one queue in arrival order; once
// per frame the queued text is handed to the widget in a single write. Program
// output is acknowledged to the native side only once the widget has written
// it, so a flooding program is held back by its own terminal, the page's
// backlog never exceeds what the native side lets out, and nothing is dropped.
// Actions queued with `after` (the end of a run) take effect once the text
// before them is written.

export interface FeedWidget {
  write(data: string, written: () => void): void
}

type Entry = { text: string; acknowledged: boolean } | { action: () => void }

export type FrameScheduler = (run: () => void) => void

// The next frame, or a frame's time where the page draws none (a hidden or
// collapsed widget slows the page's frames to a crawl, and its program must
// not wait for them).
export const nextFrame: FrameScheduler = (run) => {
  let done = false
  const once = () => {
    if (done) return
    done = true
    clearTimeout(timer)
    run()
  }
  const timer = setTimeout(once, 16)
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once)
}

export class OutputFeed {
  private readonly queue: Entry[] = []
  private widget: FeedWidget | null = null
  private writesOut = 0
  private scheduled = false
  private closed = false

  constructor(
    private readonly acknowledge: (units: number) => void,
    private readonly schedule: FrameScheduler = nextFrame,
  ) {}

  /** Program output: acknowledged once written. */
  output(text: string): void {
    this.enqueue({ text, acknowledged: true })
  }

  /** The page's own text: written in turn, never acknowledged. */
  text(text: string): void {
    this.enqueue({ text, acknowledged: false })
  }

  /** Runs `action` once everything queued before it has been written. */
  after(action: () => void): void {
    this.enqueue({ action })
  }

  /** The widget is ready: queued text goes to it from the next frame on. */
  attach(widget: FeedWidget): void {
    if (this.closed) return
    this.widget = widget
    this.kick()
  }

  /** No widget will come (it failed to load, or the panel is gone): output is
   *  let through unshown, so no program waits for a terminal that does not exist. */
  close(): void {
    this.closed = true
    this.widget = null
    this.flushWithoutWidget()
  }

  /** Units of program output received and not yet acknowledged. */
  get backlog(): number {
    let units = 0
    for (const e of this.queue) if ('text' in e && e.acknowledged) units += e.text.length
    return units + this.inWidget
  }

  private inWidget = 0

  private enqueue(entry: Entry): void {
    if (this.closed) {
      if ('action' in entry) entry.action()
      else if (entry.acknowledged && entry.text.length) this.acknowledge(entry.text.length)
      return
    }
    this.queue.push(entry)
    this.kick()
  }

  private kick(): void {
    if (this.scheduled || !this.widget || this.queue.length === 0) return
    this.scheduled = true
    this.schedule(() => {
      this.scheduled = false
      this.writeQueued()
    })
  }

  private writeQueued(): void {
    const widget = this.widget
    if (!widget) return
    // Actions wait for every write before them; the widget writes in order.
    if (this.writesOut === 0) this.runLeadingActions()
    if (this.queue.length === 0 || 'action' in this.queue[0]) return
    const parts: string[] = []
    let units = 0
    while (this.queue.length && !('action' in this.queue[0])) {
      const entry = this.queue.shift() as { text: string; acknowledged: boolean }
      parts.push(entry.text)
      if (entry.acknowledged) units += entry.text.length
    }
    this.writesOut++
    this.inWidget += units
    widget.write(parts.join(''), () => {
      this.writesOut--
      this.inWidget -= units
      if (units) this.acknowledge(units)
      // Text that came while the widget was busy goes on at once: the widget
      // draws between its own writes, and waiting for a frame here would
      // leave it idle during a flood.
      this.writeQueued()
      this.kick()
    })
  }

  private runLeadingActions(): void {
    while (this.queue.length && 'action' in this.queue[0]) {
      const entry = this.queue.shift() as { action: () => void }
      try {
        entry.action()
      } catch (error) {
        console.error('terminal action failed:', error)
      }
    }
  }

  private flushWithoutWidget(): void {
    const pending = this.queue.splice(0)
    for (const entry of pending) {
      if ('action' in entry) entry.action()
      else if (entry.acknowledged && entry.text.length) this.acknowledge(entry.text.length)
    }
  }
}
