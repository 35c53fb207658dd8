"""tavu-vtf2img on textures tavu-img2vtf writes: every format read back close
to the image it came from, mip levels where the file keeps them, and its
messages for files it cannot read."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402

BINDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
IMG2VTF = os.path.join(BINDIR, "tavu-img2vtf")
TOOL = os.path.join(BINDIR, "tavu-vtf2img")


def pixel(x, y):
    """Colours along one line and alpha down the rows: block compression
    comes close to both."""
    return (x * 8, 128 + x * 2, 255 - x * 4, 255 - y * 8)


class Vtf2ImgTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.source = os.path.join(self.dir, "grad.png")
        toolkit.png(self.source, 32, 16, pixel)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def texture(self, name, *args, source=None):
        out = self.path(name)
        code, _, err = toolkit.run(IMG2VTF, source or self.source, "-o", out, *args)
        self.assertEqual(code, 0, err)
        return out

    def test_round_trip_of_every_format(self):
        cases = [
            # format, channels read back, largest error in colour, in alpha
            ("ABGR8888", 4, 0, 0),
            ("BGR888", 3, 0, None),
            ("DXT5", 4, 8, 4),
            ("DXT1", 3, 8, None),
        ]
        for fmt, channels, colour_error, alpha_error in cases:
            with self.subTest(fmt):
                vtf = self.texture(fmt + ".vtf", "-f", fmt)
                code, stdout, err = toolkit.run(TOOL, vtf)
                self.assertEqual(code, 0, err)
                self.assertIn(f"{vtf} -> {vtf}.png (32x16 {fmt}", stdout)
                w, h, got_channels, data = toolkit.read_png(vtf + ".png")
                self.assertEqual((w, h, got_channels), (32, 16, channels))
                worst_colour = worst_alpha = 0
                for y in range(h):
                    for x in range(w):
                        want = pixel(x, y)
                        got = data[(y * w + x) * channels:(y * w + x + 1) * channels]
                        worst_colour = max([worst_colour] + [abs(got[c] - want[c]) for c in range(3)])
                        if channels == 4:
                            worst_alpha = max(worst_alpha, abs(got[3] - want[3]))
                self.assertLessEqual(worst_colour, colour_error)
                if alpha_error is not None:
                    self.assertLessEqual(worst_alpha, alpha_error)
        # The source image is never the default output.
        self.assertEqual(toolkit.read_png(self.source)[:3], (32, 16, 4))

    def test_mip_levels_are_the_box_averages_the_file_holds(self):
        vtf = self.texture("m.vtf", "-f", "ABGR8888")
        for mip, size in [(1, (16, 8)), (3, (4, 2)), (5, (1, 1))]:
            with self.subTest(mip):
                code, _, err = toolkit.run(TOOL, vtf, "--mip", mip)
                self.assertEqual(code, 0, err)
                w, h, channels, data = toolkit.read_png(f"{vtf}.mip{mip}.png")
                self.assertEqual((w, h), size)
                block = [pixel(x, y) for y in range(16 // h) for x in range(32 // w)]
                self.assertEqual(tuple(data[:4]), tuple(sum(p[c] for p in block) // len(block) for c in range(4)))
        # Small DXT levels fill part of a block.
        vtf = self.texture("d.vtf", "-f", "DXT1")
        code, _, err = toolkit.run(TOOL, vtf, "--mip", "4", "-o", self.path("d4.png"))
        self.assertEqual(code, 0, err)
        self.assertEqual(toolkit.read_png(self.path("d4.png"))[:2], (2, 1))

    def test_files_it_cannot_read(self):
        vtf = self.texture("t.vtf", "--no-mips")
        with open(vtf, "rb") as f:
            data = f.read()
        cases = [
            ("short.vtf", data[:-1], "the file is truncated: it has 655 bytes, the image ends at byte 656"),
            ("text.vtf", b"hello, world" * 10, "not a VTF file"),
            ("newer.vtf", data[:8] + struct.pack("<I", 5) + data[12:], "VTF version 7.5 is not one this tool reads"),
            ("rgba.vtf", data[:52] + struct.pack("<i", 0) + data[56:], "its image format 0 is not one this tool reads"),
        ]
        for name, body, text in cases:
            with self.subTest(name):
                with open(self.path(name), "wb") as f:
                    f.write(body)
                code, _, err = toolkit.run(TOOL, self.path(name))
                self.assertEqual(code, 1)
                self.assertIn(f"{self.path(name)}: {text}", err)
                self.assertFalse(os.path.exists(self.path(name) + ".png"))
        for args, code, text in [((vtf, "--mip", "1"), 1, "choose --mip from 0 to 0"),
                                 ((self.path("none.vtf"),), 1, "cannot open it: No such file"),
                                 ((vtf, "-o", self.path("no/such/dir.png")), 1, "cannot write"),
                                 ((vtf, "--mip", "x"), 2, "mip 'x'"),
                                 ((vtf, vtf), 2, "one VTF file at a time"),
                                 ((vtf, "--bogus"), 2, "unknown option")]:
            with self.subTest(args):
                got, _, err = toolkit.run(TOOL, *args)
                self.assertEqual(got, code)
                self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main()
