"""The verify command: reads a published site (a folder or a URL) the way clients do and reports its
faults."""

import argparse
import contextlib
import hashlib
import http.client
import io
import os
import re
import ssl
import stat
import tempfile
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree

from .common import emit_json
from .signed import signing
from .names import is_safe_relative_path, is_safe_segment, root_name_clash
from .archives import MAX_DICTIONARY, archive_dictionary
from .documents import is_prefetch, parse_manifest, print_list, update_target


class Source:
    """A published tree read from a folder, or over HTTP(S) from a URL."""

    def __init__(self, base, cafile):
        self.base = base.rstrip("/")
        self.is_url = re.match(r"^https?://", base) is not None
        self.context = ssl.create_default_context(cafile=cafile) if self.is_url else None

    def where(self, segments):
        if self.is_url:
            return self.base + "/" + "/".join(urllib.parse.quote(s, safe="") for s in segments)
        return os.path.join(self.base, *segments)

    def unreadable(self, segments):
        """Why a web server running as another user could not serve the file, or None."""
        path, folder = self.base, None
        for s in segments:
            folder, path = path, os.path.join(path, s)
            mode = os.stat(folder).st_mode
            if not mode & stat.S_IXOTH or not mode & stat.S_IROTH:
                return f"folder {folder} is not readable and traversable for everyone"
        if not os.stat(path).st_mode & stat.S_IROTH:
            return f"{path} is not readable for everyone"
        return None

    def open(self, segments):
        """(a readable binary stream, None) or (None, the fault)."""
        where = self.where(segments)
        try:
            if self.is_url:
                return urllib.request.urlopen(where, context=self.context, timeout=60), None
            stream = open(where, "rb")
            why = self.unreadable(segments)
            if why:
                stream.close()
                return None, why
            return stream, None
        except urllib.error.HTTPError as error:
            return None, f"{where}: HTTP {error.code}"
        except (OSError, urllib.error.URLError) as error:
            return None, f"{where}: {getattr(error, 'reason', None) or error}"

    def read(self, segments, limit=4 << 20):
        stream, fault = self.open(segments)
        if stream is None:
            return None, fault
        with stream:
            try:
                data = stream.read(limit + 1)
            except (OSError, http.client.HTTPException) as error:
                return None, f"{self.where(segments)}: the transfer broke off ({type(error).__name__})"
        if len(data) > limit:
            return None, f"{self.where(segments)}: larger than {limit} bytes, which clients refuse"
        return data, None

    def digest(self, segments, keep=None):
        """(md5 hex, size, sha256 hex, None) or (None, None, None, the fault); with keep, the bytes
        also go into that open file."""
        stream, fault = self.open(segments)
        if stream is None:
            return None, None, None, fault
        md5, sha256, size = hashlib.md5(), hashlib.sha256(), 0
        with stream:
            announced = stream.headers.get("Content-Length") if self.is_url else None
            try:
                for block in iter(lambda: stream.read(1 << 20), b""):
                    md5.update(block)
                    sha256.update(block)
                    size += len(block)
                    if keep is not None:
                        keep.write(block)
            except (OSError, http.client.HTTPException) as error:
                return None, None, None, f"{self.where(segments)}: the transfer broke off ({type(error).__name__})"
        if announced is not None and announced != str(size):
            return None, None, None, f"{self.where(segments)}: announces {announced} bytes and sends {size}"
        return md5.hexdigest(), size, sha256.hexdigest(), None


