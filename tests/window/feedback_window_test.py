#!/usr/bin/env python3
"""The feedback dialog in the real window under Xvfb, against a stand-in of the
object-storage service on loopback HTTPS.

    feedback_window_test.py --probe Q --artifacts DIR [CASE]

The page, driven by a probe script, opens the dialog (which takes its
screenshot with the window's own web engine), sends a report and shows the
success view, in both languages at 1200x820 and 960x640. At each view the page
says so through a file and waits for the test, which takes a picture of the
window and resizes it for the next view.

CASE key_pair_stays_with_the_program: the access key pair given in the
environment reaches none of the program's processes, yet a restarted program
still signs its uploads with it.

CASE capture_keeps_the_buttons_in_place: the dialog and its "Capture Window"
and "Upload" buttons stay where they were while the screenshot on opening is
taken, once it is there, after a failed capture and with an uploaded or pasted
picture of any shape, in both languages at both window sizes."""

import argparse
import json
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_support import (Program, Xvfb, fake_pointer_move, find_window, image_spread, move_resize_and_focus, pixel,
                          process_tree, remove_tree, screenshot, temp_root, wait_for, window_info)

TITLE = "Corvanthe Studio - 具身智能工作台"
REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STAND_IN = os.path.join(REPO, "tests", "tools", "oss_stand_in.py")
BUCKET, KEY_ID, SECRET = "studio-reports", "TESTKEYID", "tEsT-SeCrEt-window-7c3e"
SIZES = [(1200, 820), (960, 640)]
ARGS = None

# Runs in the page. `pause(name)` writes <name>.ready through a terminal
# program and waits until the test has written <name>.ack.
SCRIPT = """
  for (let i = 0; i < 600 && !document.querySelector('#app')?.children.length; i++)
    await new Promise(r => setTimeout(r, 50));
  const sleep = (ms) => new Promise(r => setTimeout(r, ms));
  const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
  const until = async (probe, what, tries = 1200) => {
    for (let i = 0; i < tries; i++) { const v = probe(); if (v) return v; await sleep(50); }
    throw new Error('timed out waiting for ' + what);
  };
  const bridge = window.__studioBridge;
  const exits = [];
  const receive = bridge.receive.bind(bridge);
  bridge.receive = (line) => { if (line && line.event === 'pty-exit') exits.push(line); receive(line); };
  let nextId = 910000;
  const pause = async (name) => {
    const seen = exits.length;
    const dir = %(dir)s;
    window.webkit.messageHandlers.studio.postMessage(JSON.stringify({id: nextId++, cmd: 'pty_spawn', args: {
      command: 'sh', args: ['-c', `: > "${dir}/${name}.ready"; while [ ! -e "${dir}/${name}.ack" ]; do sleep 0.05; done`],
      rows: 24, cols: 80}}));
    await until(() => exits.length > seen, 'the test to take ' + name, 6000);
  };
  const reports = [];
  const thumbnail = () => $('feedback-thumbnail')?.querySelector('img')?.getAttribute('src');
  let lastShot = null;
  for (const lang of ['zh', 'en']) {
    // The toggle offers the other language: "EN" while the page is in Chinese.
    if (($('lang-toggle').textContent.trim() === 'EN' ? 'zh' : 'en') !== lang) $('lang-toggle').click();
    for (const [width, height] of %(sizes)s) {
      await until(() => innerWidth === width && innerHeight === height, 'the window at ' + width);
      $('open-feedback').click();
      // The screenshot of the last opening stays until the new one is taken.
      lastShot = await until(() => thumbnail() !== lastShot && thumbnail(), 'the screenshot on opening');
      await sleep(400);
      await pause(`form-${lang}-${width}x${height}`);
      const description = $('feedback-description');
      description.value = `window report ${lang} ${width}`;
      description.dispatchEvent(new Event('input'));
      $('feedback-submit').click();
      const id = await until(() => $('feedback-report-id')?.textContent.trim() || $('feedback-error')?.textContent, 'the reply');
      reports.push(id);
      await sleep(300);
      await pause(`success-${lang}-${width}x${height}`);
      $('feedback-close').click();
      await until(() => !$('feedback-dialog') || getComputedStyle($('feedback-dialog')).display === 'none' ||
                        $('feedback-dialog').dataset.state === 'closed', 'the dialog to close');
      await sleep(300);
    }
  }
  return {reports};
"""


