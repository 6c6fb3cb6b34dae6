"""A fixture tree for the checker tests of tests/scripts: a fresh git work tree holding given files
(not committed: the checkers read the work tree's files, tracked or not)."""
import os
import subprocess


def make_tree(root, files):
    """Writes files ({path: text}) under root and makes root a git work tree."""
    subprocess.run(["git", "init", "-q", root], check=True)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
