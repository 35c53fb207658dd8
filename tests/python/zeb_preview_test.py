"""Host-style test of the preview exports: decompose a cube, preview it, free both."""
import ctypes
import sys
import unittest

import zeb_host
from zeb_host import i32

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)

# Vertex index x + 2y + 4z; faces wound counter-clockwise seen from outside.
CUBE_FACES = [((0, 4, 6, 2), (-1, 0, 0)), ((1, 3, 7, 5), (1, 0, 0)), ((0, 1, 5, 4), (0, -1, 0)),
              ((2, 6, 7, 3), (0, 1, 0)), ((0, 2, 3, 1), (0, 0, -1)), ((4, 5, 7, 6), (0, 0, 1))]


def host_cube():
    """The unit cube as the host hands it over, with no material list at all."""
    cube = zeb_host.HostMesh([(i & 1, (i >> 1) & 1, (i >> 2) & 1) for i in range(8)],
                             [corners for corners, _ in CUBE_FACES], normals=[normal for _, normal in CUBE_FACES])
    cube.mesh.materials = None
    return cube


def decompose_cube():
    cube = host_cube()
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
