#!/usr/bin/env python3
"""The real window under Xvfb.

    window_test.py --program P --probe Q --artifacts DIR CASE

`--program` is the program as shipped; `--probe` is the same program built with
a page probe (STUDIO_PROBE_SCRIPT runs in the loaded page, its JSON result goes
to STUDIO_PROBE_OUT), used where a test must look into the page and wherever
the page starts: only the probe build runs the loopback guard before the page
(xvfb_support), and the page's start-up checks the robot host it has stored."""

import argparse
import http.server
import json
import os
import stat
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_support import (Program, Xvfb, close_window, drag_and_drop_file, fake_click, find_window, image_spread, move_resize_and_focus,
                          pixel, process_tree, remove_tree, screenshot, status_kib, temp_root, wait_for, window_info,
                          xprop)

TITLE = "Corvanthe Studio - 具身智能工作台"
ARGS = None

# Waits for the page's root component to mount; every probe starts with it.
MOUNTED = """
  for (let i = 0; i < 600 && !document.querySelector('#app')?.children.length; i++)
    await new Promise(r => setTimeout(r, 50));
  if (!document.querySelector('#app')?.children.length) throw new Error('the page did not mount');
"""

# call(cmd, args): one request line through the page's own bridge entry points.
CALL = """
  const replies = new Map(), events = [];
  const bridge = window.__studioBridge;
  const receive = bridge.receive.bind(bridge);
  bridge.receive = (line) => {
    // Kept as text: the field order must survive the trip back to the test.
    if (line && typeof line.id === 'number' && line.id >= 900000) replies.set(line.id, JSON.stringify(line));
    else receive(line);
    if (line && typeof line.event === 'string') events.push(line);
  };
  let nextId = 900000;
  const call = async (cmd, args) => {
    const id = nextId++;
    window.webkit.messageHandlers.studio.postMessage(JSON.stringify({id, cmd, args: args ?? {}}));
    for (let i = 0; i < 600 && !replies.has(id); i++) await new Promise(r => setTimeout(r, 25));
    return replies.get(id) ?? null;
  };
"""


# Page helpers for the cases that work the page as a user would: wait for a
# condition, and make a stage screen send an event exactly as the screen does
# (the component is found in Vue's tree; the app exposes nothing for tests).
PAGE = """
  const sleep = (ms) => new Promise(r => setTimeout(r, ms));
  const until = async (what, test) => {
    for (let i = 0; i < 400; i++) { if (test()) return; await sleep(25); }
    throw new Error('timed out waiting for ' + what);
  };
  const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
  const emitFrom = (name, event, payload) => {
    let found = null;
    const visit = (vnode) => {
      if (found || !vnode || typeof vnode !== 'object') return;
      if (vnode.component) {
        if (vnode.component.type.__name === name) { found = vnode.component; return; }
        visit(vnode.component.subTree);
      }
      if (Array.isArray(vnode.children)) vnode.children.forEach(visit);
    };
    visit(document.getElementById('app')._vnode.component.subTree);
    if (!found) throw new Error('no mounted ' + name);
    found.emit(event, payload);
  };
  const goTo = async (n) => {
    $('nav-' + n).click();
    await until('stage ' + n, () => $('nav-' + n).getAttribute('data-state') === 'current');
    await sleep(200);
  };
"""

# Loopback settings for the page, so that its start-up checks reach no real host.
SEED_SETTINGS = """
  localStorage.setItem('corvanthe_studio_config_v2', JSON.stringify({piIp: '127.0.0.1', leftMasterPort: '/dev/null-left',
    rightMasterPort: '/dev/null-right'}));
  localStorage.setItem('corvanthe_studio_lang_v1', %s);
  return true;
"""

SIZES = ((1200, 820), (960, 640))

