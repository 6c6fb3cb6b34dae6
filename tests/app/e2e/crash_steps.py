#!/usr/bin/env python3
"""The kill-at-every-step suite: the real Zindle.exe is ended at each step of each flow, as a crash
or a power loss would end it, and the next ordinary run has to recover without losing anything.

usage: crash_steps.py BIN_DIR OUT_DIR

The test build honours ZINDLE_FAULT_STEP (platform/fault_steps.h): at the named step the process
terminates itself with exit code 9. The one step that lies inside the downloader (a package half
downloaded) is reached from outside instead: the package trickles in from the slow test source
and the process is terminated with taskkill once its ".partial" file holds data. After every kill:
  - the user's file beside the installation is untouched;
  - every version folder that counts as installed (has manifest.xml) is complete;
  - in an update, the client still starts (from the old version or the complete new one);
  - the next ordinary run ends with its documented code and leaves exactly the tree that a run
    without the crash leaves;
  - after an uninstall the second run removes the rest and nothing of the user's.
"""

import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, run_checks, wait_for, windows_path, wine_processes  # noqa: E402
from scenarios import WEBSITE, client_report, copy_launcher, launcher_version  # noqa: E402

USER_FILE = "我的照片.jpg"
USER_BYTES = b"the user's own photo, never to be touched"
KILLED = 9  # the exit code of a process that ended itself at a fault step

INSTALL_STEPS = ["root-created", "versions-stored", "manifest-fetched", "mid-download", "downloaded",
                 "extracting", "extracted", "launcher-placed", "registered", "shortcut-created"]
UPDATE_STEPS = ["root-created", "versions-stored", "manifest-fetched", "mid-download", "downloaded",
                "extracting", "extracted", "launcher-placed", "registered", "removing-version",
                "shortcut-created"]
# After these install steps the installation is registered: the next silent install refuses
# with -100 and leaves the (complete) installation as it is.
REGISTERED_STEPS = {"registered", "shortcut-created"}


