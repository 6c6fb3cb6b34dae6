"""Writing into the document root: its lock, the private area (stages, history, notes of unlisted
versions), placing files so that a failure takes them back, and removing what no listed version needs."""

import contextlib
import errno
import fcntl
import json
import os
import pwd
import shutil
import socket
import sys
import tempfile
import time

from .common import (Busy, FILE_MODE, FOLDER_MODE, HISTORY, HOLDER, Outcome, PRIVATE, PRIVATE_MODE, PublishError,
    SPACE_MARGIN, STAGE_PREFIX, TEMPORARY_MARK, UNLISTED, signals_held)
from .documents import listed_references, manifest_path, package_paths, read_manifest_file


def fsync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def private_area(docroot):
    """The document root's folder of the tool's own files (stages, the lock holder): a dot folder,
    readable for its owner only, which the web server must not serve."""
    return os.path.join(docroot, PRIVATE)


def make_missing_folders(path, created):
    """Creates path and its missing parents (world-traversable), adding each to created, outermost
    first."""
    missing, path = [], os.path.abspath(path)
    while not os.path.isdir(path):
        missing.append(path)
        path = os.path.dirname(path)
    for folder in reversed(missing):
        try:
            with signals_held():
                os.mkdir(folder)
                created.append(folder)
            os.chmod(folder, FOLDER_MODE)
        except FileExistsError:
            pass


def remove_if_empty(folders):
    for folder in folders:
        try:
            os.rmdir(folder)
        except OSError:
            pass


class DocrootLock:
    """An exclusive lock on the document root folder itself (flock), held while a command checks
    what it will change and commits it; the folder is created when missing and removed again when
    it stays empty. A command that finds the lock taken says who holds it and waits, for at most
    wait seconds when wait is not None (then Busy)."""

    def __init__(self, docroot, wait=None, what="publish"):
        self.docroot, self.wait, self.what = docroot, wait, what
        self.created, self.fd, self.holder = [], None, None

    def __enter__(self):
        try:
            make_missing_folders(self.docroot, self.created)
            self.fd = os.open(self.docroot, os.O_RDONLY | os.O_DIRECTORY)
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                self.wait_for_lock()
            self.write_holder()
            remove_debris(self.docroot)
        except BaseException:  # an interrupt or a failure halfway: nothing stays behind
            self.__exit__()
            raise
        return self

    def wait_for_lock(self):
        try:
            with open(os.path.join(private_area(self.docroot), HOLDER), encoding="utf-8") as f:
                holder = f.read().strip() or "another command"
        except OSError:
            holder = "another command"
        limit = " (--wait SECONDS to give up)" if self.wait is None else f" for at most {self.wait:g} s"
        print(f"publish: {holder} holds the lock of {self.docroot}; waiting{limit}", file=sys.stderr)
        if self.wait is None:
            fcntl.flock(self.fd, fcntl.LOCK_EX)
            return
        deadline = time.monotonic() + self.wait
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    raise Busy(f"{holder} still holds the lock of {self.docroot} after {self.wait:g} s; "
                               "nothing written")
                time.sleep(0.05)

    def write_holder(self):
        """Says who holds the lock, for those who wait (best effort: a waiter without it says
        "another command")."""
        try:
            folder = private_area(self.docroot)
            if not os.path.isdir(folder):
                os.mkdir(folder, PRIVATE_MODE)
            self.holder = os.path.join(folder, HOLDER)
            user = pwd.getpwuid(os.getuid()).pw_name
            with open(self.holder, "w", encoding="utf-8") as f:
                f.write(f"{self.what} (pid {os.getpid()}, user {user} on {socket.gethostname()}, since "
                        f"{time.strftime('%Y-%m-%d %H:%M:%S %Z')})\n")
        except (OSError, KeyError):
            self.holder = None

    def __exit__(self, *exc):
        if self.holder:
            with contextlib.suppress(OSError):
                os.remove(self.holder)
            remove_if_empty([private_area(self.docroot)])
        remove_if_empty(reversed(self.created))
        if self.fd is not None:
            os.close(self.fd)  # releases the lock
            self.fd = None
        return False


