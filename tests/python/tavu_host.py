"""Loads libtavu the way the add-on does, through python/tavu.py, with the
exports its tests call as the module declares them."""
import ctypes
import os
import random
import struct
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def load(folder):
    """The library in folder, every export declared by the module, which also
    builds the encoder tables (tavu_init)."""
    os.environ.setdefault("TAVU_LIBRARY", os.path.join(folder, "libtavu.so"))
    sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
    import tavu
    if not os.path.samefile(os.path.join(folder, "libtavu.so"), tavu._native.find_library("TAVU_LIBRARY", "libtavu.so")):
        raise RuntimeError(f"the tavu module loaded another library than the one in {folder}")
    return tavu.lib


def load_uninitialised(folder):
    """The library in folder by file name alone, nothing declared: for calls
    that must come before the module's tavu_init."""
    return ctypes.CDLL(os.path.join(folder, "libtavu.so"))


def __getattr__(name):
    # The module's record of a mip level, once load has imported it.
    if name == "MipLevel":
        import tavu
        return tavu.tavu_mip_level
    raise AttributeError(name)


class OutputTest(unittest.TestCase):
    """Loads and initialises the library from lib_dir once per class, and gives
    every test an empty temp folder with the path `out` of out_name in it."""
    lib_dir = "."
    out_name = "out.vtf"

    @classmethod
    def setUpClass(cls):
        cls.lib = load(cls.lib_dir)
        cls.lib.tavu_init()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, self.out_name).encode()

    def tearDown(self):
        self.tmp.cleanup()


def pixel_buffer(data):
    return (ctypes.c_uint8 * len(data)).from_buffer_copy(bytes(data))


def random_pixels(w, h, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(w * h * 4))


def compress(lib, data, w, h, alpha=0, level=0):
    out = (ctypes.c_uint8 * lib.tavu_dxt_sizeimg(w, h, alpha))()
    lib.tavu_compress_dxt(pixel_buffer(data), w, h, alpha, level, out)
    return bytes(out)


def write_png(path, data, w, h):
    """An 8-bit RGBA PNG, written with the standard library alone."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + data[y * w * 4:(y + 1) * w * 4] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def four_colour(block):
    """True when a BC1 block decodes alike in every decoder."""
    c0, c1, sel = struct.unpack("<HHI", block[:8])
    return c0 > c1 or (c0 == c1 and sel == 0)


def read_dds(data):
    """Width, height and block data of a DXT1 DDS file without mip levels,
    checked as DDS readers check it: a flagged linear size must be the byte
    size of the top level, and the file must hold exactly that level."""
    if data[:4] != b"DDS " or len(data) < 128:
        raise ValueError("not a DDS file")
    size, flags, height, width, linear = struct.unpack_from("<5I", data, 4)
    if size != 124 or data[84:88] != b"DXT1":
        raise ValueError("not a DXT1 DDS header")
    top = ((width + 3) // 4) * ((height + 3) // 4) * 8
    if flags & 0x80000 and linear != top:
        raise ValueError(f"linear size {linear} is not the {top} bytes of the top level")
    if len(data) != 128 + top:
        raise ValueError(f"{len(data) - 128} bytes of data for a {top}-byte top level")
    return width, height, data[128:]
