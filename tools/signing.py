#!/usr/bin/env python3
"""Detached signatures of the signed channel: key pairs, signature files, their verification.

A build that names public keys (cmake/BuildSettings.cmake, ZINDLE_CHANNEL_KEY and
ZINDLE_CHANNEL_NEXT_KEY) accepts the version list and a manifest only with a signature file
beside it ("versions.xml.sig", "<version>.xml.sig"). Such a file is text, one line per signature,
each line ended by LF:

    <key-id> <time> <signature>

  key-id     8 lower-case hex digits: the first 4 bytes of SHA-256 over the public key's 65-byte
             uncompressed point (04 || X || Y)
  time       the signing time in Unix seconds, ASCII decimal without sign or leading zeros
  signature  128 lower-case hex digits: the ECDSA P-256 signature as r || s (32 bytes each,
             big-endian) over SHA-256 of the signed message

The signed message is the time exactly as written in the line, one LF, then the document's
bytes exactly as served. A document is accepted when one line verifies under a key the build
holds; the newest verifying line's time is the document's signed time.

A signed manifest also gives each Package its "sha256" (64 hex digits) and "size" (bytes) beside
the MD5 "hash"; clients with keys require both, clients without ignore them.

Commands:
  signing.py sign-site --docroot DIR --key PRIVATE.pem [--key ...] [--time T]
                                     add sha256/size to every manifest of a published site and
                                     sign every manifest and the version list (a client never
                                     sees a document without a line for it in the .sig beside)
  signing.py keygen PRIVATE.pem      make a key pair (the private key PEM, mode 0600) and print
                                     the public key as the build setting takes it
  signing.py public PRIVATE.pem      print the public key of a private key
  signing.py sign --key PRIVATE.pem [--key ...] [--time T] FILE
                                     print FILE's signature file (one line per key)
  signing.py verify --public HEX [--public ...] FILE [SIG]
                                     check FILE against SIG (default FILE.sig); prints the
                                     signed time, exit status 1 when no line verifies

Only Debian's python3-cryptography does the cryptography; this module converts the DER
signatures it makes into r || s and back, nothing more. Private keys never belong in the
repository.
"""

import argparse
import glob
import hashlib
import io
import os
import sys
import tempfile
import time as clock
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import XMLGenerator

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature

MAX_LINES = 16


def public_point(public_key):
    """The 65-byte uncompressed point of a public key."""
    return public_key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def public_key_hex(public_key):
    """The public key as the build setting takes it: 130 hex digits."""
    return public_point(public_key).hex()


def public_key_from_hex(text):
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(text.strip()))


def key_id(public_key):
    return hashlib.sha256(public_point(public_key)).hexdigest()[:8]


def signed_message(signed_time, body):
    return b"%d\n" % signed_time + body


