"""zeb-lightpatch run on compiled maps written here: what it removes and
prints per lump, batches with failing files, and its messages."""
import os
import stat
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402
from zeb_host import ENTRY15, ENTRY54, bsp  # noqa: E402

BINDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
TOOL = os.path.join(BINDIR, "zeb-lightpatch")


class LightpatchToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_removes_marked_lights_from_both_lumps_and_reports_each(self):
        path = self.write("a.bsp", bsp((0, [1.0, -1.0, 2.0, 3.0, 4.0]), (0, [-1.0, 2.0, 3.0, 4.0, 5.0])))
        code, out, err = toolkit.run(TOOL, path)
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(out, f"{path}: removed 2 marked lights\n"
                              "  lump 54 (HDR world lights, version 0): removed 1 of 5 lights\n"
                              "  lump 15 (LDR world lights, version 0): removed 1 of 5 lights\n")
        after = self.read(path)
        self.assertEqual(struct.unpack_from("<i", after, ENTRY54 + 4)[0], 4 * 88)
        self.assertEqual(struct.unpack_from("<i", after, ENTRY15 + 4)[0], 4 * 88)

    def test_batch_patches_the_good_files_and_names_every_failure(self):
        good = bsp((1, [5.0, -5.0]))
        unknown = bytearray(bsp((0, [-1.0])))
        struct.pack_into("<i", unknown, ENTRY54 + 8, 3)
        clean = bsp((0, [1.0, 2.0]), (0, [3.0]))
        paths = [self.write("good.bsp", good), self.write("unknown.bsp", bytes(unknown)),
                 os.path.join(self.dir, "missing.bsp"), self.write("clean.bsp", clean), self.dir]
        code, out, err = toolkit.run(TOOL, *paths)
        self.assertEqual(code, 1)
        self.assertIn(f"{paths[0]}: removed 1 marked lights\n", out)
        self.assertIn("  lump 15 (LDR world lights): empty\n", out)
        self.assertIn(f"{paths[3]}: removed 0 marked lights\n", out)
        lines = err.splitlines()
        self.assertEqual(len(lines), 4, err)
        self.assertTrue(lines[0].startswith(f"{paths[1]}: failed: BSP world-light lump 54 has version 3"), err)
        self.assertIn("left unchanged", lines[0])
        self.assertIn("compile the map again", lines[0])
        self.assertEqual(lines[1], f"{paths[2]}: failed: no such file; check the path")
        self.assertEqual(lines[2], f"{self.dir}: failed: it is a folder; name the map files in it")
        self.assertEqual(lines[3], "zeb-lightpatch: 3 of 5 file(s) failed, the others were patched")
        self.assertEqual(self.read(paths[1]), bytes(unknown))
        self.assertEqual(self.read(paths[3]), clean)
        self.assertFalse(os.path.exists(paths[2]))

    @unittest.skipIf(os.geteuid() == 0, "root can write to read-only files")
    def test_read_only_file_is_named(self):
        path = self.write("ro.bsp", bsp((0, [-1.0])))
        os.chmod(path, stat.S_IRUSR)
        code, _, err = toolkit.run(TOOL, path)
        self.assertEqual(code, 1)
        self.assertIn(f"{path}: failed: cannot open it for writing; check its write permission", err)

    def test_verbose_shows_the_library_messages(self):
        path = self.write("v.bsp", bsp((1, [-2.0])))
        code, out, _ = toolkit.run(TOOL, "-v", path)
        self.assertEqual(code, 0)
        self.assertIn(f"Lightpatch: {path}\n", out)
        self.assertEqual(out.count("removed 1 marked lights"), 2)

    def test_usage_errors(self):
        path = self.write("u.bsp", bsp((0, [-1.0])))
        for args, text in [((), "usage:"), ((path, "--frobnicate"), "unknown option")]:
            with self.subTest(args):
                code, _, err = toolkit.run(TOOL, *args)
                self.assertEqual(code, 2)
                self.assertIn(text, err)
        self.assertEqual(self.read(path), bsp((0, [-1.0])))
        code, out, _ = toolkit.run(TOOL, "--help")
        self.assertEqual((code, out.startswith("usage: zeb-lightpatch")), (0, True))


if __name__ == "__main__":
    unittest.main()
