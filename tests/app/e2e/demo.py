#!/usr/bin/env python3
"""The demo's user: publishes a demo client, then installs it as a person would — starts the
downloaded Zindle.exe, looks at the install page, clicks "立即安装", watches the progress page,
sees the client start — and finally opens the uninstall page and chooses to keep the client.
Prints where the installed files, the registry export and the screenshots are.

usage: demo.py BIN_DIR OUT_DIR   (scripts/demo sets up the Wine prefix and the servers first)
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (HEIGHT, INSTALL_BUTTON, KEEP_BUTTON, WIDTH, Failure, Session,  # noqa: E402
                     windows_path)

VERSION = "1.0.0"


def say(text):
    print(f"demo: {text}", flush=True)


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    bin_dir, out_dir = argv[1:]
    own_display = not os.environ.get("DISPLAY")
    s = Session("demo", bin_dir, out_dir, own_display=own_display)
    if not own_display:
        s.display = os.environ["DISPLAY"]
        s.point_at_site()
    try:
        say(f"publishing the demo client {VERSION} at {s.site_url('ZINDLE_UPDATE_URL')}")
        s.publish(VERSION, packages=["demo_client=client.dll", "demo_launcher=Zindle.exe"], rest="demo_data")
        s.clean_profile()
        downloads = os.path.join(s.out, "Downloads")
        os.makedirs(downloads)
        exe = os.path.join(downloads, "Zindle.exe")
        shutil.copy(s.exe, exe)

        say(f"starting {windows_path(exe)} without arguments (display {s.display})")
        run = s.start(exe, tag="install")
        _, x, y = s.wait_window("安装Zindle", run, 1200)
        install_shot = s.screenshot("install-page", x, y, WIDTH, HEIGHT)
        root = s.edit_text("安装Zindle", run) or ""
        say(f"the install page offers {root}; clicking 立即安装")
        s.click(x + INSTALL_BUTTON[0], y + INSTALL_BUTTON[1])
        progress_shot = s.wait_look("progress-page", x, y, (30, 317), (242, 148, 0))
        code = run.wait(1200)
        say(f"the setup ended with exit code {code}")
        if code != 0:
            raise Failure(f"the install failed with exit code {code}")

        root_unix = s.unix_path(root)
        report = None
        for _ in range(100):
            if os.path.exists(s.client_report) and os.path.getsize(s.client_report):
                with open(s.client_report, encoding="utf-8") as f:
                    report = f.read()
                break
            time.sleep(0.2)
        if report:
            say("the installed client started; it reported:")
            for line in report.splitlines():
                print("    " + line)
        else:
            say("the installed client did not report (see " + s.client_report + ")")

        say("opening the uninstall page from the installation, then keeping the client")
        run = s.start(os.path.join(root_unix, "Zindle.exe"), ["uninstall"], tag="uninstall-page")
        _, x, y = s.wait_window("卸载Zindle", run, 1200)
        uninstall_shot = s.screenshot("uninstall-page", x, y, WIDTH, HEIGHT)
        s.click(x + KEEP_BUTTON[0], y + KEEP_BUTTON[1])
        say(f"继续使用 ended the uninstaller with exit code {run.wait(1200)}")

        export = os.path.join(s.out, "registry.reg")
        s.export_registry(export)
        print()
        print("Installed files:    " + root_unix)
        for dirpath, dirnames, filenames in sorted(os.walk(root_unix)):
            depth = os.path.relpath(dirpath, root_unix).count(os.sep)
            if depth < 2:
                for name in sorted(filenames):
                    print("    " + os.path.relpath(os.path.join(dirpath, name), root_unix))
        print("Registry export:    " + export)
        print("Desktop shortcut:   " + os.path.join(s.desktop(), "Varorodi(Zindle).lnk"))
        print("Screenshots:        " + ", ".join((install_shot, progress_shot, uninstall_shot)))
        print("Client report:      " + s.client_report)
        return 0
    except Failure as e:
        say(f"stopped: {e}")
        try:
            s.screenshot("at-failure")
            say("screen at the failure: " + s.shots[-1])
        except Exception:
            pass
        return 1
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