def parse_verify_args(argv):
    parser = argparse.ArgumentParser(
        prog="publish verify",
        description="Fetches the version list, every listed manifest and every package from both package "
        "sources, the way clients do, and checks them: documents that parse, safe and distinct names, "
        "digests, sizes, files readable for a web server running as another user (folder), and that the "
        "prefetch marks lead updating clients to the expected version. Prints a report; exits 1 on any "
        "fault.")
    parser.add_argument("site", metavar="FOLDER-OR-URL",
                        help="the document root, or the update server's URL (e.g. https://host:8443/site), "
                        "which is also the second (HTTPS) package source")
    parser.add_argument("--component-url", metavar="FOLDER-OR-URL",
                        help="the first (plain HTTP) package source, which serves component/...; "
                        "default: the same as the site")
    parser.add_argument("--cacert", metavar="FILE", help="CA certificates to trust for HTTPS (default: the system's)")
    parser.add_argument("--expect", metavar="VERSION",
                        help="the version updating clients must take (default: the first listed)")
    parser.add_argument("--json", action="store_true",
                        help="print the result as one JSON document (faults, notes, counts) instead of the report")
    parser.add_argument("--public-key", action="append", default=[], metavar="FILE",
                        help="a file holding a public key of the signed channel as 130 hex digits (what "
                        "tools/signing.py keygen and public print); repeatable. Then every document must carry a "
                        ".sig that verifies under one of them, and every package its sha256 and size")
    parser.add_argument("--only", metavar="VERSION",
                        help="check the manifest and packages of this listed version alone (the list is "
                        "checked all the same)")
    return parser.parse_args(argv)


def verify(args):
    result = {"faults": [], "notes": [], "versions": 0, "package_addresses": 0, "dictionaries": {}}
    if not args.json:
        return check_site(args, result)
    with contextlib.redirect_stdout(io.StringIO()):
        code = check_site(args, result)
    emit_json({"result": "faults" if code else "ok", **result})
    return code


