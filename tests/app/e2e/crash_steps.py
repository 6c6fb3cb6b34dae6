#!/usr/bin/env python3
"""The kill-at-every-step suite: the real Zindle.exe is ended at each step of each flow, as a crash
or a power loss would end it, and the next ordinary run has to recover without losing anything.

usage: crash_steps.py BIN_DIR OUT_DIR [FLOW:STEP ...]

With FLOW:STEP arguments (install:registering, update:mid-download, uninstall:files-removed, ...)
only those steps run, after the runs without a crash that every step is compared with.

The test build honours ZINDLE_FAULT_STEP (platform/fault_steps.h): at the named step the process
terminates itself with exit code 9. The steps of each flow are read from the test build
(fault_steps_list.exe prints the one list of platform/fault_steps.h), and the README's crash table
has to name exactly them (crash_table.py). The one step that lies inside a transfer (a package half
downloaded) is reached from outside instead: that run takes its packages from the fault server,
which sends half of a package and then nothing, and the process is ended with taskkill while the
transfer waits. After every kill the suite checks what the README's crash table says the step
leaves: the files of the installation (by content), the package cache, both registry keys and the
desktop shortcut, and that the user's own file is untouched. Then the next ordinary run has to end
with its documented code and leave exactly the files, cache, registration and shortcut of a run
without the crash; the package requests it made are counted in the lines it added to the access
log.

Update and uninstall steps start from a registered installation with its desktop shortcut and its
cached packages, restored before each step from a snapshot of one real installation.
"""

import glob
import hashlib
import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (PROTOCOL_KEY, SHORTCUT, UNINSTALL_KEY, Failure, run_checks, wait_for,  # noqa: E402
                     windows_path, wine_processes)
from crash_table import README, differences, parse_step_list, steps_of_table  # noqa: E402
from scenarios import (WEBSITE, client_report, copy_launcher, expect_registration, full_key,  # noqa: E402
                       launcher_version, log_size, manifest_packages, site_requests)

USER_FILE = "我的照片.jpg"
USER_BYTES = b"the user's own photo, never to be touched"
KILLED = 9  # the exit code of a process that ended itself at a fault step
LAUNCHERS = ("Zindle.exe", "Zindle.exe.pending")
STAGING = ".zindle-extract-"

# The steps themselves come from the test build (crash_table.py): the suite adds only what the build
# cannot know. A step's entry is the list of fault steps of its killed runs, in order.
# The half-finished download is caught from outside, just before the packages are all downloaded.
OUTSIDE_KILL = "mid-download"
OUTSIDE_KILL_BEFORE = "downloaded"
# The staged variants first leave a fully extracted version (killed at "extracted"), so that the
# next extraction writes every file beside the one it replaces.
STAGED_BY = "extracted"
STAGED_STEPS = {"extracting-file staged": "extracting-file", "replacing-files": "replacing-files"}
# From these update steps on, the new version is installed and its DisplayVersion written.
UPDATE_REGISTERED = {"registered", "removing-version", "removing-packages", "shortcut-created"}
# After these install steps the installation is registered: the next silent install refuses
# with -100 and leaves the (complete) installation as it is.
REGISTERED_STEPS = {"registered", "shortcut-created"}


def suite_steps(build_steps, flow):
    """{step: [fault step of each killed run]} of one flow, in the build's order, with the outside
    kill before "downloaded" and the staged variants after "extracted" (install only)."""
    steps = {}
    for name in build_steps[flow]:
        if name == OUTSIDE_KILL_BEFORE:
            steps[OUTSIDE_KILL] = [OUTSIDE_KILL]
        if flow == "install" and name == "replacing-files":
            continue  # only staged, below
        steps[name] = [name]
        if flow == "install" and name == STAGED_BY:
            for variant, fault in STAGED_STEPS.items():
                if fault in build_steps[flow]:
                    steps[variant] = [STAGED_BY, fault]
    return steps


# ---- what is on disk ----

