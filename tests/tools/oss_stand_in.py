#!/usr/bin/env python3
"""A stand-in for the object-storage service on loopback HTTPS, for tests and benchmarks.

It listens on a free port of 127.0.0.1 (never any other address), serves the
virtual host <bucket>.localhost with a certificate signed by a test CA it makes
in --tls-dir, and prints one JSON line once ready: {"port": N, "ca_file": "..."}.
It serves until its stdin closes.

  oss_stand_in.py --bucket NAME --key-id ID --secret-file FILE --tls-dir DIR
                  --store DIR --log FILE [--answers FILE]

Every PUT is checked as the service would: the Host names the bucket, the
"Date", "Content-Type" and "Authorization" headers come in this order, and the
signature is recomputed with its own copy of the secret (read from a file, so
it is on no command line). A request that fails a check gets 403 and is not
stored. Otherwise the answer is what --answers gives for the first object-key
suffix that matches ({"diagnosis.json": 403, "*": 200}, read again at every
request; 200 when none), and a 200 or 204 stores the body under --store/<key>.
An answer is a status, {"status": N, "redirect": LOCATION}, or "stall": no
answer at all, the connection held open and silent until the client gives up.
--log gets one JSON line per request: method, key, headers as [name, value]
pairs in the order sent, the body's length, the checks' verdict and the status
answered. The secret is never logged.
"""
import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import sys
import threading

from loopback_http_server import hold_silent, serve_until_stdin_closes

SIGNED_HEADERS = ["date", "content-type", "authorization"]


def signature(secret, text):
    return base64.b64encode(hmac.new(secret, text.encode(), hashlib.sha1).digest()).decode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    options = None
    secret = b""
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def checks(self, key, host):
        """The first check the request fails, or None."""
        o = self.options
        if self.command != "PUT":
            return "method " + self.command
        if host.split(":")[0] != f"{o.bucket}.localhost":
            return "host " + host
        names = [k.lower() for k in self.headers.keys()]
        if [n for n in names if n in SIGNED_HEADERS] != SIGNED_HEADERS:
            return "header order " + ",".join(names)
        date, content_type = self.headers["Date"], self.headers["Content-Type"]
        expected = f"PUT\n\n{content_type}\n{date}\n/{o.bucket}/{key}"
        if self.headers["Authorization"] != f"OSS {o.key_id}:{signature(self.secret, expected)}":
            return "signature"
        return None

    def answer_for(self, key):
        try:
            with open(self.options.answers) as f:
                answers = json.load(f)
        except (OSError, ValueError, TypeError):
            answers = {}
        for suffix, status in answers.items():
            if suffix != "*" and key.endswith(suffix):
                return status
        return answers.get("*", 200)

    def do_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        key = self.path.lstrip("/")
        failure = self.checks(key, self.headers.get("Host", ""))
        answer = 403 if failure else self.answer_for(key)
        status = answer.get("status", 307) if isinstance(answer, dict) else answer
        store = os.path.realpath(self.options.store)
        path = os.path.realpath(os.path.join(store, key))
        if not path.startswith(store + os.sep):
            failure, status = "key outside the store", 403
        if status in (200, 204):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)
        entry = {"method": self.command, "key": key, "headers": [[k, v] for k, v in self.headers.items()],
                 "length": len(body), "failure": failure, "status": status}
        with self.log_lock, open(self.options.log, "a") as f:
            f.write(json.dumps(entry) + "\n")
        if answer == "stall" and not failure:
            hold_silent(self)
            return
        self.send_response(status)
        if isinstance(answer, dict) and "redirect" in answer:
            self.send_header("Location", answer["redirect"])
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    do_PUT = do_GET = do_POST = do_any


def main():
    parser = argparse.ArgumentParser()
    for name in ("--bucket", "--key-id", "--secret-file", "--tls-dir", "--store", "--log"):
        parser.add_argument(name, required=True)
    parser.add_argument("--answers", default="")
    options = parser.parse_args()
    with open(options.secret_file, "rb") as f:
        Handler.secret = f.read()
    Handler.options = options

    serve_until_stdin_closes(Handler, options.tls_dir, f"{options.bucket}.localhost")

if __name__ == "__main__":
    main()