def shape(root):
    """Relative path -> size (-1 for folders) below root; the launcher files are left out (which
    of Zindle.exe and Zindle.exe.pending holds the newest launcher depends on hand-overs)."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if rel in ("Zindle.exe", "Zindle.exe.pending"):
                continue
            found[rel] = os.lstat(full).st_size if name in filenames else -1
    return found


def newest_launcher(s, root):
    pending = os.path.join(root, "Zindle.exe.pending")
    return launcher_version(s, pending if os.path.exists(pending) else os.path.join(root, "Zindle.exe"))


def publish(s, version):
    """Three packages: the launcher and module, a data package, and a package that the slow test
    source serves in pieces (so that a download can be caught half way)."""
    s.publish(version, packages=["slow_e2ecrash=大/*", "e2ecrash_runtime=client.dll,Zindle.exe"],
              rest="e2ecrash_data", extra_files={"大/big.bin": os.urandom(1024 * 1024)})


def sources(s, version):
    return os.path.join(s.out, "sources", version)


def expect_installed_versions_complete(s, c, root, label):
    """Every folder with a manifest.xml holds exactly the files of its version."""
    for name in sorted(os.listdir(root)):
        folder = os.path.join(root, name)
        if not os.path.isdir(folder) or not os.path.exists(os.path.join(folder, "manifest.xml")):
            continue
        want = {k: v for k, v in shape(sources(s, name)).items()}
        want["manifest.xml"] = os.path.getsize(os.path.join(folder, "manifest.xml"))
        got = shape(folder)
        c.equal(got, want, f"{label}: {name} counts as installed and is complete")


def expect_user_file(c, folder, label):
    path = os.path.join(folder, USER_FILE)
    c.expect(os.path.exists(path) and open(path, "rb").read() == USER_BYTES, f"{label}: the user's file is untouched")


def prepare_folder(s, name):
    folder = os.path.join(s.out, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, USER_FILE), "wb") as f:
        f.write(USER_BYTES)
    return folder


def run_until(s, c, exe, arguments, step, label):
    """Runs the executable and ends it at the step; the exit code of the killed run."""
    if step != "mid-download":
        return s.start(exe, arguments, extra={"ZINDLE_FAULT_STEP": step}, tag=step).wait(540)
    run = s.start(exe, arguments, tag=step)
    cache = os.path.join(s.package_cache(), "slow_e2ecrash")

    def downloading():
        return os.path.isdir(cache) and any(
            n.endswith(".partial") and os.path.getsize(os.path.join(cache, n)) > 0 for n in os.listdir(cache))
    if not c.expect(wait_for(downloading, 300), f"{label}: the slow package started to download"):
        return run.wait(540)
    with open(run.result + ".pid") as f:
        pid = f.read().strip().split("=", 1)[1]
    s.wine(["taskkill", "/F", "/PID", pid], check=False)
    code = run.wait(120)
    # Wine's taskkill ends the process with exit code 0: the run counts as killed when the
    # package never arrived.
    finished = any(n.endswith(".7z") for n in os.listdir(cache))
    c.expect(not finished, f"{label}: killed before the download ended (exit code {code})")
    return code if finished else KILLED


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


def install_steps(s, c):
    publish(s, "8.1.1")
    # What a run without a crash leaves.
    s.clean_profile()
    reference = prepare_folder(s, "install reference")
    exe = copy_launcher(s, reference)
    c.equal(s.start(exe, ["install", "--silent", "--no-launch"], tag="reference").wait(540), 0,
            "install reference: exit code")
    want = shape(reference)
    c.expect("8.1.1/manifest.xml" in want, "install reference: installed")

    for step in INSTALL_STEPS:
        each_step(s, c, f"install killed at {step}", lambda label: install_step(s, c, step, label, want))


def each_step(s, c, label, check):
    """Runs one step's checks; a run that hangs fails that step only (it is ended, so that it
    does not keep holding the setup guard) and the suite goes on."""
    try:
        check(label)
    except Failure as e:
        c.expect(False, f"{label}: stopped: {e}")
        for pid, _ in wine_processes(windows_path(s.out)):
            os.kill(pid, signal.SIGKILL)


def install_step(s, c, step, label, want):
    s.clean_profile()
    folder = prepare_folder(s, f"install {step}")
    exe = copy_launcher(s, folder)
    c.equal(run_until(s, c, exe, ["install", "--silent", "--no-launch"], step, label), KILLED,
            f"{label}: the run was ended at the step")
    expect_user_file(c, folder, label)
    expect_installed_versions_complete(s, c, folder, label)

    code = s.start(exe, ["install", "--silent", "--no-launch"], tag=f"after-{step}").wait(540)
    expected = -100 if step in REGISTERED_STEPS else 0
    c.equal(code, expected, f"{label}: the next silent install ends with {expected}")
    expect_user_file(c, folder, label + ", then the next run")
    c.equal(shape(folder), want, f"{label}: the next run leaves the tree of a clean install")
    c.equal(newest_launcher(s, folder), "8.1.1", f"{label}: the version's launcher is in place")
    cwd = launches(s, exe)
    c.equal(cwd, windows_path(folder) + "\\8.1.1", f"{label}: the installed client starts")


def update_steps(s, c):
    # An installation with two versions, 8.2.1 in front; 8.2.2 arrives and makes 8.2.0 stale.
    s.clean_profile()
    base = prepare_folder(s, "update base")
    exe = copy_launcher(s, base)
    publish(s, "8.2.0")
    c.equal(s.start(exe, ["install", "--silent", "--no-launch"], tag="base-install").wait(540), 0,
            "update base: install 8.2.0")
    launches(s, exe)
    publish(s, "8.2.1")
    c.equal(s.start(exe, ["update"], tag="base-update").wait(540), 0, "update base: update to 8.2.1")
    c.equal(launches(s, exe), windows_path(base) + "\\8.2.1", "update base: 8.2.1 starts")
    publish(s, "8.2.2")

    s.clean_profile()
    reference = os.path.join(s.out, "update reference")
    shutil.rmtree(reference, ignore_errors=True)
    shutil.copytree(base, reference, symlinks=True)
    c.equal(s.start(os.path.join(reference, "Zindle.exe"), ["update"], tag="reference").wait(540), 0,
            "update reference: exit code")
    want = shape(reference)
    c.expect("8.2.2/manifest.xml" in want and not any(k.startswith("8.2.0") for k in want),
             "update reference: 8.2.2 installed, 8.2.0 removed")

    for step in UPDATE_STEPS:
        each_step(s, c, f"update killed at {step}", lambda label: update_step(s, c, base, step, label, want))
    return base


def update_step(s, c, base, step, label, want):
    s.clean_profile()
    folder = os.path.join(s.out, f"update {step}")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(base, folder, symlinks=True)
    exe = os.path.join(folder, "Zindle.exe")
    c.equal(run_until(s, c, exe, ["update"], step, label), KILLED, f"{label}: the run was ended at the step")
    expect_user_file(c, folder, label)
    expect_installed_versions_complete(s, c, folder, label)
    cwd = launches(s, exe)
    c.expect(cwd in (windows_path(folder) + "\\8.2.1", windows_path(folder) + "\\8.2.2"),
             f"{label}: the client still starts ({cwd})")

    c.equal(s.start(exe, ["update"], tag=f"after-{step}").wait(540), 0, f"{label}: the next update ends with 0")
    expect_user_file(c, folder, label + ", then the next run")
    c.equal(shape(folder), want, f"{label}: the next update leaves the tree of an update without crash")
    c.equal(newest_launcher(s, folder), "8.2.2", f"{label}: the new launcher is in place")


def uninstall_step(s, c, base, label):
    s.clean_profile()
    folder = os.path.join(s.out, "uninstall")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(base, folder, symlinks=True)
    exe = os.path.join(folder, "Zindle.exe")
    c.equal(run_until(s, c, exe, ["uninstall", "--silent"], "removing-version", label), KILLED,
            f"{label}: the run was ended at the step")
    expect_user_file(c, folder, label)
    expect_installed_versions_complete(s, c, folder, label)
    c.equal(s.start(exe, ["uninstall", "--silent"], tag="uninstall-again").wait(180), 0,
            f"{label}: the second uninstall ends with 0")
    c.expect(wait_for(lambda: sorted(os.listdir(folder)) == [USER_FILE], 60),
             f"{label}: only the user's file is left ({sorted(os.listdir(folder))})")
    expect_user_file(c, folder, label + ", then the second uninstall")


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    bin_dir, out_dir = argv[1:]

    def body(s, c):
        install_steps(s, c)
        base = update_steps(s, c)
        each_step(s, c, "uninstall killed at removing-version", lambda label: uninstall_step(s, c, base, label))
    return run_checks("crash", bin_dir, out_dir, body, website=WEBSITE)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
