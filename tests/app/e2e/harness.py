"""Black-box harness for Zindle.exe: drives the real executable under Wine the way a user and
Windows would (a private X display, real pointer clicks and key presses through xdotool, a
shell-like starter that reports the exit code) against the loopback servers, and reads the Windows
profile back afterwards (registry exports, files, desktop, processes).

Used by the scenario scripts of this folder and by scripts/demo. Everything it writes lives below
the output folder it is given; every site it publishes lives below the servers' document root in a
folder of its own, so runs side by side do not meet. Every window a scenario looks at or acts on
belongs to the run it started: the X tools see only the session's private display, and the Windows
side (message boxes, the path box, closing a window) only the processes of that run's job. A run
that overruns its time is ended with everything it started, so it holds no guard for the next one.
"""

import os
import re
import shutil
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZINDLE_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", "..", ".."))
WINE_RUN = os.path.join(SOURCE_DIR, "scripts", "wine-run")
# How often a run is started when the starter could not start it yet (no window on the desktop
# yet, or the new process ended inside Wine's start-up).
START_ATTEMPTS = 5
PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish")


def pe_machine(path):
    """The publishing tool's name of the machine a build's executable is for ("amd64", "i386")."""
    with open(path, "rb") as f:
        head = f.read(4096)
    offset = int.from_bytes(head[0x3C:0x40], "little")
    return "amd64" if head[offset + 4:offset + 6] == b"\x64\x86" else "i386"

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\qe"
PROTOCOL_KEY = r"HKCU\Software\Classes\qe"
SHORTCUT = "Varorodi(Zindle).lnk"
WIDTH, HEIGHT = 493, 348
# Window-relative points a user would click (centres of the buttons, inside the path box).
INSTALL_BUTTON = (421, 304)
PATH_BOX = (170, 305)
UNINSTALL_BUTTON = (59, 315)
KEEP_BUTTON = (161, 315)
CLOSE_BUTTON = (471, 17)
# A point of every page's background, and its colour.
BACKGROUND_POINT, BACKGROUND = (250, 335), (40, 43, 48)


def _die_with_parent():
    """The display ends with the harness, also when the harness is killed."""
    try:
        import ctypes
        import signal
        ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Failure(Exception):
    pass