class Stage:
    """A folder of its own in the document root's private area, on the document root's file
    system, where a publish compresses its packages before it takes the lock (placing them is then
    a link). It holds a flock of its own for its life: a stage whose lock can be taken was left by a
    run that was killed, and the next stage removes it. The folders it had to create (the document
    root, the private area) go again when they are left empty."""

    def __init__(self, docroot):
        self.docroot, self.created, self.path, self.fd = docroot, [], None, None

    def __enter__(self):
        try:
            make_missing_folders(self.docroot, self.created)
            self.make()
            remove_stale_stages(self.docroot)
        except BaseException:  # an interrupt or a failure halfway: nothing stays behind
            self.__exit__()
            raise
        return self

    def make(self):
        private = private_area(self.docroot)
        for _ in range(20):  # another run may remove an empty private area under us: try again
            with contextlib.suppress(FileExistsError):
                os.mkdir(private, PRIVATE_MODE)
            try:
                with signals_held():
                    self.path = tempfile.mkdtemp(prefix=STAGE_PREFIX, dir=private)
                    self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY)
            except FileNotFoundError:
                continue
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if os.path.samestat(os.stat(self.path), os.fstat(self.fd)):
                    break  # locked, and not removed as stale just before
            except (BlockingIOError, FileNotFoundError):
                pass
            os.close(self.fd)
            self.fd = self.path = None
        else:
            raise PublishError(f"cannot make a staging folder in {private}")

    def __exit__(self, *exc):
        if self.path:
            shutil.rmtree(self.path, ignore_errors=True)
        if self.fd is not None:
            os.close(self.fd)
        remove_if_empty([private_area(self.docroot)] + list(reversed(self.created)))
        return False


def remove_stale_stages(docroot):
    """Removes the stages of runs that were killed: those whose lock nobody holds."""
    private = private_area(docroot)
    for entry in sorted(os.listdir(private)) if os.path.isdir(private) else []:
        path = os.path.join(private, entry)
        if not entry.startswith(STAGE_PREFIX):
            continue
        try:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            continue  # a live run's
        shutil.rmtree(path, ignore_errors=True)
        os.close(fd)
        print(f"publish: removed {path}, left by an interrupted run", file=sys.stderr)


def remove_debris(docroot):
    """Temporary files that an earlier command left when it was killed outright (with the lock
    held, no other command is writing one now; the private area has stages of live runs)."""
    for dirpath, dirnames, filenames in os.walk(docroot):
        if dirpath == docroot and PRIVATE in dirnames:
            dirnames.remove(PRIVATE)
            private = private_area(docroot)
            filenames = filenames + [os.path.join(PRIVATE, f) for f in os.listdir(private)
                                     if os.path.isfile(os.path.join(private, f))]
        for name in filenames:
            if os.path.basename(name).startswith(".") and TEMPORARY_MARK in name:
                os.remove(os.path.join(dirpath, name))
                print(f"publish: removed {os.path.join(dirpath, name)}, left by an interrupted run", file=sys.stderr)


