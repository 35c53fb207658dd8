"""zeb-mesh2vmf run on the bundled example and on small OBJ files written here:
the map it writes, its summary, and every error path with its message."""
import math
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402

BINDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
TOOL = os.path.join(BINDIR, "zeb-mesh2vmf")
BUILDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "data", "building.obj")
METRE = 52.49

# Corners of a box and its six faces, counter-clockwise seen from outside.
BOX_FACES = [(1, 4, 3, 2), (5, 6, 7, 8), (1, 2, 6, 5), (2, 3, 7, 6), (3, 4, 8, 7), (4, 1, 5, 8)]


def box(lo, hi, base=0, material=None, name=None):
    """OBJ lines of a closed box whose vertices are numbered from base + 1."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    out = [f"o {name}"] if name else []
    for z in (z0, z1):
        out += [f"v {x0} {y0} {z}", f"v {x1} {y0} {z}", f"v {x1} {y1} {z}", f"v {x0} {y1} {z}"]
    if material:
        out.append(f"usemtl {material}")
    out += ["f " + " ".join(str(base + i) for i in f) for f in BOX_FACES]
    return out


# A prism on a concave pentagon (its corner 4 is reflex): faces 1 and 2 are not convex.
ARROW = ["o arrow"] + [f"v {x} {y} {z}" for z in (0, 1) for x, y in ((3, 0), (5, 0), (5, 2), (4, 0.5), (3, 2))] + [
    "f 9 13 12 11 10", "f 14 15 16 17 18", "f 9 10 15 14", "f 10 11 16 15", "f 11 12 17 16", "f 12 13 18 17",
    "f 13 9 14 18"]


# The faces a quad (a, b, c, d) becomes, as exporters triangulate: itself,
# two triangles along a-c or along b-d, or only the first of those (half a
# quad, whose other half is missing).
SPLITS = {"quad": [(0, 1, 2, 3)], "ac": [(0, 1, 2), (0, 2, 3)], "bd": [(0, 1, 3), (1, 2, 3)], "half": [(0, 1, 2)]}


def grid(nx, ny, step=1.0, base=0, name=None, at=(0, 0, 0), uv_base=None, split=lambda x, y: "quad",
         lift=lambda x, y: 0.0):
    """OBJ lines of an nx x ny grid of quads in the z = at[2] plane (raised by
    lift(x, y)), facing up, each quad split as split(x, y) names it (SPLITS),
    with a texture coordinate per vertex numbered from uv_base + 1 (None: no
    coordinates)."""
    out = [f"o {name}"] if name else []
    out += [f"v {at[0] + x * step} {at[1] + y * step} {at[2] + lift(x, y)}" for y in range(ny + 1)
            for x in range(nx + 1)]
    if uv_base is not None:
        out += [f"vt {x / 4} {y / 4}" for y in range(ny + 1) for x in range(nx + 1)]

    def corner(x, y):
        i = y * (nx + 1) + x
        return f"{base + 1 + i}" + ("" if uv_base is None else f"/{uv_base + 1 + i}")

    for y in range(ny):
        for x in range(nx):
            quad = corner(x, y), corner(x + 1, y), corner(x + 1, y + 1), corner(x, y + 1)
            out += ["f " + " ".join(quad[k] for k in piece) for piece in SPLITS[split(x, y)]]
    return out


def outline_pairs(nx, ny):
    """The 1-based vertex numbers of grid(nx, ny)'s edges along every fourth
    row and column: its patch outlines."""
    at = lambda x, y: y * (nx + 1) + x + 1  # noqa: E731
    pairs = [(at(x, y), at(x + 1, y)) for y in range(0, ny + 1, 4) for x in range(nx)]
    return pairs + [(at(x, y), at(x, y + 1)) for x in range(0, nx + 1, 4) for y in range(ny)]


def outline_lines(nx, ny, step=1.0, base=0, at=(0, 0, 0)):
    """'l' lines over vertices of their own along the outline of an nx x ny grid, as
    exporters write loose edges: the faces' vertices are not referred to."""
    ring = [(x, 0) for x in range(nx)] + [(nx, y) for y in range(ny)] + [(x, ny) for x in range(nx, 0, -1)] + \
        [(0, y) for y in range(ny, 0, -1)]
    out = [f"v {at[0] + x * step} {at[1] + y * step} {at[2]}" for x, y in ring]
    n = len(ring)
    return out + [f"l {base + 1 + k} {base + 1 + (k + 1) % n}" for k in range(n)]


def blender_export(objects):
    """OBJ text as Blender writes it by default: Y up (a Blender point (x, y, z) is
    written as (x, z, -y)), metres, one 'o' per object, global vertex numbers, v/vt/vn
    corners. objects: (name, [Blender points], [faces of 0-based corners])."""
    out, base = ["# Blender v3.4 OBJ File", "mtllib scene.mtl"], 0
    for name, points, faces in objects:
        out.append(f"o {name}")
        out += [f"v {x:.6f} {z:.6f} {-y:.6f}" for x, y, z in points]
        # Texture coordinates from the Blender x and y, one per vertex as a
        # planar projection gives them.
        out += [f"vt {x:.6f} {y:.6f}" for x, y, _ in points]
        out.append("vn 0.0 1.0 0.0")
        out += ["s 0", "usemtl Material"]
        out += ["f " + " ".join(f"{base + i + 1}/{base + i + 1}/1" for i in f) for f in faces]
        base += len(points)
    return out


