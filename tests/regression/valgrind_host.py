#!/usr/bin/env python3
"""Runs host-style Python tests under valgrind and fails on memory errors and
leaks that pass through the project's libraries.

Usage: valgrind_host.py LIBDIR TEST.py [TEST.py ...]

LIBDIR holds an uninstrumented build of libzeb.so and libtavu.so. Each test
runs as `python3 TEST.py LIBDIR` under `valgrind --leak-check=full`. The
interpreter has leaks and uninitialised reads of its own, so only the error
and leak records with a frame in one of the libraries count; the test's own
result counts too. Exit status 0 when every test is clean.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A frame in a library source file (valgrind prints full paths), or in a
# library without line information.
OURS = re.compile(re.escape(ROOT) + r"/(zeb|tavu)/|lib(zeb|tavu)\.so")
RECORD = re.compile(r"(are (definitely|indirectly|possibly) lost|Invalid (read|write|free)|Mismatched free|"
                    r"uninitialised|overlap|Source and destination)")


def records(log):
    """Yields each valgrind record: the lines between blank report lines."""
    block = []
    for line in log.splitlines():
        text = re.sub(r"^==\d+== ?", "", line)
        if text.strip():
            block.append(text)
        elif block:
            yield block
            block = []
    if block:
        yield block


def run(libdir, test):
    with tempfile.NamedTemporaryFile("r", suffix=".valgrind") as log:
        env = dict(os.environ, PYTHONMALLOC="malloc")
        cmd = ["valgrind", "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
               "--num-callers=40", "--fullpath-after=", f"--log-file={log.name}", sys.executable, test, libdir]
        result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        found = [b for b in records(log.read()) if RECORD.search(b[0]) and any(OURS.search(l) for l in b)]
    name = os.path.basename(test)
    if result.returncode != 0:
        print(f"{name}: test failed under valgrind (exit {result.returncode})\n{result.stdout[-4000:]}")
    for block in found:
        print(f"{name}:\n  " + "\n  ".join(block))
    if result.returncode == 0 and not found:
        print(f"{name}: clean")
    return result.returncode == 0 and not found


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    libdir = os.path.abspath(argv[1])
    results = [run(libdir, t) for t in argv[2:]]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main(sys.argv)
