"""tavu-img2vtf making one texture of several images (frames, cubemap faces
or a cross, volume slices), of HDR and 16-bit images, in every version;
tavu-vtf2img and tavu-vtfinfo reading them back; and the one-line refusals
of sets that cannot be one texture."""
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402

BINDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
IMG2VTF = os.path.join(BINDIR, "tavu-img2vtf")
VTF2IMG = os.path.join(BINDIR, "tavu-vtf2img")
VTFINFO = os.path.join(BINDIR, "tavu-vtfinfo")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
os.environ.setdefault("TAVU_LIBRARY", os.path.join(BINDIR, "..", "lib", "libtavu.so"))
import tavu  # noqa: E402


def hdr(path, width, height, value):
    """A flat Radiance file of one value in every channel (a power of two)."""
    mantissa, exponent = 128, 128
    while value >= 1.0:
        value /= 2
        exponent += 1
    while value < 0.5:
        value *= 2
        exponent -= 1
    mantissa = int(value * 256)
    with open(path, "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + f"-Y {height} +X {width}\n".encode())
        f.write(bytes([mantissa, mantissa, mantissa, exponent]) * (width * height))


def png16(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(struct.pack(">4H", *pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class TextureSetsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def image(self, name, size, colour):
        toolkit.png(self.path(name), size[0], size[1], lambda x, y: colour)
        return self.path(name)

    def run_ok(self, *args):
        code, out, err = toolkit.run(IMG2VTF, *args)
        self.assertEqual(code, 0, err)
        return out, err

    def test_frames_in_order_and_by_pattern_in_every_version(self):
        frames = [self.image(f"water_{i:02d}.png", (8, 8), (i * 40, 10, 20, 255)) for i in range(3)]
        for version in ("7.2", "7.3", "7.4", "7.5"):
            with self.subTest(version):
                out = self.path(f"w{version}.vtf")
                stdout, _ = self.run_ok("--frames", *frames, "--start-frame", "1", "--version", version, "-o", out,
                                        "-f", "BGRA8888")
                self.assertIn("3 frames", stdout)
                info = tavu.read_vtf_info(out)
                self.assertEqual((info.version_minor, info.frames, info.first_frame), (int(version[2]), 3, 1))
                for i in range(3):
                    self.assertEqual(tavu.decode_vtf(out, frame=i)[2][:4], bytes([i * 40, 10, 20, 255]))
        out = self.path("pattern.vtf")
        self.run_ok("--frames", self.path("water_##.png"), "-o", out)
        self.assertEqual(tavu.read_vtf_info(out).frames, 3)
        os.remove(frames[1])
        code, _, err = toolkit.run(IMG2VTF, "--frames", self.path("water_%02d.png"))
        self.assertEqual((code, err.count("\n")), (2, 1), err)
        self.assertIn("water_01.png is missing between", err)

    def test_cubemap_of_six_faces_and_of_a_cross(self):
        colours = [(200, 0, 0, 255), (0, 200, 0, 255), (0, 0, 200, 255), (200, 200, 0, 255), (0, 200, 200, 255),
                   (200, 0, 200, 255)]
        faces = [self.image(f"f{i}.png", (8, 8), c) for i, c in enumerate(colours)]
        cells = {(2, 1): 0, (0, 1): 1, (1, 0): 2, (1, 2): 3, (1, 1): 4, (3, 1): 5}
        cross = self.path("cross.png")
        toolkit.png(cross, 32, 24, lambda x, y: colours[cells.get((x // 8, y // 8), 0)])
        vcells = {(2, 1): 0, (0, 1): 1, (1, 0): 2, (1, 2): 3, (1, 1): 4, (1, 3): 5}
        vertical = self.path("vertical.png")
        toolkit.png(vertical, 24, 32, lambda x, y: colours[vcells.get((x // 8, y // 8), 0)])
        for version, sources in [("7.2", faces), ("7.5", faces), ("7.4", [cross]), ("7.3", [vertical])]:
            with self.subTest(version, sources=len(sources)):
                out = self.path("cube.vtf")
                self.run_ok("--cubemap", *sources, "--version", version, "-o", out, "-f", "RGB888", "--vmt",
                            "UnlitGeneric")
                info = tavu.read_vtf_info(out)
                self.assertEqual(info.faces, 6 if version == "7.5" else 7)
                self.assertEqual(info.flags & 0x4000, 0x4000)
                for face, colour in enumerate(colours):
                    self.assertEqual(tavu.decode_vtf(out, face=face)[2][:4], bytes(colour), face)
                with open(self.path("cube.vmt")) as f:
                    self.assertEqual(toolkit.parse_kv(f.read()), [("UnlitGeneric", [("$envmap", "cube")])])
                os.remove(self.path("cube.vmt"))
        # Every face of the cube, and the sphere map, through tavu-vtf2img.
        code, stdout, err = toolkit.run(VTF2IMG, self.path("cube.vtf"), "--all")
        self.assertEqual(code, 0, err)
        self.assertEqual(stdout.count("\n"), 7 * 4)
        self.assertTrue(os.path.exists(self.path("cube.vtf.mip1.face6.png")))

    def test_volume_slices(self):
        slices = [self.image(f"s{i}.png", (4, 4), (i * 60, 0, 0, 255)) for i in range(4)]
        out = self.path("vol.vtf")
        self.run_ok("--volume", *slices, "-o", out)
        info = tavu.read_vtf_info(out)
        self.assertEqual((info.depth, info.format, info.mip_count), (4, 3, 3))  # BGR888: volumes are uncompressed
        code, _, err = toolkit.run(VTF2IMG, out, "--slice", "2", "-o", self.path("s.png"))
        self.assertEqual(code, 0, err)
        self.assertEqual(toolkit.read_png(self.path("s.png"))[3][:3], bytes([120, 0, 0]))
        code, _, err = toolkit.run(VTF2IMG, out, "--slice", "4")
        self.assertEqual(code, 1)
        self.assertIn("mip 0 has 4 slice(s); choose --slice from 0 to 3", err)

    def test_sets_that_cannot_be_one_texture_write_nothing(self):
        a = self.image("a.png", (8, 8), (1, 2, 3, 255))
        b = self.image("b.png", (16, 16), (1, 2, 3, 255))
        cases = [
            (("--frames", a, b), 1, f"{b} is 16x16 but {a} is 8x8: the images of one texture share one size"),
            (("--cubemap", a, a, a, a, a), 2, "a cubemap takes six faces (RIGHT LEFT BACK FRONT UP DOWN) or one "
                                              "cross image; got 5"),
            (("--volume", a, a, "-f", "DXT5"), 2, "a volume texture cannot be block-compressed (DXT5)"),
            (("--frames", a, a, "--cubemap", a), 2, "give one of them"),
            (("--frames", a, a, "--start-frame", "2"), 2, "--start-frame 2 is past the last of the 2 frame(s)"),
            (("--cubemap", b), 1, "a single cubemap image is a cross of 4x3 or 3x4 faces; this one is 16x16"),
            ((a, "--frames", a, a), 2, "give no other input"),
            (("--version", "7.6", a), 2, "VTF version '7.6' is not written"),
        ]
        for args, code, text in cases:
            with self.subTest(args):
                got, _, err = toolkit.run(IMG2VTF, *args, "-o", self.path("x.vtf"))
                self.assertEqual(got, code, err)
                self.assertIn(text, err)
                if code == 2:
                    self.assertEqual(err.count("\n"), 1, err)
                self.assertFalse(os.path.exists(self.path("x.vtf")))
        # With --resize the frames are scaled together.
        self.run_ok("--frames", a, b, "--resize", "-o", self.path("r.vtf"))
        self.assertEqual(tavu.read_vtf_info(self.path("r.vtf")).width, 8)

    def test_hdr_and_sixteen_bit_input_keep_their_range(self):
        sky = self.path("sky.hdr")
        hdr(sky, 4, 4, 4.0)
        out = self.path("sky.vtf")
        stdout, _ = self.run_ok(sky, "-o", out)
        self.assertIn("RGBA16161616F", stdout)
        self.assertEqual(tavu.decode_vtf(out, pixel_type="float")[2][:4], [4.0, 4.0, 4.0, 1.0])
        _, err = self.run_ok(sky, "-o", self.path("ldr.vtf"), "-f", "BGR888")
        self.assertIn("warning: the HDR image holds values from 0 to 4; BGR888 stores 0 to 1 and clips the rest", err)
        code, stdout, err = toolkit.run(VTF2IMG, out)
        self.assertEqual(code, 0, err)
        self.assertIn("values from 1 to 4, clipped to 0..1 in the PNG", stdout)
        with open(out + ".png", "rb") as f:
            self.assertEqual(f.read(25)[24], 16)  # the bit depth in IHDR
        deep = self.path("deep.png")
        png16(deep, 4, 2, lambda x, y: (x * 10000 + 7, 65535 - y, 1234, 65535))
        out = self.path("deep.vtf")
        self.run_ok(deep, "-o", out, "-f", "RGBA16161616")
        values = tavu.decode_vtf(out, pixel_type="rgba16")[2]
        self.assertEqual(values[:8], [7, 65535, 1234, 65535, 10007, 65535, 1234, 65535])

    def test_vmt_keys_follow_the_alpha(self):
        cut = self.path("cut.png")
        toolkit.png(cut, 8, 8, lambda x, y: (9, 9, 9, 0 if x < 4 else 255))
        soft = self.path("soft.png")
        toolkit.png(soft, 8, 8, lambda x, y: (9, 9, 9, x * 30))
        for source, args, keys in [(cut, (), [("$alphatest", "1")]), (soft, (), [("$translucent", "1")]),
                                   (soft, ("-f", "DXT1_ONEBITALPHA"), [("$alphatest", "1")]),
                                   (soft, ("-f", "DXT1"), [])]:
            with self.subTest(source, args=args):
                if os.path.exists(self.path("m.vmt")):
                    os.remove(self.path("m.vmt"))
                code, _, err = toolkit.run(IMG2VTF, source, "-o", self.path("m.vtf"), "--vmt", "LightmappedGeneric",
                                           *args)
                self.assertEqual(code, 0, err)
                with open(self.path("m.vmt")) as f:
                    self.assertEqual(toolkit.parse_kv(f.read()),
                                     [("LightmappedGeneric", [("$basetexture", "m")] + keys)])

    def test_vtfinfo_prints_what_an_artist_checks(self):
        a = self.image("a.png", (32, 32), (255, 0, 0, 255))
        out = self.path("a.vtf")
        self.run_ok(a, "-o", out, "--version", "7.4", "--clamp-lod", "8,7", "--flag", "clamp_s")
        code, stdout, err = toolkit.run(VTFINFO, out, self.path("none.vtf"))
        self.assertEqual(code, 1)
        self.assertIn(f"{out}: VTF 7.4, 32x32 DXT1\n  flags 0x00000004: clamp_s\n", stdout)
        self.assertIn("  1 frame(s) from frame 0, 1 face(s), 1 slice(s), 6 mip level(s)\n", stdout)
        self.assertIn("  reflectivity 1.000 0.000 0.000, bump scale 1\n", stdout)
        self.assertIn("  low-resolution image 16x16 DXT1\n", stdout)
        self.assertIn("  resource low-resolution image at byte 112 (128 bytes)\n", stdout)
        self.assertIn("(matches the image data)\n  resource LOD clamp 8,7\n", stdout)
        self.assertIn("tavu-vtfinfo: " + self.path("none.vtf") + ": cannot open it: No such file", err)


if __name__ == "__main__":
    unittest.main()
