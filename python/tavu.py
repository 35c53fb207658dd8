"""ctypes bindings for libtavu, the texture library, with a thin Pythonic layer.

The records and exports are declared exactly as include/tavu.h lays them out.
The library is found through the TAVU_LIBRARY environment variable (a path to
libtavu.so), else next to this file, else in ../lib relative to it (a build
tree), else in lib/ of the install prefix (this file lives in
PREFIX/share/zeb/python), else by the system loader.

    import tavu
    tavu.write_vtf("out.vtf", rgba_bytes, 256, 256, fmt="DXT1")
    tavu.convert_vtf("out.vtf", "in.png", fmt="DXT5", max_size=(512, 512))
    tavu.write_dds("out.dds", rgba_bytes, 256, 256)
"""
import ctypes
import os
from ctypes import POINTER, Structure, c_char_p, c_float, c_int32, c_uint8, c_uint32, c_void_p

__all__ = ["FORMATS", "FLAGS", "TextureError", "write_vtf", "convert_vtf", "write_dds", "format_names", "lib",
           "tavu_mip_level"]

def _find_library():
    env = os.environ.get("TAVU_LIBRARY")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (here, os.path.join(here, "..", "lib"), os.path.join(here, "..", "..", "..", "lib")):
        candidate = os.path.join(folder, "libtavu.so")
        if os.path.exists(candidate):
            return candidate
    return "libtavu.so"


class tavu_mip_level(Structure):
    _fields_ = [("width", c_int32), ("height", c_int32), ("offset", c_uint32)]


_u8p = POINTER(c_uint8)
_i32p = POINTER(c_int32)


def _declare(lib):
    # FILE* arguments are opaque here: c_void_p.
    sigs = {
        "tavu_write": (c_int32, [_u8p, c_int32, c_int32, c_int32, c_int32, c_int32, c_uint32, c_char_p]),
        "tavu_convert": (c_int32, [c_char_p, c_int32, c_int32, c_int32, c_int32, c_int32, c_uint32, c_char_p]),
        "tavu_power2": (c_int32, [c_int32]),
        "tavu_power2x": (c_int32, [c_int32, c_int32]),
        "tavu_lower": (c_int32, [_i32p, _i32p]),
        "tavu_lowres_index": (c_int32, [c_int32, c_int32]),
        "tavu_downscale": (None, [_u8p, c_int32, c_int32, c_int32, c_int32, _u8p]),
        "tavu_create_mipmaps": (_u8p, [_u8p, c_int32, c_int32, POINTER(tavu_mip_level), _i32p]),
        "tavu_sizeimg": (c_uint32, [c_uint32, c_uint32, c_int32]),
        "tavu_swizzle_to": (None, [_u8p, c_int32, c_int32, _u8p]),
        "tavu_write_img_data": (None, [_u8p, c_int32, c_int32, c_int32, c_int32, _u8p, c_void_p]),
        "tavu_reflectivity": (None, [_u8p, c_int32, c_int32, POINTER(c_float)]),
        "swap_endian": (c_uint32, [c_uint32]),
        "tavu_flag_name": (c_char_p, [c_int32]),
        "tavu_init": (None, []),
        "tavu_dxt_block": (None, [_u8p, _u8p, c_int32, c_int32]),
        "tavu_dxt_pad": (None, [_u8p, c_int32, c_int32, c_int32, c_int32, _u8p]),
        "tavu_dxt_sizeimg": (c_uint32, [c_uint32, c_uint32, c_int32]),
        "tavu_compress_dxt": (None, [_u8p, c_int32, c_int32, c_int32, c_int32, _u8p]),
        "tavu_write_dds_dxt1": (c_int32, [_u8p, c_int32, c_int32, c_int32, c_char_p]),
        "rgbcx__init": (None, []),
        "rgbcx__encode_bc1": (None, [c_uint32, c_void_p, _u8p, c_int32, c_int32]),
        "rgbcx__encode_bc3": (None, [c_uint32, c_void_p, _u8p]),
    }
    for name, (restype, argtypes) in sigs.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


lib = _declare(ctypes.CDLL(_find_library()))
lib.tavu_init()

# Image formats the writer produces, by name and VTF format number: those the
# library has a data size for, named as in its format table without the
# encoder note ("DXT1 (rgbcx.h)" is DXT1).
FORMATS = {(c_char_p * 27).in_dll(lib, "vtf_format_strings")[n].decode().split(" ")[0]: n
           for n in range(27) if lib.tavu_sizeimg(1, 1, n)}

# VTF flag bits by name, from the library's table.
FLAGS = {lib.tavu_flag_name(bit).decode(): 1 << bit for bit in range(32) if lib.tavu_flag_name(bit)}


class TextureError(Exception):
    pass


def format_names():
    """The 27 VTF image-format names, indexed by format number."""
    names = (c_char_p * 27).in_dll(lib, "vtf_format_strings")
    return [n.decode() for n in names]


def _flag_word(flags):
    if isinstance(flags, int):
        return flags
    word = 0
    for name in flags:
        if name not in FLAGS:
            raise ValueError(f"unknown VTF flag {name!r}; known: {', '.join(sorted(FLAGS))}")
        word |= FLAGS[name]
    return word


def _format_number(fmt):
    if isinstance(fmt, int):
        return fmt
    try:
        return FORMATS[fmt.upper()]
    except KeyError:
        raise ValueError(f"unknown format {fmt!r}; choose one of {', '.join(FORMATS)}") from None


def _pixels(data, width, height):
    if len(data) != width * height * 4:
        raise ValueError(f"expected {width * height * 4} bytes of RGBA for {width}x{height}, got {len(data)}")
    return (c_uint8 * len(data)).from_buffer_copy(data)


def _check_size(width, height, what):
    for v in (width, height):
        if not (isinstance(v, int) and 0 < v <= 32768 and v & (v - 1) == 0):
            raise TextureError(f"{what} is {width}x{height}; textures need power-of-two sides from 1 to 32768")


def write_vtf(path, rgba, width, height, fmt="DXT1", mips=True, level=10, flags=()):
    """Writes RGBA8 bytes (rows from the top) as a VTF file."""
    _check_size(width, height, "the image")
    ok = lib.tavu_write(_pixels(rgba, width, height), width, height, 1 if mips else 0, _format_number(fmt), level,
                        _flag_word(flags), os.fsencode(path))
    if not ok:
        raise TextureError(f"cannot write {path}: sizes must be powers of two up to 32768 and the folder writable")


def convert_vtf(path, source, fmt="DXT1", mips=True, level=10, flags=(), max_size=(0, 0)):
    """Reads an image file and writes it as a VTF, box-filtered down to max_size
    (each side clamped to the image's) when both sides are given."""
    if not os.path.isfile(source):
        raise FileNotFoundError(f"no image file {source}")
    if max_size[0] and max_size[1]:
        _check_size(max_size[0], max_size[1], "max_size")
    ok = lib.tavu_convert(os.fsencode(source), max_size[0], max_size[1], 1 if mips else 0, _format_number(fmt),
                          level, _flag_word(flags), os.fsencode(path))
    if not ok:
        raise TextureError(f"cannot convert {source}: it must be a readable image with power-of-two sizes")


def write_dds(path, rgba, width, height, level=10):
    """Writes RGBA8 bytes as a DXT1 DDS file."""
    _check_size(width, height, "the image")
    if not lib.tavu_write_dds_dxt1(_pixels(rgba, width, height), width, height, level, os.fsencode(path)):
        raise TextureError(f"cannot write {path}")
