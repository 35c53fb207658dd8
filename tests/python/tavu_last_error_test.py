"""Host-style tests of tavu_last_error: the text the add-on shows for a failed call."""
import os
import struct
import sys
import threading
import unittest

import tavu_host

LIB_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

RULE = b"texture sides must be powers of two from 1 to 32768"


class TavuLastError(tavu_host.OutputTest):
    lib_dir = LIB_DIR

    def file(self, name, content):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return path.encode()

    def convert(self, src, out=None, rw=0, rh=0):
        return self.lib.tavu_convert(src, rw, rh, 1, 13, 0, 0, out or self.out)

    def test_convert_failures_say_why(self):
        good = os.path.join(self.tmp.name, "good.png")
        tavu_host.write_png(good, tavu_host.random_pixels(4, 4, 1), 4, 4)
        good = good.encode()
        odd = os.path.join(self.tmp.name, "odd.png")
        tavu_host.write_png(odd, tavu_host.random_pixels(12, 5, 2), 12, 5)
        odd = odd.encode()
        missing = os.path.join(self.tmp.name, "missing.png").encode()
        cut = self.file("cut.ppm", b"P6\n2 2\n65535\n" + bytes(23))
        lying = self.file("lying.tga", bytes([0, 0, 2]) + bytes(9) + struct.pack("<HHBB", 64, 64, 32, 0x28) + bytes(12))
        blocked = good + b"/out.vtf"  # the parent is a regular file: fails even for root
        cases = [
            (missing, self.out, b"cannot open '" + missing + b"': No such file or directory"),
            (good, blocked, b"cannot open '" + blocked + b"' for writing: Not a directory"),
            (good, b"/proc/out.vtf", b"cannot open '/proc/out.vtf' for writing: No such file or directory"),
            (odd, self.out, b"'" + odd + b"' is 12x5: " + RULE + b"; 8x4 or 16x8 would do"),
            (cut, self.out, b"cannot decode '" + cut + b"': the file is truncated: it ends before its image does"),
            (lying, self.out, b"cannot decode '" + lying + b"': its header claims a 64x64 image, which takes at "
                              b"least 16402 bytes as uncompressed TGA; the file has 30"),
        ]
        for src, out, want in cases:
            with self.subTest(src=src, out=out):
                self.assertEqual(self.convert(src, out), 0)
                self.assertEqual(self.lib.tavu_last_error(), want)
                self.assertFalse(os.path.exists(self.out))
        self.assertEqual(self.convert(good), 1)
        self.assertEqual(self.lib.tavu_last_error(), b"")

    def test_write_failure_and_threads(self):
        px = tavu_host.pixel_buffer(tavu_host.random_pixels(4, 4, 3))
        self.assertEqual(self.lib.tavu_write(px, 4, 3, 1, 13, 0, 0, self.out), 0)
        seen = []
        worker = threading.Thread(target=lambda: seen.append(self.lib.tavu_last_error()))
        worker.start()
        worker.join()
        self.assertEqual(seen, [b""])
        self.assertEqual(self.lib.tavu_last_error(), b"the image is 4x3: " + RULE + b"; 4x2 or 4x4 would do")


if __name__ == "__main__":
    unittest.main()
