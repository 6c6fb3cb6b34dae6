"""The publish command: pre-flight, staging, the commit under the lock, and its reports (text, JSON,
plans)."""

import argparse
import os
import shutil
import time

from . import __doc__ as DESCRIPTION
from .common import FILE_MODE, LAUNCHER, PublishError, add_wait_option, emit_json, progress, warn
from .names import (Patterns, VERSION_NAME_EXTRA, check_name_length, is_safe_relative_path, is_safe_segment,
    root_name_clash, warn_long_paths)
from .sources import (MACHINES, assign_groups, check_binaries, check_signature, content_id, parse_groups,
    parse_package_levels, scan_source, source_size)
from .archives import DECODABLE, check_archive, make_archive, md5_and_size
from .documents import (known_hashes, list_json, list_path, manifest_path, manifest_text, package_paths,
    read_manifest_file, read_version_list, target_warning, update_target, version_list_text)
from . import signed
from .signed import add_signing_option
from .docroot import DocrootLock, Stage, Writer, check_writable, record_history, write_text


def parse_publish_args(argv):
    parser = argparse.ArgumentParser(
        prog="publish",
        usage="%(prog)s [publish] --source DIR --version VERSION --entry-file FILE --entry-function NAME "
        "--docroot DIR [options]\n       %(prog)s {plan,list,promote,demote,order,unlist,prune,verify} ... "
        "(%(prog)s COMMAND --help)",
        description=DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Example: publish --source build/client --version 1.0.2 --entry-file client.dll "
        "--entry-function clientMain --package 'runtime=Qt*.dll,platforms/*' --docroot /srv/www",
    )
    parser.add_argument("--source", required=True, help="folder that holds the client's files")
    parser.add_argument("--version", required=True, help="version string (one safe name, e.g. 1.0.2)")
    parser.add_argument("--entry-file", required=True,
                        help="entry module, relative to the folder (e.g. client.dll or bin/client.dll)")
    parser.add_argument("--entry-function", required=True, help="name of the entry function it exports")
    parser.add_argument("--docroot", required=True, help="document root to write into (created if missing)")
    parser.add_argument("--package", action="append", default=[], metavar="NAME=PATTERN[,PATTERN...]",
                        help="a package and the files it holds; may be repeated, first match wins")
    parser.add_argument("--rest", default="main", metavar="NAME",
                        help='package for the files no --package takes (default "main"); it may '
                        "name one of the --package groups, which then takes them")
    parser.add_argument("--exclude", action="append", default=[], metavar="PATTERN",
                        help="leave matching files out of every package; may be repeated; must match a file")
    parser.add_argument("--prefetch", action="store_true",
                        help='mark the version prefetch="true" in the version list (updating clients then '
                        "take it: see above)")
    parser.add_argument("--append", action="store_true",
                        help="list the version last instead of first (the first listed version is the "
                        "one new installations get when no prefetch version exists)")
    parser.add_argument("--level", type=int, default=7, choices=range(1, 10), metavar="1-9",
                        help="7-Zip compression level (default 7); the LZMA2 dictionary, which every client "
                        "needs in memory to extract, is 1, 2, 4, 8, 16, 32, 32, 32, 64 MiB for levels 1 to 9. "
                        "Levels 8 and 9 search matches harder (and 9 has the larger dictionary): a few per "
                        "cent smaller packages for large clients, slower to make, no faster to install")
    parser.add_argument("--package-level", action="append", default=[], metavar="NAME=LEVEL",
                        help="the level of one package instead of --level; 0 stores its files uncompressed "
                        "(media and archives that are compressed already); may be repeated")
    parser.add_argument("--machine", choices=sorted(MACHINES), default="i386",
                        help="machine the launcher and the entry module are built for (default i386, "
                        "the product; amd64 only for the 64-bit test build)")
    parser.add_argument("--no-binary-check", action="store_true",
                        help="do not check the launcher and the entry module (test fixtures only)")
    parser.add_argument("--allow-unsigned", action="store_true",
                        help=f"publish a {LAUNCHER} without a valid Authenticode signature (test builds only; "
                        "the signature is checked with osslsigncode verify otherwise)")
    parser.add_argument("--signature-ca", metavar="FILE",
                        help=f"CA certificates (PEM) to check the signature of {LAUNCHER} against (default: the "
                        "system's)")
    parser.add_argument("--dry-run", action="store_true",
                        help="print the plan (the packages it would make or reuse, their sizes, what clients on "
                        'each listed version would download) and write nothing; "publish plan ..." is the same')
    parser.add_argument("--json", action="store_true", help="print the report as one JSON document (for CI)")
    add_signing_option(parser)
    add_wait_option(parser)
    return parser.parse_args(argv)