class Writer:
    """Writes files into the document root and takes them all back if a later one fails, except
    the files that a listed version needs."""

    def __init__(self, docroot):
        self.docroot = docroot
        self.created_files, self.created_dirs, self.temporary = [], [], set()
        self.committed = False

    def makedirs(self, path):
        missing = []
        while path and not os.path.exists(path):
            missing.append(path)
            path = os.path.dirname(path)
        for d in reversed(missing):
            with signals_held():
                os.mkdir(d)
                self.created_dirs.append(d)
            os.chmod(d, FOLDER_MODE)
            fsync_folder(os.path.dirname(d))  # the new folder's own entry, before anything names it

    def place(self, source, target, replace=False, commit=None):
        """Copies source to a temporary name beside target, syncs it and moves it over target. With
        commit (what the command has then made, in words), that move is the command's commit."""
        folder = os.path.dirname(target)
        self.makedirs(folder)
        with signals_held():
            fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + TEMPORARY_MARK, dir=folder)
            self.temporary.add(temporary)
        with os.fdopen(fd, "wb") as out:
            with open(source, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
            out.flush()
            os.fchmod(out.fileno(), FILE_MODE)
            os.fsync(out.fileno())
        if os.path.exists(target) and not replace:
            raise PublishError(f"{target} appeared while publishing")
        existed = os.path.exists(target)
        with signals_held():
            os.replace(temporary, target)
            self.temporary.discard(temporary)
            if not existed:
                self.created_files.append(target)
            if commit:
                self.committed = True
                Outcome.made = commit
        fsync_folder(folder)

    def link(self, source, target):
        """Gives the staged file source the name target (a hard link: the two package sources'
        copies are one file); a copy where the file system has no hard links."""
        folder = os.path.dirname(target)
        self.makedirs(folder)
        try:
            with signals_held():
                os.link(source, target)
                self.created_files.append(target)
        except FileExistsError:
            raise PublishError(f"{target} appeared while publishing")
        except OSError as error:
            if error.errno not in (errno.EXDEV, errno.EPERM, errno.EMLINK, errno.ENOTSUP, errno.EOPNOTSUPP):
                raise
            return self.place(source, target)
        fsync_folder(folder)

    def commit(self):
        self.committed = True

    def undo(self):
        """Removes the temporary files, and unless committed what was created, but never a file
        that a listed version needs."""
        for f in self.temporary:
            if os.path.exists(f):
                os.remove(f)
        if self.committed:
            return
        needed = listed_references(self.docroot)
        for f in reversed(self.created_files):
            if needed is None or os.path.realpath(f) in needed:
                print(f"publish: kept {f}: a listed version needs it", file=sys.stderr)
            elif os.path.exists(f):
                os.remove(f)
        for d in reversed(self.created_dirs):
            try:
                os.rmdir(d)
            except OSError:
                pass


def write_text(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return path


def check_writable(docroot, new_bytes):
    """Refuses a document root the tool cannot write into or without room for the new packages (at
    most about their size before compression, once: the two copies are one file)."""
    path = os.path.abspath(docroot)
    while not os.path.isdir(path):
        path = os.path.dirname(path)
    for folder in [path] + [os.path.join(docroot, *f) for f in (("bin",), ("bin", "manifest"))
                            if path == os.path.abspath(docroot)]:
        if os.path.isdir(folder) and not os.access(folder, os.W_OK | os.X_OK):
            raise PublishError(f"cannot write into {folder} (read-only, or not this user's); nothing written")
    info = os.statvfs(path)
    free = info.f_bavail * info.f_frsize
    needed = new_bytes + SPACE_MARGIN
    if free < needed:
        raise PublishError(f"not enough free space in {path}: {free} bytes free, the new packages may need up to "
                           f"{needed} bytes (their size before compression); nothing written")


def record_history(docroot, text):
    """Appends what a command changed, by whom and when, to the history file of the private area
    (never rewritten: lines are only added)."""
    folder = private_area(docroot)
    if not os.path.isdir(folder):
        os.mkdir(folder, PRIVATE_MODE)
    try:
        user = pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        user = str(os.getuid())
    line = f"{time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())} {user}@{socket.gethostname()} {text}\n"
    fd = os.open(os.path.join(folder, HISTORY), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, line.encode("utf-8"))
        os.fsync(fd)
    finally:
        os.close(fd)


def read_unlisted(docroot):
    """Version -> when it left the list (seconds since the epoch), as unlist and prune noted it."""
    try:
        with open(os.path.join(private_area(docroot), UNLISTED), encoding="utf-8") as f:
            return {str(k): float(v) for k, v in json.load(f).items()}
    except (OSError, ValueError, AttributeError):
        return {}


def write_unlisted(docroot, times):
    folder = private_area(docroot)
    if not os.path.isdir(folder):
        os.mkdir(folder, PRIVATE_MODE)
    target = os.path.join(folder, UNLISTED)
    with signals_held():
        fd, temporary = tempfile.mkstemp(prefix="." + UNLISTED + TEMPORARY_MARK, dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(times, f, ensure_ascii=False, indent=1, sort_keys=True)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, target)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def record_unlisted(docroot, versions, gone):
    """Notes when versions left the list (kept when noted before) and forgets those whose files
    are gone."""
    times = read_unlisted(docroot)
    for version in versions:
        times.setdefault(version, time.time())
    for version in gone:
        times.pop(version, None)
    write_unlisted(docroot, times)


def remove_unneeded(docroot, version):
    """Deletes the manifest of an unlisted version and those of its packages that no listed
    version needs; the files deleted."""
    needed = listed_references(docroot)
    if needed is None:
        raise PublishError("the list cannot be read; nothing removed")
    path = manifest_path(docroot, version)
    manifest = read_manifest_file(path)
    doomed = [path] if os.path.exists(path) else []
    for p in (manifest[0] if manifest else []):
        doomed += package_paths(docroot, p["name"], p["no"])
    removed = []
    for f in doomed:
        if os.path.realpath(f) in needed:
            print(f"kept {f}: a listed version needs it")
        elif os.path.exists(f):
            os.remove(f)
            removed.append(f)
            print(f"removed {f}")
            for folder in (os.path.dirname(f), os.path.dirname(os.path.dirname(f))):
                try:
                    os.rmdir(folder)
                except OSError:
                    break
    return removed
