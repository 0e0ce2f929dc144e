#!/usr/bin/env python3
"""Peak memory of studio-bridge while an inspection child floods its output.

    scripts/loopback-only.sh bench/device/child_output_peak.py [STUDIO_BRIDGE [BASELINE_BRIDGE]]

Runs one software environment check through studio-bridge in each of two
set-ups and prints the bridge's peak resident size (VmHWM) after the reply:
  git:    a git whose "status --porcelain" prints 512 MiB to standard output
          (every other query goes to the real git);
  python: this machine's python3 as the interpreter, with a stand-in package
          that prints 512 MiB to standard output when imported;
  python-stderr: the same package printing to standard error instead.
With a second program (an older build) both are measured in the same run.
The check starts no network connection."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

FLOOD = 512 * 1024 * 1024


def make_workspace(root):
    ws = os.path.join(root, "ws")
    checkout = os.path.join(ws, "lerobot_corvanthe")
    os.makedirs(checkout)
    os.makedirs(os.path.join(root, "home"))
    git = ["git", "-c", "user.name=B", "-c", "user.email=b@example.invalid", "-C", checkout]
    subprocess.run(["git", "init", "-q", checkout], check=True)
    subprocess.run(git + ["commit", "-q", "--allow-empty", "-m", "first"], check=True)
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    real_git = shutil.which("git")
    with open(os.path.join(bin_dir, "git"), "w") as f:
        f.write('#!/bin/sh\ncase "$*" in\n'
                "  *'status --porcelain') head -c %d /dev/zero | tr '\\0' '?';;\n"
                '  *) exec %s "$@";;\nesac\n' % (FLOOD, real_git))
    os.chmod(os.path.join(bin_dir, "git"), 0o755)
    modules = os.path.join(root, "modules")
    flood = ("import os, sys\nstream = sys.stderr if os.environ.get('FLOOD_STDERR') else sys.stdout\n"
             "chunk = 'x' * (1 << 20)\nfor _ in range(%d):\n    stream.write(chunk)\nstream.flush()\n__version__ = '26'\n"
             % (FLOOD >> 20))
    for name, body in (("torch", "__version__ = '2.3.1'\nclass cuda:\n    is_available = staticmethod(lambda: False)\n"
                                 "class backends:\n    pass\n"),
                       ("zmq", flood)):
        os.makedirs(os.path.join(modules, name))
        with open(os.path.join(modules, name, "__init__.py"), "w") as f:
            f.write(body)
    config = os.path.join(root, "config.json")
    with open(config, "w") as f:
        json.dump({"code_repository_url": "https://example.invalid/lerobot_corvanthe.git",
                   "fallback_workspace_dir": ws}, f)
    return ws, checkout, bin_dir, modules, config


def peak_mib(bridge, root, case):
    ws, checkout, bin_dir, modules, config = make_workspace(root)
    env = dict(os.environ, HOME=os.path.join(root, "home"), PYTHONDONTWRITEBYTECODE="1")
    args = {"workspaceDir": ws, "lerobotDir": checkout}
    if case == "git":
        env["PATH"] = bin_dir + ":/usr/bin:/bin"
    else:
        env["PYTHONPATH"] = modules
        if case == "python-stderr":
            env["FLOOD_STDERR"] = "1"
        args["configuredPython"] = shutil.which("python3")
    proc = subprocess.Popen([os.path.abspath(bridge), "--config", config], cwd=ws, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    start = time.perf_counter()
    proc.stdin.write(json.dumps({"id": 1, "cmd": "cmd_check_software_env", "args": args}) + "\n")
    proc.stdin.flush()
    reply = json.loads(proc.stdout.readline())
    took = time.perf_counter() - start
    with open("/proc/%d/status" % proc.pid) as f:
        hwm_kib = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    proc.stdin.close()
    proc.wait(timeout=60)
    python = reply.get("value", {}).get("python", {})
    git = reply.get("value", {}).get("git", {})
    what = ("has_local_changes=%s" % git.get("has_local_changes") if case == "git"
            else "python: %s" % python.get("status_message"))
    return hwm_kib / 1024.0, took, what


def measure(bridge):
    print(bridge)
    for case in ("git", "python", "python-stderr"):
        with tempfile.TemporaryDirectory(prefix="studio-peak-") as root:
            mib, took, what = peak_mib(bridge, root, case)
        print("  %-13s 512 MiB flood: peak %7.1f MiB, reply after %5.1f s (%s)" % (case, mib, took, what))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    measure(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/studio-bridge"))
    if len(sys.argv) > 2:
        measure(sys.argv[2])


if __name__ == "__main__":
    main()
