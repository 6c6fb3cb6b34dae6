#!/usr/bin/env python3
"""A time-stamping service (RFC 3161 over HTTP) on 127.0.0.1 for the release test: every POSTed
query is answered by `openssl ts -reply` with the TSA certificate and key of a folder the test
made (tsa.pem, tsa.key, ca.pem, tsa.cnf, serial). Prints the port it listens on, then serves
until it is ended.

Usage: timestamp_server.py FOLDER"""
import http.server
import subprocess
import sys

FOLDER = sys.argv[1]


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        reply = subprocess.run(
            ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
             "-signer", "tsa.pem", "-inkey", "tsa.key", "-chain", "ca.pem", "-out", "/dev/stdout"],
            input=query, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=FOLDER)
        ok = reply.returncode == 0 and reply.stdout
        self.send_response(200 if ok else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout) if ok else 0))
        self.end_headers()
        if ok:
            self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
print(server.server_address[1], flush=True)
server.serve_forever()
