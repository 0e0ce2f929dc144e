#!/usr/bin/env python3
"""Terminal figures in the real window under Xvfb, each against baselines
measured in the same run, in interleaved rounds (medians printed):

  throughput  a program started from the page prints N MiB (lines of 64 bytes);
              the bytes the terminal widget has written must equal the bytes
              printed (line ends become CR LF on the way). Baselines: a bare
              read loop on a pseudo-terminal, and the same widget with the same
              settings alone in a bare WebKitGTK page drawn as the program draws,
              fed the same text directly with its own write callbacks. With
              --webgl, the widget alone is also measured in a bare window with
              WebKit's default drawing, with its DOM renderer and with its WebGL
              add-on, to see whether that renderer is worth having;
  idle CPU    CPU seconds per second of the whole process tree over 10 s: the
              window idle, and the window while a quiet program runs (the badge
              shows its running dot), with the old endless ping animation for
              comparison.

    terminal_bench.py --probe PROGRAM_WITH_PROBE --bare BARE_WINDOW --xterm UI_NODE_MODULES/@xterm
                      [--sizes 16,64,192] [--rounds 5] [--idle-seconds 10] [--skip-idle] [--skip-throughput]
                      [--webgl NODE_MODULES/@xterm/addon-webgl]
"""

import argparse
import functools
import http.server
import json
import os
import pty
import shutil
import signal
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from xvfb_support import Program, Xvfb, process_tree, remove_tree, temp_root, wait_for  # noqa: E402

LINE = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"  # 63 characters and "\n"


def flood_command(total):
    return "yes %s | head -c %d" % (LINE, total)


MOUNTED = """
  for (let i = 0; i < 2400 && !document.querySelector('#app')?.children.length; i++)
    await new Promise(r => setTimeout(r, 25));
  const sleep = (ms) => new Promise(r => setTimeout(r, ms));
"""

# One request through the page's own bridge entry, replies kept apart from the page's.
CALL = """
  const waiting = new Map();
  const bridge = window.__studioBridge;
  const receive = bridge.receive.bind(bridge);
  bridge.receive = (line) => {
    if (line && typeof line.id === 'number' && waiting.has(line.id)) waiting.get(line.id)(line);
    else receive(line);
  };
  let nextId = 900000;
  // Resolves with the reply as it arrives (null after a minute).
  const call = (cmd, args) => new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    setTimeout(() => resolve(null), 60000);
    window.webkit.messageHandlers.studio.postMessage(JSON.stringify({id, cmd, args: args ?? {}}));
  });
  for (let i = 0; i < 2400 && !document.querySelector('.xterm'); i++) await sleep(25);
  await sleep(2000);  // let the page's own start-up checks finish
"""

# The terminal panel's widget class, from the chunk the page loaded.
WIDGET_CLASS = """
  const app = document.querySelector('script[type=module]').src;
  const chunk = new URL((await (await fetch(app)).text()).match(/\\.\\/xterm-[\\w-]+\\.js/)[0], app).href;
  const Widget = Object.values(await import(chunk)).find(v => typeof v === 'function' && v.prototype?.open && v.prototype?.write);
"""

# The panel as the page shell shows it during a run: running, titled, expanded.
RUNNING_PANEL = """
  const find = (v) => {
    if (!v) return null;
    if (v.component) return v.component.vnode.el?.dataset?.testid === 'terminal-pane' ? v.component : find(v.component.subTree);
    for (const c of Array.isArray(v.children) ? v.children : []) { const r = find(c); if (r) return r; }
    return null;
  };
  const pane = find(document.querySelector('#app')._vnode);
  Object.assign(pane.props, {isRunning: true, activeCommandTitle: '训练策略模型 (ACT)'});
"""

PROGRAM_FLOOD = MOUNTED + CALL + WIDGET_CLASS + RUNNING_PANEL + """
  document.querySelector('[data-testid=terminal-toggle]').click();
  await sleep(500);
  let shown = 0, endedAt = null;
  const write = Widget.prototype.write;
  Widget.prototype.write = function (data, done) {
    return write.call(this, data, () => {
      if (data.includes('\\u2714 [')) endedAt = performance.now(); else shown += data.length;
      done?.();
    });
  };
  const started = performance.now();
  const spawned = await call('pty_spawn', {command: 'sh', args: ['-c', %s], rows: 24, cols: 80});
  if (!spawned?.ok) throw new Error('pty_spawn: ' + JSON.stringify(spawned));
  for (let i = 0; i < 60000 && endedAt === null; i++) await sleep(10);
  return {seconds: (endedAt - started) / 1000, shown};
"""

WIDGET_PAGE = """<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/xterm/css/xterm.css">
<style>html,body{margin:0;height:100%;background:#f8fafc}#t{position:absolute;left:292px;top:640px;width:616px;height:152px}</style>
</head><body><div id="app"><div id="t"></div></div></body></html>"""

