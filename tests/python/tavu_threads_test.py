"""Host-style tests of tavu_set_thread_count: the same files whatever the count."""
import os
import sys
import unittest

import tavu_host

LIB_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."


class TavuThreads(tavu_host.OutputTest):
    lib_dir = LIB_DIR

    def tearDown(self):
        self.lib.tavu_set_thread_count(0)
        super().tearDown()

    def written(self, px, w, h, fmt):
        self.assertEqual(self.lib.tavu_write(tavu_host.pixel_buffer(px), w, h, 1, fmt, 0, 0, self.out), 1)
        with open(self.out, "rb") as f:
            return f.read()

    def test_same_bytes_for_every_thread_count(self):
        for w, h in [(1, 1), (4, 2), (8, 1024), (256, 64)]:
            px = tavu_host.random_pixels(w, h, w + h)
            for fmt in (1, 3, 13, 15):
                self.lib.tavu_set_thread_count(1)
                want = self.written(px, w, h, fmt)
                for n in (2, 3, 8, 0):
                    with self.subTest(size=(w, h), fmt=fmt, threads=n):
                        self.lib.tavu_set_thread_count(n)
                        self.assertEqual(self.written(px, w, h, fmt), want)


if __name__ == "__main__":
    unittest.main()
