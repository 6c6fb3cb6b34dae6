"""The signed channel on the publishing side: the --signing-key option of the commands that change
the list, and the signing of what they change, done by tools/signing.py. Before a command replaces
the list, a new manifest gets its sha256/size and its .sig, and versions.xml.sig gets lines for the
new list beside those for the old one, so that a client with keys verifies the list whichever of
the two it reads; after the commit, signing.sign_site signs the whole site and drops the old lines."""

import os

from .common import PublishError

try:
    import signing  # tools/signing.py, beside this package
except ImportError:  # pragma: no cover - tools/ is not on the path
    signing = None


def add_signing_option(parser):
    parser.add_argument("--signing-key", action="append", default=[], metavar="PRIVATE.pem",
                        help="sign the changed site with this ECDSA P-256 private key (tools/signing.py keygen); "
                        "repeat it while keys rotate. Signing that fails after the change is made exits 3")


def load_keys(paths):
    """The private keys of --signing-key; raises PublishError (nothing written) when one cannot be used."""
    if not paths:
        return []
    if signing is None:
        raise PublishError("--signing-key needs tools/signing.py beside the publish package")
    keys = []
    for path in paths:
        try:
            keys.append(signing.load_private_key(path))
        except (OSError, ValueError, TypeError) as error:
            raise PublishError(f"--signing-key {path}: {error}")
    return keys


def before_commit(keys, list_target, new_list, manifest_target=None, manifest=None, docroot=None):
    """Under the lock, before the list is replaced: the staged manifest file (when given) gets its
    strong digests and its .sig beside manifest_target; the list's .sig gets lines for the new list
    (the file new_list) ahead of the old lines. Returns the manifest's .sig file to place, or None."""
    if not keys:
        return None
    manifest_sig = None
    if manifest is not None:
        with open(manifest, "rb") as f:
            body = signing.with_strong_digests(docroot, f.read())
        signing.write_durably(manifest, body)
        manifest_sig = manifest + ".sig"
        signing.write_durably(manifest_sig, signing.sign(keys, body))
    with open(new_list, "rb") as f:
        lines = signing.sign(keys, f.read())
    old = b""
    if os.path.exists(list_target + ".sig"):
        with open(list_target + ".sig", "rb") as f:
            old = f.read()
    both = lines + old
    if both.count(b"\n") > signing.MAX_LINES:
        both = lines  # clients read only so many lines; the new list's come first
    signing.write_durably(list_target + ".sig", both)
    return manifest_sig


def with_digests(docroot, manifest):
    """The manifest's bytes as a signed publish places them (with sha256/size), or None when a
    package it names is missing."""
    try:
        return signing.with_strong_digests(docroot, manifest)
    except OSError:
        return None


def after_commit(keys, docroot):
    """After the commit, under the lock: signs the whole site (signing.sign_site). A failure here
    leaves the change made; the caller's PublishError then reports exit 3."""
    if not keys:
        return
    try:
        signing.sign_site(docroot, keys)
    except Exception as error:  # the change is made: whatever failed, say so and how to finish
        raise PublishError(f"signing the site failed ({type(error).__name__}: {error}); clients with keys may "
                           f'reject what changed until "tools/signing.py sign-site --docroot {docroot}" succeeds')