# The widget alone, fed the same text as fast as its write callbacks allow.
WIDGET_FLOOD = """
  const {Terminal} = await import('/xterm/lib/xterm.mjs');
  const term = new Terminal({cursorBlink: true, fontSize: 12, lineHeight: 1.35, convertEol: true,
    fontFamily: 'Menlo, Monaco, "JetBrains Mono", "Courier New", "DejaVu Sans Mono", "Noto Sans Mono", monospace'});
  term.open(document.getElementById('t'));
  const renderer = %s;
  if (renderer === 'webgl') {
    const {WebglAddon} = await import('/webgl/lib/addon-webgl.mjs');
    term.loadAddon(new WebglAddon());
  }
  await new Promise(r => setTimeout(r, 500));
  const block = '%s\\r\\n'.repeat(1024);  // 64 KiB printed, as the pty hands it on
  const blocks = %d;
  let shown = 0, queued = 0, sent = 0;
  const started = performance.now();
  await new Promise((done) => {
    const pump = () => {
      while (sent < blocks && queued < (1 << 20)) {
        sent++; queued += block.length;
        term.write(block, () => { queued -= block.length; shown += block.length;
                                   if (shown === blocks * block.length) done(); else pump(); });
      }
    };
    pump();
  });
  return {seconds: (performance.now() - started) / 1000, shown,
          renderer: document.querySelector('#t canvas') ? 'webgl' : 'dom'};
"""