def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def digests(root, leave_out=LAUNCHERS + (USER_FILE,)):
    """Relative path -> MD5 of the content (None for a folder) below root; the launcher files are
    left out (which of Zindle.exe and Zindle.exe.pending holds the newest launcher depends on
    hand-overs), and so is the user's file, which is checked on its own."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if rel in leave_out:
                continue
            found[rel] = md5(full) if name in filenames else None
    return found


def newest_launcher(s, root):
    pending = os.path.join(root, "Zindle.exe.pending")
    return launcher_version(s, pending if os.path.exists(pending) else os.path.join(root, "Zindle.exe"))


def publish(s, version):
    """Three packages, in this order: the launcher and module (several MiB: the files that are
    caught half written), a large package of random bytes, and the data package."""
    s.publish(version, packages=["e2ecrash_runtime=client.dll,Zindle.exe", "e2ecrash_big=大/*"],
              rest="e2ecrash_data", extra_files={"大/big.bin": os.urandom(1024 * 1024)})


def source_files(s, version):
    """Relative path -> content of every file of the published version."""
    root = os.path.join(s.out, "sources", version)
    found = {}
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as f:
                found[os.path.relpath(os.path.join(dirpath, name), root)] = f.read()
    return found


def version_state(s, root, version):
    """What the version folder holds: its manifest files, and its files (and the staged ones) split
    into complete copies of the version's files, proper beginnings of one (half written), and
    anything else."""
    folder = os.path.join(root, version)
    sources = source_files(s, version)
    state = {"manifest": False, "waiting manifest": False, "complete": set(), "half": set(), "other": set(),
             "staged complete": 0, "staged half": 0, "staged other": 0, "staging folders": 0}
    if not os.path.isdir(folder):
        return None
    for dirpath, dirnames, filenames in os.walk(folder):
        rel_dir = os.path.relpath(dirpath, folder)
        staged = rel_dir.split(os.sep)[0].startswith(STAGING)
        state["staging folders"] += sum(1 for d in dirnames if rel_dir == "." and d.startswith(STAGING))
        for name in filenames:
            rel = os.path.normpath(os.path.join(rel_dir, name))
            if rel == "manifest.xml":
                state["manifest"] = True
                continue
            if rel == "manifest.xml.new":
                state["waiting manifest"] = True
                continue
            with open(os.path.join(dirpath, name), "rb") as f:
                data = f.read()
            if staged:
                kind = ("complete" if data in sources.values() else
                        "half" if data and any(len(data) < len(v) and v.startswith(data) for v in sources.values())
                        else "other")
                state["staged " + kind] += 1
                continue
            want = sources.get(rel)
            kind = ("complete" if data == want else
                    "half" if want is not None and len(data) < len(want) and want.startswith(data) else "other")
            state[kind].add(rel)
    state["all files"] = set(sources)
    return state


def cache_digests(s):
    """Package file -> MD5 of this suite's part of the package cache."""
    cache = s.package_cache()
    found = {}
    for path in glob.glob(os.path.join(cache, "e2ecrash*", "*")):
        found[os.path.relpath(path, cache)] = md5(path)
    return found


def published_package(s, name, version):
    return os.path.join(s.site, "component", name, version, f"{name}_{version}.7z")


def expect_user_file(c, folder, label):
    path = os.path.join(folder, USER_FILE)
    c.expect(os.path.exists(path) and open(path, "rb").read() == USER_BYTES, f"{label}: the user's file is untouched")


def expect_installed_versions_complete(s, c, root, label):
    """Every folder with a manifest.xml holds exactly the files of its version."""
    for name in sorted(os.listdir(root)):
        folder = os.path.join(root, name)
        if not os.path.isdir(folder) or not os.path.exists(os.path.join(folder, "manifest.xml")):
            continue
        want = {k: v for k, v in digests(os.path.join(s.out, "sources", name), ()).items()}
        got = digests(folder, ())
        got.pop("manifest.xml")
        c.equal(got, want, f"{label}: {name} counts as installed and is complete")


# ---- the registration ----

def registration(s, root):
    """Both registry keys (None when missing) and the desktop shortcut: "names the launcher" when it
    names root's Zindle.exe, "names another program" otherwise, None when missing."""
    link = os.path.join(s.desktop(), SHORTCUT)
    shortcut = None
    if os.path.exists(link):
        exe = windows_path(root) + "\\Zindle.exe"
        with open(link, "rb") as f:
            data = f.read()
        named = exe.encode("utf-16-le") in data or exe.encode("gbk", "replace") in data
        shortcut = "names the launcher" if named else "names another program"
    return {"uninstall entry": s.registry(UNINSTALL_KEY), "protocol key": s.registry(PROTOCOL_KEY),
            "shortcut": shortcut}


