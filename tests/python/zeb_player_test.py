"""Host-style test of zeb_player_start: the host's worlds handed over as an
array of pointers, with the map's scale and offset, as the add-on places an
info_player_start."""
import ctypes
import sys
import unittest

import zeb_host
from zeb_host import i32, v3f, zeb, zeb_world

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)

CUBE_P = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]


def box(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    return zeb_host.HostMesh([(x, y, z) for z in (z0, z1) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))],
                             CUBE_P)


class PlayerStartHostTest(unittest.TestCase):
    def setUp(self):
        self.worlds = []

    def tearDown(self):
        for w in self.worlds:
            lib.zeb_free_world(w)

    def cut(self, *boxes):
        for lo, hi in boxes:
            host = box(lo, hi)
            err = i32(0)
            world = lib.zeb_decompose_ex(ctypes.byref(host.mesh), None, ctypes.byref(err))
            self.assertTrue(world, zeb.last_error())
            self.worlds.append(world)

    def start(self, worlds, scale=1.0, offset=(0.0, 0.0, 0.0)):
        array = (ctypes.POINTER(zeb_world) * max(1, len(worlds)))(*worlds)
        out = v3f(-1, -1, -1)
        how = lib.zeb_player_start(array, len(worlds), scale, v3f(*offset), out)
        return how, tuple(out)

    def test_inside_the_room_in_front_of_a_block_and_without_geometry(self):
        self.cut(((0, 0, 0), (10, 10, 1)), ((0, 0, 9), (10, 10, 10)), ((0, 0, 1), (1, 10, 9)),
                 ((9, 0, 1), (10, 10, 9)), ((1, 0, 1), (9, 1, 9)), ((1, 9, 1), (9, 10, 9)))
        how, (x, y, z) = self.start(self.worlds, 32.0, (0.0, 0.0, 100.0))
        self.assertEqual(how, 1)
        self.assertTrue(32 < x < 288 and 32 < y < 288, (x, y))
        self.assertAlmostEqual(z, 100 + 32 + 16)
        self.cut(((20, 0, 0), (30, 4, 2)))
        self.assertEqual(self.start(self.worlds[-1:], 2.0, (1.0, 2.0, 3.0)), (0, (51.0, -62.0, 19.0)))
        self.assertEqual(self.start([], 1.0, (1.0, 2.0, 3.0)), (-1, (1.0, 2.0, 19.0)))
        self.assertEqual(self.start(self.worlds[:1], -1.0), (-2, (-1.0, -1.0, -1.0)))
        self.assertEqual(zeb.last_error(), "zeb_player_start: the scale -1 is not a positive finite number")


if __name__ == "__main__":
    unittest.main()
