#!/usr/bin/env python3
"""The tests' stand-in for the service's web endpoints: an HTTPS server (and,
on request, a plain-HTTP listener) that answers each path as a script says
and logs every request.

usage: server.py --cert PEM --key PEM --script JSON --log FILE --ready FILE
                 [--bind ADDR] [--https-port N] [--http-port N]

--https-port 0 (the default) and --http-port 0 take a free port; --http-port
-1 (the default) opens no plain listener. Once listening, the server writes
{"https": PORT, "http": PORT or null} to the ready file (atomically).

The script file is read again for every request, so a test may rewrite it
(atomically) while the server runs. Its form:
  {"routes": {"/path": RULE or [RULE, ...], ...}, "default": RULE}
A request matches a route by its whole target ("/p?q=1") first, then by its
path alone, then "default"; with no match it gets 404 and an empty body.
A list of rules answers the route's successive requests in turn; its last
rule answers every further one. A RULE (every field optional):
  status     HTTP status, 200 unless redirect is given (then 302)
  body       body text (UTF-8)
  body_b64   body bytes in Base64 (instead of body)
  body_size  a body of this many "x" bytes, streamed (instead of body)
  body_file  a body of this file's bytes, mapped, not read whole (instead of body)
  no_length  true: no Content-Length; the body ends when the connection closes
  chunked    true: no Content-Length; the body in chunked transfer coding
  gzip_of    N: the body is a gzip stream of N zero bytes, sent as it is
             compressed, with "Content-Encoding: gzip" (whatever was asked)
  headers    {"Name": "value"} added to the answer
  delay      seconds to wait before answering
  trickle    {"chunk": BYTES, "interval": SECONDS}: the body in pieces
  silence    true: read the request, then never answer (the connection
             stays open until the client or the server ends it)
  drop       true: read the request, then close without an answer
  redirect   a Location; the status defaults to 302

The log file gets one JSON object a line:
  {"listener": "https"|"http", "method", "target", "path", "headers":
   [[name, value], ...], "body": text}            for each request read
  {"listener": "https", "event": "tls_error", "reason": text}
                                                  for a failed handshake
  {"listener", "event": "sent", "target", "bytes", "complete"}
                                                  once an answer's body ends
"""

import argparse
import base64
import json
import mmap
import os
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

ARGS = None
LOG_LOCK = threading.Lock()
COUNT_LOCK = threading.Lock()
COUNTS = {}
STOP = threading.Event()


def log(entry):
    line = json.dumps(entry, ensure_ascii=False) + "\n"
    with LOG_LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