NOT_REGISTERED = {"uninstall entry": None, "protocol key": None, "shortcut": None}


class Snapshot:
    """One installation as it stands (its root, both registry keys, the desktop shortcut and this
    suite's cached packages), put back in place before each step."""

    def __init__(self, s, root):
        self.s, self.root = s, root
        self.copy = root + " snapshot"
        shutil.rmtree(self.copy, ignore_errors=True)
        shutil.copytree(root, self.copy, symlinks=True)
        self.keys = []
        for n, key in enumerate((UNINSTALL_KEY, PROTOCOL_KEY)):
            path = os.path.join(s.out, f"{os.path.basename(root)}-{n}.reg")
            s.wine(["reg", "export", key, windows_path(path), "/y"])
            self.keys.append(path)
        with open(os.path.join(s.desktop(), SHORTCUT), "rb") as f:
            self.shortcut = f.read()
        self.cache = os.path.join(s.out, os.path.basename(root) + " cache")
        shutil.rmtree(self.cache, ignore_errors=True)
        os.makedirs(self.cache)
        for folder in glob.glob(os.path.join(s.package_cache(), "e2ecrash*")):
            shutil.copytree(folder, os.path.join(self.cache, os.path.basename(folder)))
        self.registration = registration(s, root)
        self.cached = cache_digests(s)
        self.files = digests(root)

    def restore(self, c, label):
        s = self.s
        end_processes_in(s, self.root)
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.copytree(self.copy, self.root, symlinks=True)
        s.clean_profile()
        for path in self.keys:
            s.wine(["reg", "import", windows_path(path)])
        with open(os.path.join(s.desktop(), SHORTCUT), "wb") as f:
            f.write(self.shortcut)
        cache = s.package_cache()
        for folder in os.listdir(self.cache):
            shutil.copytree(os.path.join(self.cache, folder), os.path.join(cache, folder))
        if not (c.equal(registration(s, self.root), self.registration, f"{label}: the registration is restored")
                and c.equal(cache_digests(s), self.cached, f"{label}: the package cache is restored")):
            raise Failure(f"{label}: the installation could not be restored")


def end_processes_in(s, root, timeout=30):
    """Waits for the programs started from root to end (a launched client, say), and ends those
    still running after timeout seconds."""
    fragment = windows_path(root) + "\\"
    if not wait_for(lambda: not wine_processes(fragment), timeout):
        for pid, _ in wine_processes(fragment):
            os.kill(pid, signal.SIGKILL)


# ---- the runs ----

class Stall:
    """The fault server, for one run, as the first package source: it sends half of whichever
    package is asked for first and then nothing, so that the run waits in the middle of a
    download for as long as the test wants."""

    def __init__(self, s):
        self.link = os.path.join(s.www, "stallbody_" + s.site_name)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(s.site_name, self.link)
        port = s.servers["ZINDLE_TEST_FAULT_PORT"]
        self.overrides = {"ZINDLE_COMPONENT_URL": f"http://127.0.0.1:{port}/stallbody_{s.site_name}",
                          "ZINDLE_STALL_TIMEOUT": "900"}

    def close(self):
        if os.path.lexists(self.link):
            os.remove(self.link)


def run_until(s, c, exe, arguments, step, label):
    """Runs the executable and ends it at the step; the exit code of the killed run."""
    if step != "mid-download":
        return s.start(exe, arguments, extra={"ZINDLE_FAULT_STEP": step}, tag=step).wait(540)
    stall = Stall(s)
    try:
        cache = s.package_cache()
        run = s.start(exe, arguments, extra=stall.overrides, tag=step)

        def partial():
            found = [p for p in glob.glob(os.path.join(cache, "e2ecrash*", "*.partial")) if os.path.getsize(p) > 0]
            return found[0] if found else None
        if not c.expect(wait_for(lambda: partial() is not None or not run.running(), 300) and run.running(),
                        f"{label}: a package download started and waits half way"):
            return run.wait(540)
        with open(run.result + ".pid") as f:
            pid = f.read().strip().split("=", 1)[1]
        killed = s.wine(["taskkill", "/F", "/PID", pid], check=False)
        c.equal(killed.returncode, 0, f"{label}: taskkill ended the process")
        # The transfer would wait 900 s for the rest: only the kill ends the run this soon.
        c.expect(wait_for(lambda: not run.running(), 60), f"{label}: the run ended at once")
        code = run.wait(60)
        done = partial()
        c.expect(done is not None and not os.path.exists(done[:-len(".partial")]),
                 f"{label}: the package was still half downloaded when the process ended ({done}, exit code {code})")
        return code
    finally:
        stall.close()


