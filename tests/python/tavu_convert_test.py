"""Host-style tests of tavu_convert: an image file to a VTF file."""
import ctypes
import os
import struct
import sys
import unittest

import tavu_host

LIB_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."


class TavuConvert(tavu_host.OutputTest):
    lib_dir = LIB_DIR

    def png(self, name, data, w, h):
        path = os.path.join(self.tmp.name, name)
        tavu_host.write_png(path, data, w, h)
        return path.encode()

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_same_file_as_writing_the_pixels(self):
        px = tavu_host.random_pixels(16, 8, 1)
        src = self.png("in.png", px, 16, 8)
        direct = os.path.join(self.tmp.name, "direct.vtf").encode()
        self.assertEqual(self.lib.tavu_write(tavu_host.pixel_buffer(px), 16, 8, 1, 15, 5, 0x80, direct), 1)
        for rw, rh in [(0, 0), (16, 8), (64, 64)]:
            self.assertEqual(self.lib.tavu_convert(src, rw, rh, 1, 15, 5, 0x80, self.out), 1)
            self.assertEqual(self.read(self.out), self.read(direct), (rw, rh))

    def test_shrinks_and_clamps_per_dimension(self):
        px = tavu_host.random_pixels(8, 4, 2)
        src = self.png("in.png", px, 8, 4)
        # 2x8 asked of an 8x4 image: the width shrinks to 2, the height stays 4.
        self.assertEqual(self.lib.tavu_convert(src, 2, 8, 0, 1, 0, 0, self.out), 1)
        f = self.read(self.out)
        self.assertEqual(struct.unpack_from("<HH", f, 16), (2, 4))
        top_left = [sum(px[x * 4 + c] for x in range(4)) // 4 for c in (3, 2, 1, 0)]
        self.assertEqual(list(f[-2 * 4 * 4:][:4]), top_left)

    def test_failures_leave_no_file(self):
        src = self.png("in.png", tavu_host.random_pixels(16, 16, 3), 16, 16)
        odd = self.png("odd.png", tavu_host.random_pixels(12, 16, 4), 12, 16)
        for path, rw, rh, fmt in [(src, 48, 16, 13), (src, 0, 0, 7), (odd, 0, 0, 13)]:
            self.assertEqual(self.lib.tavu_convert(path, rw, rh, 1, fmt, 0, 0, self.out), 0)
            self.assertFalse(os.path.exists(self.out))

    def test_missing_source_reason_is_readable_from_the_decoder(self):
        missing = os.path.join(self.tmp.name, "absent.png").encode()
        self.assertEqual(self.lib.tavu_convert(missing, 0, 0, 1, 13, 0, 0, self.out), 0)
        self.assertFalse(os.path.exists(self.out))
        stb = ctypes.CDLL("libstb.so.0")
        stb.stbi_failure_reason.restype = ctypes.c_char_p
        self.assertEqual(stb.stbi_failure_reason(), b"can't fopen")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
