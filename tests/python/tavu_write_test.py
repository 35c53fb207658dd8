"""Host-style tests of tavu_write: the add-on's pixels to a VTF file."""
import ctypes
import os
import struct
import sys
import unittest

import tavu_host

LIB_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."


class TavuWrite(tavu_host.OutputTest):
    lib_dir = LIB_DIR

    def write(self, data, w, h, mips, fmt, flags=0, level=0):
        return self.lib.tavu_write(tavu_host.pixel_buffer(data), w, h, mips, fmt, level, flags, self.out)

    def read(self):
        with open(self.out, "rb") as f:
            return f.read()

    def test_header_and_uncompressed_images(self):
        px = bytes([255, 0, 0, 255, 0, 0, 255, 255,
                    0, 255, 0, 0, 255, 255, 255, 0])  # 2x2: red, blue / green, white
        self.assertEqual(self.write(px, 2, 2, 1, 1, flags=0x4), 1)
        f = self.read()
        self.assertEqual(f[:4], b"VTF\0")
        self.assertEqual(struct.unpack_from("<III", f, 4), (7, 2, 80))
        self.assertEqual(struct.unpack_from("<HHI", f, 16), (2, 2, 0x4 | 0x2000))
        self.assertEqual(struct.unpack_from("<HH", f, 24), (1, 0))
        r, g, b = struct.unpack_from("<fff", f, 32)
        self.assertEqual((r, g, b), tuple(ctypes.c_float(v / 255.0).value for v in (127, 127, 127)))
        self.assertEqual(struct.unpack_from("<f", f, 48)[0], 1.0)
        self.assertEqual(struct.unpack_from("<i", f, 52)[0], 1)
        self.assertEqual(f[56], 2)
        self.assertEqual(struct.unpack_from("<I", f, 57)[0], 13)
        self.assertEqual((f[61], f[62]), (2, 2))
        self.assertEqual(struct.unpack_from("<H", f, 63)[0], 1)
        self.assertEqual(f[28:32] + f[44:48] + f[65:80], bytes(23))
        self.assertEqual(f[80:88], tavu_host.compress(self.lib, px, 2, 2))
        self.assertEqual(f[88:92], bytes([127, 127, 127, 127]))
        self.assertEqual(f[92:], bytes([255, 0, 0, 255, 255, 255, 0, 0,
                                        0, 0, 255, 0, 0, 255, 255, 255]))

    def test_worked_example_size(self):
        px = tavu_host.random_pixels(64, 64, 1)
        self.assertEqual(self.write(px, 64, 64, 1, 13), 1)
        f = self.read()
        self.assertEqual(len(f), 2952)
        self.assertEqual((f[56], f[61], f[62]), (7, 16, 16))
        for at in range(80, len(f), 8):
            self.assertTrue(tavu_host.four_colour(f[at:at + 8]), at)

    def test_no_mips_and_normal_map(self):
        px = tavu_host.random_pixels(32, 32, 2)
        self.assertEqual(self.write(px, 32, 32, 0, 3, flags=0x80), 1)
        f = self.read()
        self.assertEqual(len(f), 80 + 128 + 32 * 32 * 3)
        self.assertEqual(struct.unpack_from("<I", f, 20)[0], 0x80 | 0x300)
        self.assertEqual(f[56], 1)
        body = f[-32 * 32 * 3:]
        self.assertEqual(body[0:3], bytes([px[2], 255 - px[1], px[0]]))
        flipped = bytearray(px)
        flipped[1::4] = bytes(255 - v for v in px[1::4])
        rgb = (ctypes.c_float * 3)()
        self.lib.tavu_reflectivity(tavu_host.pixel_buffer(flipped), 32, 32, rgb)
        self.assertEqual(struct.unpack_from("<fff", f, 32), tuple(rgb))

    def test_refused_calls_leave_no_file(self):
        px = tavu_host.random_pixels(48, 48, 3)
        for w, h, fmt in [(48, 16, 13), (16, 0, 13), (0, 16, 13), (16, 16, 0), (16, 16, 14), (16, 16, 2)]:
            self.assertEqual(self.write(px, w, h, 1, fmt), 0, (w, h, fmt))
            self.assertFalse(os.path.exists(self.out), (w, h, fmt))
        missing = os.path.join(self.tmp.name, "no", "out.vtf").encode()
        self.assertEqual(self.lib.tavu_write(tavu_host.pixel_buffer(px), 16, 16, 1, 13, 0, 0, missing), 0)
        self.assertEqual(os.listdir(self.tmp.name), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
