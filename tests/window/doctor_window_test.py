#!/usr/bin/env python3
"""The hardware doctor and its network guide in the real window under Xvfb.

    doctor_window_test.py --probe Q --artifacts DIR CASE

The doctor is shown in three real states (nothing installed; everything ready
but the robot host away; everything ready), its introduction, the guide in both tabs, each in
Chinese and English at the opening size 1200x820 and the minimum 960x640.
The page checks that nothing runs past its box or over its neighbour; every
view is saved as DIR/doctor-<view>-<lang>-<size>[-end].png."""

import argparse
import json
import random
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_support import Program, Xvfb, loopback_prelude, remove_tree, temp_root, wait_for

ARGS = None
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(REPO, "tests", "fixtures")
SIZES = ((1200, 820), (960, 640))


def robot_host():
    """A loopback address of this case's own, so that a robot host one case
    brings up is away for another run at the same time."""
    return "127.%d.%d.%d" % tuple(random.randint(1, 254) for _ in range(3))

# Runs in the page. `plan` lists the views to show; for each the page is put
# in that state, sized, measured and saved, in both languages.
PAGE_SCRIPT = r"""
const plan = %(plan)s, sizes = %(sizes)s, out = %(out)s;
const sleep = (ms) => new Promise(r => setTimeout(r, ms));
const until = async (what, test, ms = 60000) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (test()) return;
  throw new Error('timed out waiting for ' + what);
};
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const probe = window.webkit.messageHandlers;
const click = (id) => $(id).click();
const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
await until('the doctor', () => $('doctor-status'));
// The start-up checks and the doctor's own have all answered.
await until('the checks', () => !$('doctor-recheck').disabled && !/检测|Checking/.test($('doctor-git-status').textContent));
await sleep(500);

// Boxes that overflow their own width, and sibling boxes that overlap.
function faults(root) {
  const found = [];
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  for (const e of root.querySelectorAll('*')) {
    if (!visible(e) || e.closest('svg') || e.classList.contains('sr-only')) continue;
    const style = getComputedStyle(e);
    const clips = style.overflowX !== 'visible' || e.tagName === 'BUTTON';
    const scrolls = style.overflowX === 'auto' || style.overflowX === 'scroll';
    if (clips && !scrolls && !/truncate/.test(e.className) && e.scrollWidth > e.clientWidth + 1)
      found.push(`cut: ${e.tagName} "${e.textContent.trim().slice(0, 40)}" ${e.scrollWidth}>${e.clientWidth}`);
    const kids = [...e.children].filter(visible).filter((k) => getComputedStyle(k).position !== 'absolute');
    for (let i = 0; i < kids.length; i++) for (let j = i + 1; j < kids.length; j++) {
      const a = kids[i].getBoundingClientRect(), b = kids[j].getBoundingClientRect();
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left), h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) found.push(`overlap: "${kids[i].textContent.trim().slice(0, 30)}" / "${kids[j].textContent.trim().slice(0, 30)}"`);
    }
  }
  const box = root.getBoundingClientRect();
  if (box.left < 0 || box.right > window.innerWidth) found.push(`out of the window: ${box.left}..${box.right}`);
  return found;
}

const results = {};
const scroller = document.querySelector('main');
for (const lang of ['zh', 'en']) {
  const shownLang = () => ($('app-title').textContent.includes('助手') ? 'zh' : 'en');
  if (shownLang() !== lang) click('lang-toggle');
  await until('the language', () => shownLang() === lang);
  await frame();
  for (const [w, h] of sizes) {
    await probe.probeResize.postMessage([w, h]);
    await until(`size ${w}x${h}`, () => window.innerWidth === w && window.innerHeight === h, 10000);
    for (const view of plan) {
      const name = `${view}-${lang}-${w}x${h}`;
      let root;
      if (view.startsWith('guide')) {
        if (!$('pi-ip-guide') || getComputedStyle($('pi-ip-guide')).display === 'none' || $('pi-ip-guide').dataset.state !== 'open') click('doctor-host-guide-link');
        await until('the guide', () => $('pi-ip-guide')?.dataset.state === 'open');
        const tab = view === 'guide-wifi' ? 'guide-tab-wifi' : 'guide-tab-ethernet';
        click(tab);
        await until(tab, () => $(tab).getAttribute('aria-selected') === 'true');
        root = $('pi-ip-guide');
        root.scrollTop = 0;
      } else {
        if ($('pi-ip-guide')?.dataset.state === 'open') click('guide-done');
        await until('the guide to close', () => !$('pi-ip-guide') || $('pi-ip-guide').dataset.state !== 'open');
        const shown = view === 'intro' ? 'doctor-intro' : 'doctor-status';
        if (!$(shown)) click(view === 'intro' ? 'doctor-back' : 'doctor-start');
        await until(shown, () => $(shown));
        if (view !== 'intro') {
          if (!$('doctor-manual')) click('doctor-manual-toggle');
          await until('the manual settings', () => $('doctor-manual'));
        }
        root = $(shown);
        scroller.scrollTop = 0;
      }
      await sleep(350);
      await frame();
      results[name] = faults(root);
      await probe.probeSnapshot.postMessage(`${out}/doctor-${name}.png`);
      // the rest of a view taller than the window
      const scrolling = view.startsWith('guide') ? root : scroller;
      if (scrolling.scrollHeight > scrolling.clientHeight + 1) {
        scrolling.scrollTop = scrolling.scrollHeight;
        await frame();
        await probe.probeSnapshot.postMessage(`${out}/doctor-${name}-end.png`);
      }
      results[name + ':banner'] = $('doctor-banner')?.dataset.tone;
      results[name + ':refused'] = $('doctor-workspace-refused')?.textContent.trim() ?? '';
    }
  }
}
return results;
"""


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def add_tty(root, name, device):
    """One entry of a tree laid out like the kernel's tty class."""
    device_dir = os.path.join(root, "devices", device)
    os.makedirs(device_dir, exist_ok=True)
    entry = os.path.join(root, "class", "tty", name)
    os.makedirs(entry, exist_ok=True)
    os.symlink(device_dir, os.path.join(entry, "device"))


