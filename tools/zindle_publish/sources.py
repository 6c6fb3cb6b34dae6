"""The source folder: its files and empty folders, their packages, the checks of the launcher (with its
signature) and the entry module, and the content digests that address packages."""

import hashlib
import os
import re
import stat
import subprocess
import sys

from .common import LAUNCHER, PublishError
from .names import PACKAGE_NAME_EXTRA, Patterns, check_name_length, is_safe_segment


# The machines a launcher and an entry module may be built for (PE file header values).
MACHINES = {"i386": 0x14C, "amd64": 0x8664}


def parse_groups(specs, rest):
    groups = []
    names = {}
    for spec in specs:
        name, sep, patterns = spec.partition("=")
        if not sep or not patterns:
            raise PublishError(f'--package "{spec}": expected NAME=PATTERN[,PATTERN...]')
        if not is_safe_segment(name):
            raise PublishError(f'package name "{name}" is not a safe file name')
        if name in names.values():
            raise PublishError(f'package name "{name}" is given twice')
        if name.casefold() in names:
            raise PublishError(f'package names "{names[name.casefold()]}" and "{name}" differ only in case; '
                               "Windows keeps their downloads in one folder")
        check_name_length("package name", name, PACKAGE_NAME_EXTRA)
        names[name.casefold()] = name
        groups.append((name, Patterns(f"--package {name}", [p for p in patterns.split(",") if p])))
    if not is_safe_segment(rest):
        raise PublishError(f'package name "{rest}" (--rest) is not a safe file name')
    check_name_length("package name", rest, PACKAGE_NAME_EXTRA)
    if rest.casefold() in names and rest not in names.values():
        raise PublishError(f'package names "{rest}" (--rest) and "{names[rest.casefold()]}" differ only in '
                           "case; Windows keeps their downloads in one folder")
    return groups


def scan_source(source, excludes):
    """Files and empty directories of the folder, as relative paths with "/" separators."""
    if not os.path.isdir(source):
        raise PublishError(f"{source} is not a folder")
    files, empty_dirs, folded = [], [], {}
    for dirpath, dirnames, filenames in os.walk(source):
        dirnames.sort()
        rel_dir = os.path.relpath(dirpath, source).replace(os.sep, "/")
        rel_dir = "" if rel_dir == "." else rel_dir
        for entry in sorted(dirnames) + sorted(filenames):
            rel = f"{rel_dir}/{entry}" if rel_dir else entry
            full = os.path.join(dirpath, entry)
            try:
                rel.encode("utf-8")
            except UnicodeEncodeError:
                shown = os.fsencode(rel).decode("utf-8", "backslashreplace")
                raise PublishError(f'the name "{shown}" is not valid UTF-8; rename it (clients need Unicode names)')
            mode = os.lstat(full).st_mode
            if stat.S_ISLNK(mode):
                raise PublishError(f'"{rel}" is a symbolic link; publish real files only')
            if not stat.S_ISREG(mode) and not stat.S_ISDIR(mode):
                raise PublishError(f'"{rel}" is not a regular file (a FIFO, socket or device); publish real '
                                   "files only")
            if entry in filenames and excludes.match(rel):
                continue
            if not is_safe_segment(entry):
                raise PublishError(f'"{rel}" is not a name Windows can hold safely')
            other = folded.setdefault(rel.casefold(), rel)
            if other != rel:
                raise PublishError(f'"{rel}" and "{other}" differ only in case; Windows keeps one of them')
            if entry in filenames:
                files.append(rel)
        if rel_dir and not any(True for _ in os.scandir(dirpath)):
            empty_dirs.append(rel_dir)
    unused = excludes.unused()
    if unused:
        raise PublishError("--exclude " + ", ".join(f'"{p}"' for p in unused) + " matches no file")
    return files, empty_dirs


def assign_groups(files, empty_dirs, groups, rest):
    order = [name for name, _ in groups]
    if rest not in order:
        order.append(rest)
    members = {name: [] for name in order}
    for rel in files + empty_dirs:
        target = None
        for name, patterns in groups:  # every group sees every file, so that each pattern's use is known
            if patterns.match(rel) and target is None:
                target = name
        members[target or rest].append(rel)
    for name, patterns in groups:
        unused = patterns.unused()
        if unused:
            raise PublishError(f'package "{name}": pattern ' + ", ".join(f'"{p}"' for p in unused)
                               + " matches no file")
        if not members[name]:
            raise PublishError(f'package "{name}" matches no file (earlier packages took all it matches)')
    return [(name, sorted(members[name])) for name in order if members[name]]