# Runs in the page of each instance: the first waits for the test, then
# restarts the program; the second waits again, then sends a report.
RESTART_AND_REPORT = """
  for (let i = 0; i < 600 && !document.querySelector('#app')?.children.length; i++)
    await new Promise(r => setTimeout(r, 50));
  const sleep = (ms) => new Promise(r => setTimeout(r, ms));
  const bridge = window.__studioBridge;
  const replies = new Map(), exits = [];
  const receive = bridge.receive.bind(bridge);
  bridge.receive = (line) => {
    if (line && typeof line.id === 'number' && line.id >= 920000) replies.set(line.id, line);
    else receive(line);
    if (line && line.event === 'pty-exit') exits.push(line);
  };
  let nextId = 920000;
  const call = async (cmd, args) => {
    const id = nextId++;
    window.webkit.messageHandlers.studio.postMessage(JSON.stringify({id, cmd, args}));
    for (let i = 0; i < 2400 && !replies.has(id); i++) await sleep(25);
    return replies.get(id) ?? null;
  };
  const pause = async (name) => {
    const seen = exits.length, dir = %(dir)s;
    await call('pty_spawn', {command: 'sh', rows: 24, cols: 80, args: ['-c',
      `: > "${dir}/${name}.ready"; while [ ! -e "${dir}/${name}.ack" ]; do sleep 0.05; done`]});
    for (let i = 0; i < 12000 && exits.length === seen; i++) await sleep(50);
  };
  if (localStorage.getItem('restarted') === null) {
    localStorage.setItem('restarted', 'yes');
    await pause('first');
    await call('cmd_restart_app', {});
    await new Promise(() => {});  // this process is being replaced
  }
  await pause('restarted');
  return await call('cmd_submit_feedback_report', {payload: {description: 'after a restart', contact: null,
    client_version: '0.2.1', os: 'linux', arch: 'x86_64', system_env: {}, terminal_logs: 'log',
    screenshot_base64: 'data:image/jpeg;base64,/9j/4AAQ'}});
"""