def run_probe(binary, display, script, args=(), timeout=1800):
    root = temp_root("terminal-bench-")
    out = os.path.join(root, "result.json")
    program = Program(binary, display, root, env={"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out},
                      args=args).start()
    try:
        wait_for(lambda: os.path.exists(out) or program.proc.poll() is not None, timeout, interval=0.05,
                 what="the page probe")
        if not os.path.exists(out):
            raise RuntimeError("the program ended:\n" + program.stderr())
        with open(out) as f:
            result = json.load(f)
        if isinstance(result, dict) and "error" in result:
            raise RuntimeError(result["error"] + "\n" + program.stderr())
        return program, result
    except BaseException:
        program.stop()
        remove_tree(root)
        raise


def bare_pty(total):
    started = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # as a terminal session starts its program
        os.execvp("sh", ["sh", "-c", flood_command(total)])
    got = 0
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += len(chunk)
    os.waitpid(pid, 0)
    os.close(fd)
    return time.perf_counter() - started, got


def tree_cpu_seconds(pid):
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in process_tree(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / ticks


IDLE = MOUNTED + CALL + """
  return 'idle';
"""

QUIET_RUN = MOUNTED + CALL + RUNNING_PANEL + """
  %s
  const spawned = await call('pty_spawn', {command: 'sh', args: ['-c', 'echo epoch 1 loss 0.42; exec sleep 40'],
                                          rows: 24, cols: 80});
  if (!spawned?.ok) throw new Error('pty_spawn: ' + JSON.stringify(spawned));
  await sleep(300);
  return 'running';
"""

# The badge's dot as it was: an endless scale-and-fade at every frame.
OLD_PING = """
  const style = document.createElement('style');
  style.textContent = '@keyframes old-ping{75%,100%{transform:scale(2);opacity:0}}'
    + '.old-ping{animation:old-ping 1s cubic-bezier(0,0,0.2,1) infinite}';
  document.head.appendChild(style);
  await sleep(100);
  const dot = document.querySelector('.studio-running-dot');
  const ping = document.createElement('span');
  ping.className = 'old-ping';
  ping.style.cssText = 'position:absolute;inset:0;border-radius:9999px;background:#60a5fa;opacity:.75';
  dot.style.position = 'relative';
  dot.style.animation = 'none';
  dot.appendChild(ping);
"""


def idle_cpu(binary, display, script, seconds):
    root = temp_root("idle-bench-")
    out = os.path.join(root, "result.json")
    env = {"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out}
    program = Program(binary, display, root, env=env).start()
    try:
        wait_for(lambda: os.path.exists(out), 300, what="the page")
        time.sleep(3)
        before = tree_cpu_seconds(program.proc.pid)
        time.sleep(seconds)
        return (tree_cpu_seconds(program.proc.pid) - before) / seconds
    finally:
        program.stop()
        remove_tree(root)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--xterm", required=True, help="node_modules/@xterm")
    parser.add_argument("--sizes", default="16,64,192")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--skip-idle", action="store_true")
    parser.add_argument("--skip-throughput", action="store_true")
    parser.add_argument("--webgl", help="node_modules/@xterm/addon-webgl: also compare the widget's renderers")
    args = parser.parse_args()

    site = temp_root("terminal-bench-site-")
    shutil.copytree(os.path.join(args.xterm, "xterm"), os.path.join(site, "xterm"))
    if args.webgl:
        shutil.copytree(args.webgl, os.path.join(site, "webgl"))
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write(WIDGET_PAGE)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page_url = "http://127.0.0.1:%d/" % server.server_address[1]

    with Xvfb() as xvfb:
        if not args.skip_throughput:
            sizes = [int(s) for s in args.sizes.split(",")]
            kinds = ("pty", "widget", "program") + (("default dom", "default webgl") if args.webgl else ())
            rates = {(s, k): [] for s in sizes for k in kinds}
            for r in range(args.rounds):
                for mib in sizes:
                    total = mib << 20
                    expected = total + total // 64  # each "\n" arrives as "\r\n"
                    seconds, got = bare_pty(total)
                    assert got == expected, (got, expected)
                    rates[(mib, "pty")].append(total / seconds / 2**20)

                    def widget_alone(renderer, drawing):
                        program, result = run_probe(args.bare, xvfb.display,
                                                    WIDGET_FLOOD % (json.dumps(renderer), LINE, total // 65536),
                                                    args=drawing + [page_url])
                        program.stop()
                        assert result["shown"] == expected and result["renderer"] == renderer, result
                        return total / result["seconds"] / 2**20

                    rates[(mib, "widget")].append(widget_alone("dom", ["--drawing=program"]))
                    if args.webgl:
                        rates[(mib, "default dom")].append(widget_alone("dom", []))
                        rates[(mib, "default webgl")].append(widget_alone("webgl", []))

                    program, result = run_probe(args.probe, xvfb.display, PROGRAM_FLOOD % json.dumps(flood_command(total)))
                    program.stop()
                    if result["shown"] != expected:
                        raise SystemExit("the panel showed %d bytes of %d printed" % (result["shown"], expected))
                    rates[(mib, "program")].append(total / result["seconds"] / 2**20)
                    print("  round %d, %3d MiB: bare pty %6.1f MiB/s | widget alone %6.1f MiB/s | panel %6.1f MiB/s"
                          " (%d bytes shown, all)" % (r + 1, mib, rates[(mib, "pty")][-1], rates[(mib, "widget")][-1],
                                                     rates[(mib, "program")][-1], result["shown"]), flush=True)
                    if args.webgl:
                        print("                     widget alone, default drawing: DOM %6.1f MiB/s | WebGL %6.1f MiB/s"
                              % (rates[(mib, "default dom")][-1], rates[(mib, "default webgl")][-1]), flush=True)
            print("terminal throughput, medians of %d interleaved rounds:" % args.rounds)
            for mib in sizes:
                m = {k: statistics.median(rates[(mib, k)]) for k in kinds}
                print("  %3d MiB  panel %6.1f MiB/s   bare pty %6.1f (panel/pty %.2f)   widget alone %6.1f"
                      " (panel/widget %.2f; widget/pty %.2f)" % (mib, m["program"], m["pty"], m["program"] / m["pty"],
                                                                m["widget"], m["program"] / m["widget"],
                                                                m["widget"] / m["pty"]))
                if args.webgl:
                    print("           widget alone with WebKit's default drawing: DOM renderer %6.1f, WebGL renderer"
                          " %6.1f (WebGL/DOM %.2f)" % (m["default dom"], m["default webgl"],
                                                        m["default webgl"] / m["default dom"]))

        if not args.skip_idle:
            figures = {"idle": [], "quiet": [], "ping": []}
            for r in range(args.rounds):
                figures["idle"].append(idle_cpu(args.probe, xvfb.display, IDLE, args.idle_seconds))
                figures["quiet"].append(idle_cpu(args.probe, xvfb.display, QUIET_RUN % "", args.idle_seconds))
                figures["ping"].append(idle_cpu(args.probe, xvfb.display, QUIET_RUN % OLD_PING, args.idle_seconds))
                print("  round %d: idle %.4f | quiet program %.4f | with the old ping %.4f CPU-s/s"
                      % (r + 1, figures["idle"][-1], figures["quiet"][-1], figures["ping"][-1]), flush=True)
            m = {k: statistics.median(v) for k, v in figures.items()}
            print("CPU of the process tree, medians of %d interleaved rounds of %.0f s:" % (args.rounds,
                                                                                            args.idle_seconds))
            print("  idle window %.4f CPU-s/s   quiet program running %.4f (%.1fx idle)   with the old endless ping"
                  " %.4f (%.1fx idle)" % (m["idle"], m["quiet"], m["quiet"] / m["idle"], m["ping"],
                                          m["ping"] / m["idle"]))
    server.shutdown()
    remove_tree(site)


if __name__ == "__main__":
    main()
