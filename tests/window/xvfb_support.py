"""Helpers for driving the real window under Xvfb: a private X server, the
program in its own process group with a private data folder, X window queries
and a polite close (WM_DELETE_WINDOW), as a window manager would send it.

Every program started here carries the loopback guard (a script the test build
runs before the page's own): its page starts with the robot host on loopback,
and a request that would make the native core reach past this machine is
refused and reported on the program's output, where `guard_refusals` finds it."""

import contextlib
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class Xvfb:
    """An X server on a free display number, for the length of a `with`."""

    def __init__(self, size="1600x1000x24"):
        self.size = size
        self.proc = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size, "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


REPO_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LOOPBACK_RULES = os.path.join(REPO_DIR, "ui", "e2e", "loopback-rules.cjs")
LOOPBACK_ROBOT_HOST = "127.0.0.1"
GUARD_MARK = "loopback guard: "

_GUARD_SCRIPT = """
(() => {
  const rules = globalThis.studioLoopbackRules, settings = %(settings)s;
  try {
    if (localStorage.getItem('corvanthe_studio_config_v2') === null)
      localStorage.setItem('corvanthe_studio_config_v2', %(seed)s);
  } catch {}
  const report = (text) => console.error(%(mark)s + text);
  for (const {key, problem} of rules.deploymentProblems(settings))
    report('the deployment configuration names as ' + key + ' ' + problem);
  const handler = window.webkit?.messageHandlers?.studio;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    let request = null;
    try { request = typeof message === 'string' ? JSON.parse(message) : null; } catch {}
    const found = request && rules.requestProblem(request, settings);
    if (!found) return post(message);
    const text = 'refused ' + found.cmd + ' with ' + found.key + ' ' + found.problem;
    report(text);
    setTimeout(() => window.__studioBridge?.receive({id: request.id ?? null, ok: false, error: %(mark)s + text}), 0);
  };
})();
"""


def deployment_settings(binary, env):
    """The deployment settings the program would read: $CORVANTHE_STUDIO_CONFIG,
    else corvanthe-studio.json beside it; None when there is no readable object."""
    path = env.get("CORVANTHE_STUDIO_CONFIG") or os.path.join(os.path.dirname(os.path.abspath(binary)),
                                                              "corvanthe-studio.json")
    try:
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
    except (OSError, ValueError):
        return None
    return settings if isinstance(settings, dict) else None


def loopback_prelude(settings, seed=None):
    """The guard script for a page whose core reads `settings`; `seed` is the
    settings record stored when the page has none."""
    with open(LOOPBACK_RULES, encoding="utf-8") as f:
        rules = f.read()
    seed = json.dumps(seed if seed is not None else {"piIp": LOOPBACK_ROBOT_HOST})
    return rules + ";" + _GUARD_SCRIPT % {"settings": json.dumps(settings), "seed": json.dumps(seed),
                                    "mark": json.dumps(GUARD_MARK)}


class Program:
    """The program (or any GTK program) on a display, with its own XDG folders
    so its stored page data belongs to this test alone."""

    def __init__(self, binary, display, data_root, env=None, args=()):
        self.binary = binary
        self.display = display
        self.data_root = data_root
        self.extra_env = env or {}
        self.args = list(args)
        self.proc = None
        self.stderr_path = None

    def environment(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "XDG_DATA_HOME": os.path.join(self.data_root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.data_root, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.data_root, "config"),
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.extra_env)
        if "STUDIO_PROBE_PRELUDE" not in env:
            env["STUDIO_PROBE_PRELUDE"] = loopback_prelude(deployment_settings(self.binary, env))
        return env

    def start(self):
        os.makedirs(self.data_root, exist_ok=True)
        self.stderr_path = os.path.join(self.data_root, "stderr-%d.log" % time.monotonic_ns())
        self.stderr_file = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([self.binary] + self.args, env=self.environment(), stdout=self.stderr_file,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        return self

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def guard_refusals(self):
        """What the loopback guard refused in this program's page, one text each;
        an error in the guard script itself counts too (the page ran unguarded)."""
        if self.stderr_path is None:
            return []
        found = []
        for line in self.stderr().splitlines():
            refusal = re.search(r"CONSOLE (?:JS )?ERROR " + re.escape(GUARD_MARK) + r"(.*)", line)
            if refusal:
                found.append(refusal.group(1).strip())
            elif line.startswith("user-script:") and "CONSOLE JS ERROR" in line:
                found.append("the guard script itself failed: " + line)
        return found

    def wait(self, timeout):
        return self.proc.wait(timeout)

    def stop(self):
        """Ends the program and every process it started (the web processes)."""
        if self.proc is None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        self.stderr_file.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError("timed out waiting for " + what)


def find_window(display, title):
    """The id of the top-level window with exactly this title, or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(', line)
        if m and m.group(2) == title:
            return m.group(1)
    return None


def window_info(display, window):
    out = subprocess.run(["xwininfo", "-id", window, "-display", display], capture_output=True, text=True).stdout
    info = {}
    for key in ("Width", "Height", "Map State", "Absolute upper-left X", "Absolute upper-left Y"):
        m = re.search(r"^\s*%s:\s*(.+)$" % re.escape(key), out, re.M)
        if m:
            info[key] = m.group(1).strip()
    return info


def xprop(display, window, *props):
    return subprocess.run(["xprop", "-display", display, "-id", window] + list(props), capture_output=True,
                          text=True).stdout


def screenshot(display, path, crop=None):
    args = ["import", "-display", display, "-window", "root"]
    if crop:
        args += ["-crop", crop]
    subprocess.run(args + [path], check=True, capture_output=True)


def image_spread(path):
    """Standard deviation of the image's pixels: 0 for a blank picture."""
    out = subprocess.run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"], capture_output=True,
                         text=True, check=True).stdout
    return float(out.strip())