# Waits for the terminal panel's widget (it loads after the first drawing) and
# finds its class in the widget's chunk; screenLines() are the widget's visible lines.
WIDGET = """
  for (let i = 0; i < 600 && !document.querySelector('.xterm'); i++) await new Promise(r => setTimeout(r, 50));
  const app = document.querySelector('script[type=module]').src;
  const chunk = new URL((await (await fetch(app)).text()).match(/\\.\\/xterm-[\\w-]+\\.js/)[0], app).href;
  const widget = Object.values(await import(chunk)).find(v => typeof v === 'function' && v.prototype?.open && v.prototype?.write);
  const screenLines = () => [...document.querySelectorAll('.xterm-rows > div')].map(d => d.textContent.trimEnd())
    .filter(Boolean);
"""


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.root = temp_root("window-test-")
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__, None, None, None)
        self.addCleanup(remove_tree, self.root)
        self.programs = []
        self.addCleanup(self.stop_programs)

    def stop_programs(self):
        for program in self.programs:
            program.stop()
        refused = [r for p in self.programs for r in p.guard_refusals()]
        if refused:
            self.fail("loopback guard: test %s %s" % (self._testMethodName, "; ".join(refused)))

    def start(self, binary, env=None):
        program = Program(binary, self.xvfb.display, self.root, env=env).start()
        self.programs.append(program)
        return program

    def probe(self, script, env=None, timeout=120, restarts=False):
        """Starts the probe program with `script`; returns (program, result).
        With `restarts`, the result may come from a later instance."""
        out = os.path.join(self.root, "probe-%d.json" % time.monotonic_ns())
        program = self.start(ARGS.probe, dict(env or {}, STUDIO_PROBE_SCRIPT=script, STUDIO_PROBE_OUT=out))
        try:
            wait_for(lambda: os.path.exists(out) or (not restarts and program.proc.poll() is not None), timeout,
                     what="the page probe")
        except TimeoutError:
            self.fail("no probe result; program output:\n" + program.stderr())
        self.assertTrue(os.path.exists(out), "the program ended early:\n" + program.stderr())
        with open(out) as f:
            result = json.load(f)
        self.assertFalse(isinstance(result, dict) and "error" in result, "%s\n%s" % (result, program.stderr()))
        # Replies of call() come back as text.
        as_reply = lambda v: json.loads(v) if isinstance(v, str) and v.startswith('{"id"') else v
        result = {k: as_reply(v) for k, v in result.items()} if isinstance(result, dict) else as_reply(result)
        return program, result

    def seed_settings(self, lang="zh"):
        """Stores loopback settings and the language, then closes the window."""
        program, _ = self.probe(SEED_SETTINGS % json.dumps(lang))
        close_window(self.xvfb.display, self.main_window(program))
        self.assertEqual(program.wait(60), 0, program.stderr())

    def probe_at(self, size, script, timeout=120):
        """Like probe, with the window resized to `size` (width, height) first;
        the script waits until the page sees that size."""
        out = os.path.join(self.root, "probe-%d.json" % time.monotonic_ns())
        width, height = size
        sized = MOUNTED + PAGE + """
          await until('the window size', () => innerWidth === %d && innerHeight === %d);
          await sleep(300);
        """ % (width, height) + script
        program = self.start(ARGS.probe, dict(STUDIO_PROBE_SCRIPT=sized, STUDIO_PROBE_OUT=out))
        window = self.main_window(program)
        self.assertIsInstance(window, str, program.stderr())
        wait_for(lambda: window_info(self.xvfb.display, window).get("Map State") == "IsViewable", 60,
                 what="the window to be shown")
        move_resize_and_focus(self.xvfb.display, window, 0, 0, width, height)
        wait_for(lambda: os.path.exists(out) or program.proc.poll() is not None, timeout, what="the page probe")
        with open(out) as f:
            result = json.load(f)
        self.assertFalse(isinstance(result, dict) and "error" in result, "%s\n%s" % (result, program.stderr()))
        return program, window, result

    def main_window(self, program):
        return wait_for(lambda: find_window(self.xvfb.display, TITLE) or program.proc.poll() is not None, 60,
                        what="window main")

    # --- cases -----------------------------------------------------------

    def test_starts_with_configured_window(self):
        program = self.start(ARGS.probe)
        window = self.main_window(program)
        self.assertIsInstance(window, str, program.stderr())
        info = wait_for(lambda: (lambda i: i if i.get("Map State") == "IsViewable" else None)(
            window_info(self.xvfb.display, window)), 60, what="the window to be shown")
        self.assertEqual((info["Width"], info["Height"]), ("1200", "820"))
        hints = xprop(self.xvfb.display, window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 960 by 640", hints)
        self.assertNotIn("maximum size", hints)
        self.assertNotIn("location", hints, "placed by the system, not by the program")
        self.assertNotIn("gravity: Center", hints)
        name = xprop(self.xvfb.display, window, "_NET_WM_NAME")
        self.assertIn('"%s"' % TITLE, name)
        # The icon list: 16, 24, 32, 48, 64 and 256 pixels.
        icon = xprop(self.xvfb.display, window, "-notype", "-len", "100000000", "_NET_WM_ICON")
        sizes = []
        for line in icon.splitlines():
            if "Icon (" in line:
                w, h = line.split("(")[1].split(")")[0].split(" x ")
                sizes.append((int(w), int(h)))
        self.assertEqual(sorted(sizes), [(s, s) for s in (16, 24, 32, 48, 64, 256)], icon[:300])
        state = xprop(self.xvfb.display, window, "_NET_WM_STATE")
        for flag in ("ABOVE", "BELOW", "STICKY", "SKIP_TASKBAR", "FULLSCREEN", "MAXIMIZED"):
            self.assertNotIn(flag, state)
        # The system's close button ends the program normally.
        close_window(self.xvfb.display, window)
        self.assertEqual(program.wait(60), 0, program.stderr())

    def test_page_round_trip(self):
        program, result = self.probe(MOUNTED + CALL + """
          return {
            version: await call('cmd_get_app_version'),
            system: await call('cmd_get_system_info'),
            origin: location.origin + location.pathname,
            title: document.title,
          };
        """)
        self.assertEqual(result["version"], {"id": 900000, "ok": True, "value": {
            "version": "0.2.1", "name": "Corvanthe Studio", "os": "linux", "arch": result["version"]["value"]["arch"]}})
        self.assertEqual(list(result["system"]["value"]), ["os", "os_name", "arch", "in_dialout_group",
                                                           "default_shell"])
        self.assertEqual(result["origin"], "studio://localhost/")
        self.assertEqual(result["title"], "Corvanthe 2 Pro 助手")

    def test_events_from_other_threads_arrive_in_order(self):
        program, result = self.probe(MOUNTED + CALL + """
          const spawned = await call('pty_spawn', {command: 'sh', args: ['-c', 'for i in 1 2 3 4 5; do echo line-$i; done'],
                                                   rows: 24, cols: 80});
          for (let i = 0; i < 400 && !events.some(e => e.event === 'pty-exit'); i++)
            await new Promise(r => setTimeout(r, 25));
          const mine = events.filter(e => e.event.startsWith('pty-'));
          return {spawned, kinds: mine.map(e => e.event),
                  text: mine.filter(e => e.event === 'pty-data').map(e => e.payload).join(''),
                  exit: JSON.stringify(mine.find(e => e.event === 'pty-exit')?.payload ?? null)};
        """)
        self.assertTrue(result["spawned"]["ok"], result)
        # Output comes from the session's reader thread; it reaches the page in order, then the end.
        self.assertEqual(result["kinds"][-1], "pty-exit")
        self.assertEqual(set(result["kinds"][:-1]), {"pty-data"})
        text = result["text"].replace("\r", "")
        self.assertEqual([l for l in text.split("\n") if l], ["line-%d" % i for i in range(1, 6)])
        self.assertEqual(list(json.loads(result["exit"])), ["exit_code", "session_id"])
        self.assertEqual(json.loads(result["exit"])["exit_code"], 0)

    def test_bridge_errors(self):
        program, result = self.probe(MOUNTED + CALL + """
          const h = window.webkit.messageHandlers.studio;
          h.postMessage('not json');
          h.postMessage({id: 1, cmd: 'cmd_get_app_version'});  // an object, not a line
          h.postMessage(JSON.stringify({cmd: 'cmd_get_app_version'}));
          h.postMessage(JSON.stringify({id: 'x', cmd: 'cmd_get_app_version'}));
          const answer = async (line, id) => {
            h.postMessage(line);
            for (let i = 0; i < 2400 && !replies.has(id); i++) await new Promise(r => setTimeout(r, 25));
            return replies.get(id) ?? null;
          };
          return {
            unknown: await call('cmd_does_not_exist'),
            cased: await call('CMD_GET_APP_VERSION'),
            bad_args: await call('pty_resize', {rows: -1, cols: 80}),
            // JSON.stringify writes a lone surrogate as an escape; the call is still read.
            lone_surrogate: await call('pty_write', {data: 'x\\ud800'}),
            // A line the core cannot read is still answered under the id it starts with.
            too_deep: await (async () => {
              h.postMessage('{"id":900500,"cmd":"pty_write","args":' + '['.repeat(300) + ']'.repeat(300) + '}');
              for (let i = 0; i < 600 && !replies.has(900500); i++) await new Promise(r => setTimeout(r, 25));
              return replies.get(900500) ?? null;
            })(),
            // A NUL byte does not end the line; the rest is read, and refused.
            nul_then_junk: await answer('{"id":900501,"cmd":"cmd_get_app_version"}\\u0000 junk', 900501),
            too_long: await answer('{"id":900502,"cmd":"cmd_get_app_version","args":{},"filler":"' +
                                   'a'.repeat(64 * 1024 * 1024) + '"}', 900502),
            still_alive: await call('cmd_get_app_version'),
          };
        """)
        self.assertEqual(result["unknown"], {"id": 900000, "ok": False, "error": "Command cmd_does_not_exist not found"})
        self.assertEqual(result["cased"]["error"], "Command CMD_GET_APP_VERSION not found")
        self.assertEqual(result["bad_args"]["error"],
                         "invalid args `rows` for command `pty_resize`: invalid value: integer `-1`, expected u16")
        self.assertIsNotNone(result["lone_surrogate"])
        self.assertFalse(result["lone_surrogate"].get("error", "").startswith("the line is not JSON"), result["lone_surrogate"])
        self.assertEqual(result["too_deep"],
                         {"id": 900500, "ok": False, "error": "the line is not JSON (nested deeper than 256 levels at byte 294)"})
        self.assertEqual(result["nul_then_junk"],
                         {"id": 900501, "ok": False, "error": "the line is not JSON (syntax error at byte 42)"})
        self.assertEqual(result["too_long"],
                         {"id": 900502, "ok": False, "error": "the line is longer than 67108864 bytes"})
        self.assertTrue(result["still_alive"]["ok"])
        self.assertEqual(program.stderr().count("bridge: dropped a message from the page"), 7, program.stderr())

    def test_local_storage_survives_restart(self):
        key, value = "corvanthe_studio_window_test_v1", "kept-%d" % time.time_ns()
        # Written, then the window is closed as a user closes it.
        program, result = self.probe(MOUNTED + "localStorage.setItem(%r, %r); return localStorage.getItem(%r);"
                                     % (key, value, key))
        self.assertEqual(result, value)
        close_window(self.xvfb.display, self.main_window(program))
        self.assertEqual(program.wait(60), 0, program.stderr())
        # A new process reads it back, then restarts itself through the bridge:
        # it ends with code 0 and the new instance (same probe) reads it again.
        program, result = self.probe(MOUNTED + CALL + """
          const got = localStorage.getItem(%r);
          if (localStorage.getItem('restart_marker') === null) {
            localStorage.setItem('restart_marker', 'before');
            await call('cmd_restart_app');
            await new Promise(() => {});  // this process is being replaced
          }
          return {got, marker: localStorage.getItem('restart_marker'), answers: await call('cmd_get_app_version')};
        """ % key, restarts=True)
        self.assertEqual(program.wait(60), 0, "the first instance ends with code 0:\n" + program.stderr())
        self.assertEqual(result["got"], value)
        self.assertEqual(result["marker"], "before")
        self.assertTrue(result["answers"]["ok"], "the new instance answers commands")

    def test_links_and_navigation(self):
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        opened = os.path.join(self.root, "opened.txt")
        fake = os.path.join(bin_dir, "xdg-open")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s|" "$a"; done >> %s\necho >> %s\n' % (opened, opened))
        os.chmod(fake, os.stat(fake).st_mode | stat.S_IEXEC)
        # Real clicks (XTest) on a link that fills the page; its colour tells
        # the test which link is up. Each click moves the page on to the next.
        links = [  # href, target, keys held, opened with the system
            ("https://example.com/a?x=1&y=$(id)", "_blank", (), True),
            ("mailto:someone@example.com", "", ("Control_L",), True),
            ("tel:+100", "", ("Shift_L",), True),
            ("https://example.com/meta", "", ("Control_L", "Meta_L"), False),
            ("https://example.com/alt", "", ("Shift_L", "Alt_L"), False),
            ("https://example.com/same-window", "", (), False),
            ("file:///etc/passwd", "_blank", (), False),
            ("studio://localhost/other", "_blank", (), False),
        ]
        colours = ["#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff", "#00ffff", "#808080", "#800000"]
        script = MOUNTED + """
          const links = %s, colours = %s;
          const a = document.createElement('a');
          a.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:block';
          document.body.appendChild(a);
          let step = 0;
          const show = () => {
            a.href = links[step][0];
            a.target = links[step][1];
            a.style.background = colours[step];
          };
          show();
          await new Promise(done => a.addEventListener('click', () => setTimeout(() => {
            if (++step === links.length) return done();
            show();
          }, 300)));
          const popup = window.open('https://example.com/popup');
          location.href = 'https://example.com/script';
          await new Promise(r => setTimeout(r, 700));
          return {href: location.href, popup: popup === null, steps: step};
        """ % (json.dumps([[h, t] for h, t, _, _ in links]), json.dumps(colours))
        out = os.path.join(self.root, "links.json")
        program = self.start(ARGS.probe, {"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out,
                                          "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")})
        for (href, _, keys, _), colour in zip(links, colours):
            wait_for(lambda: pixel(self.xvfb.display, 600, 400) == colour, 60, interval=0.2,
                     what="the link to " + href)
            fake_click(self.xvfb.display, 600, 400, keys)
        wait_for(lambda: os.path.exists(out), 60, what="the page probe")
        with open(out) as f:
            self.assertEqual(json.load(f), {"href": "studio://localhost/", "popup": True, "steps": len(links)})
        expected = sorted(href + "|" for href, _, _, opens in links if opens)
        wait_for(lambda: os.path.exists(opened) and open(opened).read().count("\n") >= len(expected), 30,
                 what="xdg-open calls")
        time.sleep(1)
        with open(opened) as f:
            self.assertEqual(sorted(f.read().splitlines()), expected)

    def test_closing_the_window_stops_the_terminal_program(self):
        program, result = self.probe(MOUNTED + CALL + """
          // Deaf to hang-up, interrupt and terminate: only the session stop's
          // tree kill ends it, not the terminal closing with the process.
          return await call('pty_spawn', {command: 'sh', args: ['-c', 'trap "" HUP INT TERM; sleep 300; :'],
                                          rows: 24, cols: 80});
        """)
        self.assertTrue(result.get("ok"), result)
        sleepers = wait_for(lambda: [p for p in process_tree(program.proc.pid) if comm(p) == "sleep"], 30,
                            what="the terminal program")
        self.addCleanup(lambda: [os.kill(pid, 9) for pid in sleepers if comm(pid) == "sleep"])
        window = self.main_window(program)
        # Moving, resizing and focusing the window leave the program running.
        move_resize_and_focus(self.xvfb.display, window, 40, 30, 1000, 700)
        wait_for(lambda: window_info(self.xvfb.display, window).get("Width") == "1000", 30, what="the resize")
        time.sleep(1)
        self.assertTrue(all(comm(pid) == "sleep" for pid in sleepers))
        close_window(self.xvfb.display, window)
        self.assertEqual(program.wait(60), 0, program.stderr())
        for pid in sleepers:
            wait_for(lambda: not os.path.exists("/proc/%d" % pid) or comm(pid) in ("", "zombie"), 30,
                     what="the terminal program to end")

    def test_restart_stops_the_terminal_program(self):
        # The window goes with the restarted process: its terminal program is
        # stopped first, as at a close, and does not outlive it.
        token = "restart-%d" % time.time_ns()
        program, result = self.probe(MOUNTED + CALL + """
          if (localStorage.getItem(%r) === null) {
            localStorage.setItem(%r, 'spawned');
            await call('pty_spawn', {command: 'sh', args: ['-c', 'trap "" HUP INT TERM; sleep 300; : %s'],
                                     rows: 24, cols: 80});
            await call('cmd_restart_app');
            await new Promise(() => {});  // this process is being replaced
          }
          return localStorage.getItem(%r);
        """ % (token, token, token, token), restarts=True)
        self.assertEqual(program.wait(60), 0, "the first instance ends with code 0:\n" + program.stderr())
        self.assertEqual(result, "spawned")
        def still_running():
            found = []
            for entry in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        if token.encode() in f.read() and comm(int(entry)) not in ("", "zombie"):
                            found.append(int(entry))
                except OSError:
                    pass
            return found
        try:
            wait_for(lambda: not still_running(), 30, what="the terminal program to end")
        except TimeoutError:
            left = still_running()
            for pid in left:
                os.kill(pid, 9)
            self.fail("the terminal program outlived the restart: %s" % left)

    def test_terminal_flood_arrives_whole(self):
        # 64 MiB in lines of 64 bytes; the terminal turns each "\n" into "\r\n".
        printed, lines = 64 << 20, 1 << 20
        program, result = self.probe(MOUNTED + CALL + WIDGET + """
          events.push = () => 0;  // the flood is counted below, not kept
          const warnings = [];
          const warn = console.warn.bind(console);
          console.warn = (...a) => { warnings.push(a.join(' ')); warn(...a); };
          // Counts what the widget has parsed: a write counts once its callback fires.
          const parsed = {output: 0, writes: 0, end: null};
          const write = widget.prototype.write;
          widget.prototype.write = function (data, done) {
            return write.call(this, data, () => {
              parsed.writes++;
              if (data.includes('\u2714 [')) parsed.end = parsed.output; else parsed.output += data.length;
              done?.();
            });
          };
          const spawned = await call('pty_spawn', {command: 'sh', args: ['-c',
            'yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_ | head -c %d'], rows: 24, cols: 80});
          for (let i = 0; i < 9000 && parsed.end === null; i++) await new Promise(r => setTimeout(r, 50));
          // The collapsed panel draws seldom: give its rows time to show the end line.
          for (let i = 0; i < 600 && !screenLines().some(l => l.startsWith('\u2714')); i++)
            await new Promise(r => setTimeout(r, 50));
          return {spawned, parsed, warnings: warnings.filter(w => /discard/.test(w)),
                  last: screenLines().slice(-2)};
        """ % printed, timeout=540)
        self.assertTrue(result["spawned"]["ok"], result)
        self.assertIsNotNone(result["parsed"]["end"], "the run never ended in the page: %s" % result)
        self.assertEqual(result["parsed"]["end"], printed + lines, "every byte printed, and the end after them")
        self.assertEqual(result["warnings"], [])
        self.assertEqual(result["last"][0], "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")
        self.assertRegex(result["last"][-1], r"^✔ \[")

    def test_terminal_output_leaves_no_memory_behind(self):
        """The program's own memory stays flat while a large amount of output
        passes through the terminal panel: what was delivered to the page is
        freed. Measured after a warm-up, so caches that fill once don't count."""
        warm_up, passed = 64 << 20, 1 << 30
        signals = os.path.join(self.root, "signals")
        os.makedirs(signals)
        out = os.path.join(self.root, "probe.json")
        script = MOUNTED + CALL + WIDGET + """
          events.push = () => 0;  // the output is counted below, not kept
          const sleep = (ms) => new Promise(r => setTimeout(r, ms));
          let parsed = 0, ended = false;
          const write = widget.prototype.write;
          widget.prototype.write = function (data, done) {
            return write.call(this, data, () => {
              if (data.includes('\u2714 [')) ended = true; else parsed += data.length;
              done?.();
            });
          };
          // Runs one terminal program to its end; the units the widget parsed.
          const run = async (line) => {
            parsed = 0, ended = false;
            const spawned = JSON.parse(await call('pty_spawn',
                                                  {command: 'sh', args: ['-c', line], rows: 24, cols: 80}));
            if (!spawned.ok) throw new Error('pty_spawn: ' + spawned.error);
            for (let i = 0; i < 30000 && !ended; i++) await sleep(50);
            if (!ended) throw new Error('the run did not end: ' + line);
            return parsed;
          };
          const flood = (bytes) =>
            run('yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_ | head -c ' + bytes);
          const dir = %(dir)s;
          const pause = (name) =>
            run(`: > "${dir}/${name}.ready"; while [ ! -e "${dir}/${name}.ack" ]; do sleep 0.05; done`);
          const warmUp = await flood(%(warm_up)d);
          await pause('before');
          const passed = await flood(%(passed)d);
          await pause('after');
          return {warmUp, passed};
        """ % {"dir": json.dumps(signals), "warm_up": warm_up, "passed": passed}
        program = self.start(ARGS.probe, dict(STUDIO_PROBE_SCRIPT=script, STUDIO_PROBE_OUT=out))

        def measure_at(name, timeout):
            ready = os.path.join(signals, name + ".ready")
            try:
                wait_for(lambda: os.path.exists(ready) or os.path.exists(out) or program.proc.poll() is not None,
                         timeout, what=name)
            except TimeoutError:
                self.fail("the page never reached %s:\n%s" % (name, program.stderr()[-3000:]))
            self.assertTrue(os.path.exists(ready), "%s\n%s" % (open(out).read() if os.path.exists(out) else "-",
                                                               program.stderr()[-3000:]))
            sizes = {field: status_kib(program.proc.pid, field) for field in ("VmRSS", "RssAnon")}
            open(os.path.join(signals, name + ".ack"), "w").close()
            return sizes

        before = measure_at("before", 600)
        started = time.monotonic()
        after = measure_at("after", 1500)
        seconds = time.monotonic() - started
        wait_for(lambda: os.path.exists(out), 60, what="the probe result")
        with open(out) as f:
            result = json.load(f)
        self.assertNotIn("error", result, program.stderr()[-3000:])
        # Lines of 64 bytes; the terminal turns each "\n" into "\r\n".
        self.assertEqual(result, {"warmUp": warm_up + warm_up // 64, "passed": passed + passed // 64})
        growth = after["RssAnon"] - before["RssAnon"]
        print("output passed: %d MiB in %.0f s; program RSS %d -> %d MiB, anonymous %d -> %d MiB (%+d MiB)" % (
            passed >> 20, seconds, before["VmRSS"] >> 10, after["VmRSS"] >> 10, before["RssAnon"] >> 10,
            after["RssAnon"] >> 10, growth >> 10))
        # Keeping what passed would add about as much as passed; a quarter of it is far from both.
        self.assertLess(growth, (passed >> 10) // 4, "the program kept the output it delivered")

    def test_terminal_panel_layout(self):
        """At both window sizes and in both languages, with a run under a long
        title: the header row keeps every control whole, the widget's screen
        stays inside the container's content box, and no character of the
        terminal's text is spaced apart (a font with ligatures makes the widget
        pad letters, and line ends fall off)."""
        title = "录制示范数据 (第 12 集) · " + "cv2pro_pick_and_place_the_red_cube_into_the_blue_box" * 2
        steps = [(w, h, lang) for w, h in ((1200, 820), (960, 640)) for lang in ("zh", "en")]
        colours = ["#ff0000", "#00ff00", "#0000ff", "#ffff00"]
        script = MOUNTED + CALL + WIDGET + """
          const title = %s, steps = %s, colours = %s;
          // The panel as the page shell drives it during a run: running, with the run's title.
          const find = (v) => {
            if (!v) return null;
            if (v.component) return v.component.vnode.el?.dataset?.testid === 'terminal-pane' ? v.component
                                                                                           : find(v.component.subTree);
            for (const c of Array.isArray(v.children) ? v.children : []) { const r = find(c); if (r) return r; }
            return null;
          };
          const pane = find(document.querySelector('#app')._vnode);
          Object.assign(pane.props, {isRunning: true, activeCommandTitle: title});
          document.querySelector('[data-testid=terminal-toggle]').click();
          await call('pty_spawn', {command: 'sh', args: ['-c',
            'printf "left range of motion: office affine ffi fl\\n"; sleep 60'], rows: 10, cols: 80});
          const sleep = (ms) => new Promise(r => setTimeout(r, ms));
          const marker = document.createElement('div');
          marker.style.cssText = 'position:fixed;left:0;top:0;width:3px;height:3px;z-index:2147483647';
          document.body.appendChild(marker);
          const results = [];
          for (const [i, [w, h, lang]] of steps.entries()) {
            for (let n = 0; n < 600 && (innerWidth !== w || innerHeight !== h); n++) await sleep(50);
            const toggle = [...document.querySelectorAll('header button')].find(b => ['EN', '中'].includes(b.textContent.trim()));
            const inLanguage = () => (toggle.textContent.trim() === 'EN') === (lang === 'zh');
            if (!inLanguage()) toggle.click();
            for (let n = 0; n < 200 && !inLanguage(); n++) await sleep(50);
            const rowsText = () => [...document.querySelectorAll('.xterm-rows > div')].map(d => d.textContent).join('\\n');
            for (let n = 0; n < 200 && !rowsText().includes('motion'); n++) await sleep(50);
            await sleep(500);
            const header = document.querySelector('[data-testid=terminal-pane] > header');
            const row = header.getBoundingClientRect();
            const status = header.querySelector(':scope > button');
            const badge = header.querySelector('[data-testid=terminal-badge]');
            const label = badge.querySelector('.truncate');
            const container = document.querySelector('[data-testid=terminal-container]');
            const box = container.getBoundingClientRect(), style = getComputedStyle(container);
            const screen = document.querySelector('.xterm-screen').getBoundingClientRect();
            const spans = [...document.querySelectorAll('.xterm-rows span')];
            results.push({
              size: [innerWidth, innerHeight], lang,
              row: [row.left, row.right, header.scrollWidth, header.clientWidth],
              outside: [...header.querySelectorAll('button, [data-testid=terminal-badge]')]
                .filter(e => { const r = e.getBoundingClientRect(); return r.left < row.left - 0.5 || r.right > row.right + 0.5; })
                .map(e => e.textContent.trim()),
              statusLines: status.querySelector('span').getClientRects().length,
              statusHeight: status.getBoundingClientRect().height,
              badgeTooltip: badge.title, titleCut: label.scrollWidth > label.clientWidth,
              contentRight: box.right - parseFloat(style.paddingRight), screenRight: screen.right,
              contentLeft: box.left + parseFloat(style.paddingLeft), screenLeft: screen.left,
              spaced: spans.filter(s => s.style.letterSpacing || !['normal', '0px'].includes(getComputedStyle(s).letterSpacing))
                .map(s => s.textContent),
              text: rowsText(),
            });
            marker.style.background = colours[i];
            await new Promise(done => marker.addEventListener('click', done, {once: true}));
          }
          await call('pty_kill');
          return results;
        """ % (json.dumps(title), json.dumps(steps), json.dumps(colours))
        out = os.path.join(self.root, "layout.json")
        program = self.start(ARGS.probe, {"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out})
        window = self.main_window(program)
        wait_for(lambda: window_info(self.xvfb.display, window).get("Map State") == "IsViewable", 60,
                 what="the window to be shown")
        os.makedirs(ARGS.artifacts, exist_ok=True)
        for (w, h, lang), colour in zip(steps, colours):
            move_resize_and_focus(self.xvfb.display, window, 0, 0, w, h)
            wait_for(lambda: pixel(self.xvfb.display, 1, 1) == colour or os.path.exists(out), 120, interval=0.2,
                     what="the page at %dx%d in %s" % (w, h, lang))
            self.assertFalse(os.path.exists(out), open(out).read() if os.path.exists(out) else "")
            screenshot(self.xvfb.display, os.path.join(ARGS.artifacts, "terminal-%dx%d-%s.png" % (w, h, lang)),
                       crop="%dx%d+0+0" % (w, h))
            fake_click(self.xvfb.display, 1, 1)
        wait_for(lambda: os.path.exists(out), 60, what="the page probe")
        with open(out) as f:
            results = json.load(f)
        self.assertFalse(isinstance(results, dict), results)
        for r in results:
            where = "%dx%d %s: %s" % (r["size"][0], r["size"][1], r["lang"], r)
            self.assertEqual(r["outside"], [], where)
            self.assertLessEqual(r["row"][2], r["row"][3], where)
            self.assertEqual(r["statusLines"], 1, where)
            self.assertEqual(r["badgeTooltip"], title, where)
            self.assertTrue(r["titleCut"], where)
            self.assertLessEqual(r["screenRight"], r["contentRight"] + 0.5, where)
            self.assertGreaterEqual(r["screenLeft"], r["contentLeft"] - 0.5, where)
            self.assertEqual(r["spaced"], [], where)
            self.assertIn("left range of motion: office affine ffi fl", r["text"], where)

    def test_terminal_maximised_shows_newest(self):
        """Scrolled back in a long output, the terminal panel shows the newest
        line once the maximise button has been pressed."""
        self.seed_settings()
        _, result = self.probe(MOUNTED + CALL + PAGE + WIDGET + """
          $('terminal-toggle').click();
          emitFrom('HardwareDoctor', 'run-command', {title: 'long', script: 'sh', args: ['-c',
            'seq 1 300 | sed s/^/line-/; sleep 60']});
          await until('the newest line', () => screenLines().includes('line-300'));
          await sleep(300);
          // Scrolled back with the mouse wheel, as the operator does.
          const screen = document.querySelector('.xterm-screen');
          for (let i = 0; i < 40 && screenLines().includes('line-300'); i++) {
            screen.dispatchEvent(new WheelEvent('wheel', {deltaY: -400, deltaMode: 0, bubbles: true, cancelable: true}));
            await sleep(100);
          }
          const scrolledBack = !screenLines().includes('line-300');
          $('terminal-fullscreen').click();
          await until('the panel maximised', () => $('terminal-pane').dataset.fullscreen === 'true');
          for (let i = 0; i < 200 && !screenLines().includes('line-300'); i++) await sleep(50);
          await sleep(300);
          const shown = screenLines().slice(-3);
          await call('pty_kill');
          return {scrolledBack, shown};
        """)
        self.assertTrue(result["scrolledBack"], result)
        self.assertEqual(result["shown"][-1], "line-300", result)

    def test_dropped_file_changes_nothing(self):
        dropped = os.path.join(self.root, "dropped.txt")
        with open(dropped, "w") as f:
            f.write("dropped file\n")
        out = os.path.join(self.root, "drop.json")
        script = MOUNTED + """
          const seen = [];
          for (const kind of ['dragenter', 'dragover', 'drop'])
            document.addEventListener(kind, e => seen.push(e.type), true);
          const cover = document.createElement('div');
          cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#123456';
          document.body.appendChild(cover);
          await new Promise(r => setTimeout(r, 8000));
          cover.remove();
          return {href: location.href, seen, mounted: !!document.querySelector('#app').children.length};
        """
        program = self.start(ARGS.probe, {"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out})
        window = self.main_window(program)
        wait_for(lambda: pixel(self.xvfb.display, 600, 400) == "#123456", 60, interval=0.2, what="the page")
        self.assertFalse(drag_and_drop_file(self.xvfb.display, window, 600, 400, "file://" + dropped))
        wait_for(lambda: os.path.exists(out), 60, what="the page probe")
        with open(out) as f:
            self.assertEqual(json.load(f), {"href": "studio://localhost/", "seen": [], "mounted": True})

    def test_loopback_guard(self):
        # The page starts with the robot host on loopback; a request for a host
        # off this machine never reaches the core and is reported by the harness.
        program, result = self.probe(MOUNTED + CALL + """
          return {
            stored: JSON.parse(localStorage.getItem('corvanthe_studio_config_v2')).piIp,
            remote: await call('cmd_get_hardware_status', {piIp: '192.168.10.2', leftPort: '', rightPort: ''}),
            update: await call('cmd_check_app_update', {customUrl: 'https://example.com/latest.json'}),
          };
        """)
        self.assertEqual(result["stored"], "127.0.0.1")
        self.assertFalse(result["remote"]["ok"])
        self.assertEqual(result["remote"]["error"], 'loopback guard: refused cmd_get_hardware_status with piIp '
                                                    '"192.168.10.2", which is not a loopback address')
        self.assertTrue(result["update"]["error"].startswith("loopback guard: refused cmd_check_app_update with "
                                                             'customUrl "https://example.com/latest.json"'))
        program.stop()
        self.assertEqual(len(program.guard_refusals()), 2, program.guard_refusals())
        self.programs.remove(program)  # its refusals were this case's point

    def test_deep_dataset_record_at_start_up(self):
        # A dataset's info.json nested far past the JSON reader's limit, with
        # more members after it, once crashed the program a second or two
        # after every start (the page's start-up workspace detection reads it).
        hf = os.path.join(self.root, "hf")
        for name, text in (("deep", '{"total_episodes": 3, "x": ' + "[" * 100000 + "]" * 100000 + ', "y": 0}'),
                           ("good", '{"total_episodes": 5}')):
            os.makedirs(os.path.join(hf, "local", name, "meta"))
            with open(os.path.join(hf, "local", name, "meta", "info.json"), "w") as f:
                f.write(text)
        program, result = self.probe(MOUNTED + CALL + """
          await new Promise(r => setTimeout(r, 3000));  // the page's own detection has run meanwhile
          return {workspace: await call('cmd_detect_workspace_env')};
        """, env={"HF_LEROBOT_HOME": hf})
        self.assertIsNone(program.proc.poll(), program.stderr())
        self.assertEqual(result["workspace"]["value"]["datasets"], [{"repo_id": "local/good", "total_episodes": 5}])

    def test_content_security_policy(self):
        # A script that got into the page may fetch nothing from another
        # origin, load no script or image from there and run no inline or
        # evaluated code. The other origin is a loopback server that records
        # every request: under the policy it hears nothing.
        heard = []

        class Recorder(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                heard.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"window.__remoteRan = true;")

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        other = "http://127.0.0.1:%d" % server.server_address[1]
        program, result = self.probe(MOUNTED + """
          const other = %r;
          const violations = [];
          document.addEventListener('securitypolicyviolation', e => violations.push(e.effectiveDirective));
          const outcome = {};
          try { await fetch(other + '/fetch'); outcome.fetch = 'sent'; } catch (e) { outcome.fetch = 'refused'; }
          const remote = document.createElement('script');
          remote.src = other + '/remote.js';
          document.head.appendChild(remote);
          const inline = document.createElement('script');
          inline.textContent = 'window.__inlineRan = true';
          document.head.appendChild(inline);
          try { outcome.eval = eval('"evaluated"'); } catch (e) { outcome.eval = 'refused'; }
          new Image().src = other + '/pixel.png';
          outcome.embedded = await new Promise(done => {
            const own = new Image();
            own.onload = () => done('loaded');
            own.onerror = () => done('refused');
            own.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAACAkQBADs=';
          });
          await new Promise(r => setTimeout(r, 1500));
          return {outcome, ran: [window.__inlineRan === true, window.__remoteRan === true],
                  violations: [...new Set(violations)].sort(),
                  mounted: !!document.querySelector('#app header')};
        """ % other)
        self.assertEqual(heard, [], result)
        self.assertEqual(result["outcome"], {"fetch": "refused", "eval": "refused", "embedded": "loaded"}, result)
        self.assertEqual(result["ran"], [False, False])
        self.assertIn("img-src", result["violations"])
        self.assertTrue(any(v.startswith("script-src") for v in result["violations"]), result)
        self.assertTrue(result["mounted"], "the page itself runs under the policy")

    def test_fails_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([ARGS.program], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.splitlines()[-1], "error while running the application: cannot open the display")

    def test_stage_opens_at_its_top(self):
        self.seed_settings()
        _, _, result = self.probe_at((960, 640), """
          const area = $('stage-area');
          const scrolledDown = async () => { area.scrollTop = area.scrollHeight; await sleep(100); return area.scrollTop; };
          const headingTop = (id) => document.querySelector(`[data-testid="${id}"] h2`).getBoundingClientRect().top
            - area.getBoundingClientRect().top;
          // The recording parameters, scrolled to their end, left through the stage navigation.
          await goTo(3);
          const leftParams = await scrolledDown();
          // A stage that does not open at its top fails the wait.
          const atTop = (what) => until(what + ' at its top', () => area.scrollTop === 0);
          await goTo(4);
          await atTop('stage 4');
          const byNav = {top: area.scrollTop, heading: headingTop('training-pipeline')};
          // The recording console, scrolled down, left by its own Next button.
          await goTo(3);
          await atTop('stage 3');
          const shownAgain = area.scrollTop;
          $('to-console').click();
          await until('the recording console', () => $('teleop-next'));
          await sleep(200);
          const leftConsole = await scrolledDown();
          $('teleop-next').click();
          await until('stage 4', () => $('nav-4').getAttribute('data-state') === 'current');
          await atTop('stage 4');
          await sleep(300);
          const byNext = {top: area.scrollTop, heading: headingTop('training-pipeline')};
          return {leftParams, byNav, shownAgain, leftConsole, byNext};
        """)
        # The stages were really scrolled down before leaving them.
        self.assertGreater(result["leftParams"], 100, result)
        self.assertGreater(result["leftConsole"], 0, result)
        for opened in (result["byNav"], result["byNext"]):
            self.assertEqual(opened["top"], 0, result)
            self.assertTrue(0 <= opened["heading"] < 60, result)
        self.assertEqual(result["shownAgain"], 0, result)

    def test_shell_layout_lines_up(self):
        """At both window sizes and in both languages: the stage navigation lies
        inside the header between the title and the buttons, the stage column
        lines up with the terminal panel while the stage area shows its scroll
        bar, and the key names in the recording instructions ("(->)") stay on
        one line."""
        os.makedirs(ARGS.artifacts, exist_ok=True)
        self.seed_settings()
        for size in SIZES:
            program, _, result = self.probe_at(size, """
              const results = [];
              const rect = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
              // Line boxes holding the text "(->)" inside `el`: one when it does not break.
              const arrowLines = (el) => {
                const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
                for (let node; (node = walker.nextNode());) {
                  const at = node.data.indexOf('(->)');
                  if (at < 0) continue;
                  const range = document.createRange();
                  range.setStart(node, at);
                  range.setEnd(node, at + 4);
                  return new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top))).size;
                }
                return 0;
              };
              for (const lang of ['zh', 'en']) {
                const wantZh = lang === 'zh', isZh = () => /助手/.test($('app-title').textContent);
                if (wantZh !== isZh()) $('lang-toggle').click();
                await until('the language', () => wantZh === isZh());
                // The navigation with each stage current: the current one shows its title.
                const nav = $('stage-nav'), header = nav.parentElement;
                const left = header.children[0], right = header.children[2];
                const navs = [];
                for (const n of [5, 4, 3, 2, 1]) {
                  await goTo(n);
                  navs.push({n, nav: rect(nav), scroll: [nav.scrollWidth, nav.clientWidth], items: [...nav.children].map(rect),
                             title: rect(left), buttons: rect(right), header: rect(header)});
                }
                const area = $('stage-area'), column = area.firstElementChild;
                const pane = $('terminal-pane');
                // A stage taller than the area, so that it shows its scroll bar.
                const tall = document.createElement('div');
                tall.style.height = '2000px';
                column.appendChild(tall);
                await sleep(300);
                const r = {lang, navs, headerPadRight: parseFloat(getComputedStyle(header).paddingRight), scrollBar: area.offsetWidth - area.clientWidth, column: rect(column), pane: rect(pane),
                           paneBox: rect(pane.parentElement)};
                tall.remove();
                await goTo(3);
                $('to-console')?.click();
                await sleep(200);
                emitFrom('TeleopRecord', 'run-command', {title: 'rec', script: 'sh', args: ['-c',
                  'printf "[RECORD] Ep 1 | 30s\\n"; sleep 2; printf "[RESET] Ep 1 | 9s\\n"; sleep 30']});
                await until('the RECORD phase', () => $('phase-panel')?.dataset.phase === 'RECORD');
                await sleep(300);
                r.record = arrowLines($('phase-panel'));
                await until('the RESET phase', () => $('phase-panel')?.dataset.phase === 'RESET');
                await sleep(300);
                r.reset = arrowLines($('phase-panel'));
                $('terminal-stop').click();
                await until('the run stopped', () => !$('terminal-stop'));
                results.push(r);
              }
              return results;
            """)
            program.stop()
            for r in result:
                where = "%dx%d %s: %s" % (size[0], size[1], r["lang"], json.dumps(r))
                for n in r["navs"]:
                    nav = n["nav"]
                    self.assertLessEqual(n["scroll"][0], n["scroll"][1], where)
                    self.assertLessEqual(n["buttons"][2], n["header"][2] - r["headerPadRight"] + 0.5, where)
                    self.assertTrue(n["title"][2] <= nav[0] and nav[2] <= n["buttons"][0], where)
                    for item in n["items"]:
                        self.assertTrue(nav[0] - 0.5 <= item[0] and item[2] <= nav[2] + 0.5, where)
                self.assertGreater(r["scrollBar"], 0, where)
                self.assertAlmostEqual(r["column"][0], r["paneBox"][0], delta=0.5, msg=where)
                self.assertAlmostEqual(r["column"][2], r["paneBox"][2], delta=0.5, msg=where)
                self.assertEqual((r["record"], r["reset"]), (1, 1), where)

    def test_replace_confirmation_screenshots(self):
        """The question asked before a rollout would end a running training, in
        both languages at both sizes; the panel lies inside the window."""
        os.makedirs(ARGS.artifacts, exist_ok=True)
        self.seed_settings()
        for lang in ("zh", "en"):
            program, window, result = self.probe_at(SIZES[0], """
              const wantZh = %s === 'zh', isZh = () => /助手/.test($('app-title').textContent);
              if (wantZh !== isZh()) $('lang-toggle').click();
              await until('the language', () => wantZh === isZh());
              await goTo(4);
              emitFrom('TrainingPipeline', 'run-command', {title: '训练模型 (100000 步)', script: 'sleep', args: ['120']});
              await until('the training run', () => /训练模型/.test($('terminal-badge')?.textContent ?? ''));
              await goTo(5);
              emitFrom('InferenceRunner', 'run-command', {title: 'AI 自主运行', script: 'sleep', args: ['1']});
              const dialog = () => document.querySelector('[data-testid="replace-run-dialog"][data-state="open"]');
              await until('the question', () => dialog());
              await sleep(400);
              const r = dialog().getBoundingClientRect();
              return {text: $('replace-run-text').textContent.trim(), rect: [r.left, r.top, r.right, r.bottom],
                      badge: $('terminal-badge').textContent.trim()};
            """ % json.dumps(lang))
            self.assertIn("训练模型 (100000 步)", result["text"])
            self.assertIn("AI 自主运行", result["text"])
            self.assertEqual("「" in result["text"], lang == "zh", result["text"])
            left, top, right, bottom = result["rect"]
            self.assertTrue(left >= 0 and top >= 0 and right <= 1200 and bottom <= 820, result)
            self.shoot_both_sizes(window, "replace-confirmation-%s" % lang)
            program.stop()

    def shoot_both_sizes(self, window, name):
        for width, height in SIZES:
            # A real change of size makes the window repaint; under Xvfb an
            # unchanged window can show an older frame.
            move_resize_and_focus(self.xvfb.display, window, 0, 0, width - 8, height - 8)
            time.sleep(1)
            move_resize_and_focus(self.xvfb.display, window, 0, 0, width, height)
            time.sleep(4)
            shot = os.path.join(ARGS.artifacts, "%s-%dx%d.png" % (name, width, height))
            screenshot(self.xvfb.display, shot, crop="%dx%d+0+0" % (width, height))
            print("screenshot:", shot)

    def test_leave_confirmation_and_running_training(self):
        """Leaving a stage whose recording runs asks, naming it and the stage;
        declined, the stage and the run stay. A running training shows its own
        step count and offers no preset. Both languages, both sizes."""
        os.makedirs(ARGS.artifacts, exist_ok=True)
        self.seed_settings()
        trainer = os.path.join(self.root, "fake-train.sh")
        with open(trainer, "w") as f:
            f.write("#!/bin/sh\necho 'INFO step:51K smpl:408K ep:25 epch:1.31 loss:0.412 grdn:8.1'\nexec sleep 120\n")
        os.chmod(trainer, 0o755)
        for lang in ("zh", "en"):
            language = """
              const wantZh = %s === 'zh', isZh = () => /助手/.test($('app-title').textContent);
              if (wantZh !== isZh()) $('lang-toggle').click();
              await until('the language', () => wantZh === isZh());
            """ % json.dumps(lang)
            program, window, result = self.probe_at(SIZES[0], language + """
              await goTo(3);
              emitFrom('TeleopRecord', 'run-command', {title: '录制数据 (local/cv2pro_pick_place)', script: 'sleep', args: ['120']});
              await until('the recording', () => /录制数据/.test($('terminal-badge')?.textContent ?? ''));
              const dialog = () => document.querySelector('[data-testid="replace-run-dialog"][data-state="open"]');
              $('nav-4').click();
              await until('the question', () => dialog());
              $('replace-run-cancel').click();
              await until('the question to close', () => !dialog());
              await sleep(300);
              const stayed = $('nav-3').getAttribute('data-state') === 'current';
              $('nav-4').click();
              await until('the question again', () => dialog());
              await sleep(400);
              const r = dialog().getBoundingClientRect();
              return {stayed, text: $('replace-run-text').textContent.trim(), rect: [r.left, r.top, r.right, r.bottom],
                      badge: $('terminal-badge').textContent.trim()};
            """)
            self.assertTrue(result["stayed"], result)
            self.assertIn("录制数据 (local/cv2pro_pick_place)", result["badge"])
            self.assertIn("训练大脑" if lang == "zh" else "Policy Training", result["text"])
            left, top, right, bottom = result["rect"]
            self.assertTrue(left >= 0 and top >= 0 and right <= 1200 and bottom <= 820, result)
            self.shoot_both_sizes(window, "leave-confirmation-%s" % lang)
            program.stop()

            program, window, result = self.probe_at(SIZES[0], language + """
              await goTo(4);
              const config = JSON.parse(localStorage.getItem('corvanthe_studio_config_v2'));
              emitFrom('TrainingPipeline', 'update:config', {...config, pythonPath: %s});
              $('steps-100000').click();
              await sleep(100);
              $('train-toggle').click();
              await until('the training step', () => /51000/.test($('train-progress-text')?.textContent ?? ''));
              $('steps-20000').click();
              await sleep(300);
              return {text: $('train-progress-text').textContent.trim(), locked: $('steps-20000').disabled};
            """ % json.dumps(trainer))
            self.assertTrue(result["text"].endswith("51000 / 100000"), result)
            self.assertTrue(result["locked"], result)
            self.shoot_both_sizes(window, "training-running-%s" % lang)
            program.stop()

    def test_screenshot(self):
        program = self.start(ARGS.probe)
        window = self.main_window(program)
        os.makedirs(ARGS.artifacts, exist_ok=True)
        shot = os.path.join(ARGS.artifacts, "window.png")
        # The page has painted once the window is no longer one flat colour.
        def painted():
            screenshot(self.xvfb.display, shot, crop="1200x820+0+0")
            return image_spread(shot) > 0.01
        wait_for(painted, 90, interval=1, what="the page to paint")
        self.assertIsNone(program.proc.poll())
        print("screenshot:", shot)


def comm(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat_line = f.read()
        return "zombie" if stat_line.rsplit(")", 1)[1].split()[0] == "Z" else stat_line.split("(", 1)[1].rsplit(")", 1)[0]
    except OSError:
        return ""


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("case")
    ARGS = parser.parse_args()
    suite = unittest.TestSuite([WindowTest("test_" + ARGS.case)])
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
