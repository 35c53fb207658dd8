"""Null pointers where the exports take pointers, as a host's ctypes layer can
pass them (None): each call fails with its failure value and, where the export
records one, the reason, and the interpreter lives on."""
import ctypes
import os
import sys
import unittest

import tavu_host

LIB_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."


class TavuNullPointer(tavu_host.OutputTest):
    lib_dir = LIB_DIR

    def test_exports_fail_without_crashing(self):
        lib, out = self.lib, self.out
        px = tavu_host.pixel_buffer(tavu_host.random_pixels(4, 4, 1))
        scratch = (ctypes.c_uint8 * 256)()
        levels = (tavu_host.MipLevel * 16)()
        count = ctypes.c_int32()
        cases = [
            # call, result wanted, reason wanted (None: the export records none)
            (lambda: lib.tavu_write(None, 4, 4, 1, 13, 0, 0, out), 0, b"the pixel buffer is null"),
            (lambda: lib.tavu_write(px, 4, 4, 1, 13, 0, 0, None), 0, b"the output path is null"),
            (lambda: lib.tavu_convert(None, 0, 0, 1, 13, 0, 0, out), 0, b"the source path is null"),
            (lambda: lib.tavu_convert(out, 0, 0, 1, 13, 0, 0, None), 0, b"the output path is null"),
            (lambda: lib.tavu_write_dds_dxt1(None, 4, 4, 0, out), 0, b"the pixel buffer is null"),
            (lambda: lib.tavu_write_dds_dxt1(px, 4, 4, 0, None), 0, b"the output path is null"),
            (lambda: bool(lib.tavu_create_mipmaps(None, 4, 4, levels, ctypes.byref(count))), False,
             b"the pixel buffer is null"),
            (lambda: bool(lib.tavu_create_mipmaps(px, 4, 4, None, None)), False, b"the level table is null"),
            (lambda: lib.tavu_downscale(None, 4, 4, 2, 2, scratch), None, b"the source pixel buffer is null"),
            (lambda: lib.tavu_write_img_data(px, 4, 4, 13, 0, scratch, None), None, b"the stream is null"),
            (lambda: lib.tavu_write_img_data(None, 4, 4, 13, 0, None, None), None, b"the pixel buffer is null"),
            (lambda: lib.tavu_lower(None, None), 0, None),
            (lambda: lib.tavu_reflectivity(px, 4, 4, None), None, None),
            (lambda: lib.tavu_swizzle_to(None, 4, 4, None), None, None),
            (lambda: lib.tavu_compress_dxt(None, 4, 4, 0, 0, None), None, None),
            (lambda: lib.tavu_dxt_block(None, None, 1, 0), None, None),
            (lambda: lib.tavu_dxt_pad(None, 0, 0, 4, 4, None), None, None),
            (lambda: lib.rgbcx__encode_bc1(0, None, None, 0, 0), None, None),
            (lambda: lib.rgbcx__encode_bc3(0, None, None), None, None),
        ]
        for i, (call, result, reason) in enumerate(cases):
            with self.subTest(i):
                self.assertEqual(call(), result)
                if reason is not None:
                    self.assertEqual(lib.tavu_last_error(), reason)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
