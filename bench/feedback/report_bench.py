#!/usr/bin/env python3
"""Problem-report benchmark: a real studio-bridge stores reports in the storage
stand-in on loopback HTTPS (tests/tools/oss_stand_in.py).

    report_bench.py [STUDIO_BRIDGE] [ROUNDS]

Prints, for a report with a 1920x1080 screenshot (a PNG data URL) and a 1 MB
terminal log, and for a baseline report with neither (same run, same server):
the time from sending the request to the reply (median of ROUNDS), and the
core's peak resident memory (VmHWM) against the idle core's. Run it inside a
network namespace holding only loopback."""
import base64
import json
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STAND_IN = os.path.join(ROOT, "tests", "tools", "oss_stand_in.py")


def screenshot_png(width, height):
    """A 1920x1080 picture: flat page colours with noisy bands, so it compresses like a busy screen."""
    rng = random.Random(7)
    rows = []
    for y in range(height):
        if (y // 40) % 3 == 0:
            row = bytes(rng.getrandbits(8) for _ in range(width * 3))
        else:
            row = bytes([248, 250, 252]) * width
        rows.append(b"\0" + row)
    raw = zlib.compress(b"".join(rows), 6)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def terminal_log(size):
    lines, total, n = [], 0, 0
    while total < size:
        line = "step %06d loss=0.%04d lr=1e-4 token=abc%d grad_norm=1.%03d" % (n, n % 9973, n, n % 997)
        lines.append(line)
        total += len(line) + 1
        n += 1
    return "\n".join(lines)


def vm_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    bridge = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "studio-bridge")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = tempfile.mkdtemp(prefix="report-bench-")
    with open(os.path.join(work, "secret"), "w") as f:
        f.write("bench-secret")
    server = subprocess.Popen([sys.executable, STAND_IN, "--bucket", "studio-reports", "--key-id", "BENCH",
                               "--secret-file", os.path.join(work, "secret"), "--tls-dir", os.path.join(work, "tls"),
                               "--store", os.path.join(work, "store"), "--log", os.path.join(work, "log.jsonl")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = json.loads(server.stdout.readline())
    config = os.path.join(work, "deployment.json")
    with open(config, "w") as f:
        json.dump({"oss_bucket": "studio-reports", "oss_endpoint": "localhost:%d" % ready["port"],
                   "oss_access_key_id": "BENCH", "oss_access_key_secret": "bench-secret"}, f)
    env = dict(os.environ, CORVANTHE_STUDIO_TEST_CA_FILE=os.path.abspath(ready["ca_file"]), HOME=work)
    env.pop("CORVANTHE_OSS_ACCESS_KEY_ID", None)
    env.pop("CORVANTHE_OSS_ACCESS_KEY_SECRET", None)
    core = subprocess.Popen([bridge, "--config", config], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def ask(request_id, payload):
        line = json.dumps({"id": request_id, "cmd": "cmd_submit_feedback_report", "args": {"payload": payload}})
        start = time.perf_counter()
        core.stdin.write(line.encode() + b"\n")
        core.stdin.flush()
        reply = json.loads(core.stdout.readline())
        elapsed = time.perf_counter() - start
        if not reply.get("ok") or not reply["value"]["success"]:
            raise SystemExit("report failed: %s" % reply)
        return elapsed

    png = screenshot_png(1920, 1080)
    data_url = "data:image/png;base64," + base64.b64encode(png).decode()
    log = terminal_log(1 << 20)
    base = {"description": "bench", "client_version": "0.2.1", "os": "linux", "arch": "x86_64"}
    full = dict(base, terminal_logs=log, screenshot_base64=data_url)

    ask(0, base)  # first connection and TLS set-up out of the way
    idle_hwm = vm_kib(core.pid, "VmHWM")
    small = [ask(1 + i, base) for i in range(rounds)]
    large = [ask(100 + i, full) for i in range(rounds)]
    peak_hwm = vm_kib(core.pid, "VmHWM")
    core.stdin.close()
    core.wait(30)
    server.stdin.close()
    server.kill()

    request_bytes = len(json.dumps(full))
    t_small, t_large = statistics.median(small), statistics.median(large)
    print("report with a 1920x1080 screenshot (%d KiB PNG) and a 1 MiB log, request %.1f MiB:"
          % (len(png) // 1024, request_bytes / 1048576))
    print("  request to reply, median of %d: %.1f ms (baseline report without them: %.1f ms, ratio %.2f)"
          % (rounds, t_large * 1000, t_small * 1000, t_large / t_small))
    print("  core peak resident memory: %.1f MiB (idle core after one small report: %.1f MiB; "
          "growth %.1f MiB = %.2f x the request)"
          % (peak_hwm / 1024, idle_hwm / 1024, (peak_hwm - idle_hwm) / 1024,
             (peak_hwm - idle_hwm) * 1024 / request_bytes))


if __name__ == "__main__":
    main()
