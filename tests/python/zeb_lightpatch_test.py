"""Host-style test of zeb_lightpatch_bsp on BSP files built here, laid out as
the map compiler writes them: both world-light lumps, each with the record
layout of its lump version."""
import ctypes
import os
import stat
import struct
import sys
import tempfile
import unittest

import zeb_host
from zeb_host import ENTRY15, ENTRY54, HEADER, LAYOUT, bsp, light, lights, zeb_log_callback

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)


def lump(data, entry):
    ofs, length = struct.unpack_from("<ii", data, entry)
    return ofs, length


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

    def test_marked_lights_are_removed_from_both_lumps_by_their_versions(self):
        nan = float("nan")
        for version in (0, 1):
            with self.subTest(version=version):
                self.logs.clear()
                hdr = [100.0, -1.0, 0.0, nan, 5.0]
                ldr = [-1.0, 2.0, 3.0, 4.0, 5.0]
                data = bsp((version, hdr), (version, ldr))
                result, after = self.patch(data)
                self.assertEqual(result, 1)
                self.assertEqual(len(after), len(data))
                size = LAYOUT[version][0]
                ofs54, len54 = lump(after, ENTRY54)
                ofs15, len15 = lump(after, ENTRY15)
                self.assertEqual((len54, len15), (3 * size, 4 * size))
                self.assertEqual(after[ofs54:ofs54 + len54],
                                 light(0, 100.0, version) + light(2, 0.0, version) + light(4, 5.0, version))
                self.assertEqual(after[ofs15:ofs15 + len15], lights(ldr[1:], version, 51))
                # Outside the two lengths and the kept records, not a byte moved.
                expected = bytearray(data)
                expected[ofs54:ofs54 + len54] = after[ofs54:ofs54 + len54]
                expected[ofs15:ofs15 + len15] = after[ofs15:ofs15 + len15]
                struct.pack_into("<i", expected, ENTRY54 + 4, len54)
                struct.pack_into("<i", expected, ENTRY15 + 4, len15)
                self.assertEqual(after, bytes(expected))
                self.assertIn(f"lump 54 (HDR world lights, version {version}): removed 2 of 5 lights\n", self.logs)
                self.assertIn(f"lump 15 (LDR world lights, version {version}): removed 1 of 5 lights\n", self.logs)
                self.assertIn("removed 3 marked lights\n", self.logs)

    def test_nothing_marked_leaves_the_file_identical(self):
        for version in (0, 1):
            with self.subTest(version=version):
                data = bsp((version, [1.0, 2.0, 3.0, 4.0, 5.0]), (version, [6.0]))
                self.assertEqual(self.patch(data), (1, data))
                self.assertIn("removed 0 marked lights\n", self.logs)

    def test_malformed_files_are_refused_untouched(self):
        good = bsp((0, [-1.0, 2.0]), (0, [-3.0]))

        def edited(entry, fmt, *values):
            data = bytearray(good)
            struct.pack_into(fmt, data, entry, *values)
            return bytes(data)

        cases = [
            ("truncated", good[:HEADER - 1], "shorter than its header"),
            ("negative length", edited(ENTRY54 + 4, "<i", -88), "does not fit"),
            ("past the end", edited(ENTRY54 + 4, "<i", 88000), "does not fit"),
            ("unknown version", edited(ENTRY15 + 8, "<i", 2), "lump 15 has version 2"),
            ("records of the other version", edited(ENTRY54 + 8, "<i", 1), "not a whole number of 100-byte"),
        ]
        cases.append(("zero-filled", bytes(2000), "does not start with the ident VBSP"))
        for name, data, reason in cases:
            with self.subTest(name):
                self.logs.clear()
                self.assertEqual(self.patch(data), (0, data))
                self.assertTrue(any("left unchanged" in m and reason in m for m in self.logs), self.logs)
                self.assertIn(reason, lib.zeb_last_error().decode())
                self.assertEqual(os.listdir(self.tmp.name), ["map.bsp"])

    def test_read_only_map_is_refused_and_a_patched_one_keeps_its_permissions(self):
        data = bsp((1, [-1.0, 2.0]))
        path = os.path.join(self.tmp.name, "map.bsp")
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o444)
        self.assertEqual(lib.zeb_lightpatch_bsp(path.encode()), 0)
        self.assertEqual(lib.zeb_last_error().decode(), f"cannot write '{path}': it is read-only")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        os.chmod(path, 0o640)
        self.assertEqual(lib.zeb_lightpatch_bsp(path.encode()), 1)
        self.assertEqual(lib.zeb_last_error(), b"")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(os.listdir(self.tmp.name), ["map.bsp"])

    def test_missing_file_is_not_created(self):
        path = os.path.join(self.tmp.name, "missing.bsp")
        self.assertEqual(lib.zeb_lightpatch_bsp(path.encode()), 0)
        self.assertFalse(os.path.exists(path))
        self.assertIn("Could not open BSP file for editing (r+b)\n", self.logs)
        self.assertEqual(lib.zeb_last_error().decode(), f"cannot open '{path}': No such file or directory")
        self.assertEqual(lib.zeb_lightpatch_bsp(None), 0)
        self.assertEqual(lib.zeb_last_error(), b"no path given")


if __name__ == "__main__":
    unittest.main()
