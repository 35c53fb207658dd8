"""Host-style tests of tavu_write_dds_dxt1."""
import os
import struct
import sys
import tempfile
import unittest

import tavu_host

LIB_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
before_init = {}


def setUpModule():
    # The first blocks of this process are encoded before tavu_init.
    lib = tavu_host.load_uninitialised(LIB_DIR)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "early.dds").encode()
        px = tavu_host.random_pixels(8, 8, 9)
        before_init["result"] = lib.tavu_write_dds_dxt1(tavu_host.pixel_buffer(px), 8, 8, 10, path)
        with open(path, "rb") as f:
            before_init["file"] = f.read()


class TavuDds(tavu_host.OutputTest):
    lib_dir = LIB_DIR
    out_name = "out.dds"

    def write(self, px, w, h, level=0):
        return self.lib.tavu_write_dds_dxt1(tavu_host.pixel_buffer(px), w, h, level, self.out)

    def test_header_and_blocks(self):
        px = tavu_host.random_pixels(8, 4, 1)
        self.assertEqual(self.write(px, 8, 4, 3), 1)
        with open(self.out, "rb") as f:
            d = f.read()
        self.assertEqual(len(d), 144)
        self.assertEqual(d[:4], b"DDS ")
        self.assertEqual(struct.unpack_from("<7I", d, 4), (124, 0x81007, 4, 8, 16, 0, 0))
        self.assertEqual(tavu_host.read_dds(d), (8, 4, tavu_host.compress(self.lib, px, 8, 4, 0, 3)))
        self.assertEqual(d[32:76], bytes(44))
        self.assertEqual(struct.unpack_from("<II4s", d, 76), (32, 4, b"DXT1"))
        self.assertEqual(d[88:108], bytes(20))
        self.assertEqual(struct.unpack_from("<I", d, 108)[0], 0x1000)
        self.assertEqual(d[112:128], bytes(16))
        self.assertEqual(d[128:], tavu_host.compress(self.lib, px, 8, 4, 0, 3))
        self.assertTrue(all(tavu_host.four_colour(d[at:at + 8]) for at in (128, 136)))

    def test_linear_size_is_the_top_level(self):
        for w, h in [(1, 1), (2, 32), (16, 16), (64, 8), (8, 128)]:
            with self.subTest(size=(w, h)):
                self.assertEqual(self.write(tavu_host.random_pixels(w, h, w + h), w, h), 1)
                with open(self.out, "rb") as f:
                    d = f.read()
                self.assertEqual(struct.unpack_from("<I", d, 20)[0], max(1, w // 4) * max(1, h // 4) * 8)
                self.assertEqual(tavu_host.read_dds(d)[:2], (w, h))
        # A linear size of one block row, as some writers put it, is refused.
        row = bytearray(d)
        struct.pack_into("<I", row, 20, 2 * 8)
        with self.assertRaisesRegex(ValueError, "linear size"):
            tavu_host.read_dds(bytes(row))

    def test_refused_sizes_leave_no_file(self):
        px = tavu_host.random_pixels(12, 12, 2)
        for w, h in [(12, 4), (4, 12), (0, 4), (4, 0)]:
            self.assertEqual(self.write(px, w, h), 0)
            self.assertFalse(os.path.exists(self.out))

    def test_encoding_before_init_matches_after(self):
        self.assertEqual(before_init["result"], 1)
        px = tavu_host.random_pixels(8, 8, 9)
        self.assertEqual(self.write(px, 8, 8, 10), 1)
        with open(self.out, "rb") as f:
            self.assertEqual(before_init["file"], f.read())
        tavu_host.read_dds(before_init["file"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
