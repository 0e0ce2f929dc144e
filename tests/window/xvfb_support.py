"""Helpers for driving the real window under Xvfb: a private X server, the
program in its own process group with a private data folder, X window queries
and a polite close (WM_DELETE_WINDOW), as a window manager would send it."""

import ctypes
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


def close_window(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window, 16)
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, int(window, 16), 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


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


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def temp_root(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


def fake_click(display, x, y, keys=()):
    """A real pointer click at (x, y) with the named keys held, through XTest."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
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
    x11.XCloseDisplay(dpy)


def pixel(display, x, y):
    """The colour at (x, y) as "#rrggbb"."""
    out = subprocess.run(["import", "-display", display, "-window", "root", "-crop", "1x1+%d+%d" % (x, y),
                          "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
    m = re.search(r"#([0-9A-Fa-f]{6})", out)
    return "#" + m.group(1).lower() if m else None


def move_resize_and_focus(display, window, x, y, width, height):
    """Moves, resizes and focuses a window directly (there is no window manager)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    x11.XMoveResizeWindow(dpy, int(window, 16), x, y, width, height)
    x11.XSetInputFocus(dpy, int(window, 16), 1, 0)  # RevertToPointerRoot, CurrentTime
    x11.XSync(dpy, 0)
    x11.XCloseDisplay(dpy)


def drag_and_drop_file(display, window, x, y, uri, timeout=10.0):
    """Drags `uri` (a file address) over (x, y) of a window with the XDND
    protocol, as a file manager does, and drops it when the window accepts.
    Returns whether the window accepted the drop."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class SelectionRequest(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                    ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                    ("time", ctypes.c_ulong)]

    class SelectionNotify(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                    ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]

    class Event(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("xselectionrequest", SelectionRequest),
                    ("xselection", SelectionNotify), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    atom = lambda name: x11.XInternAtom(dpy, name.encode(), 0)
    target = int(window, 16)
    source = x11.XCreateSimpleWindow(dpy, x11.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
    uri_list = atom("text/uri-list")
    x11.XSetSelectionOwner(dpy, atom("XdndSelection"), source, 0)
    payload = (uri + "\r\n").encode()

    def send(kind, *data):
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = target
        event.xclient.message_type = atom(kind)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        x11.XSendEvent(dpy, target, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)

    def pump(seconds):
        """Answers data requests; returns the last XdndStatus verdict and whether XdndFinished came."""
        verdict, finished = None, False
        deadline = time.time() + seconds
        while time.time() < deadline:
            while x11.XPending(dpy):
                event = Event()
                x11.XNextEvent(dpy, ctypes.byref(event))
                if event.type == 30:  # SelectionRequest: hand over the file list
                    req = event.xselectionrequest
                    reply = Event()
                    reply.xselection.type = 31  # SelectionNotify
                    reply.xselection.requestor = req.requestor
                    reply.xselection.selection = req.selection
                    reply.xselection.target = req.target
                    reply.xselection.time = req.time
                    reply.xselection.property = 0
                    if req.target == uri_list:
                        x11.XChangeProperty(dpy, req.requestor, req.property, uri_list, 8, 0, payload, len(payload))
                        reply.xselection.property = req.property
                    x11.XSendEvent(dpy, req.requestor, 0, 0, ctypes.byref(reply))
                    x11.XFlush(dpy)
                elif event.type == 33 and event.xclient.message_type == atom("XdndStatus"):
                    verdict = bool(event.xclient.data[1] & 1)
                elif event.type == 33 and event.xclient.message_type == atom("XdndFinished"):
                    finished = True
            time.sleep(0.02)
        return verdict, finished

    send("XdndEnter", source, 5 << 24, uri_list, 0, 0)
    accepted = None
    deadline = time.time() + timeout
    while time.time() < deadline and not accepted:
        send("XdndPosition", source, 0, (x << 16) | y, 0, atom("XdndActionCopy"))
        verdict, _ = pump(0.5)
        if verdict is not None:
            accepted = verdict
    if accepted:
        send("XdndDrop", source, 0, 0, 0, 0)
        pump(3)
    else:
        send("XdndLeave", source, 0, 0, 0, 0)
    x11.XDestroyWindow(dpy, source)
    x11.XCloseDisplay(dpy)
    return bool(accepted)