def blender_box(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    points = [(x, y, z) for z in (z0, z1) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
    return points, [[i - 1 for i in f] for f in BOX_FACES]


def blender_prism(outline, z0, z1):
    """A prism on a counter-clockwise outline, its caps one n-gon each."""
    n = len(outline)
    points = [(x, y, z0) for x, y in outline] + [(x, y, z1) for x, y in outline]
    faces = [list(range(n - 1, -1, -1)), list(range(n, 2 * n))]
    return points, faces + [[i, (i + 1) % n, n + (i + 1) % n, n + i] for i in range(n)]


def blender_grid(nx, ny, lo, step):
    points = [(lo[0] + x * step, lo[1] + y * step, 0.0) for y in range(ny + 1) for x in range(nx + 1)]
    at = lambda x, y: y * (nx + 1) + x  # noqa: E731
    return points, [[at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)] for y in range(ny) for x in range(nx)]


def run_with_file_size_limit(size, *args):
    """(exit code, stdout, stderr) of a run whose writes past size bytes fail
    with EFBIG, as on a full disk."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=120, preexec_fn=limit)
    return p.returncode, p.stdout, p.stderr


def boxes(count, objects=True):
    """count unit-spaced 64-unit boxes, each an object of its own (or all one)."""
    out = []
    for i in range(count):
        out += box((100 * i, 0, 0), (100 * i + 64, 64, 64), base=8 * i, name=f"b{i}" if objects else None)
    return out


def partial_files(folder):
    return [n for n in os.listdir(folder) if ".zeb-partial-" in n]


def solids_of(tree):
    return toolkit.blocks(toolkit.blocks(tree, "world")[0], "solid")


def solid_bounds(tree):
    pts = []
    for side in toolkit.walk(tree, "side"):
        plane = toolkit.keys(side)["plane"]
        for triple in plane.strip("()").split(") ("):
            pts.append(tuple(float(t) for t in triple.split()))
    return [min(p[i] for p in pts) for i in range(3)], [max(p[i] for p in pts) for i in range(3)]


class Mesh2VmfTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, lines):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def convert(self, obj, *args):
        vmf = os.path.join(self.dir, "out.vmf")
        code, out, err = toolkit.run(TOOL, obj, "-o", vmf, *args)
        tree = None
        if os.path.exists(vmf):
            with open(vmf) as f:
                tree = toolkit.parse_kv(f.read())
        return code, out, err, tree

    def test_bundled_building_becomes_a_map_with_materials_displacement_and_player(self):
        ply = os.path.join(self.dir, "preview.ply")
        code, out, err, tree = self.convert(BUILDING, "--visgroups", "--player", "10,-20,30", "--preview", ply)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r'object "building": 30 polygons in, \d+ solids out \(1 displacement\), \d+ brushes '
                              r'before merging, \d+ after, \d+ brushes written, [\d.]+ ms')
        world = toolkit.blocks(tree, "world")[0]
        solids = toolkit.blocks(world, "solid")
        self.assertGreaterEqual(len(solids), 3)
        materials = {toolkit.keys(s)["material"] for s in toolkit.walk(tree, "side")}
        self.assertLessEqual({"brick/brickwall001a", "concrete/concretefloor001a", "nature/blendgrassdirt01"},
                             materials)
        self.assertTrue(list(toolkit.walk(tree, "dispinfo")), "the outlined quad patch is a displacement")
        visgroups = [toolkit.keys(g) for g in toolkit.walk(tree, "visgroup")]
        self.assertEqual(visgroups, [{"name": "building", "visgroupid": "1"}])
        self.assertEqual({toolkit.keys(s)["visgroupid"] for s in toolkit.walk(tree, "editor")}, {"1"})
        entities = [toolkit.keys(e) for e in toolkit.blocks(tree, "entity")]
        self.assertEqual(len(entities), 1)
        self.assertEqual(entities[0]["classname"], "info_player_start")
        self.assertEqual(entities[0]["origin"], "10 -20 30")
        ids = [int(toolkit.keys(s)["id"]) for s in solids]
        self.assertEqual(len(set(ids)), len(ids))

        verts, faces = toolkit.read_ply(ply)
        self.assertTrue(faces)
        self.assertTrue(all(f[0] == 3 and all(0 <= i < len(verts) for i in f[1:]) for f in faces))
        self.assertTrue(all(0 <= c <= 255 for v in verts for c in v[3:]))

    def test_marked_lines_are_what_makes_a_displacement(self):
        with open(BUILDING) as f:
            lines = [l for l in f.read().splitlines() if not l.startswith("l ")]
        code, _, err, tree = self.convert(self.write("plain.obj", lines))
        # Without outlines the patch is an open surface, so the only object
        # fails and no map is written.
        self.assertEqual(code, 1, err)
        self.assertIn("no object was converted", err)
        self.assertIsNone(tree)

    def test_scale_offset_and_lightmap_scale_reach_every_side(self):
        obj = self.write("box.obj", box((0, 0, 0), (64, 32, 16)))
        code, _, err, tree = self.convert(obj, "--scale", "2", "--offset", "100,0,-8", "--lightmap-scale", "32")
        self.assertEqual(code, 0, err)
        lo, hi = solid_bounds(tree)
        self.assertEqual((lo, hi), ([100, 0, -8], [228, 64, 24]))
        self.assertEqual({toolkit.keys(s)["lightmapscale"] for s in toolkit.walk(tree, "side")}, {"32"})
        player = toolkit.keys(toolkit.blocks(tree, "entity")[0])["origin"]
        x, y, z = map(float, player.split())
        self.assertTrue(lo[0] <= x <= hi[0] and y < lo[1] and z > lo[2], "default player stands outside, on the floor")

    def test_texture_size_comes_from_a_file_beside_the_obj_or_the_option(self):
        obj = self.write("box.obj", box((0, 0, 0), (64, 64, 64), material="dev/wall"))

        def uscale():
            code, _, err, tree = self.convert(obj, *extra)
            self.assertEqual(code, 0, err)
            axes = {toolkit.keys(s)["uaxis"] for s in toolkit.walk(tree, "side")}
            return {float(a.rsplit(" ", 1)[1]) for a in axes}

        extra = ()
        default = uscale()
        extra = ("--texture-size", "1024x1024")
        self.assertEqual({s * 2 for s in uscale()}, default)
        os.makedirs(os.path.join(self.dir, "dev"))
        toolkit.png(os.path.join(self.dir, "dev", "wall.png"), 128, 128)
        extra = ()
        self.assertEqual({s / 4 for s in uscale()}, default)

    def test_objects_convert_separately_and_a_failing_one_is_reported(self):
        lid_missing = box((3, 0, 0), (4, 1, 1), base=8, name="tray")
        lid_missing.remove("f 13 14 15 16")
        lines = box((0, 0, 0), (1, 1, 1), name="crate", material="dev/a") + lid_missing
        code, out, err, tree = self.convert(self.write("two.obj", lines), "--visgroups")
        self.assertEqual(code, 1)
        self.assertIn('object "crate": 6 polygons in, 1 solids out', out)
        self.assertIn('object "tray": decomposition failed with k_soliderr_non_manifold (1)', err)
        self.assertIn("close the holes", err)
        self.assertIn("(1 of 2 objects", out)
        self.assertEqual(len(solids_of(tree)), 1)
        self.assertEqual([toolkit.keys(g)["name"] for g in toolkit.walk(tree, "visgroup")], ["crate"])

    def test_concave_faces_are_split_by_the_librarys_repair(self):
        # Eight unused vertices make the arrow's numbering start at 9.
        code, out, err, tree = self.convert(self.write("arrow.obj", ["v 0 0 -9"] * 8 + ARROW))
        self.assertEqual(code, 0, err)
        self.assertIn("(1 of 1 objects", out)
        self.assertGreaterEqual(len(solids_of(tree)), 2)

    def blender_scene(self, extra=()):
        """A house, a column with octagonal n-gon caps and a 8x4-quad ground marked by name."""
        octagon = [(6 + 0.5 * c, 1 + 0.5 * s) for c, s in
                   ((1, 0), (0.7071, 0.7071), (0, 1), (-0.7071, 0.7071), (-1, 0), (-0.7071, -0.7071), (0, -1),
                    (0.7071, -0.7071))]
        objects = [("House", *blender_box((0, 0, 0), (4, 2, 3))),
                   ("Column", *blender_prism(octagon, 0, 2.5)),
                   ("Ground.001", *blender_grid(8, 4, (-2, -5), 0.5))] + list(extra)
        self.write("scene.mtl", ["newmtl Material", "Kd 0.8 0.8 0.8"])
        return self.write("scene.obj", blender_export(objects))

    def test_blender_scene_converts_upright_at_map_scale(self):
        code, out, err, tree = self.convert(self.blender_scene(), "--blender", "--disp", "Ground*")
        self.assertEqual(code, 0, err)
        self.assertIn("(3 of 3 objects", out)
        brushes = [s for s in solids_of(tree) if not list(toolkit.walk(s, "dispinfo"))]
        bounds = sorted(solid_bounds(b) for b in brushes)
        house = [[round(c, 2) for c in corner] for corner in bounds[0]]
        self.assertEqual(house, [[0, 0, 0], [round(4 * METRE, 2), round(2 * METRE, 2), round(3 * METRE, 2)]])
        column = bounds[-1]
        self.assertAlmostEqual(column[0][2], 0, places=3)
        self.assertAlmostEqual(column[1][2], 2.5 * METRE, places=3)
        self.assertAlmostEqual(column[1][0] - column[0][0], METRE, places=3)
        self.assertEqual(len(list(toolkit.walk(tree, "dispinfo"))), 2, "8x4 quads make two patches")
        # The patches lie flat side by side: their base quads sit two mesh units
        # above the ground, which is horizontal in the map.
        starts = sorted(tuple(map(float, toolkit.keys(d)["startposition"].strip("[]").split()))
                        for d in toolkit.walk(tree, "dispinfo"))
        self.assertAlmostEqual(starts[1][0] - starts[0][0], 2 * METRE, places=3)
        self.assertEqual({round(p[2], 3) for p in starts}, {round(2 * METRE, 3)})

    def test_blender_scene_with_concave_and_bent_faces_converts(self):
        # A wall with a doorway drawn as one concave n-gon per side, and a box
        # whose top corner is lifted five centimetres off the top's plane.
        door = [(0, 0), (1, 0), (1, 2), (2, 2), (2, 0), (3, 0), (3, 2.5), (0, 2.5)]
        points, faces = blender_prism(door, 0, 0.2)
        # Stood up: the outline's second coordinate becomes height, the
        # thickness runs along -y (a rotation, so the winding holds).
        wall = [(x, -t, h) for x, h, t in points]
        bent_points, bent_faces = blender_box((5, 5, 0), (6, 6, 1))
        bent_points[6] = (6, 6, 1.05)
        code, out, err, tree = self.convert(self.blender_scene([("Wall", wall, faces),
                                                                ("Bent", bent_points, bent_faces)]),
                                            "--blender", "--disp", "Ground*")
        self.assertEqual(code, 0, err)
        self.assertIn("(5 of 5 objects", out)

    def test_up_axis_and_blender_preset_set_orientation_and_scale(self):
        obj = self.write("box.obj", box((1, 2, 3), (2, 4, 6)))
        for args, lo, hi in [((), [1, 2, 3], [2, 4, 6]),
                             (("--up", "y"), [1, -6, 2], [2, -3, 4]),
                             (("--up", "y", "--scale", "2"), [2, -12, 4], [4, -6, 8]),
                             (("--blender",), [METRE, -6 * METRE, 2 * METRE], [2 * METRE, -3 * METRE, 4 * METRE]),
                             (("--blender", "--scale", "10"), [10, -60, 20], [20, -30, 40]),
                             (("--blender", "--up", "z", "--scale", "1"), [1, 2, 3], [2, 4, 6])]:
            with self.subTest(args):
                code, _, err, tree = self.convert(obj, *args)
                self.assertEqual(code, 0, err)
                got = solid_bounds(tree)
                for want, have in zip(lo + hi, got[0] + got[1]):
                    self.assertAlmostEqual(want, have, places=3)

    def test_help_states_the_axis_and_units_first(self):
        code, out, _ = toolkit.run(TOOL, "--help")
        self.assertEqual(code, 0)
        options = [l.split()[0] for l in out.splitlines() if l.strip().startswith("-")]
        self.assertEqual(options[:3], ["--up", "--blender", "--scale"])

    def test_displacement_outlines_come_from_the_name_or_from_lines_by_position(self):
        crate = box((0, 0, 64), (64, 64, 128), name="crate")
        named = crate + grid(8, 8, 16, base=8, name="terrain_a", uv_base=0) + \
            grid(4, 4, 16, base=8 + 81, name="terrain_b", at=(200, 0, 0), uv_base=81)
        code, _, err, tree = self.convert(self.write("named.obj", named), "--disp", "terrain_*")
        self.assertEqual(code, 0, err)
        self.assertEqual(len(list(toolkit.walk(tree, "dispinfo"))), 5)
        lined = crate + grid(4, 4, 16, base=8, name="ground", uv_base=0) + outline_lines(4, 4, 16, base=8 + 25)
        code, _, err, tree = self.convert(self.write("lined.obj", lined))
        self.assertEqual(code, 0, err)
        self.assertEqual(len(list(toolkit.walk(tree, "dispinfo"))), 1)

    def test_triangulated_grids_become_the_quad_grid_s_displacements(self):
        def hills(x, y):
            return 6 * math.sin(x * 0.9) * math.cos(y * 0.7)

        def dispinfos(tree):
            return sorted(tuple(sorted(toolkit.keys(d).items())) for d in toolkit.walk(tree, "dispinfo"))

        crate = box((0, 0, 64), (64, 64, 128), name="crate")
        splits = {"a-c": lambda x, y: "ac", "b-d": lambda x, y: "bd",
                  "mixed": lambda x, y: ("quad", "ac", "bd")[(x * 7 + y * 3 + x * y) % 3]}
        for lift_name, lift in (("flat", lambda x, y: 0.0), ("bent", hills)):
            quads = crate + grid(8, 4, 16, base=8, name="terrain", uv_base=0, lift=lift)
            code, _, err, tree = self.convert(self.write("quads.obj", quads), "--disp", "terrain")
            self.assertEqual(code, 0, err)
            want = dispinfos(tree)
            self.assertEqual(len(want), 2)
            for name, split in splits.items():
                for marked in (False, True):
                    with self.subTest(f"{name}, {lift_name}, {'l elements' if marked else '--disp'}"):
                        lines = crate + grid(8, 4, 16, base=8, name="terrain", uv_base=0, split=split, lift=lift)
                        if marked:
                            lines += [f"l {8 + a} {8 + b}" for a, b in outline_pairs(8, 4)]
                        args = () if marked else ("--disp", "terrain")
                        code, out, err, tree = self.convert(self.write(f"{name}.obj", lines), *args)
                        self.assertEqual(code, 0, err)
                        self.assertRegex(out, r'object "terrain": \d+ polygons in, 1 solids out \(1 displacement\), '
                                              r'0 brushes before merging, 0 after, 2 brushes written')
                        self.assertEqual(dispinfos(tree), want)

    def test_a_patch_that_cannot_be_a_displacement_says_why(self):
        crate = box((0, 0, 64), (64, 64, 128), name="crate")
        cases = [("3x4 grid", grid(3, 4, 16, base=8, uv_base=0), "3x4 quads; both sides must be multiples of 4"),
                 ("half a quad", grid(4, 4, 16, base=8, uv_base=0, split=lambda x, y: "half" if (x, y) == (2, 1)
                                      else "ac"), "face 13 has 3 corners and makes a convex quad with none of its "
                                                  "neighbours; a displacement is made of quads only"),
                 ("6x4 triangles", grid(6, 4, 16, base=8, uv_base=0, split=lambda x, y: "bd"),
                  "6x4 quads; both sides must be multiples of 4"),
                 ("closed cube", box((0, 0, 0), (1, 1, 1), base=8), "do not lie on one regular grid"),
                 ("no uvs", grid(4, 4, 16, base=8), "no texture coordinates")]
        for name, lines, text in cases:
            with self.subTest(name):
                code, _, err, tree = self.convert(self.write(f"{name}.obj", crate + ["o ground"] + lines),
                                                  "--disp", "gro?nd")
                self.assertEqual(code, 1)
                self.assertIn('object "ground": not converted: cannot be displacement patches', err)
                self.assertIn(text, err)
                self.assertEqual(len(solids_of(tree)), 1)
        # Outlined by hand but too small: the library's warning stays behind -v,
        # the tool says why.
        small = crate + grid(2, 2, 16, base=8, name="ground", uv_base=0) + outline_lines(2, 2, 16, base=8 + 9)
        path = self.write("small.obj", small)
        for args in [(), ("-v",)]:
            with self.subTest(args):
                code, out, err, _ = self.convert(path, *args)
                self.assertEqual(code, 1)
                self.assertIn('object "ground": marked patches could not all become displacements (0 written)', err)
                self.assertIn("2x2 quads", err)
                self.assertEqual("Invalid displacement" in out, bool(args))
                self.assertNotIn("Invalid displacement", err)

    def test_map_size_warnings(self):
        for name, args, text in [("tiny", (), "smaller than a player"),
                                 ("player sized", ("--scale", "64"), None),
                                 ("far away", ("--offset", "20000,0,0"), "beyond the engine's grid of +-16384"),
                                 ("huge", ("--scale", "40000"), "beyond the engine's grid")]:
            with self.subTest(name):
                code, _, err, _ = self.convert(self.write("box.obj", box((0, 0, 0), (1, 1, 1))), *args)
                self.assertEqual(code, 0, err)
                if text:
                    self.assertIn("warning: " + "the", err)
                    self.assertIn(text, err)
                else:
                    self.assertNotIn("warning", err)

    def test_texture_size_from_the_mtl_image_and_a_missing_texture_folder(self):
        lines = ["mtllib box.mtl"] + box((0, 0, 0), (64, 64, 64), material="wood")
        obj = self.write("box.obj", lines)

        def uscale(*args):
            code, _, err, tree = self.convert(obj, *args)
            self.assertEqual(code, 0, err)
            return {float(toolkit.keys(s)["uaxis"].rsplit(" ", 1)[1]) for s in toolkit.walk(tree, "side")}, err

        default, _ = uscale()
        self.write("box.mtl", ["newmtl wood", "Kd 0.8 0.8 0.8", "map_Kd textures\\wood grain.png"])
        os.makedirs(os.path.join(self.dir, "textures"))
        toolkit.png(os.path.join(self.dir, "textures", "wood grain.png"), 256, 256)
        from_mtl, _ = uscale()
        self.assertEqual({s / 2 for s in from_mtl}, default)
        missing, err = uscale("--textures", os.path.join(self.dir, "no-such-folder"))
        self.assertEqual(missing, from_mtl)
        self.assertIn("warning: the --textures folder", err)
        self.assertIn("does not exist", err)

    def test_a_failed_run_keeps_the_old_map_and_leaves_no_partial_file(self):
        vmf = os.path.join(self.dir, "out.vmf")
        with open(vmf, "w") as f:
            f.write("old map\n")
        code, out, err = toolkit.run(TOOL, self.write("open.obj", ["v 0 0 0", "v 1 0 0", "v 0 1 0", "f 1 2 3"]),
                                     "-o", vmf)
        self.assertEqual(code, 1)
        self.assertIn("no object was converted, so", err)
        self.assertIn("the old map is unchanged", err)
        self.assertNotIn("wrote", out)
        with open(vmf) as f:
            self.assertEqual(f.read(), "old map\n")
        code, _, err, tree = self.convert(self.write("box.obj", box((0, 0, 0), (64, 64, 64))))
        self.assertEqual(code, 0, err)
        self.assertEqual(len(solids_of(tree)), 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["box.obj", "open.obj", "out.vmf"])

    def test_input_that_is_not_an_obj_file_is_refused(self):
        toolkit.png(os.path.join(self.dir, "picture.png"), 4, 4)
        for name, path, text in [("folder", self.dir, "is a folder"),
                                 ("image", os.path.join(self.dir, "picture.png"), "binary data"),
                                 ("no faces", self.write("points.obj", ["v 0 0 0", "v 1 0 0"]), "no 'f' (face)"),
                                 ("text", self.write("notes.obj", ["shopping list", "milk"]), "no 'v' (vertex)"),
                                 ("empty", self.write("empty.obj", [""]), "no 'v' (vertex)")]:
            with self.subTest(name):
                code, out, err = toolkit.run(TOOL, path, "-o", os.path.join(self.dir, "out.vmf"))
                self.assertEqual(code, 2)
                self.assertIn("not an OBJ file", err)
                self.assertIn(text, err)
                self.assertEqual(out, "")
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.vmf")))

    def test_output_folder_takes_the_input_name(self):
        obj = self.write("house.obj", box((0, 0, 0), (64, 64, 64)))
        os.makedirs(os.path.join(self.dir, "maps"))
        for target in ("maps/", "maps"):
            with self.subTest(target):
                code, out, err = toolkit.run(TOOL, obj, "-o", os.path.join(self.dir, target))
                self.assertEqual(code, 0, err)
                self.assertIn(os.path.join(self.dir, "maps", "house.vmf"), out)
                self.assertTrue(os.path.isfile(os.path.join(self.dir, "maps", "house.vmf")))

    def test_entity_ids_follow_the_brushes_and_the_player_can_be_left_out(self):
        lines = box((0, 0, 0), (64, 64, 64), name="a") + box((128, 0, 0), (192, 64, 64), base=8, name="b")
        obj = self.write("two.obj", lines)
        code, _, err, tree = self.convert(obj)
        self.assertEqual(code, 0, err)
        solid_ids = [int(toolkit.keys(s)["id"]) for s in solids_of(tree)]
        entity_ids = [int(toolkit.keys(e)["id"]) for e in toolkit.blocks(tree, "entity")]
        self.assertEqual(entity_ids, [max(solid_ids) + 1])
        code, out, err, tree = self.convert(obj, "--no-player")
        self.assertEqual(code, 0, err)
        self.assertEqual(toolkit.blocks(tree, "entity"), [])
        self.assertIn("no info_player_start", out)

    def test_default_player_stands_inside_an_enclosed_room(self):
        walls = [((0, 0, 0), (10, 10, 1)), ((0, 0, 9), (10, 10, 10)), ((0, 0, 1), (1, 10, 9)),
                 ((9, 0, 1), (10, 10, 9)), ((1, 0, 1), (9, 1, 9)), ((1, 9, 1), (9, 10, 9))]
        lines = []
        for i, (lo, hi) in enumerate(walls):
            lines += box(lo, hi, base=8 * i, name=f"wall{i}")
        # A box outside the room must not draw the player out of it.
        lines += box((20, 0, -5), (30, 10, 0), base=8 * len(walls), name="outside")
        code, _, err, tree = self.convert(self.write("room.obj", lines), "--scale", "32")
        self.assertEqual(code, 0, err)
        x, y, z = map(float, toolkit.keys(toolkit.blocks(tree, "entity")[0])["origin"].split())
        self.assertTrue(32 < x < 288 and 32 < y < 288, (x, y))
        self.assertAlmostEqual(z, 32 + 16)

    def test_open_surfaces_thicken_and_inward_rooms_get_walls(self):
        floor = ["o floor", "v 0 0 0", "v 64 0 0", "v 64 64 0", "v 0 64 0", "usemtl tile", "f 1 2 3 4"]
        room = box((0, 0, 0), (100, 100, 80), material="brick", name="room")
        room = room[:-6] + ["f " + " ".join(reversed(f.split()[1:])) for f in room[-6:]]

        def materials(tree):
            return [toolkit.keys(side)["material"].lower() for side in toolkit.walk(tree, "side")]

        code, _, err, tree = self.convert(self.write("floor.obj", floor), "--thicken", "4")
        self.assertEqual(code, 0, err)
        self.assertEqual(solid_bounds(tree), ([0, 0, -4], [64, 64, 0]))
        self.assertEqual(sorted(set(materials(tree))), ["tile", "tools/toolsnodraw"])
        self.assertEqual(materials(tree).count("tile"), 1)
        code, _, err, _ = self.convert(self.write("floor.obj", floor))
        self.assertEqual(code, 1)
        self.assertIn("the mesh is open", err)

        code, _, err, tree = self.convert(self.write("room.obj", room), "--rooms", "8")
        self.assertEqual(code, 0, err)
        self.assertNotIn("warning", err)
        self.assertEqual(len(solids_of(tree)), 6)
        self.assertEqual(solid_bounds(tree), ([-8, -8, -8], [108, 108, 88]))
        self.assertEqual(materials(tree).count("brick"), 6)
        # Off, the room is flipped into a block, and the warning says where, in
        # the file's own axes.
        for args, place in [((), "(0 0 0) to (100 100 80)"), (("--blender",), "(0 0 0) to (100 100 80)")]:
            with self.subTest(args):
                code, _, err, tree = self.convert(self.write("room.obj", room), *args)
                self.assertEqual(code, 0, err)
                self.assertEqual(len(solids_of(tree)), 1)
                self.assertIn(f'object "room": warning: the part from {place} in OBJ units has all its faces pointing '
                              "inwards", err)
                self.assertIn("--rooms T", err)

    def test_quiet_prints_nothing_on_success(self):
        obj = self.write("box.obj", box((0, 0, 0), (64, 64, 64)))
        code, out, err, _ = self.convert(obj, "--quiet", "--preview", os.path.join(self.dir, "p.ply"))
        self.assertEqual((code, out, err), (0, "", ""))

    def test_preview_is_in_map_coordinates_with_a_colour_per_solid_of_the_map(self):
        lines = box((0, 0, 0), (1, 1, 1), name="a") + box((2, 0, 0), (3, 1, 1), base=8, name="b")
        ply = os.path.join(self.dir, "p.ply")
        code, _, err, tree = self.convert(self.write("two.obj", lines), "--up", "y", "--scale", "64", "--offset",
                                          "100,200,300", "--preview", ply)
        self.assertEqual(code, 0, err)
        lo, hi = solid_bounds(tree)
        verts, _ = toolkit.read_ply(ply)
        for axis in range(3):
            self.assertAlmostEqual(min(v[axis] for v in verts), lo[axis], delta=2)
            self.assertAlmostEqual(max(v[axis] for v in verts), hi[axis], delta=2)
        fills = {v[3:] for v in verts if v[6] == 200}
        self.assertEqual(len(fills), 2, "each object's solid has a colour of its own")

    def test_methods_and_merge_switches(self):
        # An L-shaped prism: every face convex and planar, the whole concave.
        outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
        lines = [f"v {x} {y} {z}" for z in (0, 64) for x, y in ((64 * a, 64 * b) for a, b in outline)]
        lines += ["f 1 6 5 4", "f 1 4 3 2", "f 7 8 9 10", "f 7 10 11 12"]
        lines += [f"f {i + 1} {(i + 1) % 6 + 1} {(i + 1) % 6 + 7} {i + 7}" for i in range(6)]
        obj = self.write("l.obj", lines)
        for args in [(), ("--method", "pull"), ("--method", "planes"), ("--method", "fewest"),
                     ("--no-merge-faces",), ("--no-merge-solids",), ("--method", "pull", "--no-merge-solids")]:
            with self.subTest(args):
                code, out, err, tree = self.convert(obj, *args)
                self.assertEqual(code, 0, err)
                m = re.search(r"(\d+) solids out \(0 displacement\), (\d+) brushes before merging, (\d+) after, "
                              r"(\d+) brushes written", out)
                self.assertIsNotNone(m, out)
                solids, before, after, written = map(int, m.groups())
                self.assertGreaterEqual(after, 2)
                self.assertGreaterEqual(before, after)
                self.assertEqual((solids, written), (after, after))
                self.assertEqual(len(solids_of(tree)), after)

    def test_failure_positions_are_in_the_files_own_coordinates(self):
        # A box missing its top face, placed so that the turned mesh lies
        # wholly outside the box the file draws.
        lines = box((1, 2, 3), (2, 4, 6))
        lines.remove("f 5 6 7 8")
        for args in [(), ("--up", "y"), ("--blender",)]:
            with self.subTest(args):
                code, _, err, _ = self.convert(self.write("open.obj", lines), *args)
                self.assertEqual(code, 1)
                places = re.findall(r"\((-?[\d.]+),? (-?[\d.]+),? (-?[\d.]+)\)", err)
                self.assertTrue(places, err)
                for place in places:
                    x, y, z = map(float, place)
                    self.assertTrue(1 <= x <= 2 and 2 <= y <= 4 and 3 <= z <= 6, err)

    def test_error_paths_say_what_to_do(self):
        tri = ["v 0 0 0", "v 1 0 0", "v 0 1 0"]
        cases = [
            # name, OBJ lines (None: no file), exit code, texts the message holds
            ("missing file", None, 2, ["cannot open", "No such file", "check the path"]),
            ("zero index", tri + ["f 0 1 2"], 2, ["not a valid OBJ", "line 4", "fix the file"]),
            ("index past the end", tri + ["f 1 2 9"], 1, ["refers to vertex 9", "has 3", "fix the face"]),
            ("open surface", tri + ["f 1 2 3"], 1, ["k_soliderr_non_manifold", "close the holes"]),
            ("quote in a material", box((0, 0, 0), (1, 1, 1), material='a"b'), 1, ["quote", "rename the material"]),
        ]
        for name, lines, exit_code, texts in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "missing.obj") if lines is None else self.write(f"{name}.obj", lines)
                code, _, err, _ = self.convert(path)
                self.assertEqual(code, exit_code, err)
                for t in texts:
                    self.assertIn(t, err)

    def test_usage_errors_and_refusing_to_overwrite_the_input(self):
        obj = self.write("box.obj", box((0, 0, 0), (1, 1, 1)))
        for args, text in [((obj, "--scale", "big"), "not a positive number"),
                           ((obj, "--offset", "1,2"), "three numbers"),
                           ((obj, "--texture-size", "512"), "WxH"),
                           ((obj, "--frobnicate"), "unknown option"),
                           ((obj, "--up", "x"), "not y or z"),
                           ((obj, "--method", "greedy"), "not pull, planes or fewest"),
                           ((obj, "--disp"), "needs a value"),
                           ((obj, "--thicken", "-1"), "not a distance of 0 or more"),
                           ((obj, "--thicken", "nan"), "not a distance of 0 or more"),
                           ((obj, "--rooms", "-0.5"), "not a distance of 0 or more"),
                           ((obj, "--rooms", "inf"), "not a distance of 0 or more"),
                           ((), "usage:"),
                           ((obj, "-o", obj), "overwrite the input")]:
            with self.subTest(args):
                code, _, err = toolkit.run(TOOL, *args)
                self.assertEqual(code, 2)
                self.assertIn(text, err)
        with open(obj) as f:
            self.assertIn("f 1 4 3 2", f.read())

    def remove(self, name):
        if os.path.lexists(os.path.join(self.dir, name)):
            os.remove(os.path.join(self.dir, name))

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def old_file(self, name, text="old\n", mode=None):
        path = self.write(name, [text.rstrip("\n")])
        if mode is not None:
            os.chmod(path, mode)
        return path

    def test_write_failures_keep_the_old_files(self):
        # Twenty boxes at a third of their size: the preview (long numbers,
        # three vertices a corner) outgrows the map, so a limit between the
        # two fails the preview alone.
        obj = self.write("boxes.obj", boxes(20))
        vmf, ply = os.path.join(self.dir, "out.vmf"), os.path.join(self.dir, "p.ply")
        cases = [
            # name, old files, file size limit, exit code, texts of the failure
            ("map on a full disk", ["out.vmf"], 1500, ["cannot write '%s': File too large" % vmf,
                                                      "the old map is unchanged"]),
            ("map on a full disk, none before", [], 1500, ["File too large", "no map was written"]),
            ("preview on a full disk", ["p.ply"], 60000, ["cannot write '%s': File too large" % ply,
                                                         "the old preview is unchanged"]),
        ]
        for name, old, limit, texts in cases:
            with self.subTest(name):
                for n in ("out.vmf", "p.ply"):
                    self.remove(n)
                for n in old:
                    self.old_file(n)
                code, out, err = run_with_file_size_limit(limit, obj, "-o", vmf, "--preview", ply, "--scale",
                                                          "0.3333333333")
                self.assertEqual(code, 1, err)
                for t in texts:
                    self.assertIn(t, err)
                for n in old:
                    self.assertEqual(self.read(n), "old\n")
                if "map" in name:
                    self.assertNotIn("wrote", out)
                    self.assertEqual(os.path.exists(vmf), "out.vmf" in old)
                else:
                    self.assertIn("wrote " + vmf, out)
                    self.assertNotIn("wrote " + ply, out)
                self.assertEqual(partial_files(self.dir), [])

    def test_outputs_that_are_no_regular_file_are_refused(self):
        obj = self.write("box.obj", box((0, 0, 0), (64, 64, 64)))
        device = toolkit.char_device(self.dir)
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(os.path.join(self.dir, "socket"))
        self.addCleanup(sock.close)
        os.makedirs(os.path.join(self.dir, "folder"))
        for option, target in [("-o", device), ("-o", fifo), ("-o", os.path.join(self.dir, "socket")),
                               ("--preview", device), ("--preview", fifo), ("--preview", os.path.join(self.dir, "folder"))]:
            with self.subTest(option=option, target=target):
                code, out, err = toolkit.run(TOOL, obj, *(["-o", os.path.join(self.dir, "out.vmf")]
                                                          if option == "--preview" else []), option, target)
                self.assertEqual(code, 2, err)
                self.assertEqual(err, "zeb-mesh2vmf: cannot write '%s': it is not a regular file; choose another %s "
                                      "path\n" % (target, option))
                self.assertEqual(out, "")
        self.assertFalse(os.path.isfile(device), "the device node stays")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["box.obj", "fifo", "socket", "folder"] +
                                                              ([os.path.basename(device)] if device.startswith(self.dir)
                                                               else [])))

    def test_a_preview_naming_the_map_is_refused(self):
        obj = self.write("box.obj", box((0, 0, 0), (64, 64, 64)))
        os.makedirs(os.path.join(self.dir, "sub"))
        vmf = self.old_file("out.vmf", "old map\n")
        os.symlink(vmf, os.path.join(self.dir, "link.ply"))
        os.link(vmf, os.path.join(self.dir, "hard.ply"))
        for preview in [vmf, os.path.join(self.dir, ".", "out.vmf"), os.path.join(self.dir, "sub", "..", "out.vmf"),
                        os.path.join(self.dir, "link.ply"), os.path.join(self.dir, "hard.ply")]:
            with self.subTest(preview):
                code, out, err = toolkit.run(TOOL, obj, "-o", vmf, "--preview", preview)
                self.assertEqual(code, 2, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn("--preview %s is the map -o %s itself" % (preview, vmf), err)
                self.assertEqual(self.read("out.vmf"), "old map\n")
        # Two spellings of a map that does not exist yet.
        code, _, err = toolkit.run(TOOL, obj, "-o", os.path.join(self.dir, "new.vmf"), "--preview",
                                   os.path.join(self.dir, "sub", "..", "new.vmf"))
        self.assertEqual(code, 2, err)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "new.vmf")))

    def test_read_only_outputs_are_refused_and_replaced_ones_keep_their_permissions(self):
        obj = self.write("box.obj", box((0, 0, 0), (64, 64, 64)))
        vmf, ply = os.path.join(self.dir, "out.vmf"), os.path.join(self.dir, "p.ply")
        for option, name in [("-o", "out.vmf"), ("--preview", "p.ply")]:
            with self.subTest(option):
                self.old_file("out.vmf", mode=0o444 if option == "-o" else 0o644)
                self.old_file("p.ply", mode=0o444 if option == "--preview" else 0o644)
                code, out, err = toolkit.run(TOOL, obj, "-o", vmf, "--preview", ply)
                self.assertEqual(code, 2, err)
                self.assertEqual(err, "zeb-mesh2vmf: cannot write '%s': it is read-only; choose another %s path\n"
                                 % (os.path.join(self.dir, name), option))
                self.assertEqual((self.read("out.vmf"), self.read("p.ply")), ("old\n", "old\n"))
                os.chmod(vmf, 0o644)
                os.chmod(ply, 0o644)
        self.old_file("out.vmf", mode=0o640)
        self.old_file("p.ply", mode=0o600)
        code, _, err = toolkit.run(TOOL, obj, "-o", vmf, "--preview", ply)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(solids_of(toolkit.parse_kv(self.read("out.vmf")))), 1)
        self.assertEqual((os.stat(vmf).st_mode & 0o777, os.stat(ply).st_mode & 0o777), (0o640, 0o600))

    def test_sigterm_while_writing_leaves_no_partial_file_and_the_old_files(self):
        obj = self.write("boxes.obj", boxes(3000))
        vmf, ply = os.path.join(self.dir, "out.vmf"), os.path.join(self.dir, "p.ply")
        for name, partial in [("map", "out.vmf.zeb-partial-"), ("preview", "p.ply.zeb-partial-")]:
            with self.subTest(name):
                def old_files():
                    self.old_file("out.vmf", "old map\n")
                    self.old_file("p.ply", "old preview\n")
                old_files()
                toolkit.interrupted(self, [TOOL, obj, "-o", vmf, "--preview", ply, "--no-player", "-q"], self.dir,
                                    partial, old_files)
                self.assertEqual(partial_files(self.dir), [])
                self.assertEqual(self.read("p.ply"), "old preview\n")
                if name == "map":
                    self.assertEqual(self.read("out.vmf"), "old map\n")
                else:
                    self.assertEqual(len(solids_of(toolkit.parse_kv(self.read("out.vmf")))), 3000)

    def test_non_finite_numbers_in_the_obj_are_refused_naming_the_line(self):
        # Line 7 is the box's seventh vertex; the parser reads each of these as 0.
        cube = box((0, 0, 0), (64, 64, 64))
        uv_faces = [f"f {a}/1 {b}/2 {c}/3 {d}/4" for a, b, c, d in BOX_FACES]
        textured = cube[:8] + ["vt 0 0", "vt 1 0", "vt nan 1", "vt 0 1"] + uv_faces
        cases = [
            # name, OBJ lines, exit code, texts of the message
            ("nan", [l.replace("v 64 64 64", "v nan 64 64") for l in cube], 1,
             ["vertex 7, whose coordinate 'nan' on line 7 is not a finite number"]),
            ("inf", [l.replace("v 64 64 64", "v 64 inf 64") for l in cube], 1, ["'inf' on line 7"]),
            ("-inf", [l.replace("v 64 64 64", "v 64 64 -inf") for l in cube], 1, ["'-inf' on line 7"]),
            ("overflow", [l.replace("v 64 64 64", "v 64 64 1e999") for l in cube], 1, ["'1e999' on line 7"]),
            ("word", [l.replace("v 64 64 64", "v 64 sixty-four 64") for l in cube], 1, ["'sixty-four' on line 7"]),
            ("nan uv in use", textured, 1, ["texture coordinate 3, whose coordinate 'nan' on line 11"]),
            ("nan uv unused", cube[:8] + ["vt nan 0"] + cube[8:], 0, []),
            ("nan normal, unused", cube[:8] + ["vn nan 0 1"] + cube[8:], 0, []),
            ("nan outline vertex", cube + ["v nan 0 0", "v 1 0 0", "l 9 10"], 2,
             ["an 'l' element uses vertex 9, whose coordinate 'nan' on line 15"]),
        ]
        for name, lines, exit_code, texts in cases:
            with self.subTest(name):
                self.remove("out.vmf")
                code, _, err, tree = self.convert(self.write(f"{name}.obj", lines))
                self.assertEqual(code, exit_code, err)
                for t in texts:
                    self.assertIn(t, err)
                if exit_code:
                    self.assertIsNone(tree)
                else:
                    self.assertEqual(len(solids_of(tree)), 1)
        # The others are still converted.
        lines = box((0, 0, 0), (1, 1, 1), name="good") + \
            [l.replace("v 3 1 1", "v 3 nan 1") for l in box((2, 0, 0), (3, 1, 1), base=8, name="bad")]
        code, out, err, tree = self.convert(self.write("two.obj", lines))
        self.assertEqual(code, 1, err)
        self.assertIn('object "bad": not converted: face ', err)
        self.assertIn("(1 of 2 objects", out)
        self.assertEqual(len(solids_of(tree)), 1)
        self.assertNotRegex(self.read("out.vmf"), r"\b(nan|inf)\b")

    def test_settings_that_would_put_nan_or_inf_into_the_map_are_refused(self):
        obj = self.write("box.obj", box((0, 0, 0), (64, 64, 64)))
        for args, text in [(("--scale", "1e300"), "--scale 1e+300 and --offset 0,0,0 put vertex 4 (line 4) at (0 6.4e+301 0)"),
                           (("--offset", "1e300,0,0"), "beyond +-1e+12 units"),
                           (("--scale", "1e10", "--offset", "5e11,0,0"), "choose a smaller --scale or --offset"),
                           (("--scale", "nan"), "not a positive number"),
                           (("--scale", "inf"), "not a positive number"),
                           (("--scale", "1e999"), "not a positive number"),
                           (("--offset", "0,nan,0"), "three numbers"),
                           (("--texture-size", "0x0"), "WxH"),
                           (("--texture-size", "512x0"), "WxH")]:
            with self.subTest(args):
                code, out, err, tree = self.convert(obj, *args)
                self.assertEqual(code, 2, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(text, err)
                self.assertIsNone(tree)

    def test_an_index_too_large_for_the_reader_is_reported_as_written(self):
        tri = ["v 0 0 0", "v 1 0 0", "v 0 1 0"]
        # 4294967299 wraps to 3, a vertex the file has: the face would change.
        for corners, number in [("1 2 99999999999999", "99999999999999"), ("1 2 4294967299", "4294967299"),
                                ("1 2 -99999999999999", "-99999999999999"), ("1/1 2/99999999999 3/1", "99999999999")]:
            with self.subTest(corners):
                code, out, err, tree = self.convert(self.write("big.obj", tri + ["vt 0 0", "f " + corners]))
                self.assertEqual(code, 2, err)
                self.assertIn("line 5: index %s names no element of the file (it has 3 vertices and 1 texture "
                              "coordinates)" % number, err)
                self.assertIsNone(tree)

    def test_material_names_keep_their_blanks(self):
        self.write("scene.mtl", ["newmtl my wall \u00fc", "map_Kd wall.png"])
        toolkit.png(os.path.join(self.dir, "wall.png"), 128, 128)
        lines = ["mtllib scene.mtl"] + box((0, 0, 0), (64, 64, 64), material="my wall \u00fc", name="a") + \
            box((128, 0, 0), (192, 64, 64), base=8, material="my  floor\r", name="b") + \
            box((256, 0, 0), (320, 64, 64), base=16, material="50% grey", name="c")
        code, _, err, tree = self.convert(self.write("names.obj", lines))
        self.assertEqual(code, 0, err)
        by_name = {}
        for side in toolkit.walk(tree, "side"):
            k = toolkit.keys(side)
            by_name.setdefault(k["material"], set()).add(float(k["uaxis"].rsplit(" ", 1)[1]))
        self.assertEqual(set(by_name), {"my wall \u00fc", "my  floor", "50% grey"})
        # Without texture coordinates a side spans 128 units per repeat.
        self.assertEqual(by_name["my wall \u00fc"], {1.0}, "sized by the .mtl's image of that whole name")
        self.assertEqual(by_name["my  floor"], {0.25}, "no image: --texture-size")
        self.assertNotIn("warning", err)

    def test_unwritable_output_folder_is_named(self):
        obj = self.write("box.obj", box((0, 0, 0), (1, 1, 1)))
        code, _, err = toolkit.run(TOOL, obj, "-o", os.path.join(self.dir, "no", "such", "map.vmf"))
        self.assertEqual(code, 1)
        self.assertIn("folder exists", err)


if __name__ == "__main__":
    unittest.main()
