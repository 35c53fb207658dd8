"""Input repair as the host meets it: meshes the way modellers export them
filled into ctypes records and cut by zeb_decompose_ex, the repaired world
walked for its volume, materials and texture coordinates, and the refusals
read back through the log and zeb_last_error.

Usage: python3 zeb_repair_test.py LIBDIR
"""
import ctypes
import os
import sys
import unittest
from ctypes import POINTER, c_int32

import zeb_host
from zeb_host import HostMesh, v3f, zeb_decompose_options, zeb_log_callback, zeb_solid

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)

REPAIRS = ("merge_faces", "split_non_convex", "split_non_planar", "dissolve_straight", "weld_vertices",
           "flip_inside_out")


def uv_at(p):
    """The one mapping every test face uses, so each corner's uv is known."""
    x, y, z = p
    return (0.5 * x + 0.25 * y + 0.125 * z, 0.375 * y - 0.25 * z + 0.0625 * x)


CUBE_V = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
CUBE_P = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
MATERIALS = [("dev/wall", (512, 512)), ("dev/floor", (256, 256))]


def flat(points):
    n = zeb_host.newell_normal(points)
    return abs(n[2]) > 0.9


def host_mesh(vertices, polys):
    """Flat faces get material 1, the rest 0; uvs from uv_at."""
    uvs = [[uv_at(vertices[i]) for i in p] for p in polys]
    ids = [1 if flat([vertices[i] for i in p]) else 0 for p in polys]
    return HostMesh(vertices, polys, uvs=uvs, materials=MATERIALS, material_ids=ids)


def prism(outline, z0=0.0, z1=1.0):
    """Prism whose caps are the whole outline as one polygon each."""
    n = len(outline)
    vertices = [(x, y, z0) for x, y in outline] + [(x, y, z1) for x, y in outline]
    polys = [list(range(n, 2 * n)), list(reversed(range(n)))]
    polys += [[i, (i + 1) % n, n + (i + 1) % n, n + i] for i in range(n)]
    return vertices, polys


def unshared(vertices, polys):
    out_v, out_p = [], []
    for p in polys:
        out_p.append(list(range(len(out_v), len(out_v) + len(p))))
        out_v += [vertices[i] for i in p]
    return out_v, out_p


def subdivided_cube():
    """A cube whose every face is four quads, as a loop cut leaves it."""
    index, vertices, polys = {}, [], []

    def vertex(p):
        if p not in index:
            index[p] = len(vertices)
            vertices.append(p)
        return index[p]

    for axis in range(3):
        for side in (0, 2):
            for a in range(2):
                for b in range(2):
                    corners = [(a, b), (a + 1, b), (a + 1, b + 1), (a, b + 1)]
                    pts = []
                    for u, v in corners:
                        p = [0, 0, 0]
                        p[axis], p[(axis + 1) % 3], p[(axis + 2) % 3] = side, u, v
                        pts.append(tuple(c / 2 for c in p))
                    if side == 0:
                        pts.reverse()
                    polys.append([vertex(p) for p in pts])
    return vertices, polys


def with_fin():
    v = CUBE_V + [(2, 0, 2), (2, 1, 2)]
    return v, CUBE_P + [[5, 8, 9, 6]]


def one_flipped():
    return CUBE_V, [CUBE_P[0], list(reversed(CUBE_P[1]))] + CUBE_P[2:]


def walk(world):
    """(volume, [(material, normal, [(position, uv), ...]), ...]) of the brush solids."""
    w = world.contents
    verts = ctypes.cast(w.abverts.arr, POINTER(v3f))
    solids = ctypes.cast(w.absolids.arr, POINTER(zeb_solid))
    volume, faces = 0.0, []
    for s in range(w.absolids.count):
        if solids[s].displacement:
            continue
        m = solids[s].pmesh.contents
        for p in range(m.abpolys.count):
            poly = m.polys[p]
            corners = [m.loops[poly.loop_start + k] for k in range(poly.loop_total)]
            pts = [tuple(verts[c.index]) for c in corners]
            for k in range(1, len(pts) - 1):
                a, b, c = pts[0], pts[k], pts[k + 1]
                volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                           + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6
            faces.append((poly.material_id, tuple(poly.normal), [(q, tuple(c.uv)) for q, c in zip(pts, corners)]))
    return volume, faces