def killed_runs(s, c, exe, arguments, faults, label):
    for step in faults:
        code = run_until(s, c, exe, arguments, step, label)
        if step != "mid-download":  # Wine's taskkill leaves exit code 0; the kill is checked above
            c.equal(code, KILLED, f"{label}: the run was ended at {step}")


def launches(s, exe, timeout=180):
    """A plain start of the launcher (with a hand-over first when a new launcher waits): the folder
    the client ran in, or None."""
    if os.path.exists(s.client_report):
        os.remove(s.client_report)
    code = s.start(exe, tag="plain-start").wait(timeout)
    if code != 0:
        return None
    report = client_report(s, timeout)
    return report.get("cwd") if report else None


def requests_of_run(s, c, since, version, label):
    """The access-log lines the run added (once its manifest request is logged: nginx writes a line
    when a request ends) and, of them, the package requests."""
    def lines():
        return site_requests(s, since)
    c.expect(wait_for(lambda: any(f"/bin/manifest/{version}.xml" in line for line in lines()), 30),
             f"{label}: the run's manifest request is in the access log")
    added = lines()
    return added, [line for line in added if ".7z" in line]


def each_step(s, c, flow, steps, only, check):
    """Runs one step's checks for each step of the flow that is asked for; a run that hangs fails
    that step only (it is ended, so that it does not keep holding the setup guard) and the suite
    goes on."""
    for name, faults in steps.items():
        if only and f"{flow}:{name}" not in only:
            continue
        label = f"{flow} killed at {name}"
        try:
            check(name, faults, label)
        except Failure as e:
            c.expect(False, f"{label}: stopped: {e}")
            for pid, _ in wine_processes(windows_path(s.out)):
                os.kill(pid, signal.SIGKILL)


# ---- install ----

def install_steps(s, c, steps, only):
    publish(s, "8.1.1")
    folder = os.path.join(s.out, "install")
    # What a run without a crash leaves.
    s.clean_profile()
    exe = prepare_folder(s, folder)
    c.equal(s.start(exe, ["install", "--silent", "--no-launch"], tag="reference").wait(540), 0,
            "install reference: exit code")
    reference = {"files": digests(folder), "registration": registration(s, folder), "cache": cache_digests(s)}
    c.expect("8.1.1/manifest.xml" in reference["files"], "install reference: installed")
    expect_registration(s, c, folder, "8.1.1", "install reference")
    packages = manifest_packages(s, "8.1.1")
    c.equal(reference["cache"], {os.path.join(name, version + ".7z"): md5(published_package(s, name, version))
                                 for name, version in packages.items()},
            "install reference: every package cached as published")

    def check(step, faults, label):
        install_step(s, c, folder, step, faults, label, reference)
    each_step(s, c, "install", steps, only, check)


def prepare_folder(s, folder):
    end_processes_in(s, folder)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, USER_FILE), "wb") as f:
        f.write(USER_BYTES)
    return copy_launcher(s, folder)


