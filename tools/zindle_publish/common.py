"""What every part of the publishing tool shares: the names of its files, its exit codes, its errors, the
handling of stop signals and its lines on stderr."""

import contextlib
import json
import signal
import sys


LAUNCHER = "Zindle.exe"
TEMPORARY_MARK = ".publishing-"
# The private area of the document root (see private_area), its lock holder file and its stages.
PRIVATE, HOLDER, STAGE_PREFIX, PRIVATE_MODE = ".zindle-publish", "holder", "stage-", 0o700
# The private area's append-only history of changes, and when versions left the list (for prune).
HISTORY, UNLISTED = "history", "unlisted.json"
# Free space a publish wants beyond its new packages (manifest, list, folders).
SPACE_MARGIN = 1 << 20
# Exit code of a command that gave up waiting for the lock (--wait).
EXIT_BUSY = 4
FILE_MODE, FOLDER_MODE = 0o644, 0o755
# Exit code of a command whose change is made but whose run did not end cleanly.
EXIT_MADE_UNCLEAN = 3


class Outcome:
    """What the running command has made live, once the list's replace (its commit) is done;
    None before."""

    made = None
    json = False  # --json: the report, and a failure, as a JSON document on stdout


class PublishError(Exception):
    """A refusal with a message for the user; nothing has been written."""


class Interrupted(BaseException):
    """SIGTERM, SIGINT or SIGHUP arrived; raised where the program stands, so that it cleans up."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def on_signal(number, _frame):
    for other in STOP_SIGNALS:
        signal.signal(other, signal.SIG_IGN)  # a second signal must not cut the clean-up short
    raise Interrupted(number)


@contextlib.contextmanager
def signals_held():
    """Holds the stop signals back while a file system step and its record for the undo happen
    together: raised between the two, the step's result would be left behind unrecorded."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def warn(text):
    print(f"publish: warning: {text}", file=sys.stderr)


class Busy(PublishError):
    """Another command held the document root's lock for longer than --wait allowed."""


def add_wait_option(parser):
    parser.add_argument("--wait", type=float, metavar="SECONDS",
                        help="when another command holds the document root's lock, give up after this many "
                        "seconds (exit 4, nothing written); default: wait, saying who holds it")


def emit_json(value):
    print(json.dumps(value, ensure_ascii=False, indent=1))


def progress(text):
    """A line per step on stderr, so that a long publish shows where it is (stdout keeps the
    report, or the JSON document)."""
    print(f"publish: {text}", file=sys.stderr, flush=True)