def check_version_name(version, listed, docroot):
    if version == "" or not is_safe_segment(version):
        raise PublishError(f'version "{version}" is not a safe, non-empty file name')
    check_name_length("version", version, VERSION_NAME_EXTRA)
    clash = root_name_clash(version)
    if clash:
        raise PublishError(f'version "{version}" would be a folder beside the installation\'s "{clash}" '
                           "(names are case-insensitive on Windows)")
    if docroot is None:
        return
    if any(v == version for v, _ in listed):
        raise PublishError(f'version "{version}" is published already with other files: it is listed in '
                           f"{list_path(docroot)} (a retry with the same files succeeds and changes nothing)")
    for v, _ in listed:
        if v.casefold() == version.casefold():
            raise PublishError(f'version "{version}" and the listed "{v}" differ only in case; Windows '
                               "installs both into one folder")
    folder = os.path.join(docroot, "bin", "manifest")
    for entry in os.listdir(folder) if os.path.isdir(folder) else []:
        if entry.endswith(".xml") and entry[:-4] != version and entry[:-4].casefold() == version.casefold():
            raise PublishError(f'version "{version}" and the published "{entry[:-4]}" ({os.path.join(folder, entry)}) '
                               "differ only in case; Windows installs both into one folder")


def reuse_package(docroot, name, ident, members, source, hashes, archive):
    """Links (or copies) an existing package of this address to archive after checking it; False
    when none."""
    existing = [p for p in package_paths(docroot, name, ident) if os.path.exists(p)]
    if not existing:
        return False
    digests = {p: md5_and_size(p)[0] for p in existing}
    expected = hashes.get((name, ident), {})
    for path, digest in digests.items():
        others = {h: v for h, v in expected.items() if h != digest}
        if others:
            h, v = next(iter(others.items()))
            raise PublishError(f'{path} has MD5 {digest}, but the manifest of "{v}" says {h}: the published '
                               "package was changed; refusing to reuse or replace it")
    if len(set(digests.values())) > 1:
        raise PublishError("the two copies of package address " + f"{name}/{ident} differ: "
                           + ", ".join(f"{p} has MD5 {d}" for p, d in digests.items()) + "; refusing")
    try:
        os.link(existing[0], archive)  # the stage keeps it should it be removed before the commit
    except OSError:
        shutil.copyfile(existing[0], archive)
    if not check_archive(archive, members, DECODABLE, source):
        raise PublishError(f"{existing[0]} exists with other content than the files it must hold: "
                           "refusing to publish over it")
    return True


