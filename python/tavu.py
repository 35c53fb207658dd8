"""ctypes bindings for libtavu, the texture library, with a thin Pythonic layer.

The records and exports are declared exactly as include/tavu.h lays them out.
The library is found as _native.py beside this file tells: through the
TAVU_LIBRARY environment variable (a path to libtavu.so), else next to this
file, else in a build or install tree around it, else by the system loader.

    import tavu
    tavu.write_vtf("out.vtf", rgba_bytes, 256, 256, fmt="DXT1")
    tavu.convert_vtf("out.vtf", "in.png", fmt="DXT5", max_size=(512, 512))
    tavu.convert_vtf("out.vtf", "photo.jpg", resize="nearest", clamp=1024)
    tavu.write_dds("out.dds", rgba_bytes, 256, 256)
    tavu.write_texture("sky.vtf", [face_bytes] * 6, 512, 512, fmt="RGBA16161616F", faces=6, version=5,
                       pixel_type="float")
    info = tavu.read_vtf_info("sky.vtf"); pixels = tavu.decode_vtf("sky.vtf", face=2)
"""
import ctypes
import os
import struct
import sys
import warnings
from ctypes import POINTER, Structure, c_char_p, c_float, c_int32, c_uint8, c_uint32, c_void_p

try:
    from . import _native
except ImportError:
    import _native

__all__ = ["FORMATS", "TEXTURE_FORMATS", "FLAGS", "MIP_FILTERS", "RESIZE_FILTERS", "TextureError", "last_error",
           "set_thread_count", "write_vtf", "convert_vtf", "write_dds", "write_texture", "read_vtf_info", "decode_vtf",
           "format_names", "lib", "tavu_mip_level", "tavu_texture", "tavu_format_info", "tavu_vtf_resource",
           "tavu_vtf_info"]

class tavu_mip_level(Structure):
    _fields_ = [("width", c_int32), ("height", c_int32), ("offset", c_uint32)]


class tavu_texture(Structure):
    _fields_ = [("pixels", c_void_p), ("pixel_type", c_int32), ("width", c_int32), ("height", c_int32),
                ("frames", c_int32), ("faces", c_int32), ("slices", c_int32), ("start_frame", c_int32),
                ("format", c_int32), ("version", c_int32), ("mips", c_int32), ("level", c_int32),
                ("flags", c_uint32), ("mip_filter", c_int32), ("mip_gamma", c_int32), ("lod_clamp_u", c_int32),
                ("lod_clamp_v", c_int32)]


class tavu_format_info(Structure):
    _fields_ = [("name", c_char_p), ("block", c_int32), ("bytes", c_int32), ("alpha_bits", c_int32),
                ("wide", c_int32), ("written", c_int32)]


class tavu_vtf_resource(Structure):
    _fields_ = [("tag", c_uint8 * 3), ("flags", c_uint8), ("value", c_uint32), ("size", c_uint32)]


class tavu_vtf_info(Structure):
    _fields_ = [("version_major", c_uint32), ("version_minor", c_uint32), ("header_size", c_uint32),
                ("width", c_int32), ("height", c_int32), ("depth", c_int32), ("flags", c_uint32),
                ("frames", c_int32), ("first_frame", c_int32), ("faces", c_int32), ("mip_count", c_int32),
                ("format", c_int32), ("low_format", c_int32), ("low_width", c_int32), ("low_height", c_int32),
                ("reflectivity", c_float * 3), ("bump_scale", c_float), ("image_offset", ctypes.c_uint64),
                ("image_bytes", ctypes.c_uint64), ("low_offset", ctypes.c_uint64), ("low_bytes", ctypes.c_uint64),
                ("crc_state", c_int32), ("crc", c_uint32), ("resource_count", c_int32),
                ("resources", tavu_vtf_resource * 32)]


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
        "tavu_last_error": (c_char_p, []),
        "tavu_set_thread_count": (None, [ctypes.c_int]),
        "tavu_remove_partial_files": (None, []),
        "tavu_write_texture": (c_int32, [POINTER(tavu_texture), c_char_p]),
        "tavu_describe_format": (c_int32, [c_int32, POINTER(tavu_format_info)]),
        "tavu_vtf_read_info": (c_int32, [_u8p, ctypes.c_uint64, POINTER(tavu_vtf_info)]),
        "tavu_vtf_decode": (c_int32, [_u8p, ctypes.c_uint64, c_int32, c_int32, c_int32, c_int32, c_int32, c_void_p,
                                      ctypes.c_uint64]),
    }
    return _native.declare(lib, sigs)


