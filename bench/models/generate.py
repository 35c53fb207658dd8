#!/usr/bin/env python3
"""Generates the model sets of bench_models into a cache folder, one OBJ file
of one object per model and a SKIPPED.txt per set with what was left out and
why. Needs what setup.sh installs.

    generate.py --out DIR [--nef PATH_TO_bench_models_nef] [cad] [levels] [blender]
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cad_set  # noqa: E402
import level_set  # noqa: E402


def blender_set(out_dir, log):
    try:
        run = subprocess.run(["blender", "-b", "--factory-startup", "--python-exit-code", "1", "--python",
                              os.path.join(HERE, "blender_set.py"), "--", os.path.join(out_dir, "blender")],
                             capture_output=True, text=True)
    except OSError as e:
        log("blender: cannot run it (%s; run bench/models/setup.sh)" % e)
        return
    if run.returncode != 0:
        log("blender: failed:\n" + "\n".join((run.stdout + run.stderr).splitlines()[-15:]))
        return
    with open(os.path.join(out_dir, "blender", "SKIPPED.txt")) as f:
        skipped = f.read().splitlines()
    count = len([n for n in os.listdir(os.path.join(out_dir, "blender")) if n.endswith(".obj")])
    log("blender: %d models, %d skipped" % (count, len(skipped)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--nef", help="the bench_models_nef helper (built where CGAL is installed)")
    parser.add_argument("sets", nargs="*", default=["cad", "levels", "blender"])
    args = parser.parse_args()
    log = lambda text: print(text, flush=True)  # noqa: E731
    if "cad" in args.sets:
        cad_set.build(args.out, args.nef, log)
    if "levels" in args.sets:
        level_set.build(args.out, args.nef, log)
    if "blender" in args.sets:
        blender_set(args.out, log)


if __name__ == "__main__":
    main()
