#!/usr/bin/env python3
"""How studio-bridge's line reading scales with the length of one line.

    bench/bridge/long_lines.py [STUDIO_BRIDGE [BASELINE_BRIDGE]]

Feeds one request line of 10, 20, 40 and 80 MB (a long string argument) to
studio-bridge and times it until its reply; prints each time and its ratio to
the 10 MB time. Linear reading gives ratios near 1, 2, 4, 8. With a second
program (an older build), both are measured in the same run. Loopback only:
the commands used start no child and open no socket."""

import os
import subprocess
import sys
import time

SIZES_MB = (10, 20, 40, 80)


def line_of(megabytes):
    filler = "a" * (megabytes * 1024 * 1024)
    return ('{"id":1,"cmd":"cmd_get_app_version","args":{},"filler":"%s"}\n' % filler).encode()


def time_one(bridge, payload):
    start = time.perf_counter()
    done = subprocess.run([bridge], input=payload, capture_output=True, timeout=1800)
    elapsed = time.perf_counter() - start
    if done.returncode != 0 or b'"ok":true' not in done.stdout:
        raise SystemExit("%s failed: %r" % (bridge, done.stderr[-300:]))
    return elapsed


def measure(bridge):
    print(bridge)
    times = []
    for mb in SIZES_MB:
        t = time_one(bridge, line_of(mb))
        times.append(t)
        print("  %3d MB line: %7.3f s  (%.1fx the 10 MB time)" % (mb, t, t / times[0]))
    return times


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    bridge = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/studio-bridge")
    current = measure(bridge)
    if len(sys.argv) > 2:
        baseline = measure(sys.argv[2])
        print("80 MB line: baseline %.3f s, this build %.3f s: %.1fx faster"
              % (baseline[-1], current[-1], baseline[-1] / current[-1]))


if __name__ == "__main__":
    main()