def publish(args):
    entry_file = args.entry_file.replace("\\", "/")
    check_version_name(args.version, [], None)
    if not is_safe_relative_path(entry_file):
        raise PublishError(f'entry file "{args.entry_file}" is not a safe path relative to the folder')
    if not args.entry_function.strip() or args.entry_function != args.entry_function.strip():
        raise PublishError(f'the entry function "{args.entry_function}" is empty or has blanks around it')
    args.keys = signed.load_keys(args.signing_key)
    groups = parse_groups(args.package, args.rest)
    files, empty_dirs = scan_source(args.source, Patterns("--exclude", args.exclude))
    if entry_file not in files:
        raise PublishError(f'entry file "{entry_file}" is in no package: it is not a file of {args.source}'
                           + (" (or it is excluded)" if args.exclude else ""))
    if LAUNCHER not in files:
        warn(f"{args.source} holds no {LAUNCHER}; installations keep the launcher they have")
    if not args.no_binary_check:
        check_binaries(args.source, entry_file, args.entry_function, args.machine, files)
        if LAUNCHER in files and not args.allow_unsigned:
            check_signature(os.path.join(args.source, LAUNCHER), args.signature_ca)
    assigned = assign_groups(files, empty_dirs, groups, args.rest)
    levels = parse_package_levels(args.package_level, [name for name, _ in assigned], args.level)
    warn_long_paths(args.version, files)

    # Pre-flight, before any compression and without the lock: what exists already, names, space.
    docroot = args.docroot
    total = sum(source_size(args.source, members) for _, members in assigned)
    progress(f"reading {len(files)} files, {total} bytes")
    planned = []
    for name, members in assigned:
        ident = content_id(args.source, members)
        exists = any(os.path.exists(p) for p in package_paths(docroot, name, ident))
        planned.append({"name": name, "version": ident, "no": ident, "members": members, "files": len(members),
                        "source_size": source_size(args.source, members), "reused": exists})
    listed = read_version_list(list_path(docroot))
    if published_identically(docroot, args.version, listed, planned, entry_file, args.entry_function):
        return report_identical(args, docroot)
    check_version_name(args.version, listed, docroot)
    check_writable(docroot, sum(p["source_size"] for p in planned if not p["reused"]))
    if args.dry_run:
        return report_plan(args, docroot, planned, listed)

    with Stage(docroot) as stage:
        hashes = known_hashes(docroot)
        packages, done_bytes, started = [], 0, time.monotonic()
        to_compress = sum(p["source_size"] for p in planned if not p["reused"])
        for i, plan in enumerate(planned):
            name, ident, members = plan["name"], plan["no"], plan["members"]
            archive = os.path.join(stage.path, f"{name}_{ident}.7z")
            step = f"package {name} ({i + 1} of {len(planned)})"
            reused = reuse_package(docroot, name, ident, members, args.source, hashes, archive)
            if reused:
                progress(f"{step}: reused, its address exists")
            else:
                progress(f"{step}: compressing {len(members)} entries, {plan['source_size']} bytes")
                make_archive(args.source, members, archive, levels[name])
                with open(archive, "rb") as f:
                    os.fchmod(f.fileno(), FILE_MODE)
                    os.fsync(f.fileno())
                done_bytes += plan["source_size"]
                elapsed = time.monotonic() - started
                left = (to_compress - done_bytes) * elapsed / done_bytes if done_bytes else 0
                progress(f"{step}: done, {os.path.getsize(archive)} bytes; {done_bytes} of {to_compress} bytes "
                         f"compressed in {elapsed:.1f} s, about {left:.0f} s left")
            digest, size = md5_and_size(archive)
            packages.append({"name": name, "version": ident, "no": ident, "hash": digest, "archive": archive,
                             "files": len(members), "size": size, "reused": reused})
        manifest = write_text(stage.path, "manifest.xml", manifest_text(packages, entry_file, args.entry_function))
        with DocrootLock(docroot, args.wait, f"publish {args.version}"):
            progress("checking and committing")
            committed = commit_publish(args, docroot, packages, manifest, stage, entry_file)
            if committed is not None:
                new = [p["name"] for p in packages if not p["reused"]]
                record_history(docroot, f"publish {args.version}" + (" --prefetch" if args.prefetch else "")
                               + (" --append" if args.append else "") + f" from {os.path.abspath(args.source)}: "
                               + (f"new packages {', '.join(new)}" if new else "no new package"))
                signed.after_commit(args.keys, docroot)
    if committed is None:
        return report_identical(args, docroot)
    entries, listed = committed

    downloads = download_report(docroot, packages, listed, args.version, entries)
    warning = target_warning(entries)
    if args.json:
        emit_json({"result": "published", "version": args.version, "docroot": docroot,
                   "packages": [package_json(p) for p in packages], "downloads": downloads, "list": list_json(entries),
                   "warnings": [warning] if warning else []})
    else:
        for p in packages:
            state = "reused" if p["reused"] else "new"
            print(f'package {p["name"]}: version/no {p["no"]}, md5 {p["hash"]}, {p["files"]} entries, '
                  f'{p["size"]} bytes, {state}')
        print(f"published version {args.version} into {docroot}")
        print_downloads(packages, args.version, entries, downloads)
    if warning:
        warn(warning)


