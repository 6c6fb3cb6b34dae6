#!/usr/bin/env python3
"""Loopback helpers for the network tests, next to nginx (see servers.sh).

Two listeners in one process, both on 127.0.0.1 only:

* a fault server that serves files from the document root with misbehaviour chosen by the
  first path segment (or file name) prefix:
    slow_*       the body in 64 KiB pieces, 0.25 s apart (progress reports get to run)
    stall_*      the answer starts after 5 seconds
    truncated_*  the full Content-Length, then half of the body, then the connection closes
    nolength_*   no Content-Length at all (HEAD and GET); the body ends with the connection
    headers_*    200 with "X-Note: a: b" and an empty "X-Empty" header, body "ok"
    etag_*       an entity tag with a byte above 127 ("caf\xe9 1" in quotes): 304 when the
                 request's If-None-Match holds exactly those bytes, else 200 with the tag
    hang_*       reads the request and never answers (the connection stays open)
    stallbody_*  the headers with the full Content-Length and half of the body, then silence
    oversize_*   HEAD announces the file's size; GET sends no Content-Length, the file and then
                 50 MiB more before it closes the connection
    overlong_*   GET announces the file's size and sends the file and then 50 MiB more
    redirects_N  302 to redirects_<N-1> in the same folder; redirects_0 answers 200 "arrived"
    stalllist_*  a folder whose "versions.xml" is sent like stallbody_ (half, then silence); its
                 other files are served plainly
    trickle_*    the headers with the full Content-Length, then the body one byte every 0.5 s
                 (never silent for a second, yet 2 bytes/s); after 30 s the connection closes
    trickleheaders_*  the status line, then one header line every 0.5 s for 30 s, then the
                 Content-Length and the whole body at once
    burst_*      the headers with the full Content-Length, then the body in bursts of 600 bytes
                 7 s apart (never silent for a window of 8 s, and above 100 bytes/s over any 5 s
                 that hold a burst, yet 86 bytes/s on average); after 60 s the connection closes
    paced_*      the headers with the full Content-Length, then 75 bytes every 0.5 s (150
                 bytes/s: above the minimum speed, below a package's floor); after 60 s the
                 connection closes
    inflated_*   HEAD announces the file's size; GET announces 50 MiB more and sends the file
                 and then 50 MiB more
    huge_*, hugefirst_*  HEAD announces 2^60 bytes (1 EiB, more than any disk holds); GET
                 serves the file plainly
  nginx forwards package paths whose name has one of these prefixes here;
* a black hole that accepts connections and never sends a byte (a proxy or server that hangs);
* a forward proxy (CONNECT and absolute-form GET) that connects every request to 127.0.0.1,
  whatever host it names, and appends one line per request to the proxy log. So a host that
  direct access cannot reach (127.0.0.2, where nothing listens) is reachable through it.
"""
import argparse
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


# The trickling paths: one byte (or header line) every TRICKLE_GAP seconds, for TRICKLE_SECONDS.
TRICKLE_GAP = 0.5
TRICKLE_SECONDS = 30
# The bursting path: BURST_BYTES every BURST_GAP seconds, for BURST_SECONDS.
BURST_BYTES = 600
BURST_GAP = 7.0
BURST_SECONDS = 60
# The paced path: PACE_BYTES every PACE_GAP seconds, for PACE_SECONDS.
PACE_BYTES = 75
PACE_GAP = 0.5
PACE_SECONDS = 60
# What the huge paths announce to a size query.
HUGE_LENGTH = 1 << 60
SURPLUS = 50 * 1024 * 1024


def drain(connection):
    """Reads and drops whatever arrives, answering nothing, until the peer closes (or 10 min)."""
    connection.settimeout(600)
    try:
        while connection.recv(65536):
            pass
    except OSError:
        pass


class FaultHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    www = "."

    def log_message(self, fmt, *args):
        pass

    def behaviour(self):
        path = urllib.parse.urlsplit(self.path).path
        for segment in path.split("/"):
            for prefix in ("slow_", "stall_", "truncated_", "nolength_", "headers_", "hang_",
                           "stallbody_", "oversize_", "overlong_", "redirects_", "stalllist_", "etag_",
                           "trickleheaders_", "trickle_", "burst_", "paced_", "inflated_", "hugefirst_",
                           "huge_"):
                if segment.startswith(prefix):
                    if prefix == "stalllist_":
                        return ("stallbody" if path.endswith("/versions.xml") else "plain"), path
                    if prefix == "hugefirst_":
                        return "huge", path
                    return prefix[:-1], path
        return "plain", path

    def local_file(self, path):
        relative = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(self.www, relative))
        root = os.path.realpath(self.www)
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def stay_silent(self):
        """Sends nothing more until the client gives up (or ten minutes passed)."""
        self.close_connection = True
        drain(self.connection)

    def answer(self, send_body):
        kind, path = self.behaviour()
        if kind == "hang":
            self.stay_silent()
            return
        if kind == "redirects":
            name = path.rsplit("/", 1)[-1]
            left = int(name[len("redirects_"):] or "0")
            if left <= 0:
                self.send_response(200)
                self.send_header("Content-Length", "8")
                self.end_headers()
                if send_body:
                    self.wfile.write(b"arrived\n")
                return
            self.send_response(302)
            self.send_header("Location", path.rsplit("/", 1)[0] + "/redirects_%d" % (left - 1))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "headers":
            self.send_response(200)
            self.send_header("X-Note", "a: b")
            self.send_header("X-Empty", "")
            self.send_header("Content-Length", "2")
            self.end_headers()
            if send_body:
                self.wfile.write(b"ok")
            return
        if kind == "etag":
            # Header values are Latin-1 on both sides here: one byte per character.
            tag = '"caf\xe9 1"'
            matched = self.headers.get("If-None-Match") == tag
            self.send_response(304 if matched else 200)
            self.send_header("ETag", tag)
            self.send_header("Content-Length", "0" if matched else "5")
            self.end_headers()
            if send_body and not matched:
                self.wfile.write(b"body\n")
            return
        if kind == "stall":
            time.sleep(5)
        if kind == "trickleheaders":
            self.trickle_headers(path, send_body)
            return
        full = self.local_file(path)
        if full is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(full, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if kind == "nolength" or (kind == "oversize" and send_body):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif kind == "huge" and not send_body:
            self.send_header("Content-Length", str(HUGE_LENGTH))
        elif kind == "inflated" and send_body:
            self.send_header("Content-Length", str(len(body) + SURPLUS))
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not send_body:
            return
        if kind == "truncated":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind == "stallbody":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.stay_silent()
            return
        if kind in ("oversize", "overlong", "inflated"):
            self.close_connection = True
            try:
                self.wfile.write(body)
                extra = b"\xa5" * (1024 * 1024)
                for _ in range(SURPLUS // len(extra)):
                    self.wfile.write(extra)
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if kind in ("burst", "paced"):
            self.send_in_pieces(body, *((BURST_BYTES, BURST_GAP, BURST_SECONDS) if kind == "burst"
                                        else (PACE_BYTES, PACE_GAP, PACE_SECONDS)))
            return
        if kind == "trickle":
            self.close_connection = True
            try:
                for at in range(min(len(body), int(TRICKLE_SECONDS / TRICKLE_GAP))):
                    self.wfile.write(body[at : at + 1])
                    self.wfile.flush()
                    time.sleep(TRICKLE_GAP)
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if kind == "slow":
            piece = 64 * 1024
            for start in range(0, len(body), piece):
                self.wfile.write(body[start : start + piece])
                self.wfile.flush()
                time.sleep(0.25)
            return
        self.wfile.write(body)

    def send_in_pieces(self, body, size, gap, seconds):
        """The body in pieces of `size` bytes `gap` seconds apart; the connection closes after
        `seconds` (or at the end of the body)."""
        self.close_connection = True
        try:
            start = time.monotonic()
            for at in range(0, len(body), size):
                if time.monotonic() - start >= seconds:
                    break
                self.wfile.write(body[at : at + size])
                self.wfile.flush()
                if at + size < len(body):
                    time.sleep(gap)
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def trickle_headers(self, path, send_body):
        """One header line every TRICKLE_GAP seconds, then the file (or a 404) at once."""
        full = self.local_file(path)
        body = b""
        if full is not None:
            with open(full, "rb") as f:
                body = f.read()
        self.close_connection = True
        try:
            self.wfile.write(b"HTTP/1.1 %d X\r\n" % (200 if full is not None else 404))
            for line in range(int(TRICKLE_SECONDS / TRICKLE_GAP)):
                self.wfile.write(b"X-Trickle: %d\r\n" % line)
                self.wfile.flush()
                time.sleep(TRICKLE_GAP)
            self.wfile.write(b"Content-Length: %d\r\n\r\n" % len(body))
            if send_body:
                self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            pass

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class ProxyHandler(socketserver.StreamRequestHandler):
    rbufsize = 0  # unbuffered: nothing the client sent after the header is held back here
    log_path = None
    log_lock = threading.Lock()

    def log(self, line):
        with self.log_lock, open(self.log_path, "a") as f:
            f.write(line + "\n")

    def handle(self):
        request_line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            line = self.rfile.readline(65536)
            if not line or line in (b"\r\n", b"\n"):
                break
            headers.append(line)
        parts = request_line.split(" ")
        if len(parts) != 3:
            return
        method, target, version = parts
        self.log(request_line)
        if method == "CONNECT":
            port = int(target.rsplit(":", 1)[1])
            upstream = self.connect(port)
            if upstream is None:
                return
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
        else:
            url = urllib.parse.urlsplit(target)
            port = url.port or 80
            upstream = self.connect(port)
            if upstream is None:
                return
            path = url.path or "/"
            if url.query:
                path += "?" + url.query
            kept = [h for h in headers if not h.lower().startswith((b"proxy-", b"connection:"))]
            upstream.sendall(
                ("%s %s %s\r\n" % (method, path, version)).encode("latin-1")
                + b"".join(kept)
                + b"Connection: close\r\n\r\n"
            )
        back = threading.Thread(target=pipe, args=(upstream, self.connection), daemon=True)
        back.start()
        pipe(self.connection, upstream)
        back.join()
        upstream.close()

    def connect(self, port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return None


class BlackHoleHandler(socketserver.BaseRequestHandler):
    def handle(self):
        drain(self.request)


class ThreadingProxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--www", required=True)
    parser.add_argument("--fault-port", type=int, required=True)
    parser.add_argument("--proxy-port", type=int, required=True)
    parser.add_argument("--proxy-log", required=True)
    parser.add_argument("--blackhole-port", type=int, required=True)
    parser.add_argument("--dead-port", type=int, required=True)
    args = parser.parse_args()

    # The "dead" port: bound and never listening, so every connection is refused and no other
    # program on the machine can take the port while the servers run.
    dead = socket.socket()
    dead.bind(("127.0.0.1", args.dead_port))

    FaultHandler.www = args.www
    ProxyHandler.log_path = args.proxy_log
    fault = ThreadingHTTPServer(("127.0.0.1", args.fault_port), FaultHandler)
    fault.daemon_threads = True
    proxy = ThreadingProxy(("127.0.0.1", args.proxy_port), ProxyHandler)
    threading.Thread(target=fault.serve_forever, daemon=True).start()
    blackhole = ThreadingProxy(("127.0.0.1", args.blackhole_port), BlackHoleHandler)
    threading.Thread(target=blackhole.serve_forever, daemon=True).start()
    print("helper_server: ready", flush=True)
    proxy.serve_forever()
    dead.close()


if __name__ == "__main__":
    sys.exit(main())
