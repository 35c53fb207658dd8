"""Host-style test of the preview exports: decompose a cube, preview it, free both."""
import ctypes
import os
import sys
import unittest

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

i32 = ctypes.c_int32
v2f = ctypes.c_double * 2
v3f = ctypes.c_double * 3
v4f = ctypes.c_double * 4


class Abuffer(ctypes.Structure):
    _fields_ = [("arr", ctypes.POINTER(ctypes.c_uint8)), ("esize", ctypes.c_uint32),
                ("count", ctypes.c_uint32), ("capacity", ctypes.c_uint32)]


class Edge(ctypes.Structure):
    _fields_ = [("i0", i32), ("i1", i32), ("freestyle", i32), ("sharp", i32)]


class Polygon(ctypes.Structure):
    _fields_ = [("loop_start", i32), ("loop_total", i32), ("normal", v3f), ("center", v3f),
                ("material_id", i32)]


class StaticLoop(ctypes.Structure):
    _fields_ = [("index", i32), ("edge_index", i32), ("uv", v2f)]


class Material(ctypes.Structure):
    _fields_ = [("res", i32 * 2), ("name", ctypes.c_char_p)]


class StaticMesh(ctypes.Structure):
    _fields_ = [("vertices", ctypes.POINTER(v3f)), ("edges", ctypes.POINTER(Edge)),
                ("loops", ctypes.POINTER(StaticLoop)), ("polys", ctypes.POINTER(Polygon)),
                ("materials", ctypes.POINTER(Material)), ("poly_count", i32), ("vertex_count", i32),
                ("edge_count", i32), ("loop_count", i32), ("material_count", i32)]


class World(ctypes.Structure):
    _fields_ = [("abverts", Abuffer), ("absolids", Abuffer), ("materials", ctypes.POINTER(Material)),
                ("material_count", ctypes.c_int)]


class TriMesh(ctypes.Structure):
    _fields_ = [("vertices", ctypes.POINTER(v3f)), ("colours", ctypes.POINTER(v4f)),
                ("indices", ctypes.POINTER(i32)), ("indices_count", i32), ("vertex_count", i32)]


lib = ctypes.CDLL(os.path.join(LIBDIR, "libzeb.so"))
lib.zeb_decompose.argtypes = [ctypes.POINTER(StaticMesh), ctypes.POINTER(i32)]
lib.zeb_decompose.restype = ctypes.POINTER(World)
lib.zeb_free_world.argtypes = [ctypes.POINTER(World)]
lib.zeb_free_world.restype = None
lib.zeb_world_preview.argtypes = [ctypes.POINTER(World)]
lib.zeb_world_preview.restype = ctypes.POINTER(TriMesh)
lib.zeb_free_tri_mesh.argtypes = [ctypes.POINTER(TriMesh)]
lib.zeb_free_tri_mesh.restype = None

# Vertex index x + 2y + 4z; faces wound counter-clockwise seen from outside.
CUBE_FACES = [((0, 4, 6, 2), (-1, 0, 0)), ((1, 3, 7, 5), (1, 0, 0)), ((0, 1, 5, 4), (0, -1, 0)),
              ((2, 6, 7, 3), (0, 1, 0)), ((0, 2, 3, 1), (0, 0, -1)), ((4, 5, 7, 6), (0, 0, 1))]


class HostCube:
    """The unit cube as the host hands it over; keeps every array alive."""

    def __init__(self):
        self.vertices = (v3f * 8)(*[v3f(i & 1, (i >> 1) & 1, (i >> 2) & 1) for i in range(8)])
        edge_ids = {}
        loops, polys = [], []
        for corners, normal in CUBE_FACES:
            start = len(loops)
            for k, a in enumerate(corners):
                key = tuple(sorted((a, corners[(k + 1) % 4])))
                edge_ids.setdefault(key, len(edge_ids))
                loops.append(StaticLoop(a, edge_ids[key], v2f(0, 0)))
            center = [sum(self.vertices[c][axis] for c in corners) / 4 for axis in range(3)]
            polys.append(Polygon(start, 4, v3f(*normal), v3f(*center), -1))
        self.edges = (Edge * len(edge_ids))(*[Edge(a, b, 0, 0) for a, b in edge_ids])
        self.loops = (StaticLoop * len(loops))(*loops)
        self.polys = (Polygon * len(polys))(*polys)
        self.mesh = StaticMesh(self.vertices, self.edges, self.loops, self.polys, None,
                               len(polys), 8, len(edge_ids), len(loops), 0)


def decompose_cube():
    cube = HostCube()
    err = i32(-5)
    world = lib.zeb_decompose(ctypes.byref(cube.mesh), ctypes.byref(err))
    if not world:
        raise AssertionError(f"decomposition of a cube failed with {err.value}")
    return world


FIRST_SOLID = [100 / 255 * 0.75, 143 / 255 * 0.75, 255 / 255 * 0.75, 200 / 255]


class PreviewTest(unittest.TestCase):
    def test_cube_preview_counts_colours_and_indices(self):
        world = decompose_cube()
        tri = lib.zeb_world_preview(world)
        try:
            self.assertTrue(tri)
            t = tri.contents
            self.assertEqual((t.vertex_count, t.indices_count), (72, 180))
            for vi in range(0, 72, 3):
                for got, want in zip(t.colours[vi], FIRST_SOLID):
                    self.assertAlmostEqual(got, want, places=12)
                self.assertEqual(list(t.colours[vi + 1]), [0, 0, 0, 0])
                self.assertEqual(list(t.colours[vi + 2]), [1, 1, 1, 0.125])
            indices = [t.indices[i] for i in range(t.indices_count)]
            self.assertTrue(all(0 <= i < 72 for i in indices))
            # Every face: a fan from its first corner, then the rim bands.
            self.assertEqual(indices[:6], [0, 3, 6, 0, 6, 9])
            self.assertEqual(indices[6:12], [2, 5, 4, 2, 4, 1])
        finally:
            lib.zeb_free_tri_mesh(tri)
            lib.zeb_free_world(world)

    def test_preview_survives_freeing_the_world_first(self):
        world = decompose_cube()
        tri = lib.zeb_world_preview(world)
        t = tri.contents
        rims = [list(t.vertices[vi]) for vi in range(2, 72, 3)]
        lib.zeb_free_world(world)
        self.assertEqual([list(t.vertices[vi]) for vi in range(2, 72, 3)], rims)
        # Rim vertices are the cube's corners exactly.
        self.assertTrue(all(c in (0.0, 1.0) for v in rims for c in v))
        lib.zeb_free_tri_mesh(tri)

    def test_null_world_gives_null_and_null_mesh_is_ignored(self):
        self.assertFalse(lib.zeb_world_preview(None))
        lib.zeb_free_tri_mesh(None)


if __name__ == "__main__":
    unittest.main()
