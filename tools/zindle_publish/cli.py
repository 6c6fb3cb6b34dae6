"""The command line: picks the command, runs it and turns its outcome into the exit code and the
message."""

import errno
import signal
import sys

from .common import (Busy, EXIT_BUSY, EXIT_MADE_UNCLEAN, Interrupted, Outcome, PublishError, STOP_SIGNALS, emit_json,
    on_signal)
from .publishing import parse_publish_args, publish
from .listing import edit_list, parse_edit_args
from .verifying import parse_verify_args, verify


EDIT_COMMANDS = ("list", "promote", "demote", "order", "unlist", "prune")
COMMANDS = ("publish", "plan") + EDIT_COMMANDS + ("verify",)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    for number in STOP_SIGNALS:
        signal.signal(number, on_signal)
    command = argv[0] if argv and argv[0] in COMMANDS else "publish"
    if argv and argv[0] == command:
        argv = argv[1:]
    elif argv and not argv[0].startswith("-"):
        print(f'publish: unknown command "{argv[0]}"; the commands are publish (the default), '
              + ", ".join(c for c in COMMANDS if c != "publish") + " (publish --help)", file=sys.stderr)
        return 2
    Outcome.json = "--json" in argv
    try:
        if command == "verify":
            return verify(parse_verify_args(argv))
        if command in ("publish", "plan"):
            args = parse_publish_args(argv)
            args.dry_run = args.dry_run or command == "plan"
            publish(args)
        else:
            edit_list(command, parse_edit_args(command, argv))
    except PublishError as error:
        if Outcome.made:
            return made_unclean(error)
        return failed(EXIT_BUSY if isinstance(error, Busy) else 2, str(error))
    except OSError as error:
        if Outcome.made:
            return made_unclean(error)
        if error.errno == errno.ENOSPC:
            return failed(1, f"the disk is full ({error}); what was written is taken back")
        return failed(1, str(error))
    except Interrupted as interrupted:
        if Outcome.made:
            return made_unclean(f"interrupted by signal {interrupted.number} after it")
        return failed(128 + interrupted.number,
                      f"interrupted by signal {interrupted.number}; what was written is taken back")
    return 0


def failed(code, text):
    """Reports a command that ended without its change (with --json also as a JSON document)."""
    print(f"publish: {text}", file=sys.stderr)
    if Outcome.json:
        emit_json({"result": "error", "exit": code, "message": text})
    return code


def made_unclean(what):
    """Reports a change that is made (the list is replaced) although what followed failed."""
    text = (f"the change is made: {Outcome.made}; but then: {what}. Nothing is undone; "
            '"publish list" shows the list as clients see it')
    print(f"publish: {text}", file=sys.stderr)
    if Outcome.json:
        emit_json({"result": "made", "exit": EXIT_MADE_UNCLEAN, "message": text})
    return EXIT_MADE_UNCLEAN
