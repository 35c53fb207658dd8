"""libzeb driven only through python/zeb.py, as a script host would use it."""
import ctypes
import math
import os
import re
import struct
import sys
import tempfile
import unittest

import host_files
import zeb_host

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
os.environ["ZEB_LIBRARY"] = os.path.join(LIBDIR, "libzeb.so")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import zeb  # noqa: E402

CUBE_V = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
CUBE_P = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]


def box(lo, hi, base=0):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    verts = [(x, y, z) for z in (z0, z1) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
    return verts, [[base + i for i in p] for p in CUBE_P]


def l_shape():
    """An L-shaped prism: concave, every face convex and planar."""
    outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
    verts = [(x, y, z) for z in (0, 1) for x, y in outline]
    n = len(outline)
    polys = [[0, 5, 4, 3, 2, 1], [n + i for i in range(n)]]
    polys += [[i, (i + 1) % n, n + (i + 1) % n, n + i] for i in range(n)]
    # The two end faces are concave hexagons; split them into two convex quads each.
    polys[0:2] = [[0, 5, 4, 3], [0, 3, 2, 1], [n + 0, n + 1, n + 2, n + 3], [n + 0, n + 3, n + 4, n + 5]]
    return verts, polys


# The library's input repair came with its last-error text; the tests of
# repaired input run where that export exists.
HAS_REPAIR = hasattr(zeb.lib, "zeb_last_error")
# Every repair and merge off: the input reaches the cutting as given.
AS_GIVEN = dict(merge_faces=False, merge_solids=False, split_non_convex=False, split_non_planar=False,
                dissolve_straight=False, weld_vertices=False, flip_inside_out=False, split_touching=False,
                split_t_junctions=False)


class DecomposeTest(unittest.TestCase):
    def test_cube_is_one_convex_solid_with_its_six_faces(self):
        with zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P)) as world:
            solids = list(world)
            self.assertEqual(len(solids), 1)
            self.assertFalse(solids[0].displacement or solids[0].invalid)
            faces = solids[0].polygons
            self.assertEqual(len(faces), 6)
            self.assertEqual({p for f in faces for p in f}, {tuple(map(float, v)) for v in CUBE_V})

    def test_concave_mesh_is_cut_into_several_solids(self):
        verts, polys = l_shape()
        with zeb.decompose(zeb.Mesh(verts, polys)) as world:
            self.assertGreaterEqual(len(world), 2)
            verts_out, colours, tris = world.preview()
            self.assertTrue(tris)
            self.assertEqual(len(verts_out), len(colours))
            self.assertTrue(all(0 <= i < len(verts_out) for t in tris for i in t))

    def test_marked_outline_makes_a_displacement(self):
        verts, polys, uvs, outline = host_files.grid_patch()
        with zeb.decompose(zeb.Mesh(verts, polys, uvs=uvs, marked_edges=outline)) as world:
            self.assertEqual([s.displacement for s in world], [True])

    def test_failures_raise_with_code_name_and_log(self):
        concave = [(0, 0, 0), (2, 0, 0), (1, 0.5, 0), (2, 2, 0), (0, 2, 0)]
        bent = [(0, 0, 0), (1, 0, 0), (1, 1, 0.1), (0, 1, 0)]
        cases = [
            ("no polygons", zeb.Mesh([], []), 8, "k_soliderr_invalid_input"),
            ("concave face", zeb.Mesh(concave, [[0, 1, 2, 3, 4], [4, 3, 2, 1, 0]]), 6, "k_soliderr_non_convex_poly"),
            ("bent face", zeb.Mesh(bent, [[0, 1, 2, 3], [3, 2, 1, 0]]), 5, "k_soliderr_non_coplanar_vertices"),
            ("open surface", zeb.Mesh(CUBE_V, CUBE_P[:5]), 1, "k_soliderr_non_manifold"),
        ]
        for name, mesh, code, error_name in cases:
            with self.subTest(name):
                with self.assertRaises(zeb.DecomposeError) as caught:
                    zeb.decompose(mesh, **AS_GIVEN)
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.name, error_name)
                self.assertIn(f"Error {code}\n", caught.exception.messages)
                self.assertIn(error_name, str(caught.exception))
                self.assertTrue(caught.exception.advice)
                self.assertEqual(caught.exception.advice, zeb.ERROR_ADVICE[code])

    def test_every_method_cuts_and_counts_what_merging_joined(self):
        verts, polys = l_shape()
        code = ctypes.c_int32(0)
        pulled = zeb.World(zeb.lib.zeb_decompose(ctypes.byref(zeb.Mesh(verts, polys).record), ctypes.byref(code)))
        with pulled:
            self.assertEqual(len(pulled), 2)
            with zeb.decompose(zeb.Mesh(verts, polys), method="pull", **AS_GIVEN) as world:
                self.assertEqual(sorted(map(sorted, (s.polygons for s in world))),
                                 sorted(map(sorted, (s.polygons for s in pulled))), "the pull is zeb_decompose")
                self.assertEqual(world.unmerged_count, len(world))
        for method in zeb.METHODS:
            for merge in (True, False):
                with self.subTest(method=method, merge=merge), \
                        zeb.decompose(zeb.Mesh(verts, polys), method=method, merge_faces=merge,
                                      merge_solids=merge) as world:
                    self.assertGreaterEqual(len(world), 2, "an L is no convex brush")
                    self.assertGreaterEqual(world.unmerged_count, len(world))
                    self.assertFalse(any(s.invalid or s.displacement for s in world))

    def test_options_record_takes_the_keywords_over_the_library_defaults(self):
        defaults = zeb.decompose_options()
        self.assertEqual(defaults.size, ctypes.sizeof(zeb.zeb_decompose_options))
        self.assertEqual(defaults.method, zeb.METHODS["fewest"])
        chosen = zeb.decompose_options("planes", merge_faces=False, weld_vertices=None)
        self.assertEqual((chosen.method, chosen.merge_faces), (1, 0))
        for name, _ in zeb.zeb_decompose_options._fields_[2:]:
            if name != "merge_faces":
                self.assertEqual(getattr(chosen, name), getattr(defaults, name), name)
        with self.assertRaisesRegex(ValueError, "pull, planes, fewest"):
            zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P), method="greedy")
        with self.assertRaises(TypeError):
            zeb.decompose_options(merge_everything=True)

    @unittest.skipUnless(HAS_REPAIR, "needs the library's input repair")
    def test_concave_and_bent_faces_are_repaired_by_default(self):
        # An L-shaped prism whose two caps are single concave hexagons, one of
        # them with a corner lifted off its plane.
        outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
        verts = [(x, y, 0.0) for x, y in outline] + [(x, y, 1.0 + (0.1 if i == 3 else 0)) for i, (x, y)
                                                     in enumerate(outline)]
        n = len(outline)
        polys = [[0, 5, 4, 3, 2, 1], [n + i for i in range(n)]]
        polys += [[i, (i + 1) % n, n + (i + 1) % n, n + i] for i in range(n)]
        with zeb.decompose(zeb.Mesh(verts, polys)) as world:
            self.assertGreaterEqual(len(world), 2)
            self.assertFalse(any(s.invalid for s in world))

    def test_log_and_line_handlers_see_a_failure(self):
        logs, lines = [], []
        zeb.set_log_handler(logs.append)
        zeb.set_line_handler(lambda p0, p1, c: lines.append((p0, p1, c)))
        try:
            with self.assertRaises(zeb.DecomposeError):
                zeb.decompose(zeb.Mesh([(0, 0, 0), (1, 0, 0), (2, 0, 0)], [[0, 1, 2], [2, 1, 0]]), **AS_GIVEN)
        finally:
            zeb.set_log_handler(None)
            zeb.set_line_handler(None)
        self.assertIn("Error 6\n", logs)
        self.assertIn((1.0, 0.0, 0.0, 1.0), [c for _, _, c in lines])

    def test_a_failure_names_the_place_of_its_fault(self):
        # A concave hexagon cap, cut as given: its reflex corner is the fault.
        outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
        verts = [(x, y, z) for z in (0, 1) for x, y in outline]
        polys = [[0, 5, 4, 3, 2, 1], [6, 7, 8, 9, 10, 11]] + [[i, (i + 1) % 6, (i + 1) % 6 + 6, i + 6] for i in range(6)]
        with self.assertRaises(zeb.DecomposeError) as caught:
            zeb.decompose(zeb.Mesh(verts, polys), **AS_GIVEN)
        named = re.search(r"corner at \((\S+), (\S+), (\S+)\)", caught.exception.reason)
        self.assertIsNotNone(named, caught.exception.reason)
        self.assertEqual(caught.exception.place, tuple(float(c) for c in named.groups()))
        self.assertIn(caught.exception.place, [tuple(map(float, v)) for v in verts])
        self.assertEqual(zeb.last_error_point(), caught.exception.place)
        with zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P)):
            self.assertEqual((zeb.last_error(), zeb.last_error_point()), ("", None))
        # The repair draws nothing where it refuses a mesh; the place is the
        # one its reason names.
        flipped = CUBE_P[:1] + [list(reversed(CUBE_P[1]))] + CUBE_P[2:]
        for name, mesh, pattern in [("open", zeb.Mesh(CUBE_V, CUBE_P[1:]), r"one at \((\S+), (\S+), (\S+)\)"),
                                    ("flipped", zeb.Mesh(CUBE_V, flipped), r"one at \((\S+), (\S+), (\S+)\)")]:
            with self.subTest(name), self.assertRaises(zeb.DecomposeError) as caught:
                zeb.decompose(mesh)
            named = re.search(pattern, caught.exception.reason)
            self.assertIsNotNone(named, caught.exception.reason)
            self.assertEqual(caught.exception.place, tuple(float(c) for c in named.groups()))

    def test_bad_lists_are_refused_before_the_library_sees_them(self):
        for name, kwargs in [("vertex index", dict(vertices=CUBE_V[:3], polygons=[[0, 1, 5]])),
                             ("two corners", dict(vertices=CUBE_V, polygons=[[0, 1]])),
                             ("uv count", dict(vertices=CUBE_V, polygons=[[0, 1, 2]], uvs=[[(0, 0)]])),
                             ("material id", dict(vertices=CUBE_V, polygons=[[0, 1, 2]], material_ids=[1],
                                                  materials=[("a", 512, 512)])),
                             ("marked edge", dict(vertices=CUBE_V, polygons=[[0, 1, 2]], marked_edges=[(0, 9)])),
                             ("quote in material", dict(vertices=CUBE_V, polygons=[[0, 1, 2]], material_ids=[0],
                                                        materials=[('a"b', 512, 512)]))]:
            with self.subTest(name), self.assertRaises(ValueError):
                zeb.Mesh(**kwargs)

    def test_build_time_stamp(self):
        self.assertRegex(zeb.build_time(), r"^[A-Z][a-z]{2} [ \d]\d \d{4} @ ?\d\d:\d\d:\d\d$")


class VmfTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "map.vmf")

    def tearDown(self):
        self.tmp.cleanup()

    def test_document_with_two_worlds_materials_displacement_and_entities(self):
        verts, polys = box((0, 0, 0), (64, 64, 64))
        crate = zeb.Mesh(verts, polys, uvs=[[(0, 0), (1, 0), (1, 1), (0, 1)]] * 6, material_ids=[0] * 6,
                         materials=[("dev/dev_measuregeneric01", 512, 512)])
        gv, gp, guv, outline = host_files.grid_patch()
        ground = zeb.Mesh(gv, gp, uvs=guv, marked_edges=outline, material_ids=[0] * len(gp),
                          materials=[("nature/grass", 256, 256)])
        with zeb.decompose(crate) as w1, zeb.decompose(ground) as w2:
            with zeb.VmfWriter(self.path, visgroups=["crates", "ground"], scale=2.0, offset=(8, 0, 0),
                               lightmap_scale=32, visgroupid=1) as vmf:
                vmf.push_world(w1)
                vmf.ctx.visgroupid = 2
                vmf.push_world(w2)
                vmf.entity("info_player_start", origin="0 -64 16", angles="0 90 0")
                vmf.entity("light", origin="0 0 96", _light="255 255 255 200")
                with self.assertRaises(RuntimeError):
                    vmf.push_world(w1)
        with open(self.path) as f:
            tree = zeb_host.read_vmf(f.read())
        self.assertEqual([zeb_host.keys(g) for g in zeb_host.walk(tree, "visgroup")],
                         [{"name": "crates", "visgroupid": "1"}, {"name": "ground", "visgroupid": "2"}])
        world = next(zeb_host.walk(tree, "world"))
        solids = [v for k, v in world if k == "solid"]
        ids = [int(zeb_host.keys(s)["id"]) for s in solids]
        self.assertEqual(ids, list(range(2, 2 + len(ids))), "solid ids continue across worlds, after the world's 1")
        side_ids = [int(zeb_host.keys(s)["id"]) for s in zeb_host.walk(tree, "side")]
        self.assertEqual(side_ids, list(range(1, 1 + len(side_ids))))
        self.assertEqual(zeb_host.keys(next(zeb_host.walk(solids[0], "editor")))["visgroupid"], "1")
        self.assertEqual(zeb_host.keys(next(zeb_host.walk(solids[-1], "editor")))["visgroupid"], "2")
        self.assertTrue(list(zeb_host.walk(solids[-1], "dispinfo")))
        self.assertEqual({zeb_host.keys(s)["lightmapscale"] for s in zeb_host.walk(tree, "side")}, {"32"})
        crate_planes = [zeb_host.keys(s)["plane"] for s in zeb_host.walk(solids[0], "side")]
        coords = {float(t) for p in crate_planes for t in re.findall(r"-?\d+\.\d+", p)}
        self.assertEqual(coords, {0.0, 8.0, 128.0, 136.0})
        entities = [zeb_host.keys(v) for k, v in tree if k == "entity"]
        self.assertEqual([(e["id"], e["classname"]) for e in entities], [("2", "info_player_start"), ("3", "light")])
        self.assertEqual(entities[1]["_light"], "255 255 255 200")

    def test_texts_that_would_break_the_file_are_refused(self):
        with zeb.VmfWriter(self.path) as vmf:
            for key, value in [("origin", '0" "0'), ("tar\nget", "x")]:
                with self.subTest(key), self.assertRaises(ValueError):
                    vmf.entity("info_target", **{key: value})
        with self.assertRaises(ValueError):
            zeb.VmfWriter(self.path, visgroups=['a"b'])

    def test_a_patch_left_out_is_named_and_the_rest_written(self):
        verts, polys, uvs, outline = host_files.grid_patch(size=2)
        with zeb.decompose(zeb.Mesh(verts, polys, uvs=uvs, marked_edges=outline)) as small, \
                zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P)) as cube:
            with zeb.VmfWriter(self.path) as vmf:
                self.assertFalse(vmf.push_world(small))
                self.assertFalse(vmf.failed)
                self.assertRegex(zeb.last_error(), r"^the displacement patch at \(0, 0, 0\) was not written: ")
                self.assertEqual(zeb.last_error_point(), (0.0, 0.0, 0.0))
                self.assertTrue(vmf.push_world(cube))
                self.assertEqual(zeb.last_error(), "")
        with open(self.path) as f:
            tree = zeb_host.read_vmf(f.read())
        self.assertEqual(len(list(zeb_host.walk(tree, "solid"))), 1)

    def test_closed_world_is_not_written(self):
        world = zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P))
        world.close()
        with zeb.VmfWriter(self.path) as vmf, self.assertRaises(ValueError):
            vmf.push_world(world)

    def test_unwritable_path_raises(self):
        with self.assertRaisesRegex(OSError, "No such file or directory"):
            zeb.VmfWriter(os.path.join(self.tmp.name, "missing", "map.vmf"))
        readonly = os.path.join(self.tmp.name, "readonly.vmf")
        with open(readonly, "w") as f:
            f.write("keep")
        os.chmod(readonly, 0o444)
        for target, reason in [(readonly, "it is read-only"), (zeb_host.char_device(self.tmp.name),
                                                               "it is not a regular file")]:
            with self.subTest(target), self.assertRaisesRegex(OSError, reason):
                zeb.VmfWriter(target)
        with open(readonly) as f:
            self.assertEqual(f.read(), "keep")

    def old_map(self):
        with open(self.path, "w") as f:
            f.write("old map\n")

    def assert_old_map(self):
        with open(self.path) as f:
            self.assertEqual(f.read(), "old map\n")
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["map.vmf"])

    def test_a_failed_document_raises_at_close_and_keeps_the_old_map(self):
        verts, polys = box((0, 0, 0), (64, 64, 64))
        # Forty cubes write past the file's buffer while they are pushed.
        cubes = [box((128 * i, 0, 0), (128 * i + 64, 64, 64), base=8 * i) for i in range(40)]
        self.old_map()
        with zeb.decompose(zeb.Mesh([v for c in cubes for v in c[0]], [p for c in cubes for p in c[1]])) as world, \
                zeb_host.file_size_limit(1200):
            with self.assertRaisesRegex(OSError, f"cannot write '{re.escape(self.path)}': File too large"):
                with zeb.VmfWriter(self.path) as vmf:
                    self.assertFalse(vmf.push_world(world))
                    self.assertTrue(vmf.failed)
                    vmf.entity("info_player_start", origin="0 0 0")
        self.assert_old_map()
        # A context changed by hand is checked as the constructor checks it.
        with zeb.decompose(zeb.Mesh(verts, polys)) as world, self.assertRaisesRegex(ValueError, "scale nan"):
            with zeb.VmfWriter(self.path) as vmf:
                vmf.ctx.scale = math.nan
                vmf.push_world(world)
        self.assert_old_map()

    def test_an_exception_in_the_block_discards_the_document(self):
        self.old_map()
        with zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P)) as world, self.assertRaises(KeyError):
            with zeb.VmfWriter(self.path) as vmf:
                vmf.push_world(world)
                raise KeyError("the host's own error")
        self.assert_old_map()

    def test_numbers_that_would_put_nan_or_inf_into_the_map_are_refused(self):
        uvs = [[(0, 0), (1, 0), (1, 1), (0, 1)]] * 6
        for name, kwargs in [("nan uv", dict(uvs=[[(math.nan, 0), (1, 0), (1, 1), (0, 1)]] + uvs[1:])),
                             ("inf uv", dict(uvs=[[(0, math.inf), (1, 0), (1, 1), (0, 1)]] + uvs[1:])),
                             ("material of width 0", dict(uvs=uvs, material_ids=[0] * 6, materials=[("m", 0, 512)])),
                             ("material of height -4", dict(material_ids=[0] * 6, materials=[("m", 512, -4)]))]:
            with self.subTest(name), self.assertRaises(ValueError):
                zeb.Mesh(CUBE_V, CUBE_P, **kwargs)
        self.old_map()
        for name, kwargs in [("nan scale", dict(scale=math.nan)), ("inf scale", dict(scale=math.inf)),
                             ("zero scale", dict(scale=0.0)), ("nan offset", dict(offset=(0, math.nan, 0))),
                             ("inf offset", dict(offset=(math.inf, 0, 0)))]:
            with self.subTest(name), self.assertRaises(ValueError):
                zeb.VmfWriter(self.path, **kwargs)
        # Finite settings whose products with the mesh leave what a map holds.
        for name, kwargs in [("scale 1e300", dict(scale=1e300)), ("offset 1e300", dict(offset=(1e300, 0, 0)))]:
            with self.subTest(name), zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P)) as world:
                with self.assertRaisesRegex(ValueError, "beyond 1e"), zeb.VmfWriter(self.path, **kwargs) as vmf:
                    vmf.push_world(world)
        self.assert_old_map()