class DoctorWindowTest(unittest.TestCase):
    def setUp(self):
        self.root = temp_root("doctor-window-")
        self.addCleanup(remove_tree, self.root)
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__, None, None, None)
        os.makedirs(ARGS.artifacts, exist_ok=True)

    def config_file(self):
        # Every address of the deployment points at a closed loopback port.
        path = os.path.join(self.root, "studio-config.json")
        with open(path, "w") as f:
            json.dump({"oss_bucket": "test", "oss_endpoint": "localhost:9",
                       "manifest_url": "https://127.0.0.1:9/studio/releases/latest.json",
                       "code_repository_url": "https://127.0.0.1:9/corvanthe/lerobot_corvanthe.git",
                       "fallback_workspace_dir": os.path.join(self.root, "no-fallback")}, f)
        return path

    def bare_machine(self):
        """No git, no uv, no workspace, no serial ports."""
        home = os.path.join(self.root, "home")
        empty_bin = os.path.join(self.root, "empty-bin")
        tty = os.path.join(self.root, "sys")
        for d in (home, empty_bin, os.path.join(tty, "class", "tty")):
            os.makedirs(d)
        add_tty(tty, "ttyS0", "pnp0/00:04")  # the on-board UART is no leader arm
        return {"HOME": home, "PATH": empty_bin, "CORVANTHE_STUDIO_TEST_TTY_DIR": os.path.join(tty, "class", "tty")}

    def planted_start_folder(self):
        """A bare machine started from a sticky shared folder, like /tmp, that
        holds another user's checkout and interpreter."""
        shared = os.path.join(self.root, "shared")
        checkout = os.path.join(shared, "lerobot_corvanthe")
        os.makedirs(os.path.join(checkout, "examples", "corvanthe"))
        os.makedirs(os.path.join(shared, ".venv", "bin"))
        with open(os.path.join(shared, ".venv", "bin", "python"), "w") as f:
            f.write("#!/bin/sh\n")
        for folder, dirs, files in os.walk(shared):
            for name in dirs + files:
                os.lchown(os.path.join(folder, name), 12345, 12345)  # a user nobody here has
        os.chmod(shared, 0o1777)
        return shared

    def ready_machine(self):
        """The simulated workspace as a checkout up to date with its origin,
        an interpreter that finds PyTorch and the packages, uv, two USB ports."""
        out = subprocess.run([sys.executable, os.path.join(FIXTURES, "robot", "make_workspace.py"), self.root],
                             check=True, capture_output=True, text=True).stdout
        paths = json.loads(out)
        checkout, origin = paths["lerobot_dir"], os.path.join(self.root, "origin.git")
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main"]
        run(git + ["init", "-q", "--bare", origin])
        run(git + ["init", "-q", checkout])
        run(git + ["-C", checkout, "add", "-A"])
        run(git + ["-C", checkout, "commit", "-q", "-m", "Simulated robot scripts"])
        run(git + ["-C", checkout, "remote", "add", "origin", origin])
        run(git + ["-C", checkout, "push", "-q", "-u", "origin", "main"])
        bindir = os.path.join(self.root, "bin")
        os.makedirs(bindir)
        with open(os.path.join(bindir, "uv"), "w") as f:
            f.write("#!/bin/sh\necho 'uv 0.5.4'\n")
        os.chmod(os.path.join(bindir, "uv"), 0o755)
        tty = os.path.join(self.root, "sys")
        add_tty(tty, "ttyS0", "pnp0/00:04")
        add_tty(tty, "ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0")
        add_tty(tty, "ttyUSB1", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1")
        return {"HOME": self.root, "HF_LEROBOT_HOME": paths["lerobot_home"],
                "PATH": bindir + ":/usr/bin:/bin",
                "PYTHONPATH": os.path.join(FIXTURES, "device", "fake_modules", "ready"),
                "CORVANTHE_STUDIO_TEST_TTY_DIR": os.path.join(tty, "class", "tty")}

    def show(self, env, plan, host):
        """Starts the program on `env` with the doctor's status view and the
        robot host `host`, and runs the page script over `plan`."""
        out = os.path.join(self.root, "probe.json")
        config = self.config_file()
        with open(config) as f:
            prelude = loopback_prelude(json.load(f), seed={"piIp": host})
        prelude += ";try { localStorage.setItem('corvanthe_hw_viewstep_v1', '2') } catch {}"
        script = PAGE_SCRIPT % {"plan": json.dumps(plan), "sizes": json.dumps(SIZES), "out": json.dumps(ARGS.artifacts)}
        program = Program(ARGS.probe, self.xvfb.display, os.path.join(self.root, "program"),
                          env=dict(env, CORVANTHE_STUDIO_CONFIG=config, STUDIO_PROBE_PRELUDE=prelude,
                                   STUDIO_PROBE_SCRIPT=script, STUDIO_PROBE_OUT=out))
        with program:
            try:
                wait_for(lambda: os.path.exists(out) or program.proc.poll() is not None, 240, what="the page script")
            except TimeoutError:
                self.fail("no result; program output:\n" + program.stderr())
            self.assertTrue(os.path.exists(out), "the program ended early:\n" + program.stderr())
            with open(out) as f:
                result = json.load(f)
        self.assertNotIn("error", result, program.stderr())
        self.assertEqual(program.guard_refusals(), [])
        return result

    def assert_fits(self, result):
        faults = {view: found for view, found in result.items() if ":" not in view and found}
        self.assertEqual(faults, {})

    # --- cases -----------------------------------------------------------

    def test_nothing_installed(self):
        result = self.show(self.bare_machine(), ["bare", "guide-ethernet", "guide-wifi", "intro"], robot_host())
        self.assert_fits(result)
        self.assertEqual(result["bare-zh-1200x820:banner"], "blue")

    def test_planted_start_folder(self):
        if os.geteuid() != 0:
            self.skipTest("making files of another user needs root (chown)")
        shared = self.planted_start_folder()
        here = os.getcwd()
        os.chdir(shared)  # the program's start folder
        try:
            result = self.show(self.bare_machine(), ["planted"], robot_host())
        finally:
            os.chdir(here)
        self.assert_fits(result)
        for lang, words in (("zh", "启动目录 " + shared), ("en", "the start folder " + shared)):
            for w, h in SIZES:
                self.assertIn(words, result["planted-%s-%dx%d:refused" % (lang, w, h)])

    def test_ready_but_robot_host_away(self):
        result = self.show(self.ready_machine(), ["away"], robot_host())
        self.assert_fits(result)
        self.assertEqual(result["away-en-960x640:banner"], "grey")

    def test_everything_ready(self):
        # Only the ZMQ port answers; that counts as reachable.
        host = robot_host()
        with socket.socket() as listener:
            listener.bind((host, 5555))
            listener.listen(64)
            result = self.show(self.ready_machine(), ["ready"], host)
        self.assert_fits(result)
        self.assertEqual(result["ready-zh-960x640:banner"], "green")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("case")
    ARGS = parser.parse_args()
    suite = unittest.TestSuite([DoctorWindowTest("test_" + ARGS.case)])
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