# Runs in the page: opens the dialog with the renderer held at its first
# picture decode, so the boxes are surely taken while the capture runs, then
# lets it finish, fails one, uploads a wide and pastes a tall picture. Each
# state records the boxes; the named ones also show their number in a 2x2
# marker at the bottom-right corner (red = number, green 200, blue 100) and go
# on when the test, its screenshot taken, moves the pointer to x = number + 10.
CAPTURE_SCRIPT = """
  for (let i = 0; i < 600 && !document.querySelector('#app')?.children.length; i++)
    await new Promise(r => setTimeout(r, 50));
  const sleep = (ms) => new Promise(r => setTimeout(r, ms));
  const frames = async (n) => { for (let i = 0; i < n; i++) await new Promise(r => requestAnimationFrame(r)); };
  const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
  const until = async (probe, what) => {
    for (let i = 0; i < 1200; i++) { const v = probe(); if (v) return v; await sleep(50); }
    throw new Error('timed out waiting for ' + what);
  };
  const marker = document.createElement('div');
  marker.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;z-index:2147483647;background:#000';
  document.body.appendChild(marker);
  let acknowledged = 0, shown = 0;
  window.addEventListener('pointermove', (e) => (acknowledged = Math.round(e.clientX)), true);

  const capturing = () => $('feedback-capture')?.querySelector('.animate-spin') != null;
  const thumbnail = () => $('feedback-thumbnail')?.querySelector('img');
  const pictured = (src) => thumbnail()?.getAttribute('src') === src && thumbnail().complete;
  const box = (id) => { const r = $(id).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
  const states = [];
  let lang = null, size = null;
  const record = async (name, shoot) => {
    await frames(3);
    // Opening animations; spinners turn for ever.
    const finite = document.getAnimations().filter(a => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map(a => a.finished.catch(() => {})));
    await frames(3);
    const panel = $('feedback-dialog');
    states.push({name, lang, size, viewport: [innerWidth, innerHeight], capturing: capturing(),
                 placeholder: $('feedback-capturing') != null, picture: thumbnail()?.getAttribute('src') ?? null,
                 logs: $('feedback-log-lines').textContent.trim(),
                 scrolls: panel.scrollHeight > panel.clientHeight + 1,
                 boxes: {dialog: box('feedback-dialog'), capture: box('feedback-capture'),
                         upload: box('feedback-upload')}});
    if (!shoot) return;
    shown += 1;
    marker.style.background = `rgb(${shown}, 200, 100)`;
    while (acknowledged !== shown + 10) await sleep(50);
    marker.style.background = '#000';
  };

  // Holds every picture decode (the renderer's first step in this engine) until released.
  const realDecode = HTMLImageElement.prototype.decode;
  const holdRenderer = () => {
    let release;
    const gate = new Promise(r => (release = r));
    HTMLImageElement.prototype.decode = function () { return gate.then(() => realDecode.call(this)); };
    return () => { HTMLImageElement.prototype.decode = realDecode; release(); };
  };
  const picture = async (width, height, colour) => {
    const canvas = Object.assign(document.createElement('canvas'), {width, height});
    const g = canvas.getContext('2d');
    g.fillStyle = colour; g.fillRect(0, 0, width, height);
    const blob = await new Promise(r => canvas.toBlob(r, 'image/png'));
    const file = new File([blob], 'picture.png', {type: 'image/png'});
    const src = await new Promise(r => {
      const reader = new FileReader();
      reader.onload = () => r(reader.result);
      reader.readAsDataURL(file);
    });
    return {file, src};
  };
  const wide = await picture(1600, 60, '#2563eb'), tall = await picture(60, 900, '#f59e0b');

  // A full terminal log: its line count makes the row of attached info its widest.
  const bridge = window.__studioBridge;
  const receive = bridge.receive.bind(bridge);
  let printed = false;
  bridge.receive = (line) => { if (line && line.event === 'pty-exit') printed = true; receive(line); };
  window.webkit.messageHandlers.studio.postMessage(JSON.stringify({id: 930000, cmd: 'pty_spawn',
    args: {command: 'sh', args: ['-c', 'seq 1 600'], rows: 24, cols: 80}}));
  await until(() => printed, 'the terminal program to end');
  await sleep(1000);

  for (lang of ['zh', 'en']) {
    // The toggle offers the other language: "EN" while the page is in Chinese.
    if (($('lang-toggle').textContent.trim() === 'EN' ? 'zh' : 'en') !== lang) $('lang-toggle').click();
    for (size of %(sizes)s) {
      const [width, height] = size;
      await until(() => innerWidth === width && innerHeight === height, 'the window at ' + width);
      const release = holdRenderer();
      $('open-feedback').click();
      await until(() => $('feedback-dialog')?.dataset.state === 'open' && capturing(), 'the capture on opening');
      await record('capturing', true);
      release();
      await until(() => !capturing() && thumbnail()?.complete, 'the screenshot on opening');
      await record('captured', true);

      $('feedback-remove').click();
      await until(() => !thumbnail(), 'the screenshot removed');
      await record('removed', false);
      const realToDataURL = HTMLCanvasElement.prototype.toDataURL;
      // The renderer's last step fails as it does on a tainted canvas.
      HTMLCanvasElement.prototype.toDataURL = () => { throw new DOMException('insecure', 'SecurityError'); };
      try {
        const release = holdRenderer();
        $('feedback-capture').click();
        await until(capturing, 'the capture');
        release();
        await until(() => !capturing(), 'the failed capture');
      } finally {
        HTMLCanvasElement.prototype.toDataURL = realToDataURL;
      }
      await record('failed', true);

      const paste = new Event('paste');
      const items = [{type: 'image/png', getAsFile: () => tall.file}];
      Object.defineProperty(paste, 'clipboardData', {value: {items}});
      window.dispatchEvent(paste);
      await until(() => pictured(tall.src), 'the pasted picture');
      await record('pasted', false);
      const chooser = $('feedback-file');
      const chosen = new DataTransfer();
      chosen.items.add(wide.file);
      chooser.files = chosen.files;
      chooser.dispatchEvent(new Event('change'));
      await until(() => pictured(wide.src), 'the uploaded picture');
      // The last state at this size: the test resizes the window after its screenshot.
      await record('uploaded', true);

      $('feedback-close').click();
      await until(() => $('feedback-dialog')?.dataset.state !== 'open', 'the dialog to close');
      await sleep(300);
    }
  }
  return {states};
"""
CAPTURE_STATES = ("capturing", "captured", "removed", "failed", "pasted", "uploaded")
CAPTURE_SHOTS = ("capturing", "captured", "failed", "uploaded")


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", data[16:24])