def published_identically(docroot, version, listed, planned, entry_file, entry_function):
    """Whether the version is listed with exactly these packages (by content) and this entry: a
    retried publish, which has nothing left to do."""
    if version not in [v for v, _ in listed]:
        return False
    manifest = read_manifest_file(manifest_path(docroot, version))
    if manifest is None:
        return False
    packages, file, function = manifest
    return ((file, function) == (entry_file, entry_function)
            and [(p["name"], p["version"], p["no"]) for p in packages]
            == [(p["name"], p["version"], p["no"]) for p in planned]
            and all(os.path.exists(path) for p in planned for path in package_paths(docroot, p["name"], p["no"])))


def report_identical(args, docroot):
    marked = dict(read_version_list(list_path(docroot))).get(args.version) == "true"
    if marked != args.prefetch:
        raise PublishError(f"version {args.version} is published already with these files, but it is "
                           + ("" if marked else "not ") + 'marked prefetch; "publish '
                           + ("demote" if marked else "promote") + f' --docroot {docroot} {args.version}" changes '
                           "the mark")
    text = f"version {args.version} is published already in {docroot} with these files; nothing to do"
    if args.json:
        emit_json({"result": "identical", "version": args.version, "docroot": docroot})
    else:
        print(text)


def report_plan(args, docroot, planned, listed):
    """--dry-run: what a publish would make or reuse, and what clients on each listed version would
    download (new packages at most their size before compression); nothing is written."""
    hashes = known_hashes(docroot)
    for p in planned:
        known = hashes.get((p["name"], p["no"]), {})
        p["hash"] = next(iter(known)) if known else None
        existing = [x for x in package_paths(docroot, p["name"], p["no"]) if os.path.exists(x)]
        p["size"] = os.path.getsize(existing[0]) if existing else None
    entry = (args.version, "true" if args.prefetch else None)
    entries = listed + [entry] if args.append else [entry] + listed
    downloads = download_report(docroot, planned, listed, args.version, entries)
    warning = target_warning(entries)
    if args.json:
        emit_json({"result": "plan", "version": args.version, "docroot": docroot,
                   "packages": [package_json(p) for p in planned], "downloads": downloads, "list": list_json(entries),
                   "warnings": [warning] if warning else []})
    else:
        for p in planned:
            if p["reused"]:
                print(f'package {p["name"]}: version/no {p["no"]}, {p["files"]} entries, reused ({p["size"]} bytes)')
            else:
                print(f'package {p["name"]}: version/no {p["no"]}, {p["files"]} entries, new (at most about '
                      f'{p["source_size"]} bytes)')
        print(f"plan only: nothing written into {docroot}")
        print_downloads(planned, args.version, entries, downloads)
    if warning:
        warn(warning)


