"""Names and patterns: the file-name rules the setup tool applies on Windows, the lengths the tool's
files allow, and the --package and --exclude patterns."""

import re

from .common import PublishError, TEMPORARY_MARK, warn


FORBIDDEN = set('<>:"/\\|?*')
RESERVED = re.compile(r"^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$", re.IGNORECASE)
# Names the setup tool keeps in the installation root beside the version folders (with the
# temporary and pending forms it writes); a version folder of the same name on a case-insensitive
# file system would be one of them.
ROOT_NAMES = ("zindle.exe", "versions.xml", "manifest.xml")
# The longest file name the document root's file systems hold (bytes), and what the tool adds to a
# version or package name for the files it writes: ".<version>.xml.publishing-XXXXXXXX" and
# ".<name>_<16 hex digits>.7z.publishing-XXXXXXXX".
NAME_MAX = 255
VERSION_NAME_EXTRA = len("." + ".xml" + TEMPORARY_MARK) + 8
PACKAGE_NAME_EXTRA = len("." + "_" + "0" * 16 + ".7z" + TEMPORARY_MARK) + 8
# Windows' MAX_PATH less the terminating NUL, and an installation root of typical length: the
# default one for a user name of 20 characters.
WINDOWS_PATH_MAX = 259
TYPICAL_ROOT = "C:\\Users\\" + "u" * 20 + "\\AppData\\Roaming\\tarvik\\zindle"


def is_safe_segment(text):
    """One harmless file-name segment on Windows (the same rule the setup tool applies)."""
    if text in ("", ".", ".."):
        return False
    if any(ord(c) < 0x20 or ord(c) == 0x7F or c in FORBIDDEN for c in text):
        return False
    if text[-1] in ". ":
        return False
    return RESERVED.match(text) is None


def is_safe_relative_path(text):
    return text != "" and all(is_safe_segment(s) for s in re.split(r"[/\\]", text))


def root_name_clash(version):
    """The file of the installation root that a version folder of this name would collide with."""
    folded = version.casefold()
    for name in ROOT_NAMES:
        if folded == name or folded.startswith(name + "."):
            return name
    return None


def pattern_regex(pattern):
    """The regular expression of one pattern (the rules are in the package's description)."""
    parts = []
    segments = pattern.split("/")
    for i, segment in enumerate(segments):
        last = i == len(segments) - 1
        if segment == "**":
            parts.append(".*" if last else "(?:[^/]+/)*")
            continue
        out, j = [], 0
        while j < len(segment):
            c = segment[j]
            if c == "*":
                out.append("[^/]*")
            elif c == "?":
                out.append("[^/]")
            elif c == "[":
                end = segment.find("]", j + 2 if segment[j + 1:j + 2] in ("!", "]") else j + 1)
                if end < 0:
                    out.append(re.escape(c))
                else:
                    body = segment[j + 1:end]
                    negate = body.startswith("!")
                    body = body[1:] if negate else body
                    body = body.replace("\\", "\\\\").replace("^", "\\^")
                    out.append("[" + ("^/" if negate else "") + body + "]")
                    j = end
            else:
                out.append(re.escape(c))
            j += 1
        parts.append("".join(out) + ("" if last else "/"))
    return re.compile("".join(parts) + r"\Z")


class Patterns:
    """Patterns as given, each remembering whether it matched anything."""

    def __init__(self, option, patterns):
        self.option = option
        self.items = [(p, pattern_regex(p)) for p in patterns]
        self.used = set()

    def match(self, rel):
        hit = False
        for text, regex in self.items:
            if regex.match(rel):
                self.used.add(text)
                hit = True
        return hit

    def unused(self):
        return [text for text, _ in self.items if text not in self.used]


def check_name_length(kind, name, extra):
    """Refuses a version or package name whose files would not fit a file name of the document
    root (found only after the compression otherwise)."""
    size = len(name.encode("utf-8", "surrogateescape"))
    if size + extra > NAME_MAX:
        raise PublishError(f'{kind} "{name[:40]}..." is too long: {size} bytes of UTF-8, at most '
                           f"{NAME_MAX - extra} fit the names of the files the tool writes for it")


def windows_length(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def warn_long_paths(version, files):
    """Warns about files whose path in an installation root of typical length exceeds what Windows
    programs without long-path support open."""
    base = windows_length(TYPICAL_ROOT) + 1 + windows_length(version) + 1
    long = [rel for rel in files if base + windows_length(rel) > WINDOWS_PATH_MAX]
    if long:
        warn(f"{len(long)} file{'s' if len(long) > 1 else ''} will have a path longer than {WINDOWS_PATH_MAX} "
             f"characters in an installation root of {len(TYPICAL_ROOT)} characters ({TYPICAL_ROOT}), which "
             "programs without long-path support cannot open: " + ", ".join(long[:3])
             + (", ..." if len(long) > 3 else ""))