lib = _declare(_native.load("TAVU_LIBRARY", "libtavu.so"))
lib.tavu_init()

# Image formats the writer produces, by name and VTF format number: those the
# library has a data size for, named as in its format table without the
# encoder note ("DXT1 (rgbcx.h)" is DXT1).
FORMATS = {(c_char_p * 27).in_dll(lib, "vtf_format_strings")[n].decode().split(" ")[0]: n
           for n in range(27) if lib.tavu_sizeimg(1, 1, n)}


def _format_table():
    info = tavu_format_info()
    table = {}
    for n in range(27):
        if lib.tavu_describe_format(n, ctypes.byref(info)) and info.written:
            table[info.name.decode()] = n
    return table


# Every format write_texture writes (all but P8), by name and number.
TEXTURE_FORMATS = _format_table()

# Mip filters of write_texture; box keeps write_vtf's exact averages.
MIP_FILTERS = {"box": 0, "triangle": 1, "kaiser": 2, "mitchell": 3}
_PIXEL_TYPES = {"rgba8": 0, "rgba16": 1, "float": 2}

# VTF flag bits by name, from the library's table.
FLAGS = {lib.tavu_flag_name(bit).decode(): 1 << bit for bit in range(32) if lib.tavu_flag_name(bit)}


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
    for v in (width, height):
        if not (isinstance(v, int) and 0 < v <= 32768 and v & (v - 1) == 0):
            raise TextureError(f"{what} is {width}x{height}; textures need power-of-two sides from 1 to 32768")


def _check_int32(width, height, what):
    # Only what ctypes would silently wrap; the library explains the size rule.
    for v in (width, height):
        if not (isinstance(v, int) and -2**31 <= v < 2**31):
            raise TextureError(f"{what} is {width}x{height}: texture sides must be powers of two from 1 to 32768")


def write_vtf(path, rgba, width, height, fmt="DXT1", mips=True, level=10, flags=()):
    """Writes RGBA8 bytes (rows from the top) as a VTF file."""
    _check_int32(width, height, "the image")
    ok = lib.tavu_write(_pixels(rgba, width, height), width, height, 1 if mips else 0, _format_number(fmt), level,
                        _flag_word(flags), os.fsencode(path))
    if not ok:
        raise TextureError(f"cannot write {path}: {last_error()}")


# Resampling filters of stb_image_resize, by name and number.
RESIZE_FILTERS = {"box": 1, "triangle": 2, "cubic": 3, "catmullrom": 4, "mitchell": 5}
_RESIZE_MODES = ("nearest", "up", "down")
_MAX_SIDE = 32768
_stb = None


def _stb_library():
    """The system's stb library, which decodes and resizes images for
    convert_vtf; loaded on first use."""
    global _stb
    if _stb is None:
        lib_stb = ctypes.CDLL("libstb.so.0")
        sigs = {
            "stbi_info": (ctypes.c_int, [c_char_p, _i32p, _i32p, _i32p]),
            "stbi_is_16_bit": (ctypes.c_int, [c_char_p]),
            "stbi_load": (c_void_p, [c_char_p, _i32p, _i32p, _i32p, ctypes.c_int]),
            "stbi_load_16": (c_void_p, [c_char_p, _i32p, _i32p, _i32p, ctypes.c_int]),
            "stbi_image_free": (None, [c_void_p]),
            "stbi_failure_reason": (c_char_p, []),
            "stbir_resize_uint8_generic": (ctypes.c_int, [c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                          c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                          ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                          ctypes.c_int, ctypes.c_int, c_void_p]),
        }
        for name, (restype, argtypes) in sigs.items():
            fn = getattr(lib_stb, name)
            fn.restype = restype
            fn.argtypes = argtypes
        _stb = lib_stb
    return _stb


