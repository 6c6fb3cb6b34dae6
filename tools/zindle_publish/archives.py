"""The 7z archives: made reproducibly by 7zz with the coders the setup tool streams and a dictionary
set per level, and read back (listing, coders, dictionary) for checks."""

import errno
import hashlib
import os
import re
import subprocess
import zlib

from .common import PublishError


SEVEN_ZIP = os.environ.get("ZINDLE_7Z", "7zz")
# Coders and filters that the setup tool decodes as a stream, and those it decodes at all (an older
# package made with BCJ2 is still served when its content has not changed).
STREAMABLE = {"LZMA", "LZMA2", "PPMD", "COPY", "DELTA", "BCJ", "ARM", "ARMT", "ARM64", "PPC", "IA64", "SPARC",
              "RISCV"}
DECODABLE = STREAMABLE | {"BCJ2"}
# The largest solid block (see the description above).
SOLID_BLOCK = "128m"
# The LZMA2 dictionary of each level, given explicitly: it is the memory every client needs to extract
# a block, and 7-Zip's own choice per level changes between its versions (26 takes 128 MiB at level
# 7). 7-Zip writes a smaller one when a block's data is smaller.
DICTIONARIES = {1: "1m", 2: "2m", 3: "4m", 4: "8m", 5: "16m", 6: "32m", 7: "32m", 8: "32m", 9: "64m"}
MAX_DICTIONARY = 64 << 20
# Levels 8 and 9 widen the match search on top of level 7's settings, given explicitly so that 7zz
# keeps the single-stream BCJ filter for executables (its own levels 8 and 9 take BCJ2).
HIGH_LEVELS = {8: ":fb=64", 9: ":fb=64"}
# Reproducible archives: no times, no attributes, and always two threads (LZMA2 splits its stream
# by the number of threads it runs, so the machine's core count must not choose it).
REPRODUCIBLE = ["-mtm=off", "-mtc=off", "-mta=off", "-mtr=off", "-mmt=2", "-mqs=off"]


def md5_and_size(path):
    digest, size = hashlib.md5(), 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
            size += len(block)
    return digest.hexdigest(), size


def crc_of(path):
    crc = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(block, crc)
    return crc


def run_7z(args, cwd=None):
    try:
        done = subprocess.run([SEVEN_ZIP] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except FileNotFoundError:
        raise PublishError(f'the "{SEVEN_ZIP}" command is missing (Debian: apt-get install 7zip; '
                           'ZINDLE_7Z names another 7-Zip command)')
    if done.returncode != 0:
        text = done.stderr.decode("utf-8", "replace")
        if "No space left on device" in text:
            raise OSError(errno.ENOSPC, f"{SEVEN_ZIP} {args[0]}: No space left on device")
        raise PublishError(f"{SEVEN_ZIP} {args[0]} failed:\n" + text)
    return done.stdout.decode("utf-8", "replace")


def make_archive(source, members, archive, level):
    listfile = archive + ".list"
    with open(listfile, "w", encoding="utf-8") as f:
        f.write("\n".join(members) + "\n")
    if level == 0:  # stored: for files compressed already (media, archives)
        method = ["-m0=Copy", "-mx=0", "-mf=off"]
    else:
        method = [f"-m0=LZMA2:d={DICTIONARIES[level]}" + HIGH_LEVELS.get(level, ""), f"-mx={min(level, 7)}", "-mf=on"]
    run_7z(["a", "-t7z", *method, "-ms=" + SOLID_BLOCK, "-mhe=off", *REPRODUCIBLE, "-spd", "-sse",
            "-scsUTF-8", "-sccUTF-8", "-bd", "-y", archive, "@" + listfile], cwd=source)
    os.remove(listfile)
    check_archive(archive, members, STREAMABLE)


def dictionary_size(method):
    """The dictionary of an LZMA or LZMA2 coder as 7-Zip lists it ("LZMA2:24" is 2^24 bytes,
    "LZMA2:3m" 3 MiB), or None."""
    name, _, value = method.partition(":")
    if name.upper() not in ("LZMA", "LZMA2") or not value:
        return None
    match = re.fullmatch(r"(\d+)([kmg]?)", value.split(":")[0].lower())
    if not match:
        return None
    number, unit = int(match.group(1)), match.group(2)
    return 1 << number if not unit else number << {"k": 10, "m": 20, "g": 30}[unit]


def archive_dictionary(archive):
    """The largest dictionary of an archive's blocks (0 for a stored or empty one)."""
    sizes = [0]
    for line in run_7z(["l", "-slt", "-sccUTF-8", archive]).splitlines():
        if line.startswith("Method = "):
            sizes += [d for d in (dictionary_size(m) for m in line[9:].split()) if d]
    return max(sizes)


def archive_listing(archive):
    """{path: (is folder, size, CRC or None)} and the set of coders of an archive."""
    entries, methods, current = {}, set(), {}

    def flush():
        if "Path" in current:
            crc = current.get("CRC", "")
            entries[current["Path"].replace("\\", "/")] = (
                current.get("Folder") == "+", int(current.get("Size") or 0), int(crc, 16) if crc else None)
        current.clear()

    for line in run_7z(["l", "-slt", "-sccUTF-8", archive]).split("----------", 1)[-1].splitlines():
        key, sep, value = line.partition(" = ")
        if not line.strip():
            flush()
        elif sep:
            current[key] = value
            if key == "Method":
                methods.update(m.split(":")[0].upper() for m in value.split())
    flush()
    return entries, methods


def check_archive(archive, members, allowed=DECODABLE, source=None):
    """The archive holds exactly the members (with their sizes and CRCs when the source is given)
    and uses only the allowed coders."""
    entries, methods = archive_listing(archive)
    if source is not None and not same_content(entries, members, source):
        return False
    missing = set(members) - set(entries)
    if missing:
        raise PublishError(SEVEN_ZIP + " left out: " + ", ".join(sorted(missing)))
    unknown = methods - allowed
    if unknown:
        raise PublishError(SEVEN_ZIP + " used coders the setup tool cannot " + ("stream" if allowed is STREAMABLE else "decode")
                           + ": " + ", ".join(sorted(unknown)))
    return True


def same_content(entries, members, source):
    if set(entries) != set(members):
        return False
    for rel in members:
        full = os.path.join(source, rel)
        folder, size, crc = entries[rel]  # without stored attributes, a folder lists as an empty entry
        if os.path.isdir(full):
            if size or crc is not None:
                return False
        elif folder or size != os.path.getsize(full) or (size and crc != crc_of(full)):
            return False
    return True
