"""What the Wine-side benchmark scripts share: Windows names of Linux paths, the servers' settings
file, and a Wine session (and, when asked, the loopback servers) that is started for the run when
it is not running yet, and stopped again afterwards."""

import contextlib
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")


def windows_path(path):
    """The Wine name of a Linux path (drive Z: maps the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def load_env(path):
    """The KEY=VALUE lines of a settings file as a dictionary."""
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key:
                env[key] = value
    return env


@contextlib.contextmanager
def wine_session(build, servers=False):
    """Yields the environment for scripts/wine-run with the build's test state; starts the Wine
    session (and the loopback servers) for the run when they are not running."""
    state = os.path.join(build, "test-state")
    env = dict(os.environ, ZINDLE_TEST_STATE=state, ZINDLE_SOURCE_DIR=ROOT)
    started_wine = started_servers = False
    try:
        if not os.path.exists(os.path.join(state, "display")):
            subprocess.run([os.path.join(ROOT, "scripts", "wine-session"), "start"], env=env, check=True)
            started_wine = True
        if servers and not os.path.exists(os.path.join(state, "servers.env")):
            subprocess.run([os.path.join(ROOT, "tests", "servers", "servers.sh"), "start", os.path.join(build, "bin")],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            started_servers = True
        yield env
    finally:
        if started_servers:
            subprocess.run([os.path.join(ROOT, "tests", "servers", "servers.sh"), "stop"], env=env)
        if started_wine:
            subprocess.run([os.path.join(ROOT, "scripts", "wine-session"), "stop"], env=env)
