"""The commands that edit the list: list, promote, demote, order, unlist and prune."""

import argparse
import os
import tempfile
import time

from .common import PublishError, add_wait_option, emit_json, warn
from .documents import (is_prefetch, list_json, list_path, manifest_path, print_list, read_version_list, target_warning,
    version_list_text)
from . import signed
from .signed import add_signing_option
from .docroot import (DocrootLock, Writer, read_unlisted, record_history, record_unlisted, remove_unneeded,
    write_text, write_unlisted)


def parse_edit_args(command, argv):
    helps = {
        "list": "Shows the version list and which version updating clients and new installations take.",
        "promote": 'Marks a listed version prefetch="true": updating clients take the first version so marked.',
        "demote": "Clears the prefetch mark of a listed version.",
        "order": "Lists the given versions first, in the order given; the others follow in their order.",
        "unlist": "Takes a version off the list. Its manifest and packages stay for clients that are "
                  "fetching them now; with --remove-files its manifest and every package no listed version "
                  "needs are deleted too.",
        "prune": "Keeps the first N listed versions and every version marked prefetch, and takes the others "
                 "off the list. The files of a version off the list (its manifest, and every package no listed "
                 "version needs) are deleted once it has been off the list for the grace period, counted from "
                 "its unlist or prune (or from the first prune that finds it off the list), so that clients "
                 "fetching it meanwhile finish.",
    }
    parser = argparse.ArgumentParser(prog=f"publish {command}", description=helps[command])
    parser.add_argument("--docroot", required=True, help="the document root that holds bin/versions.xml")
    if command == "list":
        parser.add_argument("--json", action="store_true", help="print the list as one JSON document")
    if command == "order":
        parser.add_argument("versions", nargs="+", metavar="VERSION")
    elif command == "prune":
        parser.add_argument("--keep", type=int, required=True, metavar="N",
                            help="how many versions to keep listed, from the top (at least 1)")
        parser.add_argument("--grace", type=float, default=24, metavar="HOURS",
                            help="how long a version's files stay after it left the list (default 24; 0 deletes "
                            "them now)")
    elif command != "list":
        parser.add_argument("version", metavar="VERSION")
    if command != "list":
        add_wait_option(parser)
        add_signing_option(parser)
    if command == "unlist":
        parser.add_argument("--remove-files", action="store_true",
                            help="also delete its manifest and the packages no listed version needs (also for "
                            "a version that is not listed any more)")
    return parser.parse_args(argv)


def edit_list(command, args):
    docroot = args.docroot
    path = list_path(docroot)
    if not os.path.isdir(docroot):
        raise PublishError(f"the document root {docroot} does not exist")
    if command == "list":
        if args.json:
            emit_json(list_json(read_version_list(path)))
        else:
            print_list(read_version_list(path))
        return
    if not os.path.exists(path):
        raise PublishError(f"{path} does not exist")
    args.keys = signed.load_keys(args.signing_key)
    if command == "prune":
        return prune(args)
    wanted = args.versions if command == "order" else [args.version]
    with DocrootLock(docroot, args.wait, f"{command} {' '.join(wanted)}"), \
            tempfile.TemporaryDirectory(prefix="zindle-publish-") as work:
        listed = read_version_list(path)
        names = [v for v, _ in listed]
        for version in wanted:
            if version not in names and not (command == "unlist" and args.remove_files
                                             and os.path.exists(manifest_path(docroot, version))):
                raise PublishError(f'version "{version}" is not listed in {path}')
        if len(set(wanted)) != len(wanted):
            raise PublishError("a version is named twice")
        if command == "promote":
            entries = [(v, "true" if v == args.version else p) for v, p in listed]
        elif command == "demote":
            entries = [(v, None if v == args.version else p) for v, p in listed]
        elif command == "order":
            entries = [e for v in wanted for e in listed if e[0] == v] + [e for e in listed if e[0] not in wanted]
        else:
            entries = [e for e in listed if e[0] != args.version]
        if entries == listed:
            print("the list is unchanged")
        else:
            commit_list(docroot, work, entries, args.keys,
                        f"{command} {' '.join(wanted)}: the list of {docroot} is changed")
            record_history(docroot, f"{command} {' '.join(wanted)}")
        if command == "unlist":
            if args.remove_files:
                removed = remove_unneeded(docroot, args.version)
                record_history(docroot, f"unlist --remove-files {args.version}: removed {len(removed)} files")
            record_unlisted(docroot, [] if args.remove_files else [args.version],
                            [args.version] if args.remove_files else [])
        if entries != listed:
            signed.after_commit(args.keys, docroot)
    print_list(entries)
    warning = target_warning(entries)
    if warning:
        warn(warning)


def commit_list(docroot, work, entries, keys, message):
    """Under the caller's lock: writes the new list beside, signs it in before the commit when keys
    are given, and replaces the list (the commit, described by message); anything placed before a
    failed commit is taken back."""
    path = list_path(docroot)
    writer = Writer(docroot)
    try:
        versions = write_text(work, "versions.xml", version_list_text(entries))
        signed.before_commit(keys, path, versions)
        writer.place(versions, path, replace=True, commit=message)
        writer.commit()
    finally:
        writer.undo()


def prune(args):
    docroot, path = args.docroot, list_path(args.docroot)
    if args.keep < 1:
        raise PublishError("--keep must be at least 1: clients need a listed version")
    if args.grace < 0:
        raise PublishError("--grace must not be negative")
    with DocrootLock(docroot, args.wait, f"prune --keep {args.keep}"), \
            tempfile.TemporaryDirectory(prefix="zindle-publish-") as work:
        listed = read_version_list(path)
        entries = [e for i, e in enumerate(listed) if i < args.keep or is_prefetch(e[1])]
        dropped = [v for v, _ in listed if (v, _) not in entries]
        if dropped:
            commit_list(docroot, work, entries, args.keys,
                        f"prune: {', '.join(dropped)} taken off the list of {docroot}")
            record_history(docroot, "prune: unlisted " + ", ".join(dropped))
            print("unlisted " + ", ".join(dropped))
        else:
            print("the list is unchanged")
        # The files of versions off the list whose grace period is over.
        now = time.time()
        times = read_unlisted(docroot)
        folder = os.path.join(docroot, "bin", "manifest")
        names = {v for v, _ in entries}
        off = sorted(e[:-4] for e in (os.listdir(folder) if os.path.isdir(folder) else [])
                     if e.endswith(".xml") and not e.startswith(".") and e[:-4] not in names)
        removed, waiting = [], []
        for version in off:
            since = times.setdefault(version, now)
            if now - since >= args.grace * 3600:
                remove_unneeded(docroot, version)
                removed.append(version)
            else:
                waiting.append((version, since + args.grace * 3600))
        write_unlisted(docroot, {v: t for v, t in times.items() if v in off and v not in removed})
        if removed:
            record_history(docroot, "prune: removed the files of " + ", ".join(removed))
        for version, until in waiting:
            print(f"the files of {version} stay until {time.strftime('%Y-%m-%d %H:%M %Z', time.localtime(until))} "
                  "(--grace)")
        if dropped or removed:
            signed.after_commit(args.keys, docroot)
    print_list(entries)
    warning = target_warning(entries)
    if warning:
        warn(warning)