def load_script():
    try:
        with open(ARGS.script, "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def pick_rule(target):
    script = load_script()
    routes = script.get("routes", {})
    path = urlsplit(target).path
    key = None
    if target in routes:
        key = target
    elif path in routes:
        key = path
    if key is None:
        rule = script.get("default")
        return rule if isinstance(rule, dict) else None
    rule = routes[key]
    if isinstance(rule, list):
        if not rule:
            return None
        with COUNT_LOCK:
            n = COUNTS.get(key, 0)
            COUNTS[key] = n + 1
        rule = rule[min(n, len(rule) - 1)]
    return rule if isinstance(rule, dict) else None


def x_pieces(size, chunk=256 * 1024):
    block = b"x" * chunk
    sent = 0
    while sent < size:
        n = min(chunk, size - sent)
        yield block[:n]
        sent += n


def gzip_zeros(size, chunk=1 << 20):
    """A gzip stream of size zero bytes. After a full flush the deflate state
    starts afresh, so one compressed block of zeros serves for every block."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(chunk)
    block = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
    yield b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
    crc = 0
    left = size
    while left >= chunk:
        yield block
        crc = zlib.crc32(zeros, crc)
        left -= chunk
    tail = zlib.compressobj(9, zlib.DEFLATED, -15)
    yield tail.compress(zeros[:left]) + tail.flush()
    crc = zlib.crc32(zeros[:left], crc)
    yield struct.pack("<II", crc & 0xFFFFFFFF, size & 0xFFFFFFFF)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestravaTestPeer/1"
    listener = "https"

    def log_message(self, format, *args):  # noqa: A002 - BaseHTTPRequestHandler's name
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        log({
            "listener": self.listener,
            "method": self.command,
            "target": self.path,
            "path": urlsplit(self.path).path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        })
        rule = pick_rule(self.path)
        if rule is None:
            self._answer(404, [], b"")
            return
        if rule.get("delay"):
            if STOP.wait(float(rule["delay"])):
                return
        if rule.get("silence"):
            self._hold()
            return
        if rule.get("drop"):
            self.close_connection = True
            return
        headers = list((rule.get("headers") or {}).items())
        status = rule.get("status")
        if rule.get("redirect"):
            headers.append(("Location", rule["redirect"]))
            status = status or 302
        status = int(status or 200)
        with_length = not rule.get("no_length")
        if rule.get("chunked") or "gzip_of" in rule:
            self._answer_stream(status, headers, rule)
            return
        if "body_size" in rule:
            self._answer(status, headers, None, int(rule["body_size"]), rule.get("trickle"), with_length)
            return
        if "body_file" in rule:
            with open(rule["body_file"], "rb") as f:
                data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if os.fstat(f.fileno()).st_size else b""
        elif "body_b64" in rule:
            data = base64.b64decode(rule["body_b64"])
        else:
            data = str(rule.get("body", "")).encode("utf-8")
        self._answer(status, headers, data, len(data), rule.get("trickle"), with_length)

    def _answer(self, status, headers, data, size=None, trickle=None, length=True):
        if size is None:
            size = len(data)
        sent = 0
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, str(value))
            if length:
                self.send_header("Content-Length", str(size))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            chunk = int(trickle["chunk"]) if trickle else 64 * 1024
            interval = float(trickle.get("interval", 0)) if trickle else 0
            while sent < size:
                n = min(chunk, size - sent)
                piece = data[sent:sent + n] if data is not None else b"x" * n
                self.wfile.write(piece)
                self.wfile.flush()
                sent += n
                if interval and sent < size and STOP.wait(interval):
                    break
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True
        log({"listener": self.listener, "event": "sent", "target": self.path, "bytes": sent,
             "complete": sent >= size})

    def _answer_stream(self, status, headers, rule):
        """A body of unknown length: chunked, or until the connection closes."""
        chunked = bool(rule.get("chunked"))
        if "gzip_of" in rule:
            headers = headers + [("Content-Encoding", "gzip")]
            pieces = gzip_zeros(int(rule["gzip_of"]))
        else:
            pieces = x_pieces(int(rule.get("body_size", 0)))
        sent = 0
        complete = False
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, str(value))
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            for piece in pieces:
                if not piece:
                    continue
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                sent += len(piece)
                if STOP.is_set():
                    break
            else:
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
                complete = True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True
        log({"listener": self.listener, "event": "sent", "target": self.path, "bytes": sent,
             "complete": complete})

    def _hold(self):
        # Wait until the client goes away (or the server stops): a read of
        # nothing means the peer closed its side.
        self.close_connection = True
        sock = self.connection
        sock.settimeout(0.2)
        while not STOP.is_set():
            try:
                if not sock.recv(4096):
                    return
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return

    do_GET = _serve
    do_POST = _serve
    do_PUT = _serve
    do_DELETE = _serve
    do_HEAD = _serve


class PlainHandler(Handler):
    listener = "http"


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # never completes it holds up nobody else.
        if self.tls is not None:
            try:
                request.settimeout(30)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError) as e:
                log({"listener": "https", "event": "tls_error", "reason": str(e)})
                try:
                    request.close()
                except OSError:
                    pass
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass

    def server_bind(self):
        # HTTPServer's own looks the address up in DNS, which in a sandbox
        # without a name server only times out.
        socketserver.TCPServer.server_bind(self)
        self.server_name = self.server_address[0]
        self.server_port = self.server_address[1]


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--https-port", type=int, default=0)
    p.add_argument("--http-port", type=int, default=-1)
    ARGS = p.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(ARGS.cert, ARGS.key)
    tls.set_alpn_protocols(["http/1.1"])

    servers = []
    https = Server((ARGS.bind, ARGS.https_port), Handler)
    https.tls = tls
    servers.append(https)
    http = None
    if ARGS.http_port >= 0:
        http = Server((ARGS.bind, ARGS.http_port), PlainHandler)
        servers.append(http)

    def stop(*_):
        # The host goes away at once: its ports close before the answers it
        # holds end, so a client that sends a request again on seeing its
        # connection close (as Qt does for an unanswered GET) finds no one,
        # however late the serving threads notice the stop.
        downs = [threading.Thread(target=s.shutdown, daemon=True) for s in servers]
        for t in downs:
            t.start()
        for t in downs:
            t.join(timeout=5)
        for s in servers:
            s.server_close()
        STOP.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
               for s in servers]
    for t in threads:
        t.start()

    ready = {"https": https.server_address[1], "http": http.server_address[1] if http else None}
    tmp = ARGS.ready + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ready, f)
    os.replace(tmp, ARGS.ready)

    while not STOP.is_set():
        STOP.wait(0.5)
    for t in threads:
        t.join(timeout=5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
