"""The version list and the manifests: their text, how clients read them, where they live in the
document root, and which version clients take."""

import io
import os
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import XMLGenerator

from .common import PublishError, TEMPORARY_MARK


def read_version_list(path):
    """The Version elements of an existing list, as (version, prefetch text or None)."""
    if not os.path.exists(path):
        return []
    try:
        tree = ElementTree.parse(path)
    except ElementTree.ParseError as error:
        raise PublishError(f"cannot read {path}: {error}")
    return [(e.get("version"), e.get("prefetch")) for e in tree.iter("Version") if e.get("version") is not None]


def xml_document(root, elements):
    """The text of a flat document: one element per line below root, attributes in the given order
    (clients keep a manifest byte for byte, so the layout stays fixed)."""
    out = io.StringIO()
    writer = XMLGenerator(out, encoding="UTF-8", short_empty_elements=True)
    writer.startDocument()
    writer.startElement(root, {})
    for name, attrs in elements:
        writer.ignorableWhitespace("\n  ")
        writer.startElement(name, attrs)
        writer.endElement(name)
    writer.ignorableWhitespace("\n")
    writer.endElement(root)
    writer.endDocument()
    return out.getvalue() + "\n"


def version_list_text(entries):
    return xml_document("Versions", [("Version", {"version": v} if p is None else {"version": v, "prefetch": p})
                                     for v, p in entries])


def manifest_text(packages, entry_file, entry_function):
    elements = [("Package", {k: p[k] for k in ("name", "version", "no", "hash")}) for p in packages]
    return xml_document("Manifest", elements + [("Entry", {"file": entry_file, "function": entry_function})])


def parse_manifest(data):
    """(packages as dicts, entry file, entry function) as the setup tool reads them; raises
    ElementTree.ParseError."""
    root = ElementTree.fromstring(data)
    packages = [dict(e.attrib) for e in root.iter("Package")
                if all(k in e.attrib for k in ("name", "version", "no", "hash"))]
    entry_file = entry_function = ""
    for e in root.iter("Entry"):
        entry_file, entry_function = e.get("file", ""), e.get("function", "")
    return packages, entry_file, entry_function


def package_paths(docroot, name, no):
    file_name = f"{name}_{no}.7z"
    return [os.path.join(docroot, "component", name, no, file_name), os.path.join(docroot, name, no, file_name)]


def manifest_path(docroot, version):
    return os.path.join(docroot, "bin", "manifest", version + ".xml")


def list_path(docroot):
    return os.path.join(docroot, "bin", "versions.xml")


def read_manifest_file(path):
    try:
        with open(path, "rb") as f:
            return parse_manifest(f.read())
    except (OSError, ElementTree.ParseError):
        return None


def listed_references(docroot):
    """Every file that a listed version needs: its manifest and both copies of its packages."""
    needed = set()
    try:
        listed = read_version_list(list_path(docroot))
    except PublishError:
        return None  # an unreadable list: nothing may be judged unneeded
    for version, _ in listed:
        path = manifest_path(docroot, version)
        needed.add(os.path.realpath(path))
        manifest = read_manifest_file(path)
        for p in (manifest[0] if manifest else []):
            needed.update(os.path.realpath(x) for x in package_paths(docroot, p["name"], p["no"]))
    return needed


def known_hashes(docroot):
    """(package name, no) -> the hashes that the manifests on the server give it."""
    hashes = {}
    folder = os.path.join(docroot, "bin", "manifest")
    for entry in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if entry.endswith(".xml") and TEMPORARY_MARK not in entry:
            manifest = read_manifest_file(os.path.join(folder, entry))
            for p in (manifest[0] if manifest else []):
                hashes.setdefault((p["name"], p["no"]), {})[p["hash"].lower()] = entry[:-4]
    return hashes


def is_prefetch(prefetch):
    return prefetch == "true"  # exactly, as the setup tool compares


def update_target(entries):
    """The version an updating client takes: the first marked prefetch, else the first listed."""
    for version, prefetch in entries:
        if is_prefetch(prefetch):
            return version
    return entries[0][0] if entries else None


def install_candidates(entries):
    candidates = [v for v, p in entries if is_prefetch(p)]
    if entries and entries[0][0] not in candidates:
        candidates.append(entries[0][0])
    return candidates


def target_warning(entries):
    """A warning when updating clients will not take the first listed version, or None."""
    target = update_target(entries)
    if target is None or target == entries[0][0]:
        return None
    first = entries[0][0]
    return (f'updating clients take "{target}" (the first version marked prefetch), not "{first}", the '
            f'first listed version: they never install "{first}" while "{target}" keeps its mark, and a '
            f'client without "{first}" starts "{target}" once it has it. New installations try '
            + ", ".join(f'"{v}"' for v in install_candidates(entries)) + f' in this order. Run "publish demote '
            f'{target}" or "publish order {target}" when that is not meant')


def print_list(entries):
    if not entries:
        print("the list is empty: clients find no version")
        return
    for i, (version, prefetch) in enumerate(entries):
        mark = " prefetch" if is_prefetch(prefetch) else (f" prefetch={prefetch!r} (not a mark)" if prefetch else "")
        print(f"{i + 1}. {version}{mark}")
    print(f'updating clients take: {update_target(entries)}')
    print("new installations try: " + ", ".join(install_candidates(entries)))


def list_json(entries):
    return {"versions": [{"version": v, "prefetch": p} for v, p in entries], "update_target": update_target(entries),
            "install_candidates": install_candidates(entries)}
