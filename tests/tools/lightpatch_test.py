"""zeb-lightpatch run on compiled maps written here: what it removes and
prints per lump, batches with failing files, a full disk, and its messages."""
import os
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402
from host_files import ENTRY15, ENTRY54, bsp  # noqa: E402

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
        self.assertEqual(lines[1], f"{paths[2]}: failed: cannot open '{paths[2]}': No such file or directory")
        self.assertEqual(lines[2], f"{self.dir}: failed: cannot write '{self.dir}': it is not a regular file")
        self.assertEqual(lines[3], "zeb-lightpatch: 3 of 5 file(s) failed, the others were patched")
        self.assertEqual(self.read(paths[1]), bytes(unknown))
        self.assertEqual(self.read(paths[3]), clean)
        self.assertFalse(os.path.exists(paths[2]))

    def test_read_only_file_is_refused_unchanged(self):
        data = bsp((0, [-1.0]))
        path = self.write("ro.bsp", data)
        os.chmod(path, stat.S_IRUSR)
        code, _, err = toolkit.run(TOOL, path)
        self.assertEqual(code, 1)
        self.assertIn(f"{path}: failed: cannot write '{path}': it is read-only\n", err)
        self.assertEqual(self.read(path), data)

    def test_zero_filled_file_is_no_map(self):
        path = self.write("zero.bsp", bytes(2000))
        code, out, err = toolkit.run(TOOL, path)
        self.assertEqual(code, 1)
        self.assertNotIn("removed", out)
        self.assertIn(f"{path}: failed: BSP file does not start with the ident VBSP (its first bytes are "
                      "00 00 00 00): not a compiled map, left unchanged; compile the map again", err)
        self.assertEqual(self.read(path), bytes(2000))

    def run_with_file_limit(self, limit, *args):
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        p = subprocess.run([TOOL, *args], capture_output=True, text=True, preexec_fn=limited, timeout=120)
        return p.returncode, p.stdout, p.stderr

    def test_full_disk_leaves_the_map_as_it_was(self):
        data = bsp((1, [-1.0, 2.0]), (0, [-1.0, 3.0])) + bytes(200000)
        path = self.write("full.bsp", data)
        os.chmod(path, 0o640)
        for limit in (0, 1036, len(data) // 2, len(data) - 1):
            with self.subTest(limit=limit):
                code, out, err = self.run_with_file_limit(limit, path)
                self.assertEqual(code, 1)
                self.assertIn(f"{path}: failed: Could not write BSP file, left unchanged: cannot write '{path}': "
                              "File too large\n", err)
                self.assertEqual(self.read(path), data)
                self.assertEqual(os.listdir(self.dir), ["full.bsp"])
        code, _, err = self.run_with_file_limit(len(data), path)
        self.assertEqual(code, 0, err)
        after = self.read(path)
        self.assertEqual(len(after), len(data))
        self.assertEqual(struct.unpack_from("<i", after, ENTRY54 + 4)[0], 100)
        self.assertEqual(struct.unpack_from("<i", after, ENTRY15 + 4)[0], 88)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(os.listdir(self.dir), ["full.bsp"])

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