def process_tree(pid):
    """pid and all its descendants, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def status_kib(pid, field):
    """A size from /proc/<pid>/status ("VmRSS", "RssAnon", ...) in KiB; 0 when unknown."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def pss_kib(pid):
    """Proportional set size: shared pages split among the processes sharing them."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def temp_root(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


def pixel(display, x, y):
    """The colour at (x, y) as "#rrggbb"."""
    out = subprocess.run(["import", "-display", display, "-window", "root", "-crop", "1x1+%d+%d" % (x, y),
                          "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
    m = re.search(r"#([0-9A-Fa-f]{6})", out)
    return "#" + m.group(1).lower() if m else None


# --- X input and window-manager messages through Xlib (ctypes) ------------

_P, _UL, _I, _L, _UI = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_uint
_PROTOTYPES = {
    "libX11.so.6": {
        "XOpenDisplay": (_P, [ctypes.c_char_p]),
        "XCloseDisplay": (_I, [_P]),
        "XInternAtom": (_UL, [_P, ctypes.c_char_p, _I]),
        "XSendEvent": (_I, [_P, _UL, _I, _L, _P]),
        "XFlush": (_I, [_P]),
        "XSync": (_I, [_P, _I]),
        "XPending": (_I, [_P]),
        "XNextEvent": (_I, [_P, _P]),
        "XStringToKeysym": (_UL, [ctypes.c_char_p]),
        "XKeysymToKeycode": (ctypes.c_ubyte, [_P, _UL]),
        "XMoveResizeWindow": (_I, [_P, _UL, _I, _I, _UI, _UI]),
        "XSetInputFocus": (_I, [_P, _UL, _I, _UL]),
        "XDefaultRootWindow": (_UL, [_P]),
        "XCreateSimpleWindow": (_UL, [_P, _UL, _I, _I, _UI, _UI, _UI, _UL, _UL]),
        "XDestroyWindow": (_I, [_P, _UL]),
        "XSetSelectionOwner": (_I, [_P, _UL, _UL, _UL]),
        "XChangeProperty": (_I, [_P, _UL, _UL, _UL, _I, _I, ctypes.c_char_p, _I]),
    },
    "libXtst.so.6": {
        "XTestFakeKeyEvent": (_I, [_P, _UI, _I, _UL]),
        "XTestFakeButtonEvent": (_I, [_P, _UI, _I, _UL]),
        "XTestFakeMotionEvent": (_I, [_P, _I, _I, _I, _UL]),
    },
}
_LIBS = {}


def _lib(name):
    if name not in _LIBS:
        lib = ctypes.cdll.LoadLibrary(name)
        for function, (result, args) in _PROTOTYPES[name].items():
            getattr(lib, function).restype = result
            getattr(lib, function).argtypes = args
        _LIBS[name] = lib
    return _LIBS[name]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", _I), ("serial", _UL), ("send_event", _I), ("display", _P), ("window", _UL),
                ("message_type", _UL), ("format", _I), ("data", _L * 5)]


class _SelectionRequest(ctypes.Structure):
    _fields_ = [("type", _I), ("serial", _UL), ("send_event", _I), ("display", _P), ("owner", _UL),
                ("requestor", _UL), ("selection", _UL), ("target", _UL), ("property", _UL), ("time", _UL)]


class _SelectionNotify(ctypes.Structure):
    _fields_ = [("type", _I), ("serial", _UL), ("send_event", _I), ("display", _P), ("requestor", _UL),
                ("selection", _UL), ("target", _UL), ("property", _UL), ("time", _UL)]


class _Event(ctypes.Union):
    _fields_ = [("type", _I), ("xclient", _ClientMessage), ("xselectionrequest", _SelectionRequest),
                ("xselection", _SelectionNotify), ("pad", _L * 24)]


_CLIENT_MESSAGE, _SELECTION_REQUEST, _SELECTION_NOTIFY = 33, 30, 31


@contextlib.contextmanager
def _display(name):
    x11 = _lib("libX11.so.6")
    dpy = x11.XOpenDisplay(name.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + name)
    try:
        yield x11, dpy
    finally:
        x11.XCloseDisplay(dpy)


def _atom(x11, dpy, name):
    return x11.XInternAtom(dpy, name.encode(), 0)


def _send_client_message(x11, dpy, window, kind, *data):
    event = _Event()
    event.xclient.type = _CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = _atom(x11, dpy, kind)
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = value
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)


def close_window(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    with _display(display) as (x11, dpy):
        _send_client_message(x11, dpy, int(window, 16), "WM_PROTOCOLS", _atom(x11, dpy, "WM_DELETE_WINDOW"), 0)


def fake_click(display, x, y, keys=()):
    """A real pointer click at (x, y) with the named keys held, through XTest."""
    xtst = _lib("libXtst.so.6")
    with _display(display) as (x11, dpy):
        codes = []
        for key in keys:
            code = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(key.encode()))
            if not code:
                raise RuntimeError("no key code for " + key)
            codes.append(code)
        xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
        for code in codes:
            xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        xtst.XTestFakeButtonEvent(dpy, 1, 1, 10)
        xtst.XTestFakeButtonEvent(dpy, 1, 0, 10)
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(dpy, code, 0, 10)
        x11.XSync(dpy, 0)


def move_resize_and_focus(display, window, x, y, width, height):
    """Moves, resizes and focuses a window directly (there is no window manager)."""
    with _display(display) as (x11, dpy):
        x11.XMoveResizeWindow(dpy, int(window, 16), x, y, width, height)
        x11.XSetInputFocus(dpy, int(window, 16), 1, 0)  # RevertToPointerRoot, CurrentTime
        x11.XSync(dpy, 0)


def drag_and_drop_file(display, window, x, y, uri, timeout=10.0):
    """Drags `uri` (a file address) over (x, y) of a window with the XDND
    protocol, as a file manager does, and drops it when the window accepts.
    Returns whether the window accepted the drop."""
    with _display(display) as (x11, dpy):
        target = int(window, 16)
        source = x11.XCreateSimpleWindow(dpy, x11.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
        uri_list = _atom(x11, dpy, "text/uri-list")
        status, finished = _atom(x11, dpy, "XdndStatus"), _atom(x11, dpy, "XdndFinished")
        x11.XSetSelectionOwner(dpy, _atom(x11, dpy, "XdndSelection"), source, 0)
        payload = (uri + "\r\n").encode()

        def pump(seconds):
            """Hands the file list to whoever asks; returns the last XdndStatus verdict."""
            verdict = None
            deadline = time.time() + seconds
            while time.time() < deadline:
                while x11.XPending(dpy):
                    event = _Event()
                    x11.XNextEvent(dpy, ctypes.byref(event))
                    if event.type == _SELECTION_REQUEST:
                        req = event.xselectionrequest
                        reply = _Event()
                        reply.xselection.type = _SELECTION_NOTIFY
                        reply.xselection.requestor = req.requestor
                        reply.xselection.selection = req.selection
                        reply.xselection.target = req.target
                        reply.xselection.time = req.time
                        if req.target == uri_list:
                            x11.XChangeProperty(dpy, req.requestor, req.property, uri_list, 8, 0, payload,
                                                len(payload))
                            reply.xselection.property = req.property
                        x11.XSendEvent(dpy, req.requestor, 0, 0, ctypes.byref(reply))
                        x11.XFlush(dpy)
                    elif event.type == _CLIENT_MESSAGE and event.xclient.message_type == status:
                        verdict = bool(event.xclient.data[1] & 1)
                    elif event.type == _CLIENT_MESSAGE and event.xclient.message_type == finished:
                        return verdict
                time.sleep(0.02)
            return verdict

        _send_client_message(x11, dpy, target, "XdndEnter", source, 5 << 24, uri_list, 0, 0)
        accepted = None
        deadline = time.time() + timeout
        while time.time() < deadline and not accepted:
            _send_client_message(x11, dpy, target, "XdndPosition", source, 0, (x << 16) | y, 0,
                                 _atom(x11, dpy, "XdndActionCopy"))
            verdict = pump(0.5)
            if verdict is not None:
                accepted = verdict
        if accepted:
            _send_client_message(x11, dpy, target, "XdndDrop", source, 0, 0, 0, 0)
            pump(3)
        else:
            _send_client_message(x11, dpy, target, "XdndLeave", source, 0, 0, 0, 0)
        x11.XDestroyWindow(dpy, source)
        return bool(accepted)


def fake_pointer_move(display, x, y):
    """Moves the pointer to (x, y) through XTest, without pressing anything."""
    xtst = _lib("libXtst.so.6")
    with _display(display) as (x11, dpy):
        xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
        x11.XSync(dpy, 0)
