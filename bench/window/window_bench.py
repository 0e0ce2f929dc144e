#!/usr/bin/env python3
"""Window figures under Xvfb, against a bare WebKitGTK window built in the same run:
cold start to page mounted (median of N runs), peak memory of the whole process
tree (the program and its WebKit processes), and the size of the program.
The bare window keeps WebKit's defaults; two more configurations draw as the
program does on this machine (without a GPU, no GPU emulated in software): the
bare window on the same one-line page, a like-for-like baseline, and the bare
window loading the same built page over loopback HTTP, which separates what the
page costs from what the shell costs.

    window_bench.py --probe PROGRAM_WITH_PROBE --bare BARE_WINDOW --program PROGRAM --dist UI_DIST [--runs N]
"""

import argparse
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from xvfb_support import Program, Xvfb, process_tree, pss_kib, remove_tree, rss_kib, temp_root  # noqa: E402

# Resolves with the wall-clock time at which the page's root has content.
MOUNTED_AT = """
  for (let i = 0; i < 2400 && !document.querySelector('#app')?.children.length; i++)
    await new Promise(r => setTimeout(r, 5));
  return document.querySelector('#app')?.children.length ? Date.now() : null;
"""


def one_run(binary, display, args=(), settle=2.0):
    root = temp_root("window-bench-")
    out = os.path.join(root, "mounted.json")
    program = Program(binary, display, root, env={"STUDIO_PROBE_SCRIPT": MOUNTED_AT, "STUDIO_PROBE_OUT": out},
                      args=args)
    peak_rss = peak_pss = 0
    started = time.time()
    program.start()
    try:
        mounted_at = None
        deadline = started + 120
        while time.time() < deadline:
            tree = process_tree(program.proc.pid)
            peak_rss = max(peak_rss, sum(rss_kib(p) for p in tree))
            peak_pss = max(peak_pss, sum(pss_kib(p) for p in tree))
            if mounted_at is None and os.path.exists(out):
                with open(out) as f:
                    value = json.load(f)
                if value is None:
                    raise RuntimeError("page did not mount:\n" + program.stderr())
                mounted_at = value / 1000.0
                deadline = time.time() + settle  # keep sampling a little after mounting
            time.sleep(0.01)
        if mounted_at is None:
            raise RuntimeError("no mount within 120 s:\n" + program.stderr())
        return (mounted_at - started) * 1000.0, peak_rss / 1024.0, peak_pss / 1024.0
    finally:
        program.stop()
        refused = program.guard_refusals()
        remove_tree(root)
        if refused:
            raise RuntimeError("loopback guard: window_bench run of %s %s" % (binary, "; ".join(refused)))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def stripped_size(path):
    tmp = tempfile.mktemp()
    try:
        subprocess.run(["strip", "-o", tmp, path], check=True)
        return os.path.getsize(tmp)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    handler = functools.partial(QuietHandler, directory=args.dist)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page_url = "http://127.0.0.1:%d/" % server.server_address[1]

    results = {"program": [], "bare": [], "alike": [], "page": []}
    with Xvfb() as xvfb:
        one_run(args.probe, xvfb.display)  # the first start warms the disk cache
        for i in range(args.runs):
            # Interleaved so drift on a busy machine hits all alike.
            results["bare"].append(one_run(args.bare, xvfb.display))
            results["program"].append(one_run(args.probe, xvfb.display))
            results["alike"].append(one_run(args.bare, xvfb.display, args=["--drawing=program"]))
            results["page"].append(one_run(args.bare, xvfb.display, args=["--drawing=program", page_url]))
    server.shutdown()

    def summary(name):
        starts = [r[0] for r in results[name]]
        rss = [r[1] for r in results[name]]
        pss = [r[2] for r in results[name]]
        return (statistics.median(starts), min(starts), max(starts), statistics.median(rss), max(rss),
                statistics.median(pss), max(pss))

    p, b, a, h = summary("program"), summary("bare"), summary("alike"), summary("page")
    print("window figures, %d runs each under Xvfb (median; min-max)" % args.runs)
    print("  start to page mounted   program %6.0f ms (%.0f-%.0f)   bare window, one-line page %6.0f ms (%.0f-%.0f)"
          "   ratio %.2f" % (p[0], p[1], p[2], b[0], b[1], b[2], p[0] / b[0]))
    print("                          bare window drawn as the program draws %6.0f ms (%.0f-%.0f)   ratio %.2f"
          % (a[0], a[1], a[2], p[0] / a[0]))
    print("                          that bare window, same page over loopback HTTP %6.0f ms (%.0f-%.0f)"
          "   program/that %.2f" % (h[0], h[1], h[2], p[0] / h[0]))
    for label, i in (("peak RSS", 3), ("peak PSS", 5)):
        print("  %s, process tree  program %6.1f MiB (max %.1f)   bare window, one-line page %6.1f MiB (max %.1f)"
              "   ratio %.2f" % (label, p[i], p[i + 1], b[i], b[i + 1], p[i] / b[i]))
        print("                          bare window drawn as the program draws %6.1f MiB (max %.1f)   ratio %.2f"
              % (a[i], a[i + 1], p[i] / a[i]))
        print("                          that bare window, same page over loopback HTTP %6.1f MiB (max %.1f)"
              % (h[i], h[i + 1]))
    size, stripped = os.path.getsize(args.program), stripped_size(args.program)
    bare_size = os.path.getsize(args.bare)
    print("  program size            %.2f MiB (%.2f MiB stripped); bare window %.2f MiB"
          % (size / 2**20, stripped / 2**20, bare_size / 2**20))


if __name__ == "__main__":
    main()