def check_binaries(source, entry_file, entry_function, machine, files):
    """The launcher is a Windows GUI executable and the entry module a DLL exporting the entry
    function, both for the machine."""
    try:
        import pefile
    except ImportError:
        raise PublishError(f"the python3-pefile package is missing for the interpreter {sys.executable} "
                           "(Debian: apt-get install python3-pefile, and run the tool as tools/publish or with "
                           "/usr/bin/python3)")
    wanted = MACHINES[machine]
    kind = "PE32+" if machine == "amd64" else "PE32"

    def load(rel, role):
        try:
            pe = pefile.PE(os.path.join(source, rel), fast_load=True)
        except pefile.PEFormatError as error:
            raise PublishError(f'{role} "{rel}" is no Windows executable ({error})')
        magic = pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS if machine == "amd64" else pefile.OPTIONAL_HEADER_MAGIC_PE
        if pe.FILE_HEADER.Machine != wanted or pe.OPTIONAL_HEADER.Magic != magic:
            found = pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine, hex(pe.FILE_HEADER.Machine))
            raise PublishError(f'{role} "{rel}" is built for {found}, not a {kind} file for {machine}')
        return pe

    if LAUNCHER in files:
        pe = load(LAUNCHER, "the launcher")
        if pe.FILE_HEADER.IMAGE_FILE_DLL or pe.OPTIONAL_HEADER.Subsystem != 2:
            raise PublishError(f'the launcher "{LAUNCHER}" is not a Windows GUI executable')
    pe = load(entry_file, "the entry module")
    if not pe.FILE_HEADER.IMAGE_FILE_DLL:
        raise PublishError(f'the entry module "{entry_file}" is not a DLL')
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    exported = {s.name for s in getattr(getattr(pe, "DIRECTORY_ENTRY_EXPORT", None), "symbols", []) if s.name}
    if entry_function.encode("utf-8") not in exported:
        raise PublishError(f'the entry module "{entry_file}" does not export "{entry_function}"')


def check_signature(path, ca):
    """The launcher carries a valid Authenticode signature (osslsigncode verify, against the CA
    certificates of ca or the system's)."""
    command = ["osslsigncode", "verify", "-in", path]
    if ca:
        command += ["-CAfile", ca, "-TSA-CAfile", ca]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except FileNotFoundError:
        raise PublishError('the "osslsigncode" command is missing (Debian: apt-get install osslsigncode) to check '
                           f"the signature of {LAUNCHER}; --allow-unsigned publishes a test build without it")
    if done.returncode != 0:
        lines = [x.strip() for x in done.stdout.decode("utf-8", "replace").splitlines() if x.strip()]
        why = "; ".join(x for x in lines if "fail" in x.lower() or "error" in x.lower() or "no signature" in x.lower())
        raise PublishError(f'the launcher "{LAUNCHER}" carries no valid Authenticode signature (osslsigncode verify: '
                           f'{why[:300] or (lines[-1] if lines else "failed")}); publish the signed file of the '
                           "release (scripts/release), or give --allow-unsigned for a test build")


def content_id(source, members):
    digest = hashlib.sha256()
    for rel in members:
        full = os.path.join(source, rel)
        digest.update(rel.encode("utf-8") + b"\0")
        if os.path.isdir(full):
            digest.update(b"d\0")
            continue
        digest.update(b"f\0")
        with open(full, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        digest.update(b"\0")
    return digest.hexdigest()[:16]


def parse_package_levels(specs, names, level):
    """The level of each package: --level, or what --package-level gives it."""
    levels = dict.fromkeys(names, level)
    for spec in specs:
        name, _, text = spec.partition("=")
        if name not in levels:
            raise PublishError(f'--package-level "{spec}": no package is named "{name}"')
        if not re.fullmatch(r"[0-9]", text):
            raise PublishError(f'--package-level "{spec}": expected NAME=LEVEL with a level from 0 to 9')
        levels[name] = int(text)
    return levels


def source_size(source, members):
    return sum(os.path.getsize(os.path.join(source, rel)) for rel in members
               if not os.path.isdir(os.path.join(source, rel)))