def expect_install_leaves(s, c, folder, step, label, reference):
    """The row of the README's crash table: what a kill at the step leaves."""
    files = digests(folder)
    listed = {"versions.xml": reference["files"]["versions.xml"]}
    got = registration(s, folder)
    version = version_state(s, folder, "8.1.1")
    if step == "root-created":
        c.equal(files, {}, f"{label}: the root holds nothing of the installation")
    elif step in ("versions-stored", "manifest-fetched", "mid-download", "downloaded"):
        c.equal(files, listed, f"{label}: versions.xml and no version")
    elif step in ("installed", "registering", "registered", "shortcut-created"):
        c.equal(files, reference["files"], f"{label}: the complete installation")
    else:  # the version folder is being filled
        c.expect(version is not None and version["waiting manifest"] and not version["manifest"],
                 f"{label}: manifest.xml.new, no manifest.xml: not installed")
        c.equal(version and version["other"], set(), f"{label}: no file of another content")
        if version is None:
            return
        complete, half = version["complete"], version["half"]
        if step == "extracting-file":
            c.equal(len(half), 1, f"{label}: one file half written ({sorted(half)})")
        elif step == "extracting":
            c.expect(complete and complete < version["all files"] and not half,
                     f"{label}: some files, each complete ({sorted(complete)})")
        else:
            c.equal(complete, version["all files"], f"{label}: every file complete")
        if step == "extracting-file staged":
            c.equal(version["staged half"], 1, f"{label}: one file half written beside its target")
        elif step == "replacing-files":
            c.expect(version["staging folders"] == 1 and version["staged half"] == 0 and version["staged other"] == 0,
                     f"{label}: the staging folder with the files not yet moved, each complete")
        if step == "launcher-placed":
            c.equal(newest_launcher(s, folder), "8.1.1", f"{label}: the version's launcher is in place")

    if step == "registering":
        want = dict(NOT_REGISTERED, **{"protocol key": reference["registration"]["protocol key"]})
        c.equal(got, want, f"{label}: the URL protocol, no Uninstall entry, no shortcut")
    elif step == "registered":
        c.equal(got, dict(reference["registration"], shortcut=None), f"{label}: registered, no shortcut")
    elif step == "shortcut-created":
        c.equal(got, reference["registration"], f"{label}: registered, with the shortcut")
    else:
        c.equal(got, NOT_REGISTERED, f"{label}: nothing registered")

    cache = cache_digests(s)
    if step == "mid-download":
        c.expect(any(k.endswith(".partial") for k in cache), f"{label}: a .partial file in the cache")
    elif step in ("root-created", "versions-stored", "manifest-fetched"):
        c.equal(cache, {}, f"{label}: nothing cached")
    else:
        c.equal(cache, reference["cache"], f"{label}: every package verified in the cache")


def install_step(s, c, folder, step, faults, label, reference):
    s.clean_profile()
    exe = prepare_folder(s, folder)
    killed_runs(s, c, exe, ["install", "--silent", "--no-launch"], faults, label)
    expect_user_file(c, folder, label)
    expect_installed_versions_complete(s, c, folder, label)
    expect_install_leaves(s, c, folder, step, label, reference)

    since = log_size(s)
    code = s.start(exe, ["install", "--silent", "--no-launch"], tag=f"after-{step}").wait(540)
    registered = step in REGISTERED_STEPS
    c.equal(code, -100 if registered else 0, f"{label}: the next silent install ends with {-100 if registered else 0}")
    expect_user_file(c, folder, label + ", then the next run")
    c.equal(digests(folder), reference["files"], f"{label}: the next run leaves the files of a clean install")
    want = dict(reference["registration"], shortcut=None) if step == "registered" else reference["registration"]
    c.equal(registration(s, folder), want, f"{label}: the next run leaves the registration of a clean install")
    c.equal(cache_digests(s), reference["cache"], f"{label}: the next run leaves the cache of a clean install")
    if registered:
        c.equal(site_requests(s, since), [], f"{label}: the refused install asked the servers for nothing")
    elif step == "downloaded":
        _, packages = requests_of_run(s, c, since, "8.1.1", label)
        c.equal(packages, [], f"{label}: the next run installs without downloading")
    elif step == "mid-download":
        _, packages = requests_of_run(s, c, since, "8.1.1", label)
        c.expect(any(line.startswith("GET ") and line.endswith(" 200") for line in packages),
                 f"{label}: the next run downloads again ({packages})")
    c.equal(newest_launcher(s, folder), "8.1.1", f"{label}: the version's launcher is in place")
    cwd = launches(s, exe)
    c.equal(cwd, windows_path(folder) + "\\8.1.1", f"{label}: the installed client starts")


# ---- update ----

