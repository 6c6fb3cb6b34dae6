#!/usr/bin/env python3
"""End-to-end checks of the runs that must change nothing, or exactly what they say: a relative
installation folder, a worker or ticker thread that cannot be started, the keep button of the
uninstall page, a silent install that launches the client, and a silent uninstall while the
client runs.

usage: safety.py BIN_DIR OUT_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (INSTALL_BUTTON, KEEP_BUTTON, PROTOCOL_KEY, UNINSTALL_KEY, run_checks,  # noqa: E402
                     tree, wait_for, windows_path)
from scenarios import WEBSITE, client_report, copy_launcher, silent_install, swap_pending  # noqa: E402

CREATE_FAILED = "创建安装目录失败"


def relative_folder(s, c):
    s.clean_profile()
    downloads = os.path.join(s.out, "Downloads")
    exe = copy_launcher(s, downloads)
    for typed, label in (("", "an empty folder"), ("tarvik\\zindle", "a relative folder")):
        run = s.start(exe, ["install", "--no-launch"], tag="relative")
        _, x, y = s.wait_window("安装Zindle", run)
        c.equal(s.enter_folder(run, x, y, typed), typed, f"install into {label}: the path box")
        s.click(x + INSTALL_BUTTON[0], y + INSTALL_BUTTON[1])
        boxes = s.wait_dialog(run, 600)
        c.equal([b[1] for b in boxes], [CREATE_FAILED], f"install into {label}: the message")
        s.confirm_dialog(boxes[0])
        c.equal(run.wait(180), -3, f"install into {label}: exit code")
        c.equal(sorted(os.listdir(downloads)), ["Zindle.exe"], f"install into {label}: nothing written")
        c.equal(s.registry(UNINSTALL_KEY), None, f"install into {label}: nothing registered")


def refused_threads(s, c):
    s.clean_profile()
    folder = os.path.join(s.out, "no worker")
    exe = copy_launcher(s, folder)
    run = s.start(exe, ["install", "--silent", "--no-launch"], extra={"ZINDLE_FAULT_REFUSE": "worker-thread"},
                  tag="no-worker")
    c.equal(run.wait(180, watch=True), -1, "no worker thread: the run ends with -1")
    c.equal(sorted(run.windows_seen), [], "no worker thread, silent: no window")
    c.equal(sorted(os.listdir(folder)), ["Zindle.exe"], "no worker thread: nothing written")

    root = os.path.join(s.out, "no ticker")
    exe = silent_install(s, c, root, "installation for the ticker")
    run = s.start(exe, ["uninstall", "--silent"], extra={"ZINDLE_FAULT_REFUSE": "ticker-thread"}, tag="no-ticker")
    c.equal(run.wait(180), 0, "no ticker thread: the uninstallation ends with 0")
    c.expect(wait_for(lambda: not os.path.exists(root), 60), "no ticker thread: the installation is removed")
    c.equal(s.registry(UNINSTALL_KEY), None, "no ticker thread: the Uninstall entry is gone")


def silent_launch_and_keep(s, c):
    s.clean_profile()
    root = os.path.join(s.out, "launching")
    exe = copy_launcher(s, root)
    if os.path.exists(s.client_report):
        os.remove(s.client_report)
    run = s.start(exe, ["install", "--silent"], tag="silent-launch")
    c.equal(run.wait(540, watch=True), 0, "install --silent without --no-launch: exit code")
    report = client_report(s)
    c.expect(report is not None, "install --silent without --no-launch: the client was started")
    if report:
        c.equal(report.get("cwd"), windows_path(root) + "\\8.4.1", "install --silent: the client runs from 8.4.1")
    swap_pending(s, c, exe, "8.4.1", "after the silent install")

    # "继续使用" on the uninstall page: -101, nothing changed.
    before = (tree(root), s.registry(UNINSTALL_KEY), s.registry(PROTOCOL_KEY))
    run = s.start(exe, ["uninstall"], tag="keep")
    _, x, y = s.wait_window("卸载Zindle", run)
    s.click(x + KEEP_BUTTON[0], y + KEEP_BUTTON[1])
    c.equal(run.wait(180), -101, "\"继续使用\": exit code")
    # Nothing of the run still works once it has ended, so what is there now stays.
    c.equal(run.left, 0, "\"继续使用\": processes of the run still running")
    c.equal((tree(root), s.registry(UNINSTALL_KEY), s.registry(PROTOCOL_KEY)), before, "\"继续使用\": nothing changed")

    # A silent uninstall while the client runs: no question asked, the registration goes, the
    # running client goes on and ends normally, and what it holds stays until then.
    hold = os.path.join(s.out, "release-client")
    if os.path.exists(s.client_report):
        os.remove(s.client_report)
    with open(os.path.join(root, "我的 存档.sav"), "wb") as f:
        f.write(b"the user's save game")
    client = s.start(exe, tag="client", extra={"ZINDLE_CLIENT_HOLD": windows_path(hold)})
    c.expect(client_report(s) is not None, "uninstall --silent while the client runs: the client runs")
    run = s.start(exe, ["uninstall", "--silent"], tag="uninstall-client-running")
    c.equal(run.wait(180, watch=True), 0, "uninstall --silent while the client runs: exit code")
    c.equal(sorted(run.windows_seen), [], "uninstall --silent while the client runs: no window or message")
    c.equal(s.registry(UNINSTALL_KEY), None, "uninstall --silent while the client runs: the Uninstall entry is gone")
    c.expect(client.running(), "uninstall --silent while the client runs: the client still runs")
    open(hold, "w").close()
    c.equal(client.wait(180), 0, "uninstall --silent while the client runs: the client ends normally")
    c.expect(not os.path.exists(os.path.join(root, "versions.xml")), "uninstall --silent: versions.xml is gone")
    c.equal(open(os.path.join(root, "我的 存档.sav"), "rb").read(), b"the user's save game",
            "uninstall --silent: the user's file in the root stays")


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    bin_dir, out_dir = argv[1:]

    def body(s, c):
        s.publish("8.4.1")
        relative_folder(s, c)
        refused_threads(s, c)
        silent_launch_and_keep(s, c)
    return run_checks("safety", bin_dir, out_dir, body, website=WEBSITE)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
