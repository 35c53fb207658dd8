"""Host-style test of displacement export: one mesh holding a flagged 4 by 4
quad patch next to a concave solid, decomposed and written into one map."""
import ctypes
import os
import re
import sys
import tempfile
import unittest

import zeb_host
from zeb_host import blocks, i32, read_vmf, v3f, value, zeb_log_callback, zeb_solid, zeb_vmf_context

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


if __name__ == "__main__":
    unittest.main()