def update_steps(s, c, steps, only):
    # A registered installation with two versions, 8.2.1 in front; 8.2.2 arrives and makes 8.2.0
    # stale.
    s.clean_profile()
    folder = os.path.join(s.out, "update")
    exe = prepare_folder(s, folder)
    publish(s, "8.2.0")
    c.equal(s.start(exe, ["install", "--silent", "--no-launch"], tag="base-install").wait(540), 0,
            "update base: install 8.2.0")
    launches(s, exe)
    publish(s, "8.2.1")
    c.equal(s.start(exe, ["update"], tag="base-update").wait(540), 0, "update base: update to 8.2.1")
    c.equal(launches(s, exe), windows_path(folder) + "\\8.2.1", "update base: 8.2.1 starts")
    end_processes_in(s, folder)
    expect_registration(s, c, folder, "8.2.1", "update base")
    base = Snapshot(s, folder)
    publish(s, "8.2.2")

    base.restore(c, "update reference")
    c.equal(s.start(exe, ["update"], tag="reference").wait(540), 0, "update reference: exit code")
    reference = {"files": digests(folder), "registration": registration(s, folder), "cache": cache_digests(s)}
    c.expect("8.2.2/manifest.xml" in reference["files"] and not any(k.startswith("8.2.0") for k in reference["files"]),
             "update reference: 8.2.2 installed, 8.2.0 removed")
    expect_registration(s, c, folder, "8.2.2", "update reference")
    stale = {os.path.join(name, version + ".7z") for name, version in manifest_packages(s, "8.2.0").items()}
    stale -= {os.path.join(n, v + ".7z") for ver in ("8.2.1", "8.2.2") for n, v in manifest_packages(s, ver).items()}
    c.expect(stale and not stale & set(reference["cache"]) and stale <= set(base.cached),
             f"update reference: the package files only 8.2.0 used are removed ({sorted(stale)})")

    def check(step, faults, label):
        update_step(s, c, base, step, faults, label, reference)
    each_step(s, c, "update", steps, only, check)
    return base


def expect_update_leaves(s, c, base, step, label, reference):
    folder = base.root
    files = digests(folder)
    old = {k: v for k, v in files.items() if not k.startswith("8.2.2")}
    registered = step in UPDATE_REGISTERED
    if step == "root-created":
        c.equal(files, base.files, f"{label}: the installation as it was")
    elif step in ("versions-stored", "manifest-fetched", "mid-download", "downloaded"):
        c.equal(files, dict(base.files, **{"versions.xml": reference["files"]["versions.xml"]}),
                f"{label}: the installation as it was, with the new versions.xml")
    elif step in ("installed", "registered", "removing-packages"):
        c.equal(files, dict(base.files, **reference["files"]),
                f"{label}: 8.2.2 installed beside the older versions")
    elif not registered:
        c.equal(old, dict(base.files, **{"versions.xml": reference["files"]["versions.xml"]}),
                f"{label}: the older versions as they were")
        c.expect("8.2.2/manifest.xml" not in files, f"{label}: 8.2.2 does not count as installed yet")
    elif step == "removing-version":
        c.expect("8.2.0/manifest.xml" not in files and "8.2.2/manifest.xml" in files,
                 f"{label}: the stale 8.2.0 no longer counts as installed, 8.2.2 does")
    else:
        c.equal(files, reference["files"], f"{label}: the installation of an update without crash")
    want = reference["registration"] if registered else base.registration
    c.equal(registration(s, folder), want,
            f"{label}: the registration stays (DisplayVersion {'8.2.2' if registered else '8.2.1'}), with the shortcut")
    cache = cache_digests(s)
    stale = set(base.cached) - set(reference["cache"])
    if step == "removing-packages":
        c.expect(0 < len(stale - set(cache)) < len(stale), f"{label}: some of the stale package files deleted")
    elif step in ("removing-version", "shortcut-created"):
        c.equal(cache, reference["cache"], f"{label}: the cache of an update without crash")
    elif step in ("root-created", "versions-stored", "manifest-fetched"):
        c.equal(cache, base.cached, f"{label}: the cache as it was")
    elif step == "mid-download":
        c.expect(any(k.endswith(".partial") for k in cache), f"{label}: a .partial file in the cache")
    else:
        c.equal(cache, dict(base.cached, **reference["cache"]), f"{label}: the new packages verified in the cache")