def check_site(args, result):
    """Checks the site, printing a report, into result (faults, notes, counts); 1 on any fault."""
    site = Source(args.site, args.cacert)
    component = Source(args.component_url or args.site, args.cacert)
    faults, notes = result["faults"], result["notes"]

    def fault(text):
        faults.append(text)
        print(f"FAULT {text}")

    keys = []
    for path in args.public_key:
        try:
            with open(path, encoding="ascii") as f:
                keys.append(signing.public_key_from_hex(f.read()))
        except (OSError, ValueError) as error:
            fault(f"--public-key {path}: not a public key as tools/signing.py prints it ({error})")
            return report(faults)

    def check_signature(what, segments, body):
        if not keys:
            return
        signature, why = site.read(segments[:-1] + [segments[-1] + ".sig"], limit=4096)
        if signature is None:
            fault(f"{what}: no signature file ({why}); clients with keys reject it")
        elif signing.verified_time(keys, body, signature) is None:
            fault(f"{what}: no line of {segments[-1]}.sig verifies under the public keys; clients with keys "
                  'reject it (fix: sign the site again, "tools/signing.py sign-site")')

    data, why = site.read(["bin", "versions.xml"])
    if data is None:
        fault(f"version list: {why}")
        return report(faults)
    check_signature("version list", ["bin", "versions.xml"], data)
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        fault(f"version list does not parse to its end ({error}); clients read only the part before")
        root = None
    entries = [(e.get("version"), e.get("prefetch")) for e in root.iter("Version")
               if e.get("version") is not None] if root is not None else []
    if root is not None and not entries:
        fault("the version list names no version")
    seen = {}
    for version, prefetch in entries:
        if not is_safe_segment(version) or root_name_clash(version):
            fault(f'version "{version}" is not a name the setup tool can use as a folder')
        if version.casefold() in seen:
            fault(f'versions "{seen[version.casefold()]}" and "{version}" are one folder on Windows')
        seen.setdefault(version.casefold(), version)
        if prefetch is not None and not is_prefetch(prefetch):
            notes.append(f'version "{version}" has prefetch="{prefetch}", which clients do not take as a mark')
    if entries:
        print_list(entries)
        expected = args.expect or entries[0][0]
        target = update_target(entries)
        if args.expect and args.expect not in [v for v, _ in entries]:
            fault(f'the expected version "{args.expect}" is not listed')
        elif target != expected:
            fault(f'prefetch trap: updating clients take "{target}", not the expected "{expected}"')

    if args.only and args.only not in [v for v, _ in entries]:
        fault(f'version "{args.only}" is not listed')
    checked, damaged = {}, {}
    for version, _ in entries:
        if not is_safe_segment(version) or args.only not in (None, version):
            continue
        data, why = site.read(["bin", "manifest", version + ".xml"])
        if data is None:
            fault(f'manifest of "{version}": {why}')
            continue
        check_signature(f'manifest of "{version}"', ["bin", "manifest", version + ".xml"], data)
        try:
            packages, entry_file, entry_function = parse_manifest(data)
        except ElementTree.ParseError as error:
            fault(f'manifest of "{version}" does not parse ({error})')
            continue
        if not entry_file or not entry_function:
            fault(f'manifest of "{version}" has no complete Entry; clients reject it')
        elif not is_safe_relative_path(entry_file):
            fault(f'manifest of "{version}": entry file "{entry_file}" is not a safe relative path')
        names = set()
        total = 0
        for p in packages:
            name, no, digest = p["name"], p["no"], p["hash"].lower()
            if not all(is_safe_segment(x) for x in (name, p["version"], no)):
                fault(f'manifest of "{version}": package "{name}" has an unsafe name, version or no')
                continue
            if name.casefold() in names:
                fault(f'manifest of "{version}": package "{name}" is named twice')
            names.add(name.casefold())
            if not re.fullmatch(r"[0-9a-f]{32}", digest):
                fault(f'manifest of "{version}": package "{name}" has no MD5 hash ("{p["hash"]}")')
                continue
            key = (name, no)
            if key not in checked:
                results = []
                with tempfile.NamedTemporaryFile(prefix="zindle-verify-", suffix=".7z") as copy:
                    for source, segments in ((component, ["component", name, no, f"{name}_{no}.7z"]),
                                             (site, [name, no, f"{name}_{no}.7z"])):
                        copy.seek(0)
                        copy.truncate()
                        md5, size, sha256, why = source.digest(segments, keep=copy)
                        results.append((source.where(segments), md5, size, sha256, why))
                        if md5 == digest and f"{name}/{no}" not in result["dictionaries"]:
                            copy.flush()
                            report_dictionary(name, no, archive_dictionary(copy.name), result, notes)
                checked[key] = results
            sizes = set()
            for where, md5, size, sha256, why in checked[key]:
                if keys and not why and (p.get("sha256", "").lower(), p.get("size")) != (sha256, str(size)):
                    # Clients with keys require both and check them against what they download.
                    damaged.setdefault((name, no, f'{where} has SHA-256 {sha256} and {size} bytes, the manifest says '
                                        f'{p.get("sha256")} and {p.get("size")} bytes'), []).append(version)
                if why or md5 != digest:
                    # Reported once per address and fault, after all versions naming it are known.
                    text = why or f"{where} has MD5 {md5}, the manifest says {digest}"
                    damaged.setdefault((name, no, text), []).append(version)
                else:
                    sizes.add(size)
            total += min(sizes) if sizes else 0
        print(f'manifest of "{version}": {len(packages)} packages, {total} bytes, entry {entry_file} {entry_function}')
    for (name, no, text), versions in damaged.items():
        fault(f'package "{name}" ({no}) of ' + ", ".join(f'"{v}"' for v in versions) + f": {text}; fix: "
              "restore the file from the other package source or a backup when the other copy is sound, or "
              '"publish unlist --remove-files" these versions and publish them again')
    for text in notes:
        print(f"note: {text}")
    print(f"checked {len(entries)} versions, {len(checked)} package addresses on both sources")
    result["versions"], result["package_addresses"] = len(entries), len(checked)
    return report(faults)


def report_dictionary(name, no, size, result, notes):
    """Says what memory clients need to extract the package (its largest LZMA dictionary)."""
    result["dictionaries"][f"{name}/{no}"] = size
    print(f'package "{name}" ({no}): dictionary {size >> 10} KiB' + (" (stored)" if not size else ""))
    if size > MAX_DICTIONARY:
        notes.append(f'package "{name}" ({no}) has a dictionary of {size >> 20} MiB, more than the '
                     f"{MAX_DICTIONARY >> 20} MiB this tool writes: clients need that much memory to extract it")


def report(faults):
    if faults:
        print(f"verify: {len(faults)} faults")
        return 1
    print("verify: no faults")
    return 0