def _decode(source):
    """(RGBA8 bytearray, width, height) of an image file. The file's own
    channel count is decoded (the decoder's channel conversion misreads
    16-bit PNM files) and widened here; 16-bit samples keep their high byte."""
    stb = _stb_library()
    path = os.fsencode(source)
    w, h, n = c_int32(), c_int32(), c_int32()
    if not stb.stbi_info(path, w, h, n):
        reason = (stb.stbi_failure_reason() or b"unknown reason").decode()
        raise TextureError(f"cannot read {source}: not an image the decoder reads ({reason})")
    wide = stb.stbi_is_16_bit(path)
    ptr = (stb.stbi_load_16 if wide else stb.stbi_load)(path, w, h, n, 0)
    if not ptr:
        reason = (stb.stbi_failure_reason() or b"unknown reason").decode()
        raise TextureError(f"cannot decode {source} ({w.value}x{h.value}): {reason}")
    width, height, channels = w.value, h.value, n.value
    count = width * height
    try:
        raw = ctypes.string_at(ptr, count * channels * (2 if wide else 1))
    finally:
        stb.stbi_image_free(ptr)
    if wide:
        # PNM samples come as the file stores them, big-endian; the others in
        # the machine's order.
        with open(source, "rb") as f:
            pnm = f.read(2) in (b"P5", b"P6")
        raw = raw[0::2] if pnm or sys.byteorder == "big" else raw[1::2]
    out = bytearray(count * 4)
    for c in range(3):
        out[c::4] = raw[c::channels] if channels >= 3 else raw[0::channels]
    out[3::4] = raw[channels - 1::channels] if channels in (2, 4) else b"\xff" * count
    return out, width, height


def _png_beyond_decoder(source):
    """(too large, has alpha) for a PNG with more than the 2^30 samples the
    decoder takes; the library decodes those whole."""
    with open(source, "rb") as f:
        head = f.read(33)
        if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
            return False, False
        width, height = struct.unpack_from(">II", head, 16)
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(head[25], 1)
        alpha = head[25] in (4, 6)
        while not alpha:
            chunk = f.read(8)
            if len(chunk) < 8 or chunk[4:] == b"IDAT":
                break
            alpha = chunk[4:] == b"tRNS"
            f.seek(struct.unpack(">I", chunk[:4])[0] + 4, os.SEEK_CUR)
    return width * height * channels > 1 << 30, alpha


def _choose_format(fmt, alpha_number, alpha, source, what):
    number = _format_number(fmt) if fmt is not None else alpha_number if alpha else FORMATS["DXT1"]
    if alpha and number not in (FORMATS["DXT5"], FORMATS["ABGR8888"]):
        warnings.warn(f"{source} has {what}, which format {fmt} does not store", stacklevel=3)
    return number


def _power_of_two(v, mode):
    lo = 1
    while lo * 2 <= v and lo < _MAX_SIDE:
        lo *= 2
    if lo == v or lo == _MAX_SIDE or mode == "down":
        return lo
    return lo * 2 if mode == "up" or v - lo >= lo * 2 - v else lo


def _sides(value, what):
    sides = (value, value) if isinstance(value, int) else tuple(value)
    if len(sides) != 2 or not all(isinstance(v, int) and 0 < v <= _MAX_SIDE for v in sides):
        raise ValueError(f"{what} must be N or (width, height) with sides from 1 to {_MAX_SIDE}, got {value!r}")
    return sides


def _target_size(source, width, height, resize, exact, clamp):
    if resize is None:
        if all(0 < v <= _MAX_SIDE and v & (v - 1) == 0 for v in (width, height)):
            return width, height
        nw, nh = _power_of_two(width, "nearest"), _power_of_two(height, "nearest")
        raise TextureError(f"{source} is {width}x{height}, but textures need power-of-two sides up to {_MAX_SIDE}; "
                           f"pass resize='nearest' to scale it to {nw}x{nh}, or crop it")
    cw, ch = _sides(clamp, "clamp") if clamp is not None else (_MAX_SIDE, _MAX_SIDE)
    size = []
    for v, given, bound in ((width, exact[0], cw), (height, exact[1], ch)):
        if given is not None:
            _check_size(given, given, "width and height")
        size.append(min(given or _power_of_two(v, resize), _power_of_two(bound, "down")))
    return tuple(size)


