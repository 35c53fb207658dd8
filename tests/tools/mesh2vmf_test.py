"""zeb-mesh2vmf run on the bundled example and on small OBJ files written here:
the map it writes, its summary, and every error path with its message."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402

BINDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
TOOL = os.path.join(BINDIR, "zeb-mesh2vmf")
BUILDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "data", "building.obj")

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
                              r'written, [\d.]+ ms')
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
        # Without outlines the patch is an open surface, so that object fails
        # while the file as a whole is still written.
        self.assertFalse(list(toolkit.walk(tree, "dispinfo")))
        self.assertEqual(code, 1, err)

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
        lines = box((0, 0, 0), (1, 1, 1), name="crate", material="dev/a") + ARROW
        code, out, err, tree = self.convert(self.write("two.obj", lines), "--visgroups")
        self.assertEqual(code, 1)
        self.assertIn('object "crate": 6 polygons in, 1 solids out', out)
        self.assertIn('object "arrow": decomposition failed with k_soliderr_non_convex_poly (6)', err)
        self.assertIn("near (4 0.5 0)", err)
        self.assertIn("split it into convex faces", err)
        self.assertEqual(len(toolkit.blocks(toolkit.blocks(tree, "world")[0], "solid")), 1)
        self.assertEqual([toolkit.keys(g)["name"] for g in toolkit.walk(tree, "visgroup")], ["crate"])

    def test_vertices_the_file_keeps_apart_are_not_welded(self):
        # Every face of this box has corners of its own: as a mesh it is six
        # loose quads, however close their corners lie.
        lines = []
        for n, f in enumerate(BOX_FACES):
            corners = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
            lines += [f"v {' '.join(map(str, corners[i - 1]))}" for i in f]
            lines.append("f " + " ".join(str(4 * n + k) for k in range(1, 5)))
        code, _, err, _ = self.convert(self.write("loose.obj", lines))
        self.assertEqual(code, 1)
        self.assertIn("k_soliderr_non_manifold (1)", err)
        self.assertIn("close the holes", err)

    def test_error_paths_say_what_to_do(self):
        tri = ["v 0 0 0", "v 1 0 0", "v 0 1 0"]
        cases = [
            # name, OBJ lines (None: no file), exit code, texts the message holds
            ("missing file", None, 2, ["cannot open", "No such file", "check the path"]),
            ("zero index", tri + ["f 0 1 2"], 2, ["not a valid OBJ", "line 4", "fix the file"]),
            ("index past the end", tri + ["f 1 2 9"], 1, ["refers to vertex 9", "has 3", "fix the face"]),
            ("open surface", tri + ["f 1 2 3"], 1, ["k_soliderr_non_manifold", "close the holes"]),
            ("quote in a material", box((0, 0, 0), (1, 1, 1), material='a"b'), 1, ["quote", "rename the material"]),
            ("non-planar face", ["v 0 0 0", "v 1 0 0", "v 1 1 0.5", "v 0 1 0", "v 0.5 0.5 -1",
                                 "f 1 2 3 4", "f 1 5 2", "f 2 5 3", "f 3 5 4", "f 4 5 1"],
             1, ["k_soliderr_non_coplanar_vertices (5)", "flatten or triangulate"]),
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
                           ((), "usage:"),
                           ((obj, "-o", obj), "overwrite the input")]:
            with self.subTest(args):
                code, _, err = toolkit.run(TOOL, *args)
                self.assertEqual(code, 2)
                self.assertIn(text, err)
        with open(obj) as f:
            self.assertIn("f 1 4 3 2", f.read())

    def test_unwritable_output_folder_is_named(self):
        obj = self.write("box.obj", box((0, 0, 0), (1, 1, 1)))
        code, _, err = toolkit.run(TOOL, obj, "-o", os.path.join(self.dir, "no", "such", "map.vmf"))
        self.assertEqual(code, 1)
        self.assertIn("folder exists", err)


if __name__ == "__main__":
    unittest.main()
