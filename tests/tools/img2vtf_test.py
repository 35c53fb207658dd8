"""tavu-img2vtf run on images written here: the VTF and DDS files it writes for
each option, batches with failing files, and its messages."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402

BINDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
TOOL = os.path.join(BINDIR, "tavu-img2vtf")


def vtf_header(path):
    with open(path, "rb") as f:
        h = f.read(80)
    assert h[:4] == b"VTF\0", path
    width, height, flags = struct.unpack_from("<HHI", h, 16)
    return {"size": (width, height), "flags": flags, "format": struct.unpack_from("<i", h, 52)[0], "mips": h[56]}


class Img2VtfTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.png = os.path.join(self.dir, "wall.png")
        toolkit.png(self.png, 64, 32)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_options_reach_the_vtf_header(self):
        cases = [
            # options, size, format number, flags, mip count
            ((), (64, 32), 13, 0, 7),
            (("-f", "dxt5"), (64, 32), 15, 0x2000, 7),
            (("--format", "BGR888", "--no-mips"), (64, 32), 3, 0x0300, 1),
            (("-f", "ABGR8888", "--normal"), (64, 32), 1, 0x2080, 7),
            (("--flag", "clamp_s,clamp_t", "--flag", "trilinear"), (64, 32), 13, 0x000E, 7),
            (("--flag", "0x0010,point_sample"), (64, 32), 13, 0x0011, 7),
            (("--max-size", "16"), (16, 8), 13, 0, 5),
            (("--max-size", "64x8"), (16, 8), 13, 0, 5),
            (("-q", "0",), (64, 32), 13, 0, 7),
        ]
        for args, size, fmt, flags, mips in cases:
            with self.subTest(args):
                out = self.path("wall.vtf")
                code, stdout, err = toolkit.run(TOOL, self.png, "-o", out, *args)
                self.assertEqual(code, 0, err)
                self.assertIn(f"[1/1] {self.png} -> {out}", stdout)
                self.assertEqual(vtf_header(out), {"size": size, "format": fmt, "flags": flags, "mips": mips})

    def test_dds_output(self):
        code, _, err = toolkit.run(TOOL, self.png, "--dds", "--max-size", "32")
        self.assertEqual(code, 0, err)
        with open(self.path("wall.dds"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"DDS ")
        self.assertEqual(struct.unpack_from("<II", data, 12), (16, 32))  # height, width
        self.assertEqual(data[84:88], b"DXT1")
        self.assertEqual(len(data), 128 + (32 // 4) * (16 // 4) * 8)
        self.assertEqual(toolkit.read_dds(data)[:2], (32, 16))

    def test_batch_converts_the_good_files_and_names_every_failure(self):
        folder = self.path("textures")
        os.makedirs(os.path.join(folder, "sub"))
        toolkit.png(os.path.join(folder, "a.png"), 8, 8)
        toolkit.tga(os.path.join(folder, "b.tga"), 16, 4)
        toolkit.png(os.path.join(folder, "odd.png"), 48, 20)
        with open(os.path.join(folder, "broken.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\nnot really")
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("not an image")
        toolkit.png(os.path.join(folder, "sub", "deep.png"), 8, 8)
        out = self.path("out")
        os.makedirs(out)
        code, stdout, err = toolkit.run(TOOL, folder, self.path("gone.png"), "-o", out)
        self.assertEqual(code, 1)
        self.assertEqual(sorted(os.listdir(out)), ["a.vtf", "b.vtf"])
        self.assertEqual(vtf_header(os.path.join(out, "b.vtf"))["size"], (16, 4))
        self.assertIn("[1/5]", stdout)
        self.assertIn("/5] " + os.path.join(folder, "b.tga") + " -> ", stdout)
        self.assertIn("odd.png: failed: the image is 48x20", err)
        self.assertIn("power-of-two", err)
        self.assertIn("to 32x16", err)
        self.assertIn("broken.png: failed: not an image this tool can read", err)
        self.assertIn("gone.png: failed: no such file; check the path", err)
        self.assertIn("3 of 5 file(s) failed, the others were converted", err)

    def test_two_inputs_for_one_output_name(self):
        toolkit.tga(self.path("wall.tga"), 4, 4)
        code, _, err = toolkit.run(TOOL, self.png, self.path("wall.tga"))
        self.assertEqual(code, 1)
        self.assertIn("already written to", err)
        self.assertEqual(vtf_header(self.path("wall.vtf"))["size"], (64, 32))

    def test_usage_errors(self):
        for args, text in [(("-f", "DXT3"), "choose ABGR8888, BGR888, DXT1 or DXT5"),
                           (("--flag", "shiny"), "unknown VTF flag 'shiny'; see --list-flags"),
                           (("-q", "20"), "from 0 to 19"),
                           (("--max-size", "0"), "max size"),
                           (("--dds", "-f", "DXT5"), "--dds writes plain DXT1"),
                           (("--dds", "--normal"), "--dds writes plain DXT1"),
                           (("-o", "/nonexistent-folder/x"), "does not exist; create it first"),
                           (("--bogus",), "unknown option")]:
            with self.subTest(args):
                code, _, err = toolkit.run(TOOL, self.png, *args)
                self.assertEqual(code, 2)
                self.assertIn(text, err)
        code, out, _ = toolkit.run(TOOL, "--list-flags")
        self.assertEqual(code, 0)
        self.assertIn("clamp_s              0x00000004", out)


if __name__ == "__main__":
    unittest.main()