def convert_vtf(path, source, fmt=None, mips=True, level=10, flags=(), max_size=(0, 0), alpha_fmt="DXT5",
                resize=None, resize_filter="mitchell", width=None, height=None, clamp=None):
    """Reads an image file and writes it as a VTF.

    fmt None picks DXT1 for opaque images and alpha_fmt (DXT5 or ABGR8888) for
    images with any alpha below 255; a format without alpha for such an image
    warns. Sides that are not powers of two need resize: "nearest" (or True),
    "up" or "down" to the nearest, next larger or next smaller power of two,
    filtered with resize_filter (box, triangle, cubic, catmullrom or mitchell)
    in linear light for colour; width and height give exact power-of-two
    sides, clamp=N or (W, H) bounds them (either implies resize). max_size
    (both sides given) box-filters down to it, each side clamped to the
    image's."""
    if not os.path.isfile(source):
        raise FileNotFoundError(f"no image file {source}")
    if max_size[0] and max_size[1]:
        _check_size(max_size[0], max_size[1], "max_size")
    if resize is True or (resize is None and (width, height, clamp) != (None, None, None)):
        resize = "nearest"
    if resize is not None and resize not in _RESIZE_MODES:
        raise ValueError(f"unknown resize mode {resize!r}; choose one of {', '.join(_RESIZE_MODES)}")
    if resize_filter not in RESIZE_FILTERS:
        raise ValueError(f"unknown resize filter {resize_filter!r}; choose one of {', '.join(RESIZE_FILTERS)}")
    alpha_number = _format_number(alpha_fmt)
    if alpha_number not in (FORMATS["DXT5"], FORMATS["ABGR8888"]):
        raise ValueError(f"alpha_fmt {alpha_fmt!r} stores no alpha; choose DXT5 or ABGR8888")
    flag_word = _flag_word(flags)

    large, png_alpha = _png_beyond_decoder(source)
    if large:
        if resize is not None:
            raise TextureError(f"{source} is too large for the decoder that resizes; the library converts it only "
                               "as it is or shrunk to max_size: scale it in an image editor")
        number = _choose_format(fmt, alpha_number, png_alpha, source, "an alpha channel")
        if not lib.tavu_convert(os.fsencode(source), max_size[0], max_size[1], 1 if mips else 0, number, level,
                                flag_word, os.fsencode(path)):
            raise TextureError(f"cannot convert {source}: {last_error()}")
        return
    pixels, w, h = _decode(source)
    tw, th = _target_size(source, w, h, resize, (width, height), clamp)
    if max_size[0] and max_size[1]:
        tw, th = min(tw, max_size[0]), min(th, max_size[1])
    buf = (c_uint8 * len(pixels)).from_buffer(pixels)
    if (tw, th) != (w, h) and resize is None:
        lib.tavu_downscale(buf, w, h, tw, th, buf)
    elif (tw, th) != (w, h):
        out = (c_uint8 * (tw * th * 4))()
        # Colour in linear light (normal maps as they are), weighted by alpha;
        # alpha filtered as it is.
        srgb = 0 if flag_word & FLAGS["normal"] else 1
        if not _stb_library().stbir_resize_uint8_generic(buf, w, h, 0, out, tw, th, 0, 4, 3, 0, 1,
                                                         RESIZE_FILTERS[resize_filter], srgb, None):
            raise TextureError(f"cannot resize {source} from {w}x{h} to {tw}x{th}: not enough memory")
        buf = out
    alpha = bytes(buf[3:tw * th * 4:4]).count(255) != tw * th
    number = _choose_format(fmt, alpha_number, alpha, source, "alpha below 255")
    if not lib.tavu_write(buf, tw, th, 1 if mips else 0, number, level, flag_word, os.fsencode(path)):
        raise TextureError(f"cannot write {path}: {last_error()}")


def write_dds(path, rgba, width, height, level=10):
    """Writes RGBA8 bytes as a DXT1 DDS file."""
    _check_int32(width, height, "the image")
    if not lib.tavu_write_dds_dxt1(_pixels(rgba, width, height), width, height, level, os.fsencode(path)):
        raise TextureError(f"cannot write {path}: {last_error()}")


