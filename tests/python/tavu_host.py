"""Loads libtavu the way the add-on does and declares the exports its tests call."""
import ctypes
import os
import random
import struct
import tempfile
import unittest
import zlib

u8p = ctypes.POINTER(ctypes.c_uint8)


class MipLevel(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32), ("offset", ctypes.c_uint32)]


def load(folder):
    lib = ctypes.CDLL(os.path.join(folder, "libtavu.so"))
    i32, u32, cp = ctypes.c_int32, ctypes.c_uint32, ctypes.c_char_p
    sigs = {
        "tavu_init": (None, []),
        "tavu_write": (i32, [u8p, i32, i32, i32, i32, i32, u32, cp]),
        "tavu_convert": (i32, [cp, i32, i32, i32, i32, i32, u32, cp]),
        "tavu_write_dds_dxt1": (i32, [u8p, i32, i32, i32, cp]),
        "tavu_compress_dxt": (None, [u8p, i32, i32, i32, i32, u8p]),
        "tavu_dxt_sizeimg": (u32, [u32, u32, i32]),
        "tavu_reflectivity": (None, [u8p, i32, i32, ctypes.POINTER(ctypes.c_float)]),
        "tavu_lower": (i32, [ctypes.POINTER(i32), ctypes.POINTER(i32)]),
        "tavu_create_mipmaps": (u8p, [u8p, i32, i32, ctypes.POINTER(MipLevel), ctypes.POINTER(i32)]),
        "tavu_downscale": (None, [u8p, i32, i32, i32, i32, u8p]),
        "tavu_swizzle_to": (None, [u8p, i32, i32, u8p]),
        "tavu_write_img_data": (None, [u8p, i32, i32, i32, i32, u8p, ctypes.c_void_p]),
        "tavu_dxt_block": (None, [u8p, u8p, i32, i32]),
        "tavu_dxt_pad": (None, [u8p, i32, i32, i32, i32, u8p]),
        "rgbcx__encode_bc1": (None, [u32, ctypes.c_void_p, u8p, i32, i32]),
        "rgbcx__encode_bc3": (None, [u32, ctypes.c_void_p, u8p]),
        "tavu_last_error": (cp, []),
        "tavu_set_thread_count": (None, [ctypes.c_int]),
    }
    for name, (res, args) in sigs.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    return lib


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