def triangulated_grid(nx, ny, step=16.0):
    """An nx x ny grid of quads, each split into two triangles along one
    diagonal or the other, as an exporter triangulates; uvs position / 64."""
    verts = [(x * step, y * step, 0.0) for y in range(ny + 1) for x in range(nx + 1)]
    at = lambda x, y: y * (nx + 1) + x  # noqa: E731
    polys = []
    for y in range(ny):
        for x in range(nx):
            a, b, c, d = at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)
            polys += [[a, b, c], [a, c, d]] if (x + y) % 2 else [[a, b, d], [b, c, d]]
    uvs = [[(verts[i][0] / 64, verts[i][1] / 64) for i in p] for p in polys]
    return verts, polys, uvs


class PatchesAndPlayerTest(unittest.TestCase):
    def test_patch_outlines_mark_a_triangulated_grid_that_then_becomes_displacements(self):
        verts, polys, uvs = triangulated_grid(8, 4)
        mesh = zeb.Mesh(verts, polys, uvs=uvs)
        self.assertEqual(zeb.patch_outlines(mesh), 2)
        with zeb.decompose(mesh) as world, tempfile.TemporaryDirectory() as tmp:
            self.assertEqual([s.displacement for s in world], [True])
            with zeb.VmfWriter(os.path.join(tmp, "map.vmf")) as vmf:
                self.assertTrue(vmf.push_world(world))
            with open(os.path.join(tmp, "map.vmf")) as f:
                self.assertEqual(len(list(zeb_host.walk(zeb_host.read_vmf(f.read()), "dispinfo"))), 2)
        verts, polys, uvs = triangulated_grid(6, 4)
        mesh = zeb.Mesh(verts, polys, uvs=uvs)
        with self.assertRaisesRegex(ValueError, r"^its quad grid is 6x4 quads; both sides must be multiples of 4"):
            zeb.patch_outlines(mesh)
        self.assertFalse(any(mesh._edges[e].freestyle for e in range(mesh.record.edge_count)))

    def test_player_start_inside_in_front_or_at_the_offset(self):
        walls = [((0, 0, 0), (10, 10, 1)), ((0, 0, 9), (10, 10, 10)), ((0, 0, 1), (1, 10, 9)),
                 ((9, 0, 1), (10, 10, 9)), ((1, 0, 1), (9, 1, 9)), ((1, 9, 1), (9, 10, 9))]
        worlds = [zeb.decompose(zeb.Mesh(*box(lo, hi))) for lo, hi in walls]
        try:
            (x, y, z), how = zeb.player_start(worlds, 2.0, (0.0, 0.0, 5.0))
            self.assertEqual(how, 1)
            self.assertTrue(2 < x < 18 and 2 < y < 18, (x, y))
            self.assertAlmostEqual(z, 5 + 2 + 16)
            self.assertEqual(zeb.player_start(worlds[:1], 1.0), ((5.0, -64.0, 16.0), 0))
            self.assertEqual(zeb.player_start([], 1.0, (1, 2, 3)), ((1.0, 2.0, 19.0), -1))
            with self.assertRaisesRegex(ValueError, "the scale 0 is not a positive finite number"):
                zeb.player_start(worlds, 0.0)
            worlds[0].close()
            with self.assertRaisesRegex(ValueError, "a world is closed"):
                zeb.player_start(worlds)
        finally:
            for w in worlds:
                w.close()