def update_step(s, c, base, step, faults, label, reference):
    folder = base.root
    base.restore(c, label)
    exe = os.path.join(folder, "Zindle.exe")
    killed_runs(s, c, exe, ["update"], faults, label)
    expect_user_file(c, folder, label)
    expect_installed_versions_complete(s, c, folder, label)
    expect_update_leaves(s, c, base, step, label, reference)
    cwd = launches(s, exe)
    c.expect(cwd in (windows_path(folder) + "\\8.2.1", windows_path(folder) + "\\8.2.2"),
             f"{label}: the client still starts ({cwd})")
    end_processes_in(s, folder)

    since = log_size(s)
    c.equal(s.start(exe, ["update"], tag=f"after-{step}").wait(540), 0, f"{label}: the next update ends with 0")
    expect_user_file(c, folder, label + ", then the next run")
    c.equal(digests(folder), reference["files"], f"{label}: the next update leaves the files of an update without crash")
    c.equal(registration(s, folder), reference["registration"],
            f"{label}: the next update leaves the registration of an update without crash")
    c.equal(cache_digests(s), reference["cache"], f"{label}: the next update leaves the cache of an update without crash")
    if step in ("downloaded", "mid-download"):
        _, packages = requests_of_run(s, c, since, "8.2.2", label)
        if step == "downloaded":
            c.equal(packages, [], f"{label}: the next update installs without downloading")
        else:
            c.expect(any(line.startswith("GET ") and line.endswith(" 200") for line in packages),
                     f"{label}: the next update downloads again ({packages})")
    c.equal(newest_launcher(s, folder), "8.2.2", f"{label}: the new launcher is in place")


# ---- uninstall ----

def uninstall_steps(s, c, steps, base, only):
    def check(step, faults, label):
        uninstall_step(s, c, base, step, faults, label)
    each_step(s, c, "uninstall", steps, only, check)


def uninstall_step(s, c, base, step, faults, label):
    folder = base.root
    base.restore(c, label)
    exe = os.path.join(folder, "Zindle.exe")
    killed_runs(s, c, exe, ["uninstall", "--silent"], faults, label)
    expect_user_file(c, folder, label)
    expect_installed_versions_complete(s, c, folder, label)
    left = digests(folder)
    if step == "removing-version":
        c.expect(any(k.endswith("/manifest.xml.new") for k in left) and left != base.files,
                 f"{label}: the version being deleted no longer counts as installed")
    else:
        c.equal(left, {}, f"{label}: nothing of the installation is left but the running launcher")
    if step == "registry-removed":
        # The emptied protocol key itself goes only when the uninstaller closes it.
        want = dict(NOT_REGISTERED, **{"protocol key": {full_key(PROTOCOL_KEY): {}}})
        what = "no Uninstall entry, the URL protocol key without values"
    else:
        want, what = base.registration, "the registration stays"
    c.equal(registration(s, folder), dict(want, shortcut=base.registration["shortcut"]),
            f"{label}: {what}, the shortcut too")
    c.equal(cache_digests(s), base.cached, f"{label}: the package cache is not touched")

    c.equal(s.start(exe, ["uninstall", "--silent"], tag="uninstall-again").wait(180), 0,
            f"{label}: the second uninstall ends with 0")
    c.expect(wait_for(lambda: sorted(os.listdir(folder)) == [USER_FILE], 60),
             f"{label}: only the user's file is left ({sorted(os.listdir(folder))})")
    expect_user_file(c, folder, label + ", then the second uninstall")
    c.equal(registration(s, folder), NOT_REGISTERED, f"{label}: the second uninstall removes the registration")
    c.equal(cache_digests(s), base.cached, f"{label}: the package cache is not touched")


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    bin_dir, out_dir = argv[1:3]
    only = set(argv[3:])

    def body(s, c):
        # The steps of the build, which the README's crash table must name exactly.
        built = parse_step_list(s.wine([os.path.join(s.bin_dir, "fault_steps_list.exe")]).stdout.decode("ascii"))
        with open(README, encoding="utf-8") as f:
            c.equal(differences(built, steps_of_table(f.read())), [],
                    "the README's crash table names exactly the steps of the build")
        steps = {flow: suite_steps(built, flow) for flow in built}
        unknown = only - {f"{flow}:{name}" for flow in steps for name in steps[flow]}
        c.equal(sorted(unknown), [], "every step asked for is a step of the suite")
        if not only or any(o.startswith("install:") for o in only):
            install_steps(s, c, steps["install"], only)
        if not only or any(not o.startswith("install:") for o in only):
            base = update_steps(s, c, steps["update"], only)
            uninstall_steps(s, c, steps["uninstall"], base, only)
    return run_checks("crash", bin_dir, out_dir, body, website=WEBSITE)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
