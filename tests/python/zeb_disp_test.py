"""Host-style test of displacement export: one mesh holding a flagged 4 by 4
quad patch next to a concave solid, decomposed and written into one map; and
an exporter's triangulated terrain whose patch outlines the library finds."""
import ctypes
import math
import os
import re
import sys
import tempfile
import unittest

import zeb_host
from zeb_host import blocks, i32, read_vmf, v3f, value, zeb, zeb_log_callback, zeb_solid, zeb_vmf_context

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)

PATCH_ORIGIN = (512.0, 0.0, 128.0)
SCALE = 2.0
OFFSET = (10.0, -4.0, 1.0)


def patch_part():
    """Displacement island: 4 by 4 quads of 64 units, counter-clockwise seen
    from +z, texture coordinates (x, y) / 256 from the patch origin, outline
    flagged, and a bump in the middle so the offsets carry shape."""
    ox, oy, oz = PATCH_ORIGIN
    vertices = []
    for y in range(5):
        for x in range(5):
            bump = 24.0 if (x, y) == (2, 2) else 8.0 if 1 <= x <= 3 and 1 <= y <= 3 else 0.0
            vertices.append((ox + 64 * x, oy + 64 * y, oz + bump))
    polys, uvs = [], []
    for y in range(4):
        for x in range(4):
            quad = [y * 5 + x, y * 5 + x + 1, (y + 1) * 5 + x + 1, (y + 1) * 5 + x]
            polys.append(quad)
            uvs.append([((v % 5) * 64 / 256, (v // 5) * 64 / 256) for v in quad])
    outline = set()
    for i in range(4):
        for a, b in (((i, 0), (i + 1, 0)), ((i, 4), (i + 1, 4)), ((0, i), (0, i + 1)), ((4, i), (4, i + 1))):
            outline.add(frozenset((a[1] * 5 + a[0], b[1] * 5 + b[0])))
    return vertices, polys, uvs, outline


def l_prism_part():
    """Three 64-unit cells (0,0), (1,0), (0,1), one cell high: concave, every face a quad."""
    outline = [(0, 0), (1, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2), (0, 1)]
    vertices = [(64.0 * x, 64.0 * y, 64.0 * z) for z in (0, 1) for (x, y) in outline]
    n = len(outline)
    polys = [[k, (k + 1) % n, (k + 1) % n + n, k + n] for k in range(n)]
    for cell in ((0, 1, 4, 7), (1, 2, 3, 4), (7, 4, 5, 6)):
        polys.append([c + n for c in cell])
        polys.append(list(reversed(cell)))
    uvs = [[(vertices[v][0] / 256, vertices[v][1] / 256) for v in p] for p in polys]
    return vertices, polys, uvs


def combined_mesh():
    """The combined mesh as the host hands it over, and the patch's own 25 vertices."""
    pv, pp, pu, outline = patch_part()
    lv, lp, lu = l_prism_part()
    # The concave solid comes first, so the patch is its own later island.
    base = len(lv)
    polys = lp + [[base + v for v in p] for p in pp]
    host = zeb_host.HostMesh(lv + pv, polys, uvs=lu + pu, materials=[("nature/blendgrass", (512, 512))],
                             material_ids=[0] * len(polys), outline=[[base + v for v in e] for e in outline])
    return host, pv


def numbers(text):
    return [float(t) for t in re.sub(r"[()\[\]]", " ", text).split()]


def lerp(a, b, t):
    return [a[k] + (b[k] - a[k]) * t for k in range(3)]


def grid_points(solid):
    """The 25 points a displacement solid's dispinfo puts its base points on."""
    sides = blocks(solid, "side")
    front = numbers(value(sides[0], "plane"))   # corners 2, 1, 0
    left = numbers(value(sides[3], "plane"))    # corners 3, 0, 7
    c = [front[6:9], front[3:6], front[0:3], left[0:3]]
    info = blocks(sides[0], "dispinfo")[0]
    normals = blocks(info, "normals")[0]
    distances = blocks(info, "distances")[0]
    points = []
    for r in range(5):
        n = numbers(value(normals, "row%d" % r))
        d = numbers(value(distances, "row%d" % r))
        side0, side1 = lerp(c[0], c[3], r * 0.25), lerp(c[1], c[2], r * 0.25)
        for col in range(5):
            ref = lerp(side0, side1, col * 0.25)
            points.append([ref[k] + n[col * 3 + k] * d[col] for k in range(3)])
    return c, numbers(value(info, "startposition")), points


class DisplacementHostTest(unittest.TestCase):
    def setUp(self):
        self.log = []
        self.log_func = zeb_log_callback(lambda m: self.log.append(m.decode()))
        lib.zeb_set_log_function(self.log_func)
        self.tmp = tempfile.TemporaryDirectory()
        self.host, self.patch_vertices = combined_mesh()
        err = i32(-77)
        self.world = lib.zeb_decompose(ctypes.byref(self.host.mesh), ctypes.byref(err))
        self.assertTrue(self.world, "decompose failed with %d: %s" % (err.value, "".join(self.log)))

    def tearDown(self):
        lib.zeb_free_world(self.world)
        lib.zeb_set_log_function(zeb_log_callback())
        self.tmp.cleanup()

    def flags(self):
        absolids = self.world.contents.absolids
        solids = ctypes.cast(absolids.arr, ctypes.POINTER(zeb_solid))
        return [solids[i].displacement for i in range(absolids.count)]

    def write(self, pushes):
        path = os.path.join(self.tmp.name, "disp.vmf")
        ctx = zeb_vmf_context(1, b"sky_day01_01", b"detail.vbsp", b"detail/detailsprites", None, 0,
                              SCALE, v3f(*OFFSET), 16, 0, 0, 0, 0)
        vdf = lib.zeb_vdf_open(path.encode())
        self.assertTrue(vdf)
        lib.zeb_begin_vmf(ctypes.byref(ctx), vdf)
        counts = []
        for _ in range(pushes):
            lib.zeb_push_world_vmf(self.world, ctypes.byref(ctx), vdf)
            counts.append((ctx.brush_count, ctx.face_count))
        lib.zeb_vmf_begin_entities(ctypes.byref(ctx), vdf)
        lib.zeb_end_vmf(ctypes.byref(ctx), vdf)
        lib.zeb_vdf_close(vdf)
        with open(path) as f:
            return f.read(), counts

    def test_patch_and_concave_solid_in_one_document(self):
        flags = self.flags()
        self.assertEqual(flags.count(1), 1)
        self.assertGreaterEqual(flags.count(0), 2, "the concave island is cut")

        text, counts = self.write(1)
        self.assertNotRegex(text, r"[-\s\[(\"](nan|inf)")
        tree = read_vmf(text)
        self.assertIsNotNone(tree, "unbalanced document")
        solids = blocks(blocks(tree, "world")[0], "solid")
        disps = [s for s in solids if blocks(blocks(s, "side")[0], "dispinfo")]
        self.assertEqual(len(solids), len(flags))
        self.assertEqual(len(disps), 1)
        self.assertEqual(counts[0], (len(solids), sum(len(blocks(s, "side")) for s in solids)))
        ids = [int(value(s, "id")) for s in solids]
        self.assertEqual(ids, list(range(1, len(solids) + 1)))

        disp = disps[0]
        sides = blocks(disp, "side")
        self.assertEqual(len(sides), 6)
        self.assertEqual([len(blocks(s, "dispinfo")) for s in sides], [1, 0, 0, 0, 0, 0])
        self.assertEqual({value(s, "material") for s in sides}, {"nature/blendgrass"})
        info = blocks(sides[0], "dispinfo")[0]
        self.assertEqual(value(info, "power"), "2")
        # Every vertex allowed, in the last block, as the map editor writes it.
        self.assertEqual(info[-1], ("allowed_verts", [("10", " ".join(["-1"] * 10))]))
        with self.assertRaisesRegex(ValueError, "allowed_verts"):
            read_vmf(re.sub(r"\s*allowed_verts\s*\{[^}]*\}", "", text))

        corners, start, points = grid_points(disp)
        self.assertEqual(start, corners[0])
        # The frame comes from the patch's own texture mapping: base quad over
        # the patch outline, 2 units above the middle of the island's height.
        z = (PATCH_ORIGIN[2] + PATCH_ORIGIN[2] + 24.0) / 2 + 2.0
        ox, oy = PATCH_ORIGIN[0], PATCH_ORIGIN[1]
        for c in corners:
            self.assertAlmostEqual(c[2], z * SCALE + OFFSET[2], places=5)
        self.assertLess(corners[0][0], corners[1][0])
        self.assertAlmostEqual(corners[0][1], corners[1][1], places=5)
        self.assertTrue(ox * SCALE + OFFSET[0] - 8 < corners[0][0] < ox * SCALE + OFFSET[0])
        self.assertTrue(oy * SCALE + OFFSET[1] - 8 < corners[0][1] < oy * SCALE + OFFSET[1])
        for r in range(5):
            for col in range(5):
                want = [self.patch_vertices[r * 5 + col][k] * SCALE + OFFSET[k] for k in range(3)]
                for k in range(3):
                    self.assertAlmostEqual(points[r * 5 + col][k], want[k], delta=2e-3,
                                           msg="grid point %d, %d" % (r, col))
        self.assertFalse(any("Invalid displacement" in m for m in self.log))

    def test_second_push_writes_the_brushes_again_but_not_the_patch(self):
        text, counts = self.write(2)
        tree = read_vmf(text)
        self.assertIsNotNone(tree, "unbalanced document")
        solids = blocks(blocks(tree, "world")[0], "solid")
        disps = [s for s in solids if blocks(blocks(s, "side")[0], "dispinfo")]
        brushes = len(self.flags()) - 1
        self.assertEqual(len(disps), 1)
        self.assertEqual(len(solids), 2 * brushes + 1)
        self.assertEqual(counts[1][0] - counts[0][0], brushes)
        self.assertFalse(any("Invalid displacement" in m for m in self.log))


def terrain(nx, ny, split):
    """An nx x ny grid of 32-unit quads over rolling heights, each quad (x, y)
    given as split(x, y) says: "quad", or two triangles along "ac" (its first
    corner to its third) or "bd"; uvs (x, y) / 128; nothing marked."""
    vertices = [(32.0 * x, 32.0 * y, 6.0 * math.sin(x * 0.9) * math.cos(y * 0.7)) for y in range(ny + 1)
                for x in range(nx + 1)]
    pieces = {"quad": [[0, 1, 2, 3]], "ac": [[0, 1, 2], [0, 2, 3]], "bd": [[0, 1, 3], [1, 2, 3]]}
    polys = []
    for y in range(ny):
        for x in range(nx):
            quad = [y * (nx + 1) + x, y * (nx + 1) + x + 1, (y + 1) * (nx + 1) + x + 1, (y + 1) * (nx + 1) + x]
            polys += [[quad[k] for k in piece] for piece in pieces[split(x, y)]]
    uvs = [[(vertices[v][0] / 128, vertices[v][1] / 128) for v in p] for p in polys]
    return vertices, polys, uvs


class PatchOutlinesHostTest(unittest.TestCase):
    def outlines(self, host):
        marks = (i32 * host.mesh.edge_count)(*([5] * host.mesh.edge_count))
        patches = lib.zeb_patch_outlines(ctypes.byref(host.mesh), marks)
        return patches, list(marks), zeb.last_error()

    def terrain_map(self, split):
        """The dispinfo blocks of terrain(8, 4, split) outlined by the
        library, decomposed and written, and the terrain's vertices."""
        vertices, polys, uvs = terrain(8, 4, split)
        host = zeb_host.HostMesh(vertices, polys, uvs=uvs)
        patches, marks, reason = self.outlines(host)
        self.assertEqual((patches, reason), (2, ""))
        outline = set()
        for e in range(host.mesh.edge_count):
            self.assertIn(marks[e], (0, 1))
            a, b = (vertices[i] for i in (host.edges[e].i0, host.edges[e].i1))
            if marks[e]:
                outline.add(tuple(sorted((a[:2], b[:2]))))
            host.edges[e].freestyle = marks[e]
        grid_lines = {tuple(sorted(((32.0 * x, 32.0 * y), (32.0 * (x + dx), 32.0 * (y + dy)))))
                      for y in range(5) for x in range(9) for dx, dy in ((1, 0), (0, 1))
                      if x + dx <= 8 and y + dy <= 4 and ((dy == 0 and y % 4 == 0) or (dx == 0 and x % 4 == 0))}
        self.assertEqual(outline, grid_lines)
        err = i32(-1)
        world = lib.zeb_decompose_ex(ctypes.byref(host.mesh), None, ctypes.byref(err))
        self.assertTrue(world, zeb.last_error())
        with tempfile.TemporaryDirectory() as tmp:
            try:
                path = os.path.join(tmp, "terrain.vmf")
                ctx = zeb_vmf_context(1, b"sky_day01_01", b"detail.vbsp", b"detail/detailsprites", None, 0,
                                      1.0, v3f(0, 0, 0), 16, 0, 1, 1, 0)
                vdf = lib.zeb_vdf_open(path.encode())
                lib.zeb_begin_vmf(ctypes.byref(ctx), vdf)
                self.assertEqual(lib.zeb_push_world_vmf(world, ctypes.byref(ctx), vdf), 1, zeb.last_error())
                lib.zeb_vmf_begin_entities(ctypes.byref(ctx), vdf)
                lib.zeb_end_vmf(ctypes.byref(ctx), vdf)
                self.assertEqual(lib.zeb_vdf_close(vdf), 1)
            finally:
                lib.zeb_free_world(world)
            with open(path) as f:
                solids = blocks(blocks(read_vmf(f.read()), "world")[0], "solid")
        self.assertEqual(len(solids), 2)
        return sorted(repr(blocks(side, "dispinfo")) for solid in solids for side in blocks(solid, "side")
                      if blocks(side, "dispinfo")), solids, vertices

    def test_a_triangulated_terrain_outlined_by_the_library_becomes_the_quad_terrain_s_patches(self):
        want, solids, vertices = self.terrain_map(lambda x, y: "quad")
        self.assertEqual(len(want), 2)
        for solid in solids:
            _, _, points = grid_points(solid)
            for point in points:
                self.assertTrue(any(all(abs(point[k] - v[k]) < 2e-3 for k in range(3)) for v in vertices))
        for name, split in [("a-c", lambda x, y: "ac"), ("b-d", lambda x, y: "bd"),
                            ("mixed", lambda x, y: ("quad", "ac", "bd")[(x * 7 + y * 3 + x * y) % 3])]:
            with self.subTest(name):
                self.assertEqual(self.terrain_map(split)[0], want)

    def test_a_grid_that_cannot_pair_is_refused_with_the_reason(self):
        vertices, polys, uvs = terrain(6, 4, lambda x, y: "ac")
        host = zeb_host.HostMesh(vertices, polys, uvs=uvs)
        patches, marks, reason = self.outlines(host)
        self.assertEqual(patches, -1)
        self.assertEqual(reason, "its quad grid is 6x4 quads; both sides must be multiples of 4 (4x4 quads per patch)")
        self.assertEqual(marks, [5] * host.mesh.edge_count)
        vertices, polys, uvs = terrain(4, 4, lambda x, y: "ac")
        host = zeb_host.HostMesh(vertices, polys[:-1], uvs=uvs[:-1])
        patches, _, reason = self.outlines(host)
        self.assertEqual(patches, -1)
        self.assertRegex(reason, r"^face 31 has 3 corners and makes a convex quad with none of its neighbours; "
                                 r"a displacement is made of quads only")
        self.assertEqual(lib.zeb_patch_outlines(None, (i32 * 1)()), -1)
        self.assertEqual(zeb.last_error(), "invalid input: no mesh")


if __name__ == "__main__":
    unittest.main()