class LightpatchTest(unittest.TestCase):
    def test_marked_lights_are_dropped_and_failures_raise(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "map.bsp")
            with open(path, "wb") as f:
                f.write(zeb_host.bsp((0, [10.0, -1.0, 5.0])))
            self.assertIn("removed 1 marked lights\n", zeb.lightpatch_bsp(path))
            with open(path, "rb") as f:
                self.assertEqual(struct.unpack_from("<i", f.read(), zeb_host.ENTRY54 + 4)[0], 176)
            with open(path, "wb") as f:
                f.write(b"VBSP")
            with self.assertRaisesRegex(OSError, "shorter than its header"):
                zeb.lightpatch_bsp(path)
            with self.assertRaisesRegex(OSError, "cannot open '.*missing.bsp': No such file or directory"):
                zeb.lightpatch_bsp(os.path.join(tmp, "missing.bsp"))


class DeclarationsTest(unittest.TestCase):
    def test_every_export_is_declared(self):
        listed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zeb_exports.txt")
        with open(listed) as f:
            names = [n.strip() for n in f if n.strip()]
        for name in names:
            if name == "zeb_build_time":
                continue
            with self.subTest(name):
                fn = getattr(zeb.lib, name)
                self.assertIsNotNone(fn.argtypes, f"{name} has no argtypes")


if __name__ == "__main__":
    unittest.main()
