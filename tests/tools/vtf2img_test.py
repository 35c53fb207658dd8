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
            ("short.vtf", data[:-1], "the file is truncated: it has 655 bytes, the image data ends at byte 656"),
            ("text.vtf", b"hello, world" * 10, "not a VTF file"),
            ("newer.vtf", data[:8] + struct.pack("<I", 6) + data[12:],
             "VTF version 7.6 is not one this reader knows (7.0 to 7.5)"),
            ("p8.vtf", data[:52] + struct.pack("<i", 7) + data[56:],
             "its image format is P8, which holds no palette and the engine does not load"),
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
                                 ((vtf, "-o", self.path("no/such/dir.png")), 1, "cannot open '"),
                                 ((vtf, "--mip", "x"), 2, "mip 'x'"),
                                 ((vtf, vtf), 2, "one VTF file at a time"),
                                 ((vtf, "--bogus"), 2, "unknown option")]:
            with self.subTest(args):
                got, _, err = toolkit.run(TOOL, *args)
                self.assertEqual(got, code)
                self.assertIn(text, err)

    def test_outputs_it_refuses_or_cannot_write(self):
        vtf = self.texture("t.vtf", "--no-mips")
        with open(vtf, "rb") as f:
            texture = f.read()
        old = b"the image before"
        target = self.path("out.png")

        def existing(mode=0o644):
            return toolkit.file_with(target, old, mode)

        def hard_link():
            os.link(vtf, target)
            return target

        def symlink():
            os.symlink(vtf, target)
            return target
        input_clash = "the output {} is the input file; choose another -o"
        cases = [
            # make the target (returning the -o path), exit code, its one line, file-size limit
            (lambda: vtf, 2, input_clash.format(vtf), None),
            (lambda: os.path.join(self.dir, ".", "t.vtf"), 2, input_clash.format(os.path.join(self.dir, ".", "t.vtf")),
             None),
            (hard_link, 2, input_clash.format(target), None),
            (symlink, 2, input_clash.format(target), None),
            (lambda: "/dev/full", 2, "cannot write '/dev/full': it is not a regular file", None),
            (lambda: os.mkfifo(target) or target, 2, f"cannot write '{target}': it is not a regular file", None),
            (lambda: os.mkdir(target) or target, 2, f"cannot write '{target}': it is not a regular file", None),
            (lambda: existing(0o444), 2, f"cannot write '{target}': it is read-only", None),
            (existing, 1, f"cannot write '{target}': File too large", 100),
        ]
        for make, code, line, limit in cases:
            with self.subTest(line):
                out = make()
                before = os.lstat(out)
                got, _, err = toolkit.run(TOOL, vtf, "-o", out, file_size_limit=limit)
                self.assertEqual((got, err), (code, f"tavu-vtf2img: {line}\n"))
                after = os.lstat(out)
                self.assertEqual((after.st_mode, after.st_ino, after.st_size), (before.st_mode, before.st_ino,
                                                                               before.st_size))
                with open(vtf, "rb") as f:
                    self.assertEqual(f.read(), texture)
                if out == target and os.path.isfile(target) and not os.path.samefile(target, vtf):
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), old)
                self.assertEqual(toolkit.partial_files(self.dir), [])
                if os.path.lexists(target):
                    os.rmdir(target) if os.path.isdir(target) else os.remove(target)
        # A replaced output keeps its permissions.
        existing(0o640)
        code, _, err = toolkit.run(TOOL, vtf, "-o", target)
        self.assertEqual(code, 0, err)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        self.assertEqual(toolkit.read_png(target)[:2], (32, 16))

    def test_a_file_claiming_255_mip_levels(self):
        # A 4x4 ABGR8888 texture that says it has 255 levels: past the 4x4
        # and 2x2 ones every level is 1x1, each stored in its 4 bytes.
        header = bytearray(80)
        header[0:16] = b"VTF\0" + struct.pack("<III", 7, 2, 80)
        struct.pack_into("<HHIH", header, 16, 4, 4, 0, 1)
        struct.pack_into("<i", header, 52, 1)
        header[56] = 255
        struct.pack_into("<i", header, 57, -1)
        levels = b"".join(bytes([255, 1, 2, m]) for m in range(254, 1, -1))
        body = levels + bytes([255, 3, 2, 1]) * 4 + bytes([255, 6, 5, 4]) * 16
        vtf = self.path("many.vtf")
        with open(vtf, "wb") as f:
            f.write(bytes(header) + body)
        for mip, size, rgb in [(200, (1, 1), (200, 2, 1)), (254, (1, 1), (254, 2, 1)), (1, (2, 2), (1, 2, 3)),
                               (0, (4, 4), (4, 5, 6))]:
            with self.subTest(mip):
                out = self.path(f"m{mip}.png")
                code, _, err = toolkit.run(TOOL, vtf, "--mip", mip, "-o", out)
                self.assertEqual(code, 0, err)
                w, h, channels, data = toolkit.read_png(out)
                self.assertEqual(((w, h), tuple(data[:3])), (size, rgb))

    def test_sigterm_leaves_no_temporary_file_and_the_old_output(self):
        big = self.path("big.png")
        toolkit.repeated_rows_png(big, 4096, 4096)
        vtf = self.texture("big.vtf", "-f", "ABGR8888", "--no-mips", source=big)
        out = self.path("big.out.png")
        with open(out, "wb") as f:
            f.write(b"the image before")
        toolkit.interrupted(self, [TOOL, vtf, "-o", out], self.dir)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"the image before")


if __name__ == "__main__":
    unittest.main()