class RepairHostTest(unittest.TestCase):
    def setUp(self):
        self.log = []
        self.log_cb = zeb_log_callback(lambda text: self.log.append(text.decode()))
        lib.zeb_set_log_function(self.log_cb)

    def tearDown(self):
        lib.zeb_set_log_function(zeb_log_callback())

    def decompose(self, host, options=None):
        self.log.clear()
        err = c_int32(-77)
        world = lib.zeb_decompose_ex(ctypes.byref(host.mesh), ctypes.byref(options) if options else None,
                                     ctypes.byref(err))
        return world, err.value

    def test_repaired_meshes_keep_volume_materials_and_mapping(self):
        cases = [
            ("concave caps", prism([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]), 3.0,
             "split 2 non-convex faces into 4\n"),
            ("unshared vertices", unshared(CUBE_V, CUBE_P), 1.0, "welded 16 vertices\n"),
            ("inside out", (CUBE_V, [list(reversed(p)) for p in CUBE_P]), 1.0,
             "warning: flipped 1 inside-out islands (6 faces) whose faces pointed inwards\n"),
            ("loop-cut cube", subdivided_cube(), 1.0, "merged 24 coplanar faces into 6, 6 after convex splits\n"),
            ("boxes sharing an edge", (CUBE_V + [(x + 1, y + 1, z) for x, y, z in CUBE_V],
                                       CUBE_P + [[i + 8 for i in p] for p in CUBE_P]), 2.0,
             "split 1 edges of more than two faces and 2 vertices where closed shells touch\n"),
            ("T-junction", (CUBE_V + [(0.5, 0, 1)], [CUBE_P[0], [4, 8, 5, 6, 7]] + CUBE_P[2:]), 1.0,
             "split 1 edges at 1 vertices that lay on them\n"),
            # A block's top that runs back through a slit 1e-10 off its own front
            # edge, beside the box on it, as an exact union writes it.
            ("slit welded shut", ([(0, 0, 0), (3, 0, 0), (3, 1, 0), (0, 1, 0), (0, 0, 1), (3, 0, 1), (3, 1, 1),
                                   (0, 1, 1), (1, 0, 1), (2, 0, 1), (2, 1, 1), (1, 1, 1), (1, 0, 2), (2, 0, 2),
                                   (2, 1, 2), (1, 1, 2), (1, 1e-10, 1), (2, 1e-10, 1)],
                                  [[0, 3, 2, 1], [0, 1, 5, 9, 13, 12, 8, 4], [3, 7, 11, 15, 14, 10, 6, 2],
                                   [0, 4, 7, 3], [1, 2, 6, 5], [4, 5, 6, 10, 17, 16, 11, 7], [8, 12, 15, 11],
                                   [9, 10, 14, 13], [12, 13, 14, 15]]), 4.0,
             "split 1 edges at 2 vertices that lay on them\n"),
        ]
        for name, (vertices, polys), volume, line in cases:
            with self.subTest(name):
                world, err = self.decompose(host_mesh(vertices, polys))
                self.assertTrue(world, "".join(self.log))
                try:
                    self.assertIn(line, self.log)
                    got, faces = walk(world)
                    self.assertAlmostEqual(got, volume, places=9)
                    self.assertEqual(lib.zeb_last_error(), b"")
                    for material, normal, corners in faces:
                        if material == -1:
                            continue
                        self.assertEqual(material, 1 if abs(normal[2]) > 0.9 else 0)
                        for p, uv in corners:
                            want = uv_at(p)
                            self.assertAlmostEqual(uv[0], want[0], places=9)
                            self.assertAlmostEqual(uv[1], want[1], places=9)
                finally:
                    lib.zeb_free_world(world)

    def test_refusals_name_the_fault_and_a_position(self):
        cases = [
            ("open box", (CUBE_V, CUBE_P[:5]), 1,
             "the mesh is open: 4 edges have a face on one side only, one at (0, 0, 0.5)"),
            ("fin on an edge", with_fin(), 1,
             "the mesh has an edge with 3 faces, at (1, 0.5, 1), that do not pair into closed solids; an edge of a solid "
             "joins exactly two"),
            ("one face flipped", one_flipped(), 2,
             "the mesh has faces flipped against their neighbours: 1 of an island's 6 faces, one at (0.5, 0.5, 1)"),
        ]
        for name, (vertices, polys), code, message in cases:
            with self.subTest(name):
                world, err = self.decompose(HostMesh(vertices, polys))
                self.assertFalse(world)
                self.assertEqual(err, code)
                self.assertEqual(self.log, [message + "\n", f"Error {code}\n"])
                self.assertEqual(lib.zeb_last_error().decode(), message)

    def test_repairs_off_or_an_older_record(self):
        concave = host_mesh(*prism([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]))
        off = zeb_decompose_options()
        lib.zeb_default_options(ctypes.byref(off))
        for field in REPAIRS:
            setattr(off, field, 0)
        world, err = self.decompose(concave, off)
        self.assertFalse(world)
        self.assertEqual(err, 6)
        self.assertIn("a polygon is not convex: its corner at (", lib.zeb_last_error().decode())
        # A record that ends before the repair fields leaves them at their defaults.
        older = zeb_decompose_options()
        lib.zeb_default_options(ctypes.byref(older))
        older.size = zeb_decompose_options.split_non_convex.offset
        for field in REPAIRS[1:]:
            setattr(older, field, 0)
        world, err = self.decompose(concave, older)
        self.assertTrue(world, "".join(self.log))
        lib.zeb_free_world(world)

    def options(self, **changes):
        options = zeb_decompose_options()
        lib.zeb_default_options_sized(ctypes.byref(options), ctypes.sizeof(options))
        for name, value in changes.items():
            setattr(options, name, value)
        return options

    def test_sheets_thicken_and_inward_rooms_get_walls_through_the_record(self):
        floor = ([(0, 0, 0), (2, 0, 0), (2, 3, 0), (0, 3, 0)], [[0, 1, 2, 3]])
        room = ([(4 * x, 4 * y, 4 * z) for x, y, z in CUBE_V], [list(reversed(p)) for p in CUBE_P])
        self.assertEqual(self.options().size, ctypes.sizeof(zeb_decompose_options))
        self.assertEqual((self.options().thicken, self.options().room_walls), (0.0, 0.0))
        cases = [
            # name, mesh, options, volume, log line, flipped boxes
            ("floor", floor, self.options(thicken=0.25), 1.5, "thickened 1 open islands, adding 5 faces\n", []),
            ("room", room, self.options(room_walls=0.5), 61.0, "walled 1 rooms whose 6 faces pointed inwards\n", []),
            ("room flipped", room, self.options(), 64.0,
             "warning: flipped 1 inside-out islands (6 faces) whose faces pointed inwards\n", [0, 0, 0, 4, 4, 4]),
        ]
        for name, (vertices, polys), options, volume, line, flipped in cases:
            with self.subTest(name):
                world, err = self.decompose(host_mesh(vertices, polys), options)
                self.assertTrue(world, "".join(self.log))
                try:
                    self.assertIn(line, self.log)
                    got, faces = walk(world)
                    self.assertAlmostEqual(got, volume, places=9)
                    for material, normal, corners in faces:
                        if material != -1:
                            self.assertEqual(material, 1 if abs(normal[2]) > 0.9 else 0)
                            for p, uv in corners:
                                self.assertAlmostEqual(uv[0], uv_at(p)[0], places=9)
                    boxes = (ctypes.c_double * 12)(*([-1.0] * 12))
                    self.assertEqual(lib.zeb_world_flipped_islands(world, boxes, 2), len(flipped) // 6)
                    self.assertEqual(list(boxes[:7]), flipped + [-1.0] * (7 - len(flipped)))
                finally:
                    lib.zeb_free_world(world)
        self.assertEqual(lib.zeb_world_flipped_islands(None, None, 0), 0)
        for name, value in [("thicken", -1.0), ("room_walls", float("nan")), ("thicken", float("inf"))]:
            with self.subTest(f"{name} {value}"):
                world, err = self.decompose(host_mesh(*floor), self.options(**{name: value}))
                self.assertFalse(world)
                self.assertEqual(err, 8)
                self.assertIn(f"invalid options: {name} is ", lib.zeb_last_error().decode())

    def test_the_first_record_is_filled_and_nothing_past_it(self):
        record = (ctypes.c_ubyte * ctypes.sizeof(zeb_decompose_options))(*([0xA5] * ctypes.sizeof(zeb_decompose_options)))
        options = zeb_decompose_options.from_buffer(record)
        lib.zeb_default_options(ctypes.byref(options))
        self.assertEqual(options.size, zeb_decompose_options.split_touching.offset)
        self.assertEqual(options.flip_inside_out, 1)
        self.assertEqual(set(record[options.size:]), {0xA5})

    def test_binding_reports_the_reason(self):
        os.environ["ZEB_LIBRARY"] = os.path.join(LIBDIR, "libzeb.so")
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
        import zeb
        outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
        with self.assertRaises(zeb.DecomposeError) as caught:
            zeb.decompose(zeb.Mesh(*prism(outline)), split_non_convex=False, merge_faces=False)
        self.assertEqual(caught.exception.code, 6)
        self.assertIn("a polygon is not convex: its corner at (", caught.exception.reason)
        self.assertIn(caught.exception.reason, str(caught.exception))
        with zeb.decompose(zeb.Mesh([(0, 0, 0), (2, 0, 0), (2, 3, 0), (0, 3, 0)], [[0, 1, 2, 3]]), thicken=0.5) as w:
            self.assertEqual(len(w), 1)
        with zeb.decompose(zeb.Mesh(CUBE_V, [list(reversed(p)) for p in CUBE_P])) as w:
            self.assertEqual(w.flipped_islands, [((0, 0, 0), (1, 1, 1))])
        for keyword, value in [("thicken", -1), ("room_walls", float("nan")), ("thicken", float("inf")),
                               ("room_walls", True), ("thicken", "1")]:
            with self.subTest(f"{keyword}={value!r}"), self.assertRaises(ValueError):
                zeb.decompose(zeb.Mesh(CUBE_V, CUBE_P), **{keyword: value})


if __name__ == "__main__":
    unittest.main()