class StandIn:
    def __init__(self, root):
        self.root = root
        for name in ("store",):
            os.makedirs(os.path.join(root, name), exist_ok=True)
        with open(os.path.join(root, "secret"), "w") as f:
            f.write(SECRET)
        self.log = os.path.join(root, "requests.jsonl")
        self.proc = subprocess.Popen(
            [sys.executable, STAND_IN, "--bucket", BUCKET, "--key-id", KEY_ID, "--secret-file",
             os.path.join(root, "secret"), "--tls-dir", os.path.join(root, "tls"), "--store",
             os.path.join(root, "store"), "--log", self.log],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.proc.stdout.readline())
        self.port, self.ca_file = ready["port"], os.path.abspath(ready["ca_file"])
        self.config = os.path.join(root, "deployment.json")
        with open(self.config, "w") as f:
            json.dump({"oss_bucket": BUCKET, "oss_endpoint": "localhost:%d" % self.port,
                       "oss_access_key_id": KEY_ID, "oss_access_key_secret": SECRET}, f)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stored(self, key):
        with open(os.path.join(self.root, "store", key), "rb") as f:
            return f.read()

    def close(self):
        self.proc.stdin.close()
        self.proc.kill()
        self.proc.wait()


class FeedbackWindowTest(unittest.TestCase):
    def setUp(self):
        self.root = temp_root("feedback-window-")
        self.addCleanup(remove_tree, self.root)
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__, None, None, None)
        self.oss = StandIn(os.path.join(self.root, "oss"))
        self.addCleanup(self.oss.close)

    def test_report_from_the_window(self):
        signals = os.path.join(self.root, "signals")
        os.makedirs(signals)
        out = os.path.join(self.root, "probe.json")
        script = SCRIPT % {"dir": json.dumps(signals), "sizes": json.dumps(SIZES)}
        env = {"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out, "CORVANTHE_STUDIO_CONFIG": self.oss.config,
               "CORVANTHE_STUDIO_TEST_CA_FILE": self.oss.ca_file, "HOME": self.root}
        program = Program(ARGS.probe, self.xvfb.display, os.path.join(self.root, "program"), env=env)
        for name in ("CORVANTHE_OSS_ACCESS_KEY_ID", "CORVANTHE_OSS_ACCESS_KEY_SECRET"):
            program.extra_env[name] = ""
        program.start()
        self.addCleanup(program.stop)
        window = wait_for(lambda: find_window(self.xvfb.display, TITLE) or program.proc.poll() is not None, 60,
                          what="the window")
        self.assertIsInstance(window, str, program.stderr())
        os.makedirs(ARGS.artifacts, exist_ok=True)

        steps = [(view, lang, size) for lang in ("zh", "en") for size in SIZES for view in ("form", "success")]
        for i, (view, lang, (width, height)) in enumerate(steps):
            name = "%s-%s-%dx%d" % (view, lang, width, height)
            try:
                wait_for(lambda: os.path.exists(os.path.join(signals, name + ".ready")) or program.proc.poll() is not None,
                         180, what=name)
            except TimeoutError:
                self.fail("no %s view; probe: %s\n%s" % (name, open(out).read() if os.path.exists(out) else "-",
                                                         program.stderr()[-3000:]))
            self.assertIsNone(program.proc.poll(), program.stderr())
            shot = os.path.join(ARGS.artifacts, "feedback-%s.png" % name)
            screenshot(self.xvfb.display, shot, crop="%dx%d+0+0" % (width, height))
            following = steps[i + 1][2] if i + 1 < len(steps) else None
            if following and following != (width, height):
                move_resize_and_focus(self.xvfb.display, window, 0, 0, *following)
            open(os.path.join(signals, name + ".ack"), "w").close()
            print("screenshot:", shot)

        wait_for(lambda: os.path.exists(out), 120, what="the probe result")
        with open(out) as f:
            result = json.load(f)
        self.assertNotIn("error", result, program.stderr())
        self.assertEqual(len(result["reports"]), 4, result)
        for report in result["reports"]:
            self.assertRegex(report, r"^report_\d{8}_\d{6}_[0-9a-f]{4}$")

        # The page's start-up also asks the bucket for the update manifest; only uploads count here.
        requests = [r for r in self.oss.requests() if r["method"] == "PUT"]
        shots = [r for r in requests if r["key"].endswith("/screenshot.png")]
        self.assertEqual(len(shots), 4, [r["key"] for r in requests])
        for request in requests:
            self.assertIsNone(request["failure"], request)
            self.assertEqual(request["status"], 200)
            self.assertNotIn(SECRET, json.dumps(request))
        self.assertNotIn(SECRET, program.stderr())
        # The window's engine drew the page at the window's size, pixel ratio 1.
        for request, size in zip(shots, [s for _ in ("zh", "en") for s in SIZES]):
            data = self.oss.stored(request["key"])
            self.assertEqual(png_size(data), size)
        first = os.path.join(ARGS.artifacts, "feedback-stored-screenshot.png")
        with open(first, "wb") as f:
            f.write(self.oss.stored(shots[0]["key"]))
        self.assertGreater(image_spread(first), 0.01, "the stored screenshot is blank")
        print("stored screenshot:", first)


    def test_capture_keeps_the_buttons_in_place(self):
        out = os.path.join(self.root, "probe.json")
        script = CAPTURE_SCRIPT % {"sizes": json.dumps(SIZES)}
        program = Program(ARGS.probe, self.xvfb.display, os.path.join(self.root, "program"),
                          env={"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out, "HOME": self.root}).start()
        self.addCleanup(program.stop)
        display = self.xvfb.display
        window = wait_for(lambda: find_window(display, TITLE) or program.proc.poll() is not None, 60, what="the window")
        self.assertIsInstance(window, str, program.stderr())
        wait_for(lambda: window_info(display, window).get("Map State") == "IsViewable", 60, what="the window shown")
        move_resize_and_focus(display, window, 0, 0, *SIZES[0])
        # Off the dialog: a hovered thumbnail or button would change the pictures.
        fake_pointer_move(display, 10, 5)
        os.makedirs(ARGS.artifacts, exist_ok=True)

        def probe_result():
            with open(out) as f:
                return json.load(f)

        steps = [(lang, size, shot) for lang in ("zh", "en") for size in SIZES for shot in CAPTURE_SHOTS]
        for number, (lang, (width, height), shot) in enumerate(steps, 1):
            name = "%s-%s-%dx%d" % (shot, lang, width, height)
            wait_for(lambda: os.path.exists(out) or program.proc.poll() is not None or
                     pixel(display, width - 1, height - 1) == "#%02xc864" % number, 180, what=name)
            if os.path.exists(out):
                self.fail("the page ended before %s: %s" % (name, probe_result()))
            self.assertIsNone(program.proc.poll(), program.stderr()[-3000:])
            path = os.path.join(ARGS.artifacts, "feedback-capture-%s.png" % name)
            screenshot(display, path, crop="%dx%d+0+0" % (width, height))
            print("screenshot:", path)
            following = steps[number][1] if number < len(steps) else None
            if following and following != (width, height):
                move_resize_and_focus(display, window, 0, 0, *following)
            fake_pointer_move(display, number + 10, 5)

        wait_for(lambda: os.path.exists(out), 120, what="the probe result")
        result = probe_result()
        self.assertNotIn("error", result, program.stderr()[-3000:])
        views = {}
        for state in result["states"]:
            views.setdefault("%s %dx%d" % (state["lang"], *state["size"]), []).append(state)
        self.assertEqual(sorted(views), sorted("%s %dx%d" % (lang, *size) for lang in ("zh", "en") for size in SIZES))
        moves = []
        for where, seen in views.items():
            self.assertEqual([s["name"] for s in seen], list(CAPTURE_STATES), where)
            opening = seen[0]
            self.assertTrue(opening["capturing"], "not measured during the capture: " + where)
            self.assertIn("(500 ", opening["logs"], where)
            for state in seen[1:]:
                self.assertFalse(state["capturing"], "%s still capturing: %s" % (where, state["name"]))
                for part, rect in state["boxes"].items():
                    if max(abs(a - b) for a, b in zip(rect, opening["boxes"][part])) > 1:
                        moves.append("%s, %s: %s %s -> %s" % (where, state["name"], part, opening["boxes"][part], rect))
        # Boxes as [left, top, width, height], from the capture on opening to each later state.
        self.assertEqual(moves, [], "\n".join(["moved:"] + moves))
        for where, seen in views.items():
            self.assertTrue(seen[0]["placeholder"], "no capturing placeholder: " + where)
            without_picture = [s["name"] for s in seen if s["picture"] is None]
            self.assertEqual(without_picture, ["capturing", "removed", "failed"], where)
            for state in seen:
                left, top, w, h = state["boxes"]["dialog"]
                width, height = state["size"]
                self.assertEqual(state["viewport"], state["size"], "%s %s" % (where, state["name"]))
                self.assertFalse(state["scrolls"], "the dialog scrolls: %s %s" % (where, state["name"]))
                self.assertTrue(left >= 0 and top >= 0 and left + w <= width and top + h <= height,
                                "the dialog leaves the window: %s %s" % (where, state["boxes"]["dialog"]))
        self.assertEqual(program.guard_refusals(), [])

    def test_key_pair_stays_with_the_program(self):
        # The pair comes from the environment only: the file names the bucket alone.
        config = os.path.join(self.root, "deployment.json")
        with open(config, "w") as f:
            json.dump({"oss_bucket": BUCKET, "oss_endpoint": "localhost:%d" % self.oss.port}, f)
        signals = os.path.join(self.root, "signals")
        os.makedirs(signals)
        out = os.path.join(self.root, "probe.json")
        env = {"STUDIO_PROBE_SCRIPT": RESTART_AND_REPORT % {"dir": json.dumps(signals)}, "STUDIO_PROBE_OUT": out,
               "CORVANTHE_STUDIO_CONFIG": config, "CORVANTHE_STUDIO_TEST_CA_FILE": self.oss.ca_file,
               "HOME": self.root, "CORVANTHE_OSS_ACCESS_KEY_ID": KEY_ID, "CORVANTHE_OSS_ACCESS_KEY_SECRET": SECRET}
        program = Program(ARGS.probe, self.xvfb.display, os.path.join(self.root, "program"), env=env).start()
        self.addCleanup(program.stop)
        binary = os.path.realpath(ARGS.probe)

        def instances():
            """The program's instances still running: the first and the one it restarted into."""
            found = []
            for entry in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        session = int(f.read().rsplit(")", 1)[1].split()[3])
                    if session == program.proc.pid and os.path.realpath("/proc/%s/exe" % entry) == binary:
                        found.append(int(entry))
                except (OSError, ValueError):
                    continue
            return found

        def expect_no_key_pair(instance, name):
            """Neither the instance nor any process below it holds the pair in its environment."""
            tree = process_tree(instance)
            engine = [p for p in tree if comm(p).startswith(("WebKitWebProces", "WebKitNetworkPr"))]
            self.assertEqual(len(engine), 2, "the web engine's processes at %s: %s" % (name, [comm(p) for p in tree]))
            for pid in tree:
                try:
                    with open("/proc/%d/environ" % pid, "rb") as f:
                        environment = f.read()
                except (FileNotFoundError, ProcessLookupError):
                    continue  # a short-lived child (an inspection's git or python) ended or is ending meanwhile
                for text in ("CORVANTHE_OSS_ACCESS_KEY_ID", "CORVANTHE_OSS_ACCESS_KEY_SECRET", KEY_ID, SECRET):
                    self.assertFalse(text.encode() in environment,
                                     "%s (%d) at %s holds %s" % (comm(pid), pid, name, text))

        for name in ("first", "restarted"):
            ready = os.path.join(signals, name + ".ready")
            try:
                wait_for(lambda: os.path.exists(ready) or (program.proc.poll() is not None and not instances()), 180,
                         what=name)
            except TimeoutError:
                self.fail("no %s instance:\n%s" % (name, program.stderr()[-3000:]))
            self.assertTrue(os.path.exists(ready), program.stderr()[-3000:])
            if name == "restarted":
                self.assertEqual(program.wait(60), 0, "the first instance ends with code 0")
            running = instances()
            self.assertEqual(len(running), 1, running)
            self.assertEqual(running[0] == program.proc.pid, name == "first")
            expect_no_key_pair(running[0], name)
            open(os.path.join(signals, name + ".ack"), "w").close()

        wait_for(lambda: os.path.exists(out), 120, what="the report")
        with open(out) as f:
            reply = json.load(f)
        self.assertTrue(reply and reply["ok"] and reply["value"]["success"], "%s\n%s" % (reply, program.stderr()))
        puts = [r for r in self.oss.requests() if r["method"] == "PUT"]
        self.assertEqual(len(puts), 3, puts)
        for request in puts:
            self.assertEqual(request["status"], 200, request)


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("case", nargs="?", default="report_from_the_window")
    ARGS = parser.parse_args()
    suite = unittest.TestSuite([FeedbackWindowTest("test_" + ARGS.case)])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
