#!/usr/bin/env python3
"""Runs the certificate trust test (certificate_trust_test.cpp) against TLS servers of its own on
127.0.0.1: one with a certificate the test CA signed, one signed by another CA, one self-signed,
and one the test CA signed for another name. The test CA is made trusted for the test program
only: inside a private mount namespace (unshare) a bundle of the system's CAs plus the test CA is
bound over the system bundle that libcurl reads, so nothing changes for the rest of the machine.

usage: certificate_trust.py TEST_PROGRAM [gtest arguments...]   (needs root for unshare and mount)
"""

import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
BODY = b"zindle certificate trust\n"


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".crt")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", key, "-out", cert)
    return key, cert


def make_server(folder, name, ca, subject_alt_name):
    """A server key and certificate for subject_alt_name, signed by ca (key, cert) or self-signed."""
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".crt")
    ext = os.path.join(folder, name + ".ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName={subject_alt_name}\nextendedKeyUsage=serverAuth\n")
    if ca is None:
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=" + subject_alt_name, "-keyout", key, "-out", cert)
        return key, cert
    csr = os.path.join(folder, name + ".csr")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", key, "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0], "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", cert)
    return key, cert


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def serve(key, cert):
    """An HTTPS server on a free loopback port in a thread of its own; returns its URL."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"https://127.0.0.1:{server.server_address[1]}/trust"


def main():
    program, arguments = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="zindle-trust-") as folder:
        test_ca = make_ca(folder, "Zindle Test CA")
        other_ca = make_ca(folder, "Other CA")
        urls = {
            "ZINDLE_TRUST_SIGNED_URL": serve(*make_server(folder, "signed", test_ca, "IP:127.0.0.1")),
            "ZINDLE_TRUST_OTHER_CA_URL": serve(*make_server(folder, "other", other_ca, "IP:127.0.0.1")),
            "ZINDLE_TRUST_SELF_SIGNED_URL": serve(*make_server(folder, "self", None, "IP:127.0.0.1")),
            "ZINDLE_TRUST_WRONG_NAME_URL": serve(*make_server(folder, "wrong", test_ca, "DNS:other.invalid")),
        }
        bundle = os.path.join(folder, "bundle.crt")
        with open(bundle, "wb") as out:
            for part in (SYSTEM_BUNDLE, test_ca[1]):
                if os.path.exists(part):
                    with open(part, "rb") as f:
                        out.write(f.read() + b"\n")
        environment = dict(os.environ, **urls)
        script = 'mount --bind "$0" ' + SYSTEM_BUNDLE + ' && exec "$@"'
        return subprocess.run(["unshare", "-m", "sh", "-c", script, bundle, program, *arguments],
                              env=environment).returncode


if __name__ == "__main__":
    sys.exit(main())