def commit_publish(args, docroot, packages, manifest, stage, entry_file):
    """Under the lock: checks again what may have changed since the stage began, places the
    packages and the manifest and commits the list. The list's entries after and before, or None
    when a publish of the same files listed the version meanwhile."""
    listed = read_version_list(list_path(docroot))
    if published_identically(docroot, args.version, listed, packages, entry_file, args.entry_function):
        return None
    check_version_name(args.version, listed, docroot)
    hashes = known_hashes(docroot)  # with the manifests published meanwhile
    for p in packages:
        others = [v for h, v in hashes.get((p["name"], p["no"]), {}).items() if h != p["hash"]]
        if others:
            raise PublishError(f'the manifest of "{others[0]}" gives package address {p["name"]}/{p["no"]} another '
                               f"MD5 than {p['hash']}; refusing")
    target = manifest_path(docroot, args.version)
    rerun = False
    if os.path.exists(target):
        with open(target, "rb") as f, open(manifest, "rb") as g:
            placed, staged = f.read(), g.read()
            if placed != staged and not (args.keys and placed == signed.with_digests(docroot, staged)):
                raise PublishError(f'version "{args.version}" is published already ({target}, not listed, '
                                   'with other packages); "publish unlist --remove-files" removes it')
        rerun = True  # an interrupted publish of the same inputs: finish it
    entry = (args.version, "true" if args.prefetch else None)
    entries = listed + [entry] if args.append else [entry] + listed
    versions = write_text(stage.path, "versions.xml", version_list_text(entries))

    writer = Writer(docroot)
    try:
        for p in packages:
            for path in package_paths(docroot, p["name"], p["no"]):
                if not os.path.exists(path):
                    writer.link(p["archive"], path)
                elif not os.path.samefile(path, p["archive"]) and md5_and_size(path)[0] != p["hash"]:
                    raise PublishError(f"{path} appeared while publishing, with other bytes than this "
                                       "publish made for it; refusing")
        writer.makedirs(os.path.dirname(target))
        manifest_sig = signed.before_commit(args.keys, list_path(docroot), versions, target,
                                            None if rerun else manifest, docroot)
        if manifest_sig:
            writer.place(manifest_sig, target + ".sig", replace=True)
        if not rerun:
            writer.place(manifest, target)
        # The list goes last: clients see the version only when everything it names is there.
        writer.place(versions, list_path(docroot), replace=True,
                     commit=f"version {args.version} is published in {docroot}")
        writer.commit()
    finally:
        writer.undo()
    return entries, listed


def package_bytes(p):
    """A package's size: its archive's, or, for one not made yet (a plan), its files' at most."""
    return p["size"] if p.get("size") is not None else p["source_size"]


def download_report(docroot, packages, listed, version, entries):
    """For clients on each listed version (and for a new installation): the packages of the new
    version they do not hold, and their bytes."""
    if update_target(entries) != version:
        return []
    out = []
    for held in [v for v, _ in listed if v != version] + [None]:
        manifest = read_manifest_file(manifest_path(docroot, held)) if held is not None else None
        have = {(p["name"], p["version"], p["hash"].lower()) for p in (manifest[0] if manifest else [])}
        fetch = [p for p in packages if (p["name"], p["version"], p.get("hash")) not in have]
        out.append({"from": held, "packages": [p["name"] for p in fetch], "of": len(packages),
                    "bytes": sum(package_bytes(p) for p in fetch),
                    "estimate": any(p.get("size") is None for p in fetch)})
    return out


def print_downloads(packages, version, entries, downloads):
    new = [p for p in packages if not p["reused"]]
    print(f"new packages: {len(new)}, {'at most about ' if any(p.get('size') is None for p in new) else ''}"
          f"{sum(package_bytes(p) for p in new)} bytes")
    if update_target(entries) != version:
        print(f'updating clients do not take {version} (see the warning)')
        return
    for d in downloads:
        since = f"an updating client from {d['from']}" if d["from"] is not None else "a new installation"
        print(f"{since} downloads {len(d['packages'])} of {d['of']} packages, "
              f"{'at most about ' if d['estimate'] else ''}{d['bytes']} bytes: " + (", ".join(d["packages"]) or "nothing"))


def package_json(p):
    return {"name": p["name"], "version": p["version"], "no": p["no"], "hash": p.get("hash"), "files": p["files"],
            "size": p.get("size"), "state": "reused" if p["reused"] else "new"}
