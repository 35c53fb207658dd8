"""Host-style test of zeb_lightpatch_bsp on BSP files built here."""
import os
import struct
import sys
import tempfile
import unittest

import zeb_host
from zeb_host import zeb_log_callback

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)

HEADER = 1036
ENTRY54 = 8 + 54 * 16


def light(i, radius):
    body = bytearray((i * 37 + j) & 0xFF for j in range(100))
    body[72:76] = struct.pack("<f", radius)
    return bytes(body)


def bsp(radii):
    """Header, then lump 54 with one light per radius, then other data."""
    header = bytearray(HEADER)
    header[0:8] = b"VBSP" + struct.pack("<i", 20)
    header[ENTRY54:ENTRY54 + 8] = struct.pack("<ii", HEADER, 100 * len(radii))
    lump = b"".join(light(i, r) for i, r in enumerate(radii))
    return bytes(header) + lump + bytes(range(32))


class LightpatchTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.logs = []
        self.callback = zeb_log_callback(lambda m: self.logs.append(m.decode()))
        lib.zeb_set_log_function(self.callback)

    def tearDown(self):
        lib.zeb_set_log_function(zeb_log_callback())
        self.tmp.cleanup()

    def patch(self, data):
        path = os.path.join(self.tmp.name, "map.bsp")
        with open(path, "wb") as f:
            f.write(data)
        result = lib.zeb_lightpatch_bsp(path.encode())
        with open(path, "rb") as f:
            return result, f.read()

    def test_marked_lights_are_removed(self):
        data = bsp([100.0, -1.0, 0.0, float("nan")])
        result, after = self.patch(data)
        self.assertEqual(result, 1)
        self.assertEqual(len(after), len(data))
        self.assertEqual(struct.unpack_from("<i", after, ENTRY54 + 4)[0], 200)
        self.assertEqual(after[HEADER:HEADER + 200], light(0, 100.0) + light(2, 0.0))
        self.assertEqual(after[HEADER + 200:], data[HEADER + 200:])
        self.assertIn("removed 2 marked lights\n", self.logs)

    def test_nothing_marked_leaves_the_file_identical(self):
        data = bsp([1.0, 2.0])
        self.assertEqual(self.patch(data), (1, data))
        self.assertIn("removed 0 marked lights\n", self.logs)

    def test_malformed_files_are_refused_untouched(self):
        good = bsp([-1.0])
        negative = bytearray(good)
        negative[ENTRY54 + 4:ENTRY54 + 8] = struct.pack("<i", -100)
        past_end = bytearray(good)
        past_end[ENTRY54 + 4:ENTRY54 + 8] = struct.pack("<i", 1000)
        for name, data in [("truncated", good[:HEADER - 1]), ("negative length", bytes(negative)),
                           ("past the end", bytes(past_end))]:
            with self.subTest(name):
                self.logs.clear()
                self.assertEqual(self.patch(data), (0, data))
                self.assertTrue(any("left unchanged" in m for m in self.logs), self.logs)

    def test_missing_file_is_not_created(self):
        path = os.path.join(self.tmp.name, "missing.bsp")
        self.assertEqual(lib.zeb_lightpatch_bsp(path.encode()), 0)
        self.assertFalse(os.path.exists(path))
        self.assertIn("Could not open BSP file for editing (r+b)\n", self.logs)
        self.assertEqual(lib.zeb_lightpatch_bsp(None), 0)


if __name__ == "__main__":
    unittest.main()
