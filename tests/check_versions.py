"""Fails unless each public header's version macros name the project's version.

Usage: check_versions.py VERSION HEADER..."""
import os
import re
import sys


def header_version(path):
    prefix = os.path.splitext(os.path.basename(path))[0].upper()
    with open(path) as f:
        text = f.read()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        m = re.search(rf"^#define {prefix}_VERSION_{part} (\d+)$", text, re.M)
        if not m:
            return None
        parts.append(m.group(1))
    return ".".join(parts)


def main():
    version, headers = sys.argv[1], sys.argv[2:]
    wrong = [(h, header_version(h)) for h in headers if header_version(h) != version]
    for header, found in wrong:
        print(f"{header}: version {found or 'macros missing'}, the project is {version}")
    if wrong:
        sys.exit(1)


if __name__ == "__main__":
    main()