def windows_path(path):
    """The Wine name of a Linux path (drive Z: maps the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_env_file(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key] = value
    return values


def parse_reg_export(data):
    """Keys of a reg.exe/regedit export: {key path: {value name: value}}; '@' is the default value,
    strings are str, dwords int."""
    if data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le")
    else:
        text = data.decode("utf-8", "replace")
    text = text.replace("\\\r\n  ", "").replace("\\\n  ", "")
    keys, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
            continue
        if current is None or "=" not in line:
            continue
        m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if not m:
            continue
        name = "@" if m.group(1) == "@" else re.sub(r"\\(.)", r"\1", m.group(2))
        raw = m.group(3)
        if raw.startswith('"') and raw.endswith('"'):
            current[name] = re.sub(r"\\(.)", r"\1", raw[1:-1])
        elif raw.startswith("dword:"):
            current[name] = int(raw[6:], 16)
        else:
            current[name] = raw
    return keys


class Session:
    """One scenario's world: output folder, private X display, site on the servers, overrides."""

    def __init__(self, name, bin_dir, out_root, own_display=True, website=None):
        self.name = name
        self.website = website
        self.bin_dir = os.path.abspath(bin_dir)
        self.exe = os.path.join(self.bin_dir, "Zindle.exe")
        self.helper = os.path.join(self.bin_dir, "e2e_helper.exe")
        self.out = os.path.abspath(os.path.join(out_root, name))
        # A process of the scenario before (a hand-over, a temporary copy) may still be ending, above
        # all under the emulated 32-bit Wine: it would hold the setup guard of the next run.
        wait_for(lambda: not wine_processes(windows_path(os.path.abspath(out_root))), 180)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        self.state = os.environ.get("ZINDLE_TEST_STATE") or os.path.join(os.path.dirname(self.bin_dir), "test-state")
        self.servers = read_env_file(os.path.join(self.state, "servers.env"))
        self.www = self.servers["ZINDLE_TEST_WWW_UNIX"]
        self.site_name = "e2e-" + name
        self.site = os.path.join(self.www, self.site_name)
        shutil.rmtree(self.site, ignore_errors=True)
        os.makedirs(os.path.join(self.site, "main"))
        shutil.copy(os.path.join(self.www, "main", "test.gif"), os.path.join(self.site, "main", "test.gif"))
        self.xvfb = None
        self.display = None
        if own_display:
            self._start_display()
        else:
            with open(os.path.join(self.state, "display")) as f:
                self.display = f.read().strip()
        self.client_report = os.path.join(self.out, "client-report.txt")
        self.overrides = {}
        self.point_at_site()
        self.shots = []
        self.step = 0
        self.folders = None
        self.runs = []

    # ---- environment ----

    def _start_display(self):
        # Xvfb picks a free display number itself and writes it to the pipe once it listens: a
        # scan for a free number could pick the one a scenario starting beside it picks too, and
        # then drive, and lose, the other scenario's display.
        read, write = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                pass_fds=(write,), preexec_fn=_die_with_parent)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip() if select.select([pipe], [], [], 30)[0] else ""
        if not number.isdigit():
            proc.kill()
            proc.wait()
            raise Failure("no private X display could be started")
        self.xvfb, self.display = proc, f":{number}"

    def close(self):
        for run in self.runs:
            if run.running():
                print(f"note: ending {run.command}, still running")
                run.end()
        if self.xvfb:
            # Wine's desktop process, started by this scenario's first run, lives on this display
            # until a moment after the last program left. Ended with the display, it would die
            # under the next scenario's first run: it ends by itself first.
            if not wait_for(lambda: not display_users(self.display, self.xvfb.pid), 60):
                print(f"note: processes on display {self.display} still running: {display_users(self.display, self.xvfb.pid)}")
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
            self.xvfb = None

    def site_url(self, key):
        base = self.servers[key]
        return f"{base}/{self.site_name}"

    def point_at_site(self, update_url=None):
        self.overrides = {
            "ZINDLE_UPDATE_URL": update_url or self.site_url("ZINDLE_UPDATE_URL"),
            "ZINDLE_COMPONENT_URL": self.site_url("ZINDLE_COMPONENT_URL"),
            "ZINDLE_PACKAGE_URL": self.site_url("ZINDLE_PACKAGE_URL"),
            "ZINDLE_CLIENT_REPORT": windows_path(self.client_report),
            "DISPLAY": self.display,
        }
        if self.website:
            self.overrides["ZINDLE_WEBSITE_URL"] = self.website

    def _env(self, extra=None):
        values = dict(self.overrides)
        values.update(extra or {})
        path = os.path.join(self.out, "overrides.env")
        with open(path, "w", encoding="utf-8") as f:
            for key, value in values.items():
                f.write(f"{key}='{value}'\n")
        env = dict(os.environ)
        env["ZINDLE_TEST_STATE"] = self.state
        env["ZINDLE_ENV_OVERRIDES"] = path
        env["DISPLAY"] = self.display
        return env

    def wine(self, args, extra=None, check=True, timeout=900):
        # Generous: the first Windows program of a Wine session also boots the session, which
        # takes minutes where Wine runs under emulation.
        try:
            proc = subprocess.run([WINE_RUN] + args, env=self._env(extra), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"wine {args} did not end within {timeout} s")
        if check and proc.returncode != 0:
            # Wine's own programs (reg, say) give their reasons on standard output.
            said = (proc.stdout + proc.stderr).decode(errors="replace")[-2000:]
            raise Failure(f"wine {args} failed ({proc.returncode}): {said}")
        return proc

    # ---- publishing ----

    def make_client(self, version, extra_files=None):
        """A client folder: the fixture module as client.dll, a launcher marked with the version,
        a data file shared by every version."""
        folder = os.path.join(self.out, "sources", version)
        os.makedirs(os.path.join(folder, "数据"), exist_ok=True)
        shutil.copy(os.path.join(self.bin_dir, "client_fixture.dll"), os.path.join(folder, "client.dll"))
        with open(self.exe, "rb") as src, open(os.path.join(folder, "Zindle.exe"), "wb") as dst:
            dst.write(src.read() + self.marker(version))
        with open(os.path.join(folder, "数据", "说明.txt"), "w", encoding="utf-8") as f:
            f.write("Zindle e2e data\n")
        for rel, content in (extra_files or {}).items():
            path = os.path.join(folder, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        return folder

    def marker(self, version):
        return f"\ne2e launcher {self.name} {version}\n".encode()

    def publish(self, version, packages=None, rest=None, extra_files=None, append=False):
        folder = self.make_client(version, extra_files)
        prefix = "e2e" + re.sub(r"[^a-z0-9]", "", self.name)
        args = [sys.executable, PUBLISH, "--source", folder, "--version", version, "--entry-file", "client.dll",
                "--entry-function", "zindleClientMain", "--docroot", self.site, "--level", "1",
                "--rest", rest or f"{prefix}_data", "--machine", pe_machine(self.exe), "--allow-unsigned"]
        for spec in packages or [f"{prefix}_runtime=client.dll,Zindle.exe"]:
            args += ["--package", spec]
        if append:
            args.append("--append")
        proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise Failure(f"publish {version}: {proc.stderr.decode(errors='replace')}")
        # The version as clients will find it: the list and its marks, the manifest, every package's
        # digest and modes (only this version: scenarios break earlier ones on purpose).
        proc = subprocess.run([sys.executable, PUBLISH, "verify", self.site, "--only", version], stdout=subprocess.PIPE)
        if proc.returncode != 0:
            raise Failure(f"publish verify {self.site}: {proc.stdout.decode(errors='replace')}")

    # ---- the Windows profile ----

    def profile_folders(self):
        """(desktop, roaming application data, temp) as Linux paths."""
        if self.folders is None:
            out = os.path.join(self.out, "folders.txt")
            self.wine([self.helper, "folders", windows_path(out)])
            with open(out, encoding="utf-8") as f:
                names = [line.strip() for line in f if line.strip()]
            self.folders = tuple(self.unix_path(name) for name in names)
        return self.folders

    def unix_path(self, name):
        """The Linux path of a Windows path on drive C: (the prefix) or Z: (the Linux root)."""
        name = name.rstrip("\\")
        drive, rest = name[:2].upper(), name[2:].replace("\\", "/")
        if drive == "Z:":
            return rest or "/"
        if drive == "C:":
            return os.path.join(self.state, "wineprefix", "drive_c") + rest
        return self.wine(["winepath", "-u", name]).stdout.decode("utf-8", "replace").strip()

    def desktop(self):
        return self.profile_folders()[0]

    def package_cache(self):
        return os.path.join(self.profile_folders()[1], "tarvik", "qe", "packages")

    def temp_folder(self):
        return self.profile_folders()[2]

    def registry(self, key):
        """The values of one HKCU key and its subkeys as {full key path: {name: value}} (strings as
        str, dwords as int, "@" for the default value), or None when the key does not exist."""
        relative = key.split("\\", 1)[1]
        out = os.path.join(self.out, "registry.txt")
        if os.path.exists(out):
            os.remove(out)
        args = [self.helper, "registry", windows_path(out), relative]
        proc = self.wine(args, check=False)
        if proc.returncode == 1:
            # The helper could not write its own answer (seen once under load; its message says
            # which call failed): that says nothing of the registry, so it is asked once more.
            print(f"note: the registry helper failed, asked again: {proc.stderr.decode(errors='replace')[-500:]}")
            self.wine(args)
        elif proc.returncode != 0:
            raise Failure(f"wine {args} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[-2000:]}")
        keys = {}
        with open(out, encoding="utf-8") as f:
            for line in f:
                path, name, kind, value = line.rstrip("\n").split("\t", 3)
                values = keys.setdefault("HKEY_CURRENT_USER\\" + path, {})
                if kind == "dword":
                    values[name] = int(value)
                elif kind != "key":
                    values[name] = value
        return keys or None

    def export_registry(self, path):
        """Both keys of the installation into one file (for people to read)."""
        parts = []
        for key in (UNINSTALL_KEY, PROTOCOL_KEY):
            tmp = path + ".part"
            proc = self.wine(["reg", "export", key, windows_path(tmp), "/y"], check=False)
            if proc.returncode == 0 and os.path.exists(tmp):
                with open(tmp, "rb") as f:
                    data = f.read()
                os.remove(tmp)
                text = data[2:].decode("utf-16-le") if data.startswith(b"\xff\xfe") else data.decode()
                parts.append(text if not parts else text.split("\n", 1)[1])
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(parts))

    def clean_profile(self):
        """No registration, no shortcut, no cached packages of this scenario."""
        self.wine([self.helper, "deletekeys"] + [key.split("\\", 1)[1] for key in (UNINSTALL_KEY, PROTOCOL_KEY)])
        for name in (SHORTCUT, "Zindle.lnk"):
            path = os.path.join(self.desktop(), name)
            if os.path.lexists(path):
                os.remove(path)
        prefix = "e2e" + re.sub(r"[^a-z0-9]", "", self.name)
        cache = self.package_cache()
        if os.path.isdir(cache):
            for entry in os.listdir(cache):
                if entry.startswith(prefix) or entry.startswith("slow_" + prefix):
                    shutil.rmtree(os.path.join(cache, entry), ignore_errors=True)
        if os.path.exists(self.client_report):
            os.remove(self.client_report)

    # ---- starting the executable ----

    def start(self, program, arguments=(), extra=None, tag=None):
        """Starts program (a Linux path) with the arguments as a shell would; returns a Run."""
        self.step += 1
        result = os.path.join(self.out, f"run-{self.step}-{tag or 'run'}.txt")
        command = '"' + windows_path(program) + '"' + "".join(" " + a for a in arguments)
        # Every run keeps a diagnostic trail beside its result (unless the caller names its own or
        # switches it off with an empty name), so that a run that failed where it should not have
        # says why in the log.
        extra = dict({"ZINDLE_LOG": windows_path(result + ".trail")}, **(extra or {}))

        def launch():
            for path in (result, result + ".pid", result + ".stderr", result + ".trail"):
                if os.path.exists(path):
                    os.remove(path)
            # Wine's own complaints (a program that could not start at all) land beside the result.
            with open(result + ".stderr", "wb") as errors:
                return subprocess.Popen([WINE_RUN, self.helper, "run", windows_path(result), "--",
                                         windows_path(program)] + list(arguments),
                                        env=self._env(extra), stdout=subprocess.DEVNULL, stderr=errors,
                                        cwd=os.path.dirname(program))
        run = Run(self, launch, result, command)
        self.runs.append(run)
        return run

    # ---- the screen ----

    def xdotool(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.display, LC_ALL="C.UTF-8")
        proc = subprocess.run(["xdotool"] + [str(a) for a in args], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        if check and proc.returncode != 0:
            raise Failure(f"xdotool {args}: {proc.stderr.decode(errors='replace')}")
        return proc.stdout.decode("utf-8", "replace")

    def visible_windows(self, name=None):
        args = ["search", "--onlyvisible"] + (["--name", name] if name else ["--name", "."])
        out = self.xdotool(*args, check=False)
        return [w for w in out.split() if w.strip()]

    def window_geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def wait_window(self, title, run, timeout=900):
        """The setup window of the started run, once its page is drawn: (window, x, y). Fails at
        once when the run ends first.

        A window is mapped before its first picture reaches the screen; a click or a screenshot
        before then would meet an empty window, so the page's background is waited for too."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for window in self.visible_windows("^" + re.escape(title) + "$"):
                x, y, w, h = self.window_geometry(window)
                if (w, h) == (WIDTH, HEIGHT):
                    self.wait_drawn(x, y, run, max(5, deadline - time.time()))
                    return window, x, y
            if not run.running():
                raise Failure(f'{run.command} ended before its window "{title}" appeared: {run.outcome()}')
            time.sleep(0.2)
        raise Failure(f'no window "{title}" appeared within {timeout} s')

    def wait_drawn(self, x, y, run, timeout=60):
        """Waits until the page of the window at (x, y) shows its background colour."""
        path = os.path.join(self.out, "drawn.png")
        deadline = time.time() + timeout
        while True:
            subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                            f"{WIDTH}x{HEIGHT}+{x}+{y}", "+repage", path], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.pixel(path, *BACKGROUND_POINT) == BACKGROUND:
                return
            if not run.running():
                raise Failure(f"{run.command} ended before its page was drawn: {run.outcome()}")
            if time.time() > deadline:
                raise Failure(f"the page at {x},{y} was not drawn within {timeout:.0f} s")
            time.sleep(0.2)

    def click(self, x, y):
        """A real pointer: move there, let the window see the hover, press and release."""
        self.xdotool("mousemove", x, y)
        time.sleep(0.3)
        self.xdotool("mousedown", 1)
        time.sleep(0.15)
        self.xdotool("mouseup", 1)

    def screenshot(self, label, x=None, y=None, w=None, h=None):
        path = os.path.join(self.out, f"{len(self.shots) + 1:02d}-{label}.png")
        args = ["import", "-display", self.display, "-window", "root"]
        if x is not None:
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(args + [path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.shots.append(path)
        return path

    def wait_look(self, label, x, y, point, rgb, timeout=60):
        """Screenshots of the window at (x, y) until the pixel at point has the colour; the last one."""
        deadline = time.time() + timeout
        while True:
            path = self.screenshot(label, x, y, WIDTH, HEIGHT)
            if self.pixel(path, *point) == rgb or time.time() > deadline:
                return path
            self.shots.pop()
            os.remove(path)
            time.sleep(0.2)

    def pixel(self, path, x, y):
        out = subprocess.run(["convert", path, "-format",
                              f"%[fx:int(255*p{{{x},{y}}}.r)],%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]",
                              "info:"], stdout=subprocess.PIPE, check=True)
        return tuple(int(v) for v in out.stdout.decode().strip().split(","))

    def dialogs(self, run):
        """Visible message boxes of the run's processes: [(title, text, (left, top, right, bottom) of OK)]."""
        out = os.path.join(self.out, "dialogs.txt")
        if os.path.exists(out):
            os.remove(out)
        self.wine([self.helper, "dialogs", windows_path(out), str(run.pid())])
        found = []
        with open(out, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3:
                    found.append((parts[0], parts[1], tuple(int(v) for v in parts[2].split())))
        return found

    def wait_dialog(self, run, timeout=600):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.dialogs(run)
            if found:
                return found
            if not run.running():
                raise Failure(f"{run.command} ended without a message box: {run.outcome()}")
            time.sleep(0.3)
        raise Failure(f"no message box appeared within {timeout} s")

    def confirm_dialog(self, dialog):
        left, top, right, bottom = dialog[2]
        self.click((left + right) // 2, (top + bottom) // 2)

    def edit_text(self, title, run):
        """The text of the path box of the run's window with that title; None when there is none."""
        out = os.path.join(self.out, "edit.txt")
        if os.path.exists(out):
            os.remove(out)
        if self.wine([self.helper, "edittext", title, windows_path(out), str(run.pid())], check=False).returncode != 0:
            return None
        with open(out, encoding="utf-8") as f:
            return f.read()

    def wait_edit_text(self, title, expected, run, timeout=10):
        """The edit field's text once it equals expected, or the last one read after timeout seconds.

        Typed keys reach the window through X and Wine's queue, later than xdotool returns when the
        machine is busy; the field is read again until they have arrived."""
        deadline = time.time() + timeout
        text = self.edit_text(title, run)
        while text != expected and time.time() < deadline:
            time.sleep(0.3)
            text = self.edit_text(title, run)
        return text

    def enter_folder(self, run, x, y, folder, title="安装Zindle"):
        """Replaces the path box's text of the window at (x, y) by typing folder (a Windows path);
        returns the box's text once the keys have arrived (or the last text read).

        Nothing may be clicked before then: a click that overtakes the keys still on their way
        would start the installation with half a path."""
        self.click(x + PATH_BOX[0], y + PATH_BOX[1])
        self.xdotool("key", "End")
        self.xdotool("key", "shift+Home")
        if folder:
            self.type_text(folder)
        else:
            self.xdotool("key", "BackSpace")
        return self.wait_edit_text(title, folder, run)

    def close_window(self, title, run):
        """Closes the run's window with that title as the taskbar does."""
        self.wine([self.helper, "close", title, str(run.pid())])

    def type_text(self, text):
        self.xdotool("type", "--delay", "40", text)


class Run:
    """One started process: its exit code, and the visible windows seen while it ran. The run ends
    when the program and everything it started have ended (or two minutes after the program);
    after wait(), started is the number of processes the run started (descendants included) and
    left the number of those still running then."""

    def __init__(self, session, launch, result, command):
        self.session, self.result, self.command = session, result, command
        self._launch = launch
        self.proc = launch()
        self._attempts = 1
        self.windows_seen = set()
        self.started = self.left = None
        self._pid = None

    def _started_again(self):
        """Starts the run again when the starter ended without the program having run: the desktop
        took no window yet (Wine's desktop process starts with the first program after the last
        one left), or the new process ended inside Wine's start-up, before any code of the program
        ran (CreateProcess fails with ERROR_INTERNAL_ERROR, 1359); True when it did."""
        if self.proc.poll() is None or os.path.exists(self.result + ".pid") or self._attempts >= START_ATTEMPTS:
            return False
        refused = ""
        if os.path.exists(self.result):
            with open(self.result, encoding="utf-8", errors="replace") as f:
                refused = f.read().strip()
        if not (refused.startswith("start-failed=desktop") or refused == "start-failed=1359"):
            return False
        print(f"note: {self.command}: the starter could not start it yet ({refused}); starting the run again")
        time.sleep(1)
        self.proc = self._launch()
        self._attempts += 1
        return True

    def pid(self, timeout=120):
        """The Windows process id of the started program (it names the run's job)."""
        if self._pid is None:
            path = self.result + ".pid"

            def settled():
                # The starter reported the process id, or it ended without one and was not
                # started again.
                return os.path.exists(path) or (self.proc.poll() is not None and not self._started_again())
            wait_for(settled, timeout, 0.05)
            if not os.path.exists(path):
                raise Failure(f"{self.command}: the starter reported no process id ({self.outcome()})")
            with open(path, encoding="utf-8") as f:
                self._pid = int(f.read().strip()[4:])
        return self._pid

    def end(self):
        """Ends the run and every process it started, then the starter."""
        if os.path.exists(self.result + ".pid"):
            self.session.wine([self.session.helper, "end", str(self.pid())], check=False, timeout=120)
        self.proc.kill()
        self.proc.wait()

    def watch(self):
        for window in self.session.visible_windows():
            self.windows_seen.add(window)

    def running(self):
        return self.proc.poll() is None

    def outcome(self):
        """What an ended run left: the starter's result and the tail of Wine's error output."""
        text = "no result"
        if os.path.exists(self.result):
            with open(self.result, encoding="utf-8") as f:
                text = f.read().strip() or "an empty result"
        errors = ""
        if os.path.exists(self.result + ".stderr"):
            with open(self.result + ".stderr", "rb") as f:
                errors = f.read()[-2000:].decode("utf-8", "replace").strip()
        return f"status {self.proc.returncode}, {text}" + (f"; stderr: {errors}" if errors else "")

    def trail(self):
        """The lines of the run's own diagnostic trail; empty when it kept none."""
        try:
            with open(self.result + ".trail", encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def wait(self, timeout=120, watch=False):
        deadline = time.time() + timeout
        while self.proc.poll() is None or self._started_again():
            if time.time() > deadline:
                # It may hold the machine-wide guard: nothing of it may outlive the check.
                self.end()
                raise Failure(f"{self.command} did not end within {timeout} s")
            if watch:
                self.watch()
            time.sleep(0.1)
        if not os.path.exists(self.result):
            raise Failure(f"{self.command}: the starter left no result (status {self.proc.returncode})")
        with open(self.result, encoding="utf-8") as f:
            text = f.read().strip()
        if not text.startswith("exit="):
            raise Failure(f"{self.command}: {text}")
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        counts = [values.get(key, "unknown") for key in ("started", "left")]
        self.started, self.left = (int(v) if v.lstrip("-").isdigit() else None for v in counts)
        return int(values["exit"])


class Checks:
    """Collects failed expectations instead of stopping at the first one."""

    def __init__(self, name):
        self.name = name
        self.failures = []
        self.passed = 0

    def expect(self, condition, what):
        if condition:
            self.passed += 1
            print(f"ok: {what}")
        else:
            self.failures.append(what)
            print(f"FAIL: {what}")
        return condition

    def equal(self, got, expected, what):
        return self.expect(got == expected, f"{what}: got {got!r}, expected {expected!r}")

    def finish(self):
        print(f"{self.name}: {self.passed} checks passed, {len(self.failures)} failed")
        return 1 if self.failures else 0


def wait_for(predicate, timeout, interval=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def tree(root):
    """Relative path -> (size, mtime) of everything below root."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for entry in dirnames + filenames:
            full = os.path.join(dirpath, entry)
            st = os.lstat(full)
            found[os.path.relpath(full, root)] = (st.st_size if entry in filenames else -1, st.st_mtime_ns)
    return found


def wine_processes(fragment):
    """Linux processes whose command line contains the text (Wine shows a Windows program's path)."""
    hits = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if fragment.lower() in cmdline.lower():
            hits.append((int(pid), cmdline))
    return hits


def display_users(display, *exclude):
    """Linux processes (apart from this one and the excluded) started with DISPLAY=display."""
    wanted = b"DISPLAY=" + display.encode()
    users = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in exclude or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    users.append(int(pid))
        except OSError:
            continue
    return users


def run_checks(name, bin_dir, out_dir, body, website=None):
    """Runs body(session, checks) in a fresh session; a Failure counts as one failed check. Leaves
    a screenshot at the failure, names the processes still running, and returns the exit status
    (0 when every check passed)."""
    s = Session(name, bin_dir, out_dir, website=website)
    c = Checks(name)
    access_log = os.path.join(s.state, "servers", "access.log")
    log_start = os.path.getsize(access_log) if os.path.exists(access_log) else 0
    try:
        body(s, c)
        # The product names no signed-channel key: no run of it ever asks for a signature file.
        if os.path.exists(access_log):
            with open(access_log, encoding="utf-8", errors="replace") as f:
                f.seek(log_start)
                asked = [line for line in f.read().splitlines()
                         if f"/{s.site_name}/" in line and line.split(" ")[1:2] and
                         line.split(" ")[1].endswith(".sig")]
            c.equal(asked, [], "requests for a signature file")
    except Failure as e:
        c.expect(False, f"stopped: {e}")
        try:
            s.screenshot("at-failure")
        except Exception:
            pass
    finally:
        for run_pid in wine_processes(windows_path(s.out)):
            print(f"note: still running: {run_pid[1]}")
        if c.failures:
            # What each run itself said, when a check failed: the failure behind an exit code.
            for run in s.runs:
                for line in run.trail():
                    print(f"trail of {os.path.basename(run.result)}: {line}")
        s.close()
        print("screenshots: " + " ".join(s.shots))
    return c.finish()