def write_texture(path, images, width, height, fmt="DXT1", frames=1, faces=1, slices=1, start_frame=0, version=2,
                  mips=True, level=10, flags=(), mip_filter="box", mip_gamma=False, lod_clamp=(0, 0),
                  pixel_type="rgba8"):
    """Writes frames x faces x slices images (a list of bytes, each width x
    height RGBA8, or of floats for pixel_type "float"; image (frame, face,
    slice) at (frame * faces + face) * slices + slice) as one VTF file of
    version 7.2 to 7.5 in any format of TEXTURE_FORMATS."""
    if isinstance(fmt, str):
        if fmt.upper() not in TEXTURE_FORMATS:
            raise ValueError(f"unknown format {fmt!r}; choose one of {', '.join(TEXTURE_FORMATS)}")
        fmt = TEXTURE_FORMATS[fmt.upper()]
    if mip_filter not in MIP_FILTERS:
        raise ValueError(f"unknown mip filter {mip_filter!r}; choose one of {', '.join(MIP_FILTERS)}")
    if pixel_type not in ("rgba8", "float"):
        raise ValueError(f"pixel_type is 'rgba8' or 'float', not {pixel_type!r}")
    _check_int32(width, height, "the image")
    count = frames * faces * slices
    if len(images) != count:
        raise ValueError(f"expected {count} images ({frames} frames x {faces} faces x {slices} slices), "
                         f"got {len(images)}")
    values = width * height * 4
    if pixel_type == "float":
        data = (c_float * (values * count))()
        for i, image in enumerate(images):
            if len(image) != values:
                raise ValueError(f"image {i} has {len(image)} values; {width}x{height} RGBA takes {values}")
            data[i * values:(i + 1) * values] = list(image)
    else:
        joined = b"".join(bytes(image) for image in images)
        if len(joined) != values * count:
            raise ValueError(f"expected {values} bytes of RGBA per {width}x{height} image")
        data = (c_uint8 * len(joined)).from_buffer_copy(joined)
    record = tavu_texture(ctypes.cast(data, c_void_p), _PIXEL_TYPES[pixel_type], width, height, frames, faces,
                          slices, start_frame, fmt, version, 1 if mips else 0, level, _flag_word(flags),
                          MIP_FILTERS[mip_filter], 1 if mip_gamma else 0, lod_clamp[0], lod_clamp[1])
    if not lib.tavu_write_texture(ctypes.byref(record), os.fsencode(path)):
        raise TextureError(f"cannot write {path}: {last_error()}")


def _file_buffer(path):
    with open(path, "rb") as f:
        data = f.read()
    return (c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0"), len(data)


def read_vtf_info(path):
    """The header of a VTF 7.0 to 7.5 file as a tavu_vtf_info record."""
    buf, size = _file_buffer(path)
    info = tavu_vtf_info()
    if not lib.tavu_vtf_read_info(buf, size, ctypes.byref(info)):
        raise TextureError(f"cannot read {path}: {last_error()}")
    return info


def decode_vtf(path, mip=0, frame=0, face=0, slice=0, pixel_type="rgba8"):
    """(width, height, pixels) of one image of a VTF file: bytes for
    "rgba8", a list of 16-bit values for "rgba16" and of floats for "float";
    mip -1 is the low-resolution image."""
    buf, size = _file_buffer(path)
    info = tavu_vtf_info()
    if not lib.tavu_vtf_read_info(buf, size, ctypes.byref(info)):
        raise TextureError(f"cannot read {path}: {last_error()}")
    if mip == -1:
        width, height = info.low_width, info.low_height
    else:
        width, height = max(1, info.width >> min(mip, 31)), max(1, info.height >> min(mip, 31))
    kind = {"rgba8": c_uint8, "rgba16": ctypes.c_uint16, "float": c_float}[pixel_type]
    out = (kind * (width * height * 4))()
    if not lib.tavu_vtf_decode(buf, size, mip, frame, face, slice, _PIXEL_TYPES[pixel_type], out,
                               ctypes.sizeof(out)):
        raise TextureError(f"cannot decode {path}: {last_error()}")
    return width, height, bytes(out) if pixel_type == "rgba8" else list(out)
