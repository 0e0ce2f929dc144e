#!/usr/bin/env python3
"""A scripted HTTP(S) server on 127.0.0.1 for tests and benchmarks.

It listens on a free loopback port (never on any other address) and prints one
JSON line on stdout once it is ready: {"port": N, "ca_file": "..."} (ca_file is
null without TLS). It then serves until it is killed or its stdin closes.

  loopback_http_server.py --routes ROUTES.json [--tls-dir DIR] [--log REQUESTS.jsonl]

--tls-dir DIR   serve HTTPS with a certificate for 127.0.0.1 and localhost,
                signed by a test certificate authority; both are made in DIR
                with the openssl program when DIR holds none yet. Clients trust
                DIR/ca.pem (the native core: CORVANTHE_STUDIO_TEST_CA_FILE).
--routes FILE   a JSON object from request path (query included, else without
                it) to a reply; read again at every request, so a test may
                rewrite it while the server runs. An unknown path gets 404.
--log FILE      one JSON line per request: method, path, headers as
                [name, value] pairs in the order sent, body_base64.

A reply:
  status          default 200 (302 with "redirect")
  redirect        the Location to send
  headers         [[name, value], ...] or {name: value}, sent as given
  body            text (UTF-8), or
  body_file       a file sent as the body
  content_length  "auto" (default): the body's length; "none": no length, the
                  body ends when the connection closes; a number: announced as
                  given, whatever is sent
  cut_after       send only this many bytes of the body, then close
  stall           true: answer nothing, or with cut_after send that much and
                  then nothing more; the connection stays open and silent
                  until the client gives up
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading

LOOPBACK = "127.0.0.1"


def make_certificates(directory, host=None):
    """Makes the test CA and server certificate (for 127.0.0.1, localhost and
    `host` when given) in `directory` unless there.
    Several processes may ask at once: each makes its own set beside it and
    the first to rename its set into place wins."""
    ca_pem, pem, key = (os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key"))
    if os.path.exists(ca_pem):
        return ca_pem, pem, key
    staging = f"{directory}.{os.getpid()}.tmp"
    os.makedirs(staging, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=staging)

    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=Corvanthe Studio Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(staging, "server.ext"), "w") as f:
        names = "IP:127.0.0.1,DNS:localhost" + (f",DNS:{host}" if host else "")
        f.write(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "30", "-extfile", "server.ext")
    try:
        os.rename(staging, directory)
    except OSError:
        shutil.rmtree(staging, ignore_errors=True)
    return ca_pem, pem, key


def hold_silent(handler):
    """Keeps a request's connection open and silent until the client closes it."""
    handler.close_connection = True
    try:
        while handler.rfile.read(1):
            pass
    except OSError:
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes_file = None
    log_file = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.log_file:
            entry = {"method": self.command, "path": self.path,
                     "headers": [[k, v] for k, v in self.headers.items()],
                     "body_base64": base64.b64encode(body).decode()}
            with self.log_lock, open(self.log_file, "a") as f:
                f.write(json.dumps(entry) + "\n")
        with open(self.routes_file) as f:
            routes = json.load(f)
        route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        self.reply(route)

    do_GET = do_PUT = do_POST = do_HEAD = handle_any

    def reply(self, route):
        if route.get("stall") and "cut_after" not in route:
            hold_silent(self)
            return
        status = route.get("status", 302 if "redirect" in route else 200)
        if "body_file" in route:
            size = os.path.getsize(route["body_file"])
            source = open(route["body_file"], "rb")
        else:
            data = route.get("body", "").encode()
            size, source = len(data), None
        self.send_response(status)
        if "redirect" in route:
            self.send_header("Location", route["redirect"])
        headers = route.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            self.send_header(name, value)
        announced = route.get("content_length", "auto")
        if announced == "auto":
            self.send_header("Content-Length", str(size))
        elif announced != "none":
            self.send_header("Content-Length", str(announced))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        limit = min(size, route.get("cut_after", size))
        if source is None:
            self.wfile.write(data[:limit])
        else:
            with source:
                left = limit
                while left > 0:
                    block = source.read(min(left, 1 << 20))
                    if not block:
                        break
                    self.wfile.write(block)
                    left -= len(block)
        if route.get("stall"):
            hold_silent(self)


def serve_until_stdin_closes(handler, tls_dir=None, host=None):
    """Serves `handler` on a free loopback port, over TLS when `tls_dir` is
    given, and prints {"port", "ca_file"} as one JSON line. Ends with its
    parent: when stdin closes, the server stops."""
    server = http.server.ThreadingHTTPServer((LOOPBACK, 0), handler)
    server.daemon_threads = True
    ca_file = None
    if tls_dir:
        ca_file, pem, key = make_certificates(tls_dir, host)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(json.dumps({"port": server.server_address[1], "ca_file": ca_file}), flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--tls-dir")
    parser.add_argument("--log")
    options = parser.parse_args()
    Handler.routes_file = options.routes
    Handler.log_file = options.log

    serve_until_stdin_closes(Handler, options.tls_dir)

if __name__ == "__main__":
    main()
