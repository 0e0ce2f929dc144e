#!/usr/bin/env python3
"""How studio-bridge's line reading scales with the length of one line.

    bench/bridge/long_lines.py [STUDIO_BRIDGE [BASELINE_BRIDGE]]

Feeds one request line of 10, 20, 40 and 60 MB (a long string argument) to
studio-bridge and times it until its reply; prints each time and its ratio to
the 10 MB time. Linear reading gives ratios near 1, 2, 4, 6. With a second
program (an older build), both are measured in the same run. Then prints the
peak memory (VmHWM) of the bridge serving the longest line it takes, 64 MiB,
as a plain call and as a problem report whose screenshot fills the line.
Run it inside scripts/loopback-only.sh: the report is refused for want of a
configured bucket, and nothing else starts a child or opens a socket."""

import os
import subprocess
import sys
import time

SIZES_MB = (10, 20, 40, 60)
MAX_LINE = 64 * 1024 * 1024


def line_of(megabytes):
    filler = "a" * (megabytes * 1024 * 1024)
    return ('{"id":1,"cmd":"cmd_get_app_version","args":{},"filler":"%s"}\n' % filler).encode()


def line_filled_to(template, size):
    """`template` with its "%s" filled so that the line is `size` bytes long, newline included."""
    filler = size - 1 - (len(template) - 2)
    return (template % ("A" * filler)).encode() + b"\n"


def peak_memory_kib(bridge, payload):
    """The bridge's peak resident memory once it has answered `payload`, and its answer."""
    proc = subprocess.Popen([bridge], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    proc.stdin.write(payload)
    proc.stdin.flush()
    answer = proc.stdout.readline()
    with open("/proc/%d/status" % proc.pid) as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    proc.stdin.close()
    proc.wait(timeout=60)
    return peak, answer


def measure_peaks(bridge):
    print(bridge)
    idle, _ = peak_memory_kib(bridge, b'{"id":1,"cmd":"cmd_get_app_version"}\n')
    print("  a short line: peak %.0f MiB" % (idle / 1024))
    lines = (
        ("a call with a long unread member", '{"id":1,"cmd":"cmd_get_app_version","args":{},"filler":"%s"}'),
        ("a problem report whose screenshot fills the line",
         '{"id":1,"cmd":"cmd_submit_feedback_report","args":{"payload":{"description":"d","client_version":"0.2.1",'
         '"os":"linux","arch":"x86_64","screenshot_base64":"data:image/png;base64,%s"}}}'),
    )
    for what, template in lines:
        peak, answer = peak_memory_kib(bridge, line_filled_to(template, MAX_LINE + 1))
        print("  64 MiB line, %s: peak %.0f MiB (%.1fx the line); answer %s"
              % (what, peak / 1024, peak * 1024 / MAX_LINE, answer[:90].decode(errors="replace").strip()))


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
        print("60 MB line: baseline %.3f s, this build %.3f s: %.1fx faster"
              % (baseline[-1], current[-1], baseline[-1] / current[-1]))
    measure_peaks(bridge)


if __name__ == "__main__":
    main()
