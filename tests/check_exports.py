"""Fails unless a shared library's dynamic symbol table defines exactly the listed names."""
import subprocess
import sys


def defined_symbols(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # Linker-made markers such as _init/_fini are absent with -fvisibility=hidden
        # builds on this toolchain; anything else that shows up is an export.
        if len(parts) == 3:
            names.add(parts[2].split("@")[0])
    return names


def main():
    lib, listing = sys.argv[1], sys.argv[2]
    with open(listing) as f:
        expected = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    got = defined_symbols(lib)
    missing, extra = sorted(expected - got), sorted(got - expected)
    for name in missing:
        print("missing export:", name)
    for name in extra:
        print("unexpected export:", name)
    if missing or extra:
        sys.exit(1)
    print(f"{len(got)} exports as listed")


if __name__ == "__main__":
    main()
