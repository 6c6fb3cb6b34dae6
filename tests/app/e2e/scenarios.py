#!/usr/bin/env python3
"""End-to-end scenarios of Zindle.exe under Wine against the loopback servers.

usage: scenarios.py SCENARIO BIN_DIR OUT_DIR

Scenarios: visible, silent, update, uninstall, network, guard, download, stalls, trail. Each starts from a clean
profile (no registration, no shortcut, none of its packages cached), publishes its own client
versions into a site of its own, drives the executable as a user and Windows would, checks the
profile afterwards and leaves its screenshots (PNG) in OUT_DIR/SCENARIO.
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CLOSE_BUTTON, HEIGHT, INSTALL_BUTTON, PROTOCOL_KEY, SHORTCUT,  # noqa: E402
                     UNINSTALL_BUTTON, UNINSTALL_KEY, WIDTH, run_checks, tree, wait_for, windows_path,
                     wine_processes)

WEBSITE = "http://127.0.0.1/e2e-website"
NO_NETWORK = "无可用网络，请检查网络设置。"
RUNNING_CLIENT = "检测到Zindle正在运行，请退出所有Zindle进程后重试。"


def full_key(key):
    return key.replace("HKCU", "HKEY_CURRENT_USER", 1)


def command_line(program, argument):
    return (f'"{program}"' if " " in program else program) + "  " + argument


def copy_launcher(s, folder):
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "Zindle.exe")
    shutil.copy(s.exe, exe)
    return exe


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def client_report(s, timeout=120):
    """The fixture client's report as a dict, or None when the client did not run."""
    # The client writes its report under another name and moves it into place.
    if not wait_for(lambda: os.path.exists(s.client_report) and os.path.getsize(s.client_report) > 0, timeout):
        return None
    values = {}
    with open(s.client_report, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def expect_registration(s, c, root, version, label):
    exe = windows_path(root) + "\\Zindle.exe"
    uninstall = (s.registry(UNINSTALL_KEY) or {}).get(full_key(UNINSTALL_KEY))
    c.equal(uninstall, {
        "DisplayIcon": exe, "DisplayName": "Zindle", "NoModify": 1, "NoRepair": 1, "Publisher": "Quobo Inc.",
        "URLInfoAbout": WEBSITE, "UninstallString": command_line(exe, "uninstall"), "DisplayVersion": version,
        "Distributor": "zururiru"}, f"{label}: the Uninstall entry")
    protocol = s.registry(PROTOCOL_KEY) or {}
    base = full_key(PROTOCOL_KEY)
    c.equal(protocol.get(base), {"EditFlags": 2, "URL Protocol": ""}, f"{label}: the URL protocol key")
    c.equal(protocol.get(base + "\\shell"), {"@": "open"}, f"{label}: the protocol's shell key")
    c.equal(protocol.get(base + "\\shell\\open\\command"), {"@": command_line(exe, "%1")},
            f"{label}: the protocol's open command")
    link = os.path.join(s.desktop(), SHORTCUT)
    if c.expect(os.path.exists(link), f"{label}: the desktop shortcut {SHORTCUT}"):
        data = read_file(link)
        c.expect(exe.encode("utf-16-le") in data or exe.encode("gbk", "replace") in data,
                 f"{label}: the shortcut names {exe}")


def expect_installed(s, c, root, version, label):
    c.expect(os.path.isfile(os.path.join(root, version, "manifest.xml")), f"{label}: {version}/manifest.xml")
    c.expect(os.path.isfile(os.path.join(root, version, "client.dll")), f"{label}: {version}/client.dll")
    c.expect(os.path.isfile(os.path.join(root, version, "数据", "说明.txt")), f"{label}: {version}/数据/说明.txt")
    c.expect(os.path.isfile(os.path.join(root, "versions.xml")), f"{label}: versions.xml in the root")


def launcher_version(s, path):
    """The version whose marked launcher the file is, '' for the unmarked build output, None if missing."""
    if not os.path.exists(path):
        return None
    data = read_file(path)
    marker = f"\ne2e launcher {s.name} ".encode()
    at = data.rfind(marker)
    return data[at + len(marker):].strip().decode() if at >= 0 else ""


def manifest_packages(s, version):
    """Package name -> package version of a published version, from its manifest."""
    import xml.etree.ElementTree as ElementTree
    root = ElementTree.parse(os.path.join(s.site, "bin", "manifest", version + ".xml")).getroot()
    return {p.get("name"): p.get("version") for p in root.iter("Package")}


def site_requests(s, since):
    """Access-log lines of this scenario's site written after offset `since`."""
    log = os.path.join(s.state, "servers", "access.log")
    with open(log, encoding="utf-8", errors="replace") as f:
        f.seek(since)
        return [line for line in f.read().splitlines() if f"/{s.site_name}/" in line]


def log_size(s, name="access.log"):
    return os.path.getsize(os.path.join(s.state, "servers", name))


def expect_nothing_launched(s, c, run, label):
    """Everything the run started has ended (the starter waits for that before it reports), and
    no client wrote its report: a client the run launched would have written it at its start."""
    c.equal(run.left, 0, f"{label}: processes of the run still running")
    c.expect(not os.path.exists(s.client_report), f"{label}: no client report")


def silent_install(s, c, folder, label):
    exe = copy_launcher(s, folder)
    run = s.start(exe, ["install", "--silent", "--no-launch"], tag="silent-install")
    c.equal(run.wait(540, watch=True), 0, f"{label}: silent install exit code")
    c.equal(sorted(run.windows_seen), [], f"{label}: no window appeared")
    return exe


def swap_pending(s, c, exe, version, label):
    """A plain start that finds Zindle.exe.pending hands over, swaps and launches the client."""
    if not os.path.exists(exe + ".pending"):
        return
    if os.path.exists(s.client_report):
        os.remove(s.client_report)
    run = s.start(exe, tag="plain-start")
    c.equal(run.wait(180), 0, f"{label}: plain start with a pending launcher")
    c.expect(wait_for(lambda: not os.path.exists(exe + ".pending"), 60), f"{label}: the pending launcher was moved")
    c.expect(client_report(s) is not None, f"{label}: the swapped launcher started the client")
    c.equal(launcher_version(s, exe), version, f"{label}: Zindle.exe after the swap")


# ---- scenarios ----

def visible(s, c):
    s.publish("7.1.1")
    s.clean_profile()
    analytics_from = log_size(s, "analytics.log")
    exe = copy_launcher(s, os.path.join(s.out, "Downloads"))
    root = os.path.join(s.out, "安装 目录", "tarvik", "zindle")
    run = s.start(exe, tag="no-arguments")
    _, x, y = s.wait_window("安装Zindle", run)
    shot = s.screenshot("install-page", x, y, WIDTH, HEIGHT)
    c.equal(s.pixel(shot, 250, 335), (40, 43, 48), "install page: background colour")
    default = s.edit_text("安装Zindle", run) or ""
    c.expect(default.endswith("\\tarvik\\zindle") and "Roaming" in default,
             f"install page: the default folder {default!r}")

    def type_folder(folder):
        return s.enter_folder(run, x, y, windows_path(folder))

    typed = type_folder(root)
    if typed != windows_path(root):
        # Listed at the end of scripts/test; the README's "Tests that skip" says what covers it.
        print(f"skipped: a Chinese folder typed into the path box: the typed Chinese did not reach the "
              f"edit control ({typed!r}), so this run types a folder with blanks only")
        root = os.path.join(s.out, "install folder", "tarvik", "zindle")
        typed = type_folder(root)
    c.equal(typed, windows_path(root), "install page: the path box holds the typed folder")
    s.screenshot("install-page-folder-typed", x, y, WIDTH, HEIGHT)
    s.click(x + INSTALL_BUTTON[0], y + INSTALL_BUTTON[1])
    shot = s.wait_look("progress-page", x, y, (30, 317), (242, 148, 0))
    c.equal(s.pixel(shot, 30, 317), (242, 148, 0), "progress page: the bar starts orange")
    c.equal(s.pixel(shot, 250, 335), (40, 43, 48), "progress page: background below the bar")
    c.equal(run.wait(540), 0, "visible install: exit code")

    expect_installed(s, c, root, "7.1.1", "visible install")
    c.equal(launcher_version(s, os.path.join(root, "Zindle.exe")), "7.1.1", "visible install: Zindle.exe in the root")
    c.expect(not os.path.exists(os.path.join(root, "Zindle.exe.pending")), "visible install: no pending launcher")
    expect_registration(s, c, root, "7.1.1", "visible install")
    report = client_report(s)
    if c.expect(report is not None, "visible install: the client was started"):
        c.equal(report.get("tail"), "", "visible install: the client saw an empty command tail")
        c.equal(report.get("cwd"), windows_path(root) + "\\7.1.1", "visible install: the client's folder")
    analytics = open(os.path.join(s.state, "servers", "analytics.log")).read()[analytics_from:]
    c.expect(any("cliver=7.1.1" in line and "type=1" in line for line in analytics.splitlines()),
             "visible install: one install statistic with cliver=7.1.1 and type=1")


def silent(s, c):
    s.publish("7.2.1")
    s.clean_profile()
    folder = os.path.join(s.out, "静默 安装")
    exe = copy_launcher(s, folder)
    run = s.start(exe, ["install", "--silent", "--no-launch"], tag="silent-install")
    c.equal(run.wait(540, watch=True), 0, "silent install: exit code")
    c.equal(sorted(run.windows_seen), [], "silent install: no window appeared")
    expect_nothing_launched(s, c, run, "silent install --no-launch")
    expect_installed(s, c, folder, "7.2.1", "silent install into the executable's folder")
    placed = launcher_version(s, exe + ".pending") if os.path.exists(exe + ".pending") else launcher_version(s, exe)
    c.equal(placed, "7.2.1", "silent install: the version's launcher placed beside the running one")
    expect_registration(s, c, folder, "7.2.1", "silent install")

    before_tree, before_reg = tree(folder), (s.registry(UNINSTALL_KEY), s.registry(PROTOCOL_KEY))
    since = log_size(s)
    other = copy_launcher(s, os.path.join(s.out, "second copy"))
    run = s.start(other, ["install", "--silent", "--no-launch"], tag="second-silent-install")
    c.equal(run.wait(180, watch=True), -100, "second silent install: exit code")
    c.equal(sorted(run.windows_seen), [], "second silent install: no window")
    c.equal(tree(folder), before_tree, "second silent install: the installation is unchanged")
    c.equal((s.registry(UNINSTALL_KEY), s.registry(PROTOCOL_KEY)), before_reg,
            "second silent install: the registry is unchanged")
    c.equal(sorted(os.listdir(os.path.dirname(other))), ["Zindle.exe"], "second silent install: nothing written")
    c.equal(site_requests(s, since), [], "second silent install: no request to the servers")

    # Options in another order: the last of each pair wins, so this one shows its window.
    s.clean_profile()
    third = copy_launcher(s, os.path.join(s.out, "third copy"))
    run = s.start(third, ["install", "--no-launch", "--silent", "--no-silent"], tag="no-silent")
    _, x, y = s.wait_window("安装Zindle", run)
    s.screenshot("no-silent-install-page", x, y, WIDTH, HEIGHT)
    s.click(x + CLOSE_BUTTON[0], y + CLOSE_BUTTON[1])
    c.equal(run.wait(180), -101, "\"--silent --no-silent\" shows the page; closing it ends with -101")
    c.equal(sorted(os.listdir(os.path.dirname(third))), ["Zindle.exe"], "closed install page: nothing written")


def update(s, c):
    s.publish("7.3.1")
    s.clean_profile()
    root = os.path.join(s.out, "root")
    exe = silent_install(s, c, root, "installation")
    swap_pending(s, c, exe, "7.3.1", "installation")
    before = s.registry(UNINSTALL_KEY)
    before_protocol = s.registry(PROTOCOL_KEY)

    # The client runs (held open) while a newer version is published and the update runs.
    s.publish("7.3.2")
    hold = os.path.join(s.out, "release-client")
    if os.path.exists(s.client_report):
        os.remove(s.client_report)
    client = s.start(exe, tag="client", extra={"ZINDLE_CLIENT_HOLD": windows_path(hold)})
    c.expect(client_report(s) is not None, "update: the client runs during the update")
    run = s.start(exe, ["update"], tag="update")
    c.equal(run.wait(540, watch=True), 0, "update: exit code")
    c.equal(sorted(run.windows_seen), [], "update: no window")
    expect_installed(s, c, root, "7.3.2", "update")
    c.equal(launcher_version(s, exe + ".pending"), "7.3.2", "update: Zindle.exe.pending holds the new launcher")
    c.equal(launcher_version(s, exe), "7.3.1", "update: the launcher in use stays")
    after = s.registry(UNINSTALL_KEY)
    key = full_key(UNINSTALL_KEY)
    expected = dict((before or {}).get(key, {}), DisplayVersion="7.3.2")
    c.equal((after or {}).get(key), expected, "update: only DisplayVersion was rewritten")
    c.equal(s.registry(PROTOCOL_KEY), before_protocol, "update: the URL protocol is unchanged")
    c.expect(os.path.isdir(os.path.join(root, "7.3.1")), "update: 7.3.1 (second listed, in use) stays")

    open(hold, "w").close()
    c.equal(client.wait(180), 0, "update: the client ended")

    # A third version makes 7.3.1 stale: the next update removes it and its own packages.
    s.publish("7.3.3")
    cache = s.package_cache()
    run = s.start(exe, ["update"], tag="update-again")
    c.equal(run.wait(540, watch=True), 0, "second update: exit code")
    c.equal(sorted(run.windows_seen), [], "second update: no window")
    expect_installed(s, c, root, "7.3.3", "second update")
    c.expect(not os.path.exists(os.path.join(root, "7.3.1")), "second update: stale 7.3.1 removed")
    c.expect(os.path.isdir(os.path.join(root, "7.3.2")), "second update: 7.3.2 (second listed) kept")
    old, kept, new = (manifest_packages(s, v) for v in ("7.3.1", "7.3.2", "7.3.3"))
    for name, version in old.items():
        shared = version in (kept.get(name), new.get(name))
        c.equal(os.path.exists(os.path.join(cache, name, version + ".7z")), shared,
                f"second update: package {name} of 7.3.1 {'kept (shared)' if shared else 'removed'}")
    for name, version in new.items():
        c.expect(os.path.exists(os.path.join(cache, name, version + ".7z")), f"second update: package {name} cached")
    c.equal(((s.registry(UNINSTALL_KEY) or {}).get(key) or {}).get("DisplayVersion"), "7.3.3",
            "second update: DisplayVersion")
    c.equal(launcher_version(s, exe + ".pending"), "7.3.3", "second update: the pending launcher")

    # Nothing new: the update stops quietly and changes nothing.
    before_tree = tree(root)
    run = s.start(exe, ["update", "--no-silent"], tag="update-nothing-new")
    c.equal(run.wait(360, watch=True), 0, "update with nothing new: exit code")
    c.equal(sorted(run.windows_seen), [], "update with nothing new: no window, whatever the options")
    c.equal({k: v for k, v in tree(root).items() if k != "versions.xml"},
            {k: v for k, v in before_tree.items() if k != "versions.xml"},
            "update with nothing new: the installation is unchanged")

    # The next plain start swaps the launcher and runs the client.
    swap_pending(s, c, exe, "7.3.3", "after the update")
    report = client_report(s, 5)
    if report:
        c.equal(report.get("cwd"), windows_path(root) + "\\7.3.3", "after the update: the client runs from 7.3.3")


def uninstall(s, c):
    s.publish("7.4.1")
    s.clean_profile()
    root = os.path.join(s.out, "root")
    exe = silent_install(s, c, root, "installation")
    swap_pending(s, c, exe, "7.4.1", "installation")
    _, _, temp = s.profile_folders()
    temp_before = set(os.listdir(temp))

    hold = os.path.join(s.out, "release-client")
    if os.path.exists(s.client_report):
        os.remove(s.client_report)
    client = s.start(exe, tag="client", extra={"ZINDLE_CLIENT_HOLD": windows_path(hold)})
    c.expect(client_report(s) is not None, "uninstall: the client runs")

    run = s.start(exe, ["uninstall"], tag="uninstall")
    _, x, y = s.wait_window("卸载Zindle", run)
    shot = s.screenshot("uninstall-page", x, y, WIDTH, HEIGHT)
    c.equal(s.pixel(shot, 121, 315), (242, 148, 0), "uninstall page: the keep button")
    s.click(x + UNINSTALL_BUTTON[0], y + UNINSTALL_BUTTON[1])
    boxes = s.wait_dialog(run, 600)
    c.equal([b[1] for b in boxes], [RUNNING_CLIENT], "uninstall with a running client: one message box")
    s.screenshot("running-client-message")
    s.confirm_dialog(boxes[0])
    c.expect(wait_for(lambda: not s.dialogs(run), 30), "uninstall: the message box is gone after OK")
    c.expect(run.running(), "uninstall: the uninstall page stays")
    c.expect(os.path.exists(os.path.join(root, "7.4.1", "manifest.xml")), "uninstall: nothing removed yet")

    open(hold, "w").close()
    c.equal(client.wait(180), 0, "uninstall: the client ended")
    s.click(x + UNINSTALL_BUTTON[0], y + UNINSTALL_BUTTON[1])
    s.wait_look("uninstall-progress-page", x, y, (30, 317), (242, 148, 0), timeout=30)
    c.equal(run.wait(180), 0, "uninstall: exit code")
    expect_removed(s, c, root, temp, temp_before, "uninstall")

    # The silent uninstall: no page, no running-client check, same result.
    s.clean_profile()
    root2 = os.path.join(s.out, "root two")
    exe2 = silent_install(s, c, root2, "second installation")
    c.expect(s.registry(UNINSTALL_KEY) is not None, "second installation: registered")
    temp_before = set(os.listdir(temp))
    run = s.start(exe2, ["uninstall", "--silent"], tag="uninstall-silent")
    c.equal(run.wait(180, watch=True), 0, "uninstall --silent: exit code")
    c.equal(sorted(run.windows_seen), [], "uninstall --silent: no window")
    expect_removed(s, c, root2, temp, temp_before, "uninstall --silent")


def expect_removed(s, c, root, temp, temp_before, label):
    c.expect(wait_for(lambda: not os.path.exists(root), 60), f"{label}: the installation root is gone")
    c.equal(s.registry(UNINSTALL_KEY), None, f"{label}: the Uninstall entry is gone")
    c.equal(s.registry(PROTOCOL_KEY), None, f"{label}: the URL protocol key is gone")
    c.expect(not os.path.exists(os.path.join(s.desktop(), SHORTCUT)), f"{label}: the shortcut is gone")
    cache = os.path.join(s.package_cache(), "e2euninstall_runtime")
    c.expect(os.path.isdir(cache) and os.listdir(cache), f"{label}: the package cache stays")

    def copies():
        new = [n for n in set(os.listdir(temp)) - temp_before if n.lower().startswith("zin")]
        return new + [cmd for _, cmd in wine_processes(windows_path(temp)) if "zin" in cmd.lower()]
    c.expect(wait_for(lambda: not copies(), 60), f"{label}: no temporary copy remains ({copies()})")


def network(s, c):
    s.publish("7.5.1")
    s.clean_profile()
    dead = f"https://127.0.0.1:{s.servers['ZINDLE_TEST_DEAD_PORT']}"
    s.point_at_site(update_url=dead)
    exe = copy_launcher(s, os.path.join(s.out, "visible"))
    run = s.start(exe, ["install"], tag="install-no-network")
    _, x, y = s.wait_window("安装Zindle", run)
    s.click(x + INSTALL_BUTTON[0], y + INSTALL_BUTTON[1])
    boxes = s.wait_dialog(run, 600)
    c.equal([b[1] for b in boxes], [NO_NETWORK], "server down, visible install: one message box")
    s.screenshot("no-network-message")
    s.confirm_dialog(boxes[0])
    c.equal(run.wait(180), -1, "server down, visible install: exit code")
    c.equal(s.registry(UNINSTALL_KEY), None, "server down: nothing registered")

    silent_exe = copy_launcher(s, os.path.join(s.out, "silent"))
    run = s.start(silent_exe, ["install", "--silent"], tag="silent-no-network")
    c.equal(run.wait(180, watch=True), -1, "server down, silent install: exit code")
    c.equal(sorted(run.windows_seen), [], "server down, silent install: no window and no message box")
    c.equal(sorted(os.listdir(os.path.dirname(silent_exe))), ["Zindle.exe"], "server down: nothing written")

    # An update without network ends with -1 too, quietly.
    run = s.start(silent_exe, ["update"], tag="update-no-network")
    c.equal(run.wait(180, watch=True), -1, "server down, update: exit code")
    c.equal(sorted(run.windows_seen), [], "server down, update: no window")

    # An update whose version check fails for another reason ends with 0.
    s.point_at_site(update_url=s.site_url("ZINDLE_UPDATE_URL") + "/nothing-here")
    os.makedirs(os.path.join(s.site, "nothing-here", "main"))
    shutil.copy(os.path.join(s.site, "main", "test.gif"), os.path.join(s.site, "nothing-here", "main", "test.gif"))
    run = s.start(silent_exe, ["update"], tag="update-no-version-list")
    c.equal(run.wait(180, watch=True), 0, "update without a version list: exit code")


def guard(s, c):
    s.publish("7.6.1")
    s.clean_profile()
    first = copy_launcher(s, os.path.join(s.out, "first"))
    run = s.start(first, ["install"], tag="first")
    _, x, y = s.wait_window("安装Zindle", run)
    second = copy_launcher(s, os.path.join(s.out, "second"))
    started = time.time()
    other = s.start(second, ["install", "--silent"], tag="second")
    c.equal(other.wait(180, watch=True), -1, "a second run while the first holds the guard: exit code")
    c.expect(time.time() - started < 90, f"the second run ended at once ({time.time() - started:.1f} s)")
    c.equal(sorted(other.windows_seen), sorted(s.visible_windows()), "the second run showed no window")
    s.click(x + CLOSE_BUTTON[0], y + CLOSE_BUTTON[1])
    c.equal(run.wait(180), -101, "closing the install page: exit code")
    c.equal(s.registry(UNINSTALL_KEY), None, "closing the install page: nothing registered")
    expect_nothing_launched(s, c, run, "closing the install page")
    # The guard is free again: the next run takes it.
    run = s.start(second, ["install", "--silent", "--no-launch"], tag="after-guard")
    c.equal(run.wait(360), 0, "after the first run ended, the next run takes the guard and installs")


def download(s, c):
    # Closing the window while a package trickles in.
    s.publish("7.7.1", packages=["slow_e2edownload=数据/*", "e2edownload_runtime=client.dll,Zindle.exe"],
              extra_files={"数据/big.bin": os.urandom(4 * 1024 * 1024)})
    s.clean_profile()
    exe = copy_launcher(s, os.path.join(s.out, "slow"))
    root = os.path.join(s.out, "slow root")
    run = s.start(exe, ["install", "--no-launch"], tag="close-during-download")
    _, x, y = s.wait_window("安装Zindle", run)
    folder = windows_path(root)
    c.equal(s.enter_folder(run, x, y, folder), folder, "slow root: the path box holds the typed folder")
    s.click(x + INSTALL_BUTTON[0], y + INSTALL_BUTTON[1])
    # nginx logs a request when it ends, so the download is seen running by its partial file.
    partial = os.path.join(s.package_cache(), "slow_e2edownload")

    def downloading():
        if not os.path.isdir(partial):
            return False
        return any(n.endswith(".partial") and os.path.getsize(os.path.join(partial, n)) > 0
                   for n in os.listdir(partial))
    c.expect(wait_for(downloading, 60), "the slow package download started")
    s.wait_look("downloading", x, y, (30, 317), (242, 148, 0), timeout=30)
    s.close_window("安装Zindle", run)
    c.equal(run.wait(180), -101, "closing the window during the download: exit code")
    c.expect(not os.path.exists(os.path.join(root, "7.7.1", "manifest.xml")), "closed download: nothing installed")
    c.equal(s.registry(UNINSTALL_KEY), None, "closed download: nothing registered")

    # A package whose digest never matches, on both sources.
    s.clean_profile()
    s.publish("7.7.2", packages=["e2edownload_bad=client.dll,Zindle.exe"])
    for dirpath, _, files in os.walk(s.site):
        for name in files:
            if name.startswith("e2edownload_bad_"):
                path = os.path.join(dirpath, name)
                size = os.path.getsize(path)
                with open(path, "wb") as f:
                    f.write(b"\0" * size)
    exe = copy_launcher(s, os.path.join(s.out, "bad digest"))
    run = s.start(exe, ["install"], tag="bad-digest")
    _, x, y = s.wait_window("安装Zindle", run)
    folder = windows_path(os.path.join(s.out, "bad root"))
    c.equal(s.enter_folder(run, x, y, folder), folder, "bad root: the path box holds the typed folder")
    s.click(x + INSTALL_BUTTON[0], y + INSTALL_BUTTON[1])
    boxes = s.wait_dialog(run, 600)
    c.equal([b[1] for b in boxes], ["e2edownload_bad 下载错误"], "digest never matches: the message box")
    s.screenshot("download-error-message")
    s.confirm_dialog(boxes[0])
    c.equal(run.wait(180), -1, "digest never matches: exit code")
    expect_nothing_launched(s, c, run, "digest never matches")

    # A package that downloads and verifies but cannot be extracted fails without a failure code:
    # the run still ends, with -102, after showing the status text.
    s.clean_profile()
    s.publish("7.7.3", packages=["e2edownload_broken=client.dll,Zindle.exe"])
    manifest = os.path.join(s.site, "bin", "manifest", "7.7.3.xml")
    text = open(manifest, encoding="utf-8").read()
    garbage = b"7z-but-not-really" * 100
    import hashlib
    import re
    for dirpath, _, files in os.walk(s.site):
        for name in files:
            if name.startswith("e2edownload_broken_"):
                with open(os.path.join(dirpath, name), "wb") as f:
                    f.write(garbage)
    text = re.sub(r'(<Package[^>]*name="e2edownload_broken"[^>]*hash=")[0-9a-fA-F]{32}"',
                  lambda m: m.group(1) + hashlib.md5(garbage).hexdigest() + '"', text)
    text = re.sub(r'(<Package[^>]*hash=")[0-9a-fA-F]{32}("[^>]*name="e2edownload_broken")',
                  lambda m: m.group(1) + hashlib.md5(garbage).hexdigest() + m.group(2), text)
    open(manifest, "w", encoding="utf-8").write(text)
    silent_exe = copy_launcher(s, os.path.join(s.out, "broken silent"))
    run = s.start(silent_exe, ["install", "--silent", "--no-launch"], tag="broken-silent")
    c.equal(run.wait(270, watch=True), -102, "package that cannot be extracted, silent: the run ends with -102")
    c.equal(sorted(run.windows_seen), [], "package that cannot be extracted, silent: no window")
    exe = copy_launcher(s, os.path.join(s.out, "broken visible"))
    run = s.start(exe, ["install"], tag="broken-visible")
    _, x, y = s.wait_window("安装Zindle", run)
    folder = windows_path(os.path.join(s.out, "broken root"))
    c.equal(s.enter_folder(run, x, y, folder), folder, "broken root: the path box holds the typed folder")
    s.click(x + INSTALL_BUTTON[0], y + INSTALL_BUTTON[1])
    boxes = s.wait_dialog(run, 600)
    c.equal([b[1] for b in boxes], ["e2edownload_broken 安装失败"], "package that cannot be extracted: message")
    s.screenshot("install-failed-message")
    s.confirm_dialog(boxes[0])
    c.equal(run.wait(180), -102, "package that cannot be extracted, visible: exit code")
    c.equal(s.registry(UNINSTALL_KEY), None, "package that cannot be extracted: nothing registered")


def stalls(s, c):
    """Servers that accept and then stall: each silent install ends within the stall time-out's
    bound, installs nothing, and the machine-wide guard is free for the next run."""
    s.publish("7.8.1")
    s.clean_profile()
    exe = copy_launcher(s, os.path.join(s.out, "stalled"))
    fault = "http://127.0.0.1:" + s.servers["ZINDLE_TEST_FAULT_PORT"]
    black_hole = "http://127.0.0.1:" + s.servers["ZINDLE_TEST_BLACKHOLE_PORT"]
    # The fault server serves the document root; these names make it stall on the site's files.
    for prefix in ("stallbody_", "stalllist_"):
        link = os.path.join(s.www, prefix + s.site_name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(s.site, link)
    cases = [
        ("package sources that never answer", {"ZINDLE_COMPONENT_URL": black_hole, "ZINDLE_PACKAGE_URL": black_hole}),
        ("packages stalling half-way", {"ZINDLE_COMPONENT_URL": f"{fault}/stallbody_{s.site_name}",
                                        "ZINDLE_PACKAGE_URL": f"{fault}/stallbody_{s.site_name}"}),
        ("version list stalling half-way", {"ZINDLE_UPDATE_URL": f"{fault}/stalllist_{s.site_name}"}),
        ("update server that never answers", {"ZINDLE_UPDATE_URL": black_hole}),
    ]
    for label, extra in cases:
        extra = dict(extra, ZINDLE_STALL_TIMEOUT="3")
        started = time.time()
        run = s.start(exe, ["install", "--silent", "--no-launch"], extra=extra, tag=label.replace(" ", "-"))
        code = run.wait(300, watch=True)
        took = time.time() - started
        c.equal(code, -1, f"{label}: the install fails with -1")
        c.expect(took < 120, f"{label}: ended after {took:.1f} s")
        c.equal(sorted(run.windows_seen), [], f"{label}: no window")
        c.equal(s.registry(UNINSTALL_KEY), None, f"{label}: nothing registered")
    # The guard is free: the next run takes it and installs.
    silent_install(s, c, os.path.join(s.out, "after stalls"), "after the stalled runs")


def trail_lines(path):
    """The diagnostic trail's lines, each as a dict of its tab-separated key=value fields (the time
    under "time"); [] when the file does not exist."""
    if not os.path.exists(path):
        return []
    lines = []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw:
                continue
            fields = raw.decode("utf-8").split("\t")
            line = {"time": fields[0]}
            for field in fields[1:]:
                key, _, value = field.partition("=")
                line[key] = value
            lines.append(line)
    return lines


def trail(s, c):
    """ZINDLE_LOG: a failing install writes its cause into the named file; the children a run starts
    append to the same file; without it, nothing is written."""
    s.publish("7.9.1")
    s.clean_profile()
    log = os.path.join(s.out, "诊断 记录", "zindle trail.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    missing_cdn = {"ZINDLE_COMPONENT_URL": s.site_url("ZINDLE_COMPONENT_URL") + "/missing",
                   "ZINDLE_PACKAGE_URL": s.site_url("ZINDLE_PACKAGE_URL") + "/missing"}

    # Off by default: the same failing install without the variable leaves the file alone.
    exe = copy_launcher(s, os.path.join(s.out, "without trail"))
    run = s.start(exe, ["install", "--silent", "--no-launch"], tag="no-trail", extra=dict(missing_cdn, ZINDLE_LOG=""))
    c.equal(run.wait(270, watch=True), -1, "package CDN answering 404, no trail: exit code")
    c.equal(trail_lines(log), [], "no ZINDLE_LOG: nothing written")
    c.equal(sorted(os.listdir(os.path.dirname(log))), [], "no ZINDLE_LOG: no file made")

    # The package CDN answers 404 for every package: the cause is the failure record of the last
    # source tried, with its HTTP status and address.
    exe = copy_launcher(s, os.path.join(s.out, "missing packages"))
    with_trail = dict(missing_cdn, ZINDLE_LOG=windows_path(log))
    run = s.start(exe, ["install", "--silent", "--no-launch"], tag="missing-packages", extra=with_trail)
    c.equal(run.wait(270, watch=True), -1, "package CDN answering 404: exit code")
    pid = str(run.pid())
    lines = [line for line in trail_lines(log) if line.get("pid") == pid]
    c.expect(lines, f"package CDN answering 404: lines of process {pid} in the trail")
    starts = [line for line in lines if line.get("step") == "start"]
    if c.equal(len(starts), 1, "package CDN answering 404: one start line"):
        c.equal(starts[0].get("verb"), "install", "start line: the verb")
        overrides = dict(item.split("=", 1) for item in starts[0].get("overrides", "").split(";") if "=" in item)
        c.equal(overrides.get("ZINDLE_PACKAGE_URL"), missing_cdn["ZINDLE_PACKAGE_URL"],
                "start line: the package source override in force")
        c.equal(overrides.get("ZINDLE_UPDATE_URL"), s.site_url("ZINDLE_UPDATE_URL"),
                "start line: the update server override in force")
    failures = [line for line in lines if "code" in line]
    if c.equal(len(failures), 1, f"package CDN answering 404: one failure line ({failures})"):
        failure = failures[0]
        c.equal(failure.get("code"), "PackageSizeUnknown/30", "the failure's code")
        c.equal(failure.get("http"), "404", "the failure's HTTP status")
        c.equal(failure.get("curl"), "0", "the failure's curl code (the transfer itself worked)")
        c.expect(failure.get("path", "").startswith(missing_cdn["ZINDLE_PACKAGE_URL"] + "/e2etrail_"),
                 f"the failure's path is the package's address on the last source: {failure.get('path')!r}")
        c.equal(failure.get("step"), "download", "the failure's step")
    ends = [line for line in lines if line.get("step") == "end"]
    c.equal([line.get("exit") for line in ends], ["-1"], "package CDN answering 404: the end line")

    # A run's children append to the same file: the uninstaller hands its last deletions to a
    # temporary copy running "replace", which writes its own start and end lines.
    s.clean_profile()
    root = os.path.join(s.out, "installed")
    exe = copy_launcher(s, root)
    run = s.start(exe, ["install", "--silent", "--no-launch"], tag="install", extra={"ZINDLE_LOG": windows_path(log)})
    c.equal(run.wait(540, watch=True), 0, "install with a trail: exit code")
    run = s.start(exe, ["uninstall", "--silent"], tag="uninstall", extra={"ZINDLE_LOG": windows_path(log)})
    c.equal(run.wait(180, watch=True), 0, "uninstall with a trail: exit code")
    uninstaller = str(run.pid())
    c.expect(wait_for(lambda: not os.path.exists(root), 60), "uninstall with a trail: the root is gone")

    def replace_lines():
        """The lines of the processes whose start line names the verb "replace"."""
        lines = trail_lines(log)
        children = {line.get("pid") for line in lines if line.get("verb") == "replace"} - {uninstaller}
        return [line for line in lines if line.get("pid") in children]
    c.expect(wait_for(lambda: any(line.get("step") == "end" for line in replace_lines()), 60),
             f"the replace child's start and end lines in the same file: {replace_lines()}")
    children = {line.get("pid") for line in replace_lines()}
    c.equal(len(children), 1, "one replace child wrote to the trail")
    # The uninstaller gives "replace" no follow-up command: it ends with -1 (README, "Exit codes").
    c.equal([line.get("exit") for line in replace_lines() if line.get("step") == "end"], ["-1"],
            "the replace child's end line")
    uninstall_lines = [line for line in trail_lines(log) if line.get("pid") == uninstaller]
    c.equal([line.get("exit") for line in uninstall_lines if line.get("step") == "end"], ["0"],
            "the uninstaller's end line")
    with open(log, "rb") as f:
        data = f.read()
    c.expect(data.endswith(b"\n") and all(len(raw.split(b"\t")) >= 3 for raw in data.split(b"\n")[:-1]),
             "every line of the trail is whole")


SCENARIOS = {f.__name__: f for f in (visible, silent, update, uninstall, network, guard, download, stalls, trail)}


def main(argv):
    if len(argv) != 4 or argv[1] not in SCENARIOS:
        print(__doc__)
        return 2
    name, bin_dir, out_dir = argv[1:]
    return run_checks(name, bin_dir, out_dir, SCENARIOS[name], website=WEBSITE)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
