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

__all__ = ["FORMATS", "FLAGS", "TextureError", "last_error", "set_thread_count", "write_vtf", "convert_vtf",
           "write_dds", "format_names", "lib", "tavu_mip_level"]

# Image formats the writer produces, by name and VTF format number.
FORMATS = {"ABGR8888": 1, "BGR888": 3, "DXT1": 13, "DXT5": 15}

# VTF flag bits by name.
FLAGS = {
    "point_sample": 0x0001, "trilinear": 0x0002, "clamp_s": 0x0004, "clamp_t": 0x0008,
    "anisotropic": 0x0010, "hint_dxt5": 0x0020, "normal": 0x0080, "no_mip": 0x0100,
    "no_lod": 0x0200, "all_mips": 0x0400, "procedural": 0x0800, "one_bit_alpha": 0x1000,
    "eight_bit_alpha": 0x2000, "env_map": 0x4000, "render_target": 0x8000,
    "depth_render_target": 0x10000, "no_debug_override": 0x20000, "single_copy": 0x40000,
    "no_depth_buffer": 0x800000, "clamp_u": 0x2000000, "vertex_texture": 0x4000000,
    "ssbump": 0x8000000, "border": 0x20000000,
}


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
        "tavu_init": (None, []),
        "tavu_dxt_block": (None, [_u8p, _u8p, c_int32, c_int32]),
        "tavu_dxt_pad": (None, [_u8p, c_int32, c_int32, c_int32, c_int32, _u8p]),
        "tavu_dxt_sizeimg": (c_uint32, [c_uint32, c_uint32, c_int32]),
        "tavu_compress_dxt": (None, [_u8p, c_int32, c_int32, c_int32, c_int32, _u8p]),
        "tavu_write_dds_dxt1": (c_int32, [_u8p, c_int32, c_int32, c_int32, c_char_p]),
        "rgbcx__init": (None, []),
        "rgbcx__encode_bc1": (None, [c_uint32, c_void_p, _u8p, c_int32, c_int32]),
        "rgbcx__encode_bc3": (None, [c_uint32, c_void_p, _u8p]),
        "tavu_last_error": (c_char_p, []),
        "tavu_set_thread_count": (None, [ctypes.c_int]),
    }
    for name, (restype, argtypes) in sigs.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


lib = _declare(ctypes.CDLL(_find_library()))
lib.tavu_init()


class TextureError(Exception):
    pass


def last_error():
    """Why this thread's last failing library call failed ("" after a success)."""
    return lib.tavu_last_error().decode(errors="replace")


def set_thread_count(count):
    """Threads each texture's encoding and mip chain use: 0 for every core (the default), 1 for none."""
    lib.tavu_set_thread_count(count)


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
    # Only what ctypes would silently wrap; the library explains the size rule.
    for v in (width, height):
        if not (isinstance(v, int) and -2**31 <= v < 2**31):
            raise TextureError(f"{what} is {width}x{height}: texture sides must be powers of two from 1 to 32768")


def write_vtf(path, rgba, width, height, fmt="DXT1", mips=True, level=10, flags=()):
    """Writes RGBA8 bytes (rows from the top) as a VTF file."""
    _check_size(width, height, "the image")
    ok = lib.tavu_write(_pixels(rgba, width, height), width, height, 1 if mips else 0, _format_number(fmt), level,
                        _flag_word(flags), os.fsencode(path))
    if not ok:
        raise TextureError(f"cannot write {path}: {last_error()}")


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
        raise TextureError(f"cannot convert {source}: {last_error()}")


def write_dds(path, rgba, width, height, level=10):
    """Writes RGBA8 bytes as a DXT1 DDS file."""
    _check_size(width, height, "the image")
    if not lib.tavu_write_dds_dxt1(_pixels(rgba, width, height), width, height, level, os.fsencode(path)):
        raise TextureError(f"cannot write {path}: {last_error()}")
