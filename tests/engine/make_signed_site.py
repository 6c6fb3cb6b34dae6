#!/usr/bin/env python3
"""Test fixture of the signed channel (run by publish_clients.sh after the fixture versions are up).

Copies the published "install-site" to "signed-site", gives its manifests SHA-256 and size and
signs them and the list at time 2000 with a key made here (tools/signing.py), and prepares what
the signed-channel tests swap in to see each refusal:
  <state>/signed/channel.pub      the key, as ZINDLE_TEST_CHANNEL_KEYS takes it
  <state>/signed/older/           an older list (only 1.0.1) signed at 1000, with its .sig
  <state>/signed/other/           the site's list signed by another key (.sig only)
  <state>/signed/unstrong/        1.0.1's manifest without sha256/size, signed
  <state>/signed/sha/, size/      1.0.1's manifest naming, for its first package, the MD5 of
                                  another file (same size / one byte longer) with the real sha256
                                  and size, signed; and that file as "package.7z"
Private keys stay in <state>/signed. Usage: make_signed_site.py WWW STATE SIGNING_MODULE_DIR
"""
import hashlib
import os
import shutil
import sys
import xml.etree.ElementTree as ElementTree


def main():
    www, state, tools = sys.argv[1:4]
    sys.path.insert(0, tools)
    import signing

    out = os.path.join(state, "signed")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    site = os.path.join(www, "signed-site")
    shutil.rmtree(site, ignore_errors=True)
    shutil.copytree(os.path.join(www, "install-site"), site)

    channel = signing.keygen(os.path.join(out, "channel.pem"))
    other = signing.keygen(os.path.join(out, "other.pem"))
    with open(os.path.join(out, "channel.pub"), "w") as f:
        f.write(signing.public_key_hex(channel.public_key()) + "\n")

    signing.sign_site(site, [channel], 2000)

    def put(folder, name, data):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        with open(os.path.join(out, folder, name), "wb") as f:
            f.write(data)

    with open(os.path.join(site, "bin", "versions.xml"), "rb") as f:
        listed = f.read()
    older = b'<?xml version="1.0" encoding="UTF-8"?>\n<Versions>\n  <Version version="1.0.1"/>\n</Versions>\n'
    put("older", "versions.xml", older)
    put("older", "versions.xml.sig", signing.sign([channel], older, 1000))
    put("other", "versions.xml.sig", signing.sign([other], listed, 2000))

    manifest_path = os.path.join(site, "bin", "manifest", "1.0.1.xml")
    with open(manifest_path, "rb") as f:
        manifest = f.read()
    root = ElementTree.fromstring(manifest)
    first = next(root.iter("Package")).attrib
    package = signing.package_file(site, first)
    with open(package, "rb") as f:
        real = f.read()

    stripped = manifest.replace(b' sha256="%s"' % first["sha256"].encode(), b"").replace(
        b' size="%s"' % first["size"].encode(), b"")
    put("unstrong", "1.0.1.xml", stripped)
    put("unstrong", "1.0.1.xml.sig", signing.sign([channel], stripped, 2000))

    for folder, length in (("sha", len(real)), ("size", len(real) + 1)):
        forged = bytes(reversed(real)) + b"\0" * (length - len(real))
        changed = manifest.replace(b'hash="%s"' % first["hash"].encode(),
                                   b'hash="%s"' % hashlib.md5(forged).hexdigest().encode())
        assert changed != manifest
        put(folder, "1.0.1.xml", changed)
        put(folder, "1.0.1.xml.sig", signing.sign([channel], changed, 2000))
        put(folder, "package.7z", forged)
    with open(os.path.join(out, "package-path"), "w") as f:
        f.write(os.path.relpath(package, site) + "\n")
        f.write(os.path.join(first["name"], first["no"], os.path.basename(package)) + "\n")
    print(f"make_signed_site: signed {site} with key {signing.key_id(channel.public_key())}")


if __name__ == "__main__":
    main()
