"""libtavu driven only through python/tavu.py, as a script host would use it."""
import ctypes
import os
import struct
import sys
import tempfile
import unittest
import zlib

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
os.environ["TAVU_LIBRARY"] = os.path.join(LIBDIR, "libtavu.so")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import tavu  # noqa: E402
import tavu_host  # noqa: E402


def rgba(w, h):
    return bytes((x * 16 & 255, y * 16 & 255, 200, 255 - x) [c] for y in range(h) for x in range(w) for c in range(4))


def png(path, w, h, data):
    rows = b"".join(b"\0" + data[y * w * 4:(y + 1) * w * 4] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def header(path):
    with open(path, "rb") as f:
        data = f.read()
    w, h, flags = struct.unpack_from("<HHI", data, 16)
    refl = struct.unpack_from("<3f", data, 32)
    return {"size": (w, h), "flags": flags, "format": struct.unpack_from("<i", data, 52)[0], "mips": data[56],
            "reflectivity": refl, "length": len(data)}


class TavuBindingsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_write_vtf_by_format_name_and_flag_names(self):
        data = rgba(64, 64)
        for fmt, number, extra in [("DXT1", 13, 0), ("dxt5", 15, 0x2000), ("BGR888", 3, 0), ("ABGR8888", 1, 0x2000)]:
            with self.subTest(fmt):
                tavu.write_vtf(self.path("t.vtf"), data, 64, 64, fmt=fmt, flags=["clamp_s", "clamp_t"])
                h = header(self.path("t.vtf"))
                self.assertEqual((h["size"], h["format"], h["flags"], h["mips"]), ((64, 64), number, 0x0C | extra, 7))
        tavu.write_vtf(self.path("t.vtf"), data, 64, 64, mips=False, flags=0x10)
        self.assertEqual((header(self.path("t.vtf"))["flags"], header(self.path("t.vtf"))["mips"]), (0x310, 1))
        # The worked example of a 64x64 DXT1 file with mips: 2952 bytes.
        tavu.write_vtf(self.path("t.vtf"), data, 64, 64)
        self.assertEqual(header(self.path("t.vtf"))["length"], 2952)

    def test_format_and_flag_tables_come_from_the_library(self):
        self.assertEqual(tavu.FORMATS, {"ABGR8888": 1, "BGR888": 3, "DXT1": 13, "DXT5": 15})
        self.assertEqual(len(tavu.FLAGS), 23)
        for name, bit in [("point_sample", 0x1), ("clamp_s", 0x4), ("normal", 0x80), ("no_mip", 0x100),
                          ("eight_bit_alpha", 0x2000), ("no_depth_buffer", 0x800000), ("border", 0x20000000)]:
            self.assertEqual(tavu.FLAGS[name], bit)
        # Unnamed bits and numbers outside 0..31 have no name.
        for bit in (-1, 6, 19, 30, 31, 32, 2**31 - 1):
            self.assertIsNone(tavu.lib.tavu_flag_name(bit), bit)

    def test_convert_from_an_image_path_with_max_size(self):
        src = self.path("in.png")
        png(src, 32, 16, rgba(32, 16))
        tavu.convert_vtf(self.path("a.vtf"), src, fmt="DXT5", max_size=(8, 8))
        self.assertEqual(header(self.path("a.vtf"))["size"], (8, 8))
        tavu.convert_vtf(self.path("b.vtf"), src, flags=["normal"])
        h = header(self.path("b.vtf"))
        self.assertEqual((h["size"], h["flags"] & 0x80), ((32, 16), 0x80))

    def test_convert_resizes_and_picks_the_format_by_alpha(self):
        odd = self.path("odd.png")
        png(odd, 48, 20, rgba(48, 20))
        opaque = self.path("opaque.png")
        png(opaque, 6, 3, bytes([90, 80, 70, 255]) * 18)
        cases = [
            # source, keyword arguments, size, format, flags
            (odd, {"resize": True}, (64, 16), 15, 0x2000),
            (odd, {"resize": "up", "resize_filter": "box"}, (64, 32), 15, 0x2000),
            (odd, {"resize": "down", "alpha_fmt": "ABGR8888"}, (32, 16), 1, 0x2000),
            (odd, {"width": 16, "clamp": (64, 4)}, (16, 4), 15, 0x2000),
            (odd, {"resize": "nearest", "max_size": (32, 32), "fmt": "DXT5"}, (32, 16), 15, 0x2000),
            (opaque, {"resize": "nearest", "resize_filter": "catmullrom"}, (8, 4), 13, 0),
        ]
        for source, kwargs, size, fmt, flags in cases:
            with self.subTest(kwargs, source=source):
                tavu.convert_vtf(self.path("r.vtf"), source, **kwargs)
                h = header(self.path("r.vtf"))
                self.assertEqual((h["size"], h["format"], h["flags"]), (size, fmt, flags))
        with self.assertWarnsRegex(UserWarning, "has alpha below 255, which format DXT1 does not store"):
            tavu.convert_vtf(self.path("w.vtf"), odd, fmt="DXT1", resize=True)
        self.assertEqual(header(self.path("w.vtf"))["format"], 13)
        with self.assertRaisesRegex(tavu.TextureError, r"48x20, .* pass resize='nearest' to scale it to 64x16"):
            tavu.convert_vtf(self.path("x.vtf"), odd)
        for kwargs, text in [({"resize": "sideways"}, "nearest, up, down"),
                             ({"resize": True, "resize_filter": "lanczos"}, "mitchell"),
                             ({"alpha_fmt": "DXT1"}, "stores no alpha"),
                             ({"clamp": 0}, "clamp must be")]:
            with self.subTest(kwargs):
                with self.assertRaisesRegex(ValueError, text):
                    tavu.convert_vtf(self.path("x.vtf"), odd, **kwargs)
        with self.assertRaisesRegex(tavu.TextureError, "width and height"):
            tavu.convert_vtf(self.path("x.vtf"), odd, width=48)
        self.assertFalse(os.path.exists(self.path("x.vtf")))

    def test_pngs_beyond_the_decoder_are_converted_by_the_library(self):
        # The header of a 32768x16384 RGBA image with too little data after it.
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        big = self.path("big.png")
        with open(big, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32768, 16384, 8, 6, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(bytes(100))) + chunk(b"IEND", b""))
        with self.assertWarnsRegex(UserWarning, "has an alpha channel, which format DXT1 does not store"):
            with self.assertRaisesRegex(tavu.TextureError, f"cannot convert {big}: cannot decode '{big}'"):
                tavu.convert_vtf(self.path("x.vtf"), big, fmt="DXT1")
        with self.assertRaisesRegex(tavu.TextureError, "too large for the decoder that resizes"):
            tavu.convert_vtf(self.path("x.vtf"), big, resize=True)
        self.assertFalse(os.path.exists(self.path("x.vtf")))

    def test_write_dds(self):
        tavu.write_dds(self.path("t.dds"), rgba(8, 4), 8, 4)
        with open(self.path("t.dds"), "rb") as f:
            data = f.read()
        self.assertEqual((data[:4], data[84:88], len(data)), (b"DDS ", b"DXT1", 128 + 2 * 8))
        self.assertEqual(tavu_host.read_dds(data)[:2], (8, 4))
        tavu.write_dds(self.path("u.dds"), rgba(16, 32), 16, 32)
        with open(self.path("u.dds"), "rb") as f:
            self.assertEqual(tavu_host.read_dds(f.read())[:2], (16, 32))

    def test_errors_name_the_problem_and_leave_no_file(self):
        bad_png = self.path("odd.png")
        png(bad_png, 6, 4, rgba(6, 4))
        cases = [
            ("non-power-of-two pixels", lambda p: tavu.write_vtf(p, rgba(6, 4), 6, 4), tavu.TextureError,
             "the image is 6x4: texture sides must be powers of two from 1 to 32768; 4x4 or 8x4 would do"),
            ("non-power-of-two image file", lambda p: tavu.convert_vtf(p, bad_png), tavu.TextureError,
             "is 6x4, but textures need power-of-two sides up to 32768; pass resize='nearest' to scale it to 8x4"),
            ("missing image file", lambda p: tavu.convert_vtf(p, self.path("none.png")), FileNotFoundError, "none.png"),
            ("wrong byte count", lambda p: tavu.write_vtf(p, bytes(10), 2, 2), ValueError, "expected 16 bytes"),
            ("unknown format", lambda p: tavu.write_vtf(p, rgba(2, 2), 2, 2, fmt="DXT3"), ValueError, "DXT1"),
            ("unknown flag", lambda p: tavu.write_vtf(p, rgba(2, 2), 2, 2, flags=["shiny"]), ValueError, "clamp_s"),
            ("dds size", lambda p: tavu.write_dds(p, rgba(3, 4), 3, 4), tavu.TextureError, "2x4 or 4x4 would do"),
            ("side past 32 bits", lambda p: tavu.write_vtf(p, b"", 2**32, 0), tavu.TextureError, "4294967296x0"),
        ]
        for name, call, error, text in cases:
            with self.subTest(name):
                out = self.path(name + ".out")
                with self.assertRaisesRegex(error, text):
                    call(out)
                self.assertFalse(os.path.exists(out))
        with self.assertRaisesRegex(tavu.TextureError, "cannot open '.*missing/t.vtf' for writing: No such file"):
            tavu.write_vtf(self.path("missing/t.vtf"), rgba(2, 2), 2, 2)

    def test_low_level_exports_work_through_the_declarations(self):
        names = tavu.format_names()
        self.assertEqual(len(names), 27)
        self.assertTrue(names[13].startswith("DXT1"), names[13])
        self.assertEqual(tavu.lib.tavu_sizeimg(64, 64, 15), 4096)
        self.assertEqual(tavu.lib.swap_endian(0x11223344), 0x44332211)
        pixels = (ctypes.c_uint8 * (8 * 8 * 4)).from_buffer_copy(rgba(8, 8))
        levels = (tavu.tavu_mip_level * 16)()
        count = ctypes.c_int32(0)
        chain = tavu.lib.tavu_create_mipmaps(pixels, 8, 8, levels, ctypes.byref(count))
        self.assertTrue(chain)
        self.assertEqual([(levels[i].width, levels[i].height) for i in range(count.value)], [(4, 4), (2, 2), (1, 1)])
        ctypes.CDLL(None).free(ctypes.cast(chain, ctypes.c_void_p))

    def test_every_export_is_declared(self):
        listed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tavu_exports.txt")
        with open(listed) as f:
            names = [n.strip() for n in f if n.strip() and n.strip() != "vtf_format_strings"]
        for name in names:
            with self.subTest(name):
                self.assertIsNotNone(getattr(tavu.lib, name).argtypes, f"{name} has no argtypes")


if __name__ == "__main__":
    unittest.main()
