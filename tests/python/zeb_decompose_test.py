"""Decomposition as the host drives it: libzeb loaded by file name, meshes
filled into ctypes records, callbacks installed, the world walked and freed.

Usage: python3 zeb_decompose_test.py LIBDIR
"""
import ctypes
import math
import sys
import unittest
from ctypes import POINTER, c_int32, c_void_p

import zeb_host
from zeb_host import (HostMesh, v3f, zeb_line_callback, zeb_log_callback, zeb_loop, zeb_material, zeb_polygon,
                      zeb_solid)

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def layer_polys(cells):
    """Unit cells (x, y) of one layer, height 1: one quad per exposed cell
    side, as vertex positions and polygons of vertex indices."""
    index = {}
    vertices, polys = [], []

    def vertex(p):
        if p not in index:
            index[p] = len(vertices)
            vertices.append(p)
        return index[p]

    for x, y in cells:
        polys.append([vertex(p) for p in [(x, y, 0), (x, y + 1, 0), (x + 1, y + 1, 0), (x + 1, y, 0)]])
        polys.append([vertex(p) for p in [(x, y, 1), (x + 1, y, 1), (x + 1, y + 1, 1), (x, y + 1, 1)]])
        sides = [((0, -1), [(x, y), (x + 1, y)]), ((1, 0), [(x + 1, y), (x + 1, y + 1)]),
                 ((0, 1), [(x + 1, y + 1), (x, y + 1)]), ((-1, 0), [(x, y + 1), (x, y)])]
        for (dx, dy), (a, b) in sides:
            if (x + dx, y + dy) not in cells:
                polys.append([vertex(p) for p in [a + (0,), b + (0,), b + (1,), a + (1,)]])
    return vertices, polys


def layer_mesh(cells, **kw):
    return HostMesh(*layer_polys(cells), **kw)


def torus_polys(segments, sides, major, minor):
    """A torus of quads, outward facing, as vertex positions and polygons."""
    vertices = []
    for i in range(segments):
        u = 2 * math.pi * i / segments
        for j in range(sides):
            v = 2 * math.pi * j / sides
            r = major + minor * math.cos(v)
            vertices.append((r * math.cos(u), r * math.sin(u), minor * math.sin(v)))
    polys = []
    for i in range(segments):
        for j in range(sides):
            a, b = i * sides + j, ((i + 1) % segments) * sides + j
            polys.append([a, b, b - j + (j + 1) % sides, a - j + (j + 1) % sides])
    return vertices, polys


def prism_mesh(outline):
    """Prism of height 1 whose two caps are the whole outline as one polygon."""
    n = len(outline)
    vertices = [(x, y, 0) for x, y in outline] + [(x, y, 1) for x, y in outline]
    polys = [list(range(n, 2 * n)), list(reversed(range(n)))]
    polys += [[i, (i + 1) % n, n + (i + 1) % n, n + i] for i in range(n)]
    return HostMesh(vertices, polys)


UNTOUCHED = -77
RED = (1.0, 0.0, 0.0, 1.0)


