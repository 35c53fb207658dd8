"""The add-on's export of a generated scene of about 100,000 faces in 500
objects, against the time spent inside the libraries' calls of the same
export: what the add-on itself adds (reading the meshes, building the
records, the preview objects, the entities) is the difference.

    blender -b --factory-startup --python bench/blender/export_bench.py -- build [OBJECTS]

Prints the wall time of each of three exports and of their library calls,
the overhead ratio (export / calls, the goal being at most 1.5) of the best,
and the brushes written, so that runs can be compared.
"""
import os
import random
import sys
import tempfile
import time

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
ARGS = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
BUILD = os.path.abspath(ARGS[0]) if ARGS else os.path.join(SOURCE, "build")
OBJECTS = int(ARGS[1]) if len(ARGS) > 1 else 500
os.environ.setdefault("ZEB_LIBRARY", os.path.join(BUILD, "lib", "libzeb.so"))
os.environ.setdefault("TAVU_LIBRARY", os.path.join(BUILD, "lib", "libtavu.so"))
sys.path.insert(0, os.path.join(SOURCE, "blender", "addons"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "blender"))

import zeb_export  # noqa: E402
from blender_kit import cells_mesh  # noqa: E402
from zeb_export import export, libraries  # noqa: E402

def shape(kind, rng):
    """A level piece of about 200 quads: stairs, a slab with pillars, a slab
    with bumps or a walled pit, each a union of cubes."""
    if kind == 0:
        steps, width = rng.randint(8, 10), 4
        return {(x, y, z) for x in range(steps) for y in range(width) for z in range(x + 1)}
    if kind == 1:
        cells = {(x, y, 0) for x in range(8) for y in range(8)}
        return cells | {(x, y, z) for x in (0, 7) for y in (0, 7) for z in range(1, 5)}
    if kind == 2:
        cells = {(x, y, 0) for x in range(9) for y in range(7)}
        return cells | {(x, y, 1) for x in range(1, 9, 2) for y in range(1, 7, 2)}
    cells = {(x, y, 0) for x in range(7) for y in range(7)}
    return cells | {(x, y, z) for x in range(7) for y in range(7) for z in (1, 2) if x in (0, 6) or y in (0, 6)}


def build_scene():
    zeb_export.register()
    bpy.ops.wm.read_factory_settings(use_empty=True)
    rng = random.Random(25)
    faces = 0
    for i in range(OBJECTS):
        verts, polys = cells_mesh(shape(i % 4, rng), 0.5)
        mesh = bpy.data.meshes.new(f"piece {i}")
        mesh.from_pydata(verts, [], polys)
        mesh.update()
        obj = bpy.data.objects.new(f"piece {i:03d}", mesh)
        obj.location = ((i % 25) * 6.0, (i // 25) * 6.0, 0.0)
        obj.rotation_euler = (0.0, 0.0, rng.choice((0.0, 1.5707963267948966)))
        bpy.context.scene.collection.objects.link(obj)
        faces += len(polys)
    light = bpy.data.objects.new("Sun", bpy.data.lights.new("Sun", "SUN"))
    bpy.context.scene.collection.objects.link(light)
    return faces


def time_library_calls():
    """Wraps every function export of both libraries so that the wall time
    spent inside them adds up; returns the running total (a one-item list)."""
    spent = [0.0]
    for module, listed in zip(libraries.load(), ("zeb_exports.txt", "tavu_exports.txt")):
        with open(os.path.join(SOURCE, "tests", listed)) as f:
            names = [n.strip() for n in f if n.strip()]
        for name in names:
            call = getattr(module.lib, name)
            if not callable(call) or not hasattr(call, "argtypes"):
                continue

            def timed(*args, _call=call):
                started = time.perf_counter()
                try:
                    return _call(*args)
                finally:
                    spent[0] += time.perf_counter() - started
            setattr(module.lib, name, timed)
    return spent


def main():
    faces = build_scene()
    print(f"scene: {OBJECTS} objects, {faces} faces")
    spent = time_library_calls()
    with tempfile.TemporaryDirectory() as tmp:
        settings = export.Settings(filepath=os.path.join(tmp, "bench.vmf"), scale=52.49, convert_textures=False)
        runs = []
        for run in range(3):
            spent[0] = 0.0
            started = time.perf_counter()
            outcome = export.export(bpy.context, settings)
            wall = time.perf_counter() - started
            if not outcome.written:
                print("\n".join(text for _, text in outcome.report.lines))
                sys.exit(1)
            runs.append((wall, spent[0]))
            print(f"run {run + 1}: export {wall:.3f} s, library calls {spent[0]:.3f} s, ratio {wall / spent[0]:.2f}")
        print(outcome.report.lines[-1][1].replace(tmp, "TMP"))
    wall, calls = min(runs, key=lambda r: r[0] / r[1])
    print(f"best: export {wall:.3f} s over library calls {calls:.3f} s: {wall / calls:.2f} x (goal: at most 1.5 x)")


main()