def load_private_key(path):
    with open(path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    if not isinstance(key, ec.EllipticCurvePrivateKey) or key.curve.name != "secp256r1":
        raise ValueError(f"{path}: not an ECDSA P-256 private key")
    return key


def signature_line(private_key, signed_time, body):
    """One line (without its LF) signing body at signed_time."""
    der = private_key.sign(signed_message(signed_time, body), ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der)
    raw = r.to_bytes(32, "big") + s.to_bytes(32, "big")
    return f"{key_id(private_key.public_key())} {signed_time} {raw.hex()}"


def signature_file(lines):
    """The bytes of a signature file holding these lines."""
    return "".join(line + "\n" for line in lines).encode("ascii")


def sign(private_keys, body, signed_time=None):
    """A signature file for body: one line per key, all with the same time (now by default)."""
    if signed_time is None:
        signed_time = int(clock.time())
    return signature_file([signature_line(key, signed_time, body) for key in private_keys])


def verified_time(public_keys, body, signature_bytes):
    """The newest time of a line that verifies body under one of public_keys; None when none does."""
    by_id = {key_id(key): key for key in public_keys}
    newest = None
    for line in signature_bytes.decode("ascii", "replace").split("\n")[:MAX_LINES]:
        fields = line.rstrip("\r").split(" ")
        if len(fields) != 3 or fields[0] not in by_id or len(fields[2]) != 128:
            continue
        if not fields[1].isdigit() or len(fields[1]) > 18 or str(int(fields[1])) != fields[1]:
            continue  # the time must be written as the client reads it: plain decimal
        try:
            raw = bytes.fromhex(fields[2])
        except ValueError:
            continue
        der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
        try:
            by_id[fields[0]].verify(der, signed_message(int(fields[1]), body), ec.ECDSA(hashes.SHA256()))
        except InvalidSignature:
            continue
        newest = max(newest or 0, int(fields[1]))
    return newest


def write_durably(path, data):
    """Writes data beside path under a temporary name, syncs it and renames it over path."""
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".signing-")
    try:
        with os.fdopen(descriptor, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    folder_descriptor = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(folder_descriptor)
    finally:
        os.close(folder_descriptor)


def publish_signed(path, body, private_keys, signed_time=None):
    """Replaces the document at path by body with its signature file beside it, in an order in
    which a client never finds the document without a line for it in the .sig: first a .sig with
    the new lines and the old ones, then the document, then the .sig with the new lines only."""
    new = sign(private_keys, body, signed_time)
    old = b""
    if os.path.exists(path) and os.path.exists(path + ".sig"):
        with open(path + ".sig", "rb") as f:
            old = f.read()
        with open(path, "rb") as f:
            unchanged = f.read() == body
        if unchanged:
            old = b""
    both = new + old
    if old and len(both) <= 4096 and both.count(b"\n") <= MAX_LINES:
        write_durably(path + ".sig", both)
    write_durably(path, body)
    write_durably(path + ".sig", new)


def file_digests(path):
    """(SHA-256 hex, size) of a file, read in blocks."""
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
            size += len(block)
    return digest.hexdigest(), size


def package_file(docroot, package):
    """The package file a manifest's Package element names, at the first source's path."""
    name, no = package["name"], package["no"]
    return os.path.join(docroot, "component", name, no, f"{name}_{no}.7z")


def with_strong_digests(docroot, manifest):
    """The manifest (bytes of a flat document, as tools/publish writes them) with "sha256" and
    "size" set on every Package from the package file it names."""
    root = ElementTree.fromstring(manifest)
    out = io.StringIO()
    writer = XMLGenerator(out, encoding="UTF-8", short_empty_elements=True)
    writer.startDocument()
    writer.startElement(root.tag, dict(root.attrib))
    for element in root:
        attributes = dict(element.attrib)
        if element.tag == "Package":
            sha256, size = file_digests(package_file(docroot, attributes))
            attributes["sha256"], attributes["size"] = sha256, str(size)
        writer.ignorableWhitespace("\n  ")
        writer.startElement(element.tag, attributes)
        writer.endElement(element.tag)
    writer.ignorableWhitespace("\n")
    writer.endElement(root.tag)
    writer.endDocument()
    return (out.getvalue() + "\n").encode("utf-8")


def sign_site(docroot, private_keys, signed_time=None):
    """Adds sha256/size to every manifest of the site and signs the manifests, then the list."""
    for path in sorted(glob.glob(os.path.join(docroot, "bin", "manifest", "*.xml"))):
        with open(path, "rb") as f:
            manifest = f.read()
        publish_signed(path, with_strong_digests(docroot, manifest), private_keys, signed_time)
    path = os.path.join(docroot, "bin", "versions.xml")
    with open(path, "rb") as f:
        body = f.read()
    publish_signed(path, body, private_keys, signed_time)


def keygen(path):
    key = ec.generate_private_key(ec.SECP256R1())
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "wb") as f:
        f.write(pem)
    return key


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("sign-site", help="add strong digests to a site and sign it")
    p.add_argument("--docroot", required=True)
    p.add_argument("--key", action="append", required=True)
    p.add_argument("--time", type=int)
    p = commands.add_parser("keygen", help="make a key pair")
    p.add_argument("private_key")
    p = commands.add_parser("public", help="print the public key of a private key")
    p.add_argument("private_key")
    p = commands.add_parser("sign", help="print a file's signature file")
    p.add_argument("--key", action="append", required=True)
    p.add_argument("--time", type=int)
    p.add_argument("file")
    p = commands.add_parser("verify", help="check a file's signature file")
    p.add_argument("--public", action="append", required=True)
    p.add_argument("file")
    p.add_argument("signature", nargs="?")
    args = parser.parse_args(argv)

    if args.command == "sign-site":
        sign_site(args.docroot, [load_private_key(k) for k in args.key], args.time)
        return 0
    if args.command == "keygen":
        key = keygen(args.private_key)
        print(public_key_hex(key.public_key()))
        print(f"key-id {key_id(key.public_key())}", file=sys.stderr)
        return 0
    if args.command == "public":
        print(public_key_hex(load_private_key(args.private_key).public_key()))
        return 0
    if args.command == "sign":
        with open(args.file, "rb") as f:
            body = f.read()
        sys.stdout.buffer.write(sign([load_private_key(k) for k in args.key], body, args.time))
        return 0
    with open(args.file, "rb") as f:
        body = f.read()
    with open(args.signature or args.file + ".sig", "rb") as f:
        signature_bytes = f.read()
    newest = verified_time([public_key_from_hex(k) for k in args.public], body, signature_bytes)
    if newest is None:
        print(f"{args.file}: no signature verifies", file=sys.stderr)
        return 1
    print(newest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