class DecomposeHostTest(unittest.TestCase):
    def setUp(self):
        self.log, self.lines = [], []
        self.log_cb = zeb_log_callback(lambda text: self.log.append(text.decode()))
        self.line_cb = zeb_line_callback(lambda p0, p1, c: self.lines.append(tuple(c[i] for i in range(4))))
        lib.zeb_set_log_function(self.log_cb)
        lib.zeb_set_line_function(self.line_cb)

    def tearDown(self):
        lib.zeb_set_log_function(zeb_log_callback())
        lib.zeb_set_line_function(zeb_line_callback())

    def decompose(self, host):
        err = c_int32(UNTOUCHED)
        world = lib.zeb_decompose(ctypes.byref(host.mesh), ctypes.byref(err))
        return world, err.value

    def solids(self, world):
        w = world.contents
        arr = ctypes.cast(w.absolids.arr, POINTER(zeb_solid))
        return [arr[i] for i in range(w.absolids.count)]

    def solid_faces(self, world, solid):
        """Each polygon of a solid as its list of vertex positions."""
        mesh = solid.pmesh.contents
        polys = ctypes.cast(mesh.abpolys.arr, POINTER(zeb_polygon))
        loops = ctypes.cast(mesh.abloops.arr, POINTER(zeb_loop))
        verts = ctypes.cast(world.contents.abverts.arr, POINTER(v3f))
        count = world.contents.abverts.count
        faces = []
        for p in range(mesh.abpolys.count):
            poly = polys[p]
            self.assertGreaterEqual(poly.loop_total, 3)
            self.assertLessEqual(poly.loop_start + poly.loop_total, mesh.abloops.count)
            corners = []
            for k in range(poly.loop_total):
                index = loops[poly.loop_start + k].index
                self.assertTrue(0 <= index < count)
                corners.append(tuple(verts[index]))
            faces.append(corners)
        return faces

    @staticmethod
    def volume(faces):
        total = 0.0
        for f in faces:
            for k in range(1, len(f) - 1):
                total += dot(f[0], cross(f[k], f[k + 1])) / 6
        return total

    def test_cube_is_one_solid(self):
        host = layer_mesh({(0, 0)})
        world, err = self.decompose(host)
        self.assertTrue(world, self.log)
        try:
            self.assertEqual(err, UNTOUCHED)
            solids = self.solids(world)
            self.assertEqual(len(solids), 1)
            self.assertEqual((solids[0].displacement, solids[0].invalid), (0, 0))
            faces = self.solid_faces(world, solids[0])
            self.assertEqual([len(f) for f in faces], [4] * 6)
            self.assertAlmostEqual(self.volume(faces), 1.0, places=9)
            self.assertEqual(self.log, [])
        finally:
            lib.zeb_free_world(world)

    def test_l_prism_is_cut_into_unit_cubes(self):
        host = layer_mesh({(0, 0), (1, 0), (0, 1)})
        self.assertEqual(host.mesh.poly_count, 14)
        world, err = self.decompose(host)
        self.assertTrue(world, self.log)
        try:
            self.assertEqual(err, UNTOUCHED)
            solids = self.solids(world)
            self.assertEqual(len(solids), 3)
            boxes = set()
            for s in solids:
                faces = self.solid_faces(world, s)
                self.assertEqual(len(faces), 6)
                self.assertAlmostEqual(self.volume(faces), 1.0, places=9)
                boxes.add(min(c for f in faces for c in f))
            self.assertEqual(boxes, {(0, 0, 0), (1, 0, 0), (0, 1, 0)})
        finally:
            lib.zeb_free_world(world)

    def test_materials_are_copied_into_the_world(self):
        host = layer_mesh({(0, 0)}, materials=[("dev/wall", (256, 128))], material_ids=[0] * 6)
        world, _ = self.decompose(host)
        self.assertTrue(world, self.log)
        try:
            w = world.contents
            self.assertEqual(w.material_count, 1)
            self.assertEqual(w.materials[0].name, b"dev/wall")
            self.assertEqual(list(w.materials[0].res), [256, 128])
            # The name is the world's own copy, not the host's buffer.
            name = c_void_p.from_address(ctypes.addressof(w.materials[0]) + zeb_material.name.offset)
            self.assertNotEqual(name.value, ctypes.addressof(host.names[0]))
        finally:
            lib.zeb_free_world(world)

    def test_non_convex_polygon_is_rejected(self):
        host = prism_mesh([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)])
        world, err = self.decompose(host)
        self.assertFalse(world)
        self.assertEqual(err, 6)
        self.assertEqual(self.log, ["Error 6\n"])
        # Both L-shaped caps fail at their inner corner: two sides, a box and
        # a line to the centre each.
        self.assertEqual(self.lines, [RED] * 30)

    def test_failure_without_error_pointer(self):
        host = prism_mesh([(0, 0), (0.5, 0), (1, 0), (1, 1), (0, 1)])
        self.assertFalse(lib.zeb_decompose(ctypes.byref(host.mesh), None))
        self.assertEqual(self.log, ["Error 6\n"])

    def test_scale_and_numbering_keep_the_brush_count(self):
        vertices, polys = torus_polys(24, 8, 1, 0.25)
        # Vertices numbered backwards, faces in reverse, each started at
        # its second corner.
        last = len(vertices) - 1
        renumbered = [[last - v for v in p[1:] + p[:1]] for p in reversed(polys)]
        counts = set()
        for scale in (1 / 64, 1, 64):
            for order, faces in ((vertices, polys), (list(reversed(vertices)), renumbered)):
                host = HostMesh([tuple(c * scale for c in v) for v in order], faces)
                options = zeb_host.zeb_decompose_options()
                lib.zeb_default_options(ctypes.byref(options))
                err = c_int32(UNTOUCHED)
                world = lib.zeb_decompose_ex(ctypes.byref(host.mesh), ctypes.byref(options), ctypes.byref(err))
                self.assertTrue(world, (scale, err.value))
                counts.add(world.contents.absolids.count)
                lib.zeb_free_world(world)
        self.assertEqual(len(counts), 1, counts)

    def test_open_mesh_is_non_manifold(self):
        vertices, polys = layer_polys({(0, 0)})
        host = HostMesh(vertices, polys[:-1])
        world, err = self.decompose(host)
        self.assertFalse(world)
        self.assertEqual(err, 1)
        self.assertEqual(self.log[-1], "Error 1\n")
        self.assertEqual(self.lines.count(RED), 4)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
