#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets.

Usage: make_corpus.py OUTDIR [TARGET...]

Each target's seeds go to OUTDIR/TARGET (created; existing files are kept, so
a corpus grown by the fuzzer can share the directory). Without targets, seeds
are written for all of them. Every seed is built here from scratch, laid out
as the target's entry point decodes its bytes.
"""
import math
import os
import struct
import sys
import zlib

# --- zeb_lightpatch_bsp: whole BSP files ------------------------------------

HEADER = 1036
ENTRY15 = 8 + 15 * 16
ENTRY54 = 8 + 54 * 16
# Record size and radius position of each world-light lump version.
LAYOUT = {0: (88, 60), 1: (100, 72)}


def light(i, radius, version):
    size, radius_at = LAYOUT[version]
    body = bytearray((i * 37 + j) & 0xFF for j in range(size))
    body[radius_at:radius_at + 4] = struct.pack("<f", radius)
    return bytes(body)


def lights(radii, version, first=0):
    return b"".join(light(first + i, r, version) for i, r in enumerate(radii))


def bsp(radii, version=1, ofs=None, length=None, trailing=64, total=None, ldr=(), ldr_version=None,
        ldr_ofs=None):
    """Laid out as the map compiler writes a map: the header with its 64
    directory entries, a lump of other data, lump 15 (LDR lights, ldr), lump
    54 (HDR lights, radii), more data. Both lumps default to the same
    version. Light i of lump 54 and light 50 + i of lump 15 hold a byte
    pattern of i."""
    ldr_version = version if ldr_version is None else ldr_version
    hdr_lights = lights(radii, version)
    ldr_lights = lights(ldr, ldr_version, 50)
    header = bytearray(HEADER)
    header[0:8] = b"VBSP" + struct.pack("<i", 20)
    for i in range(64):
        struct.pack_into("<i4s", header, 8 + i * 16 + 8, i % 3, b"lmp" + bytes([i]))
    other = bytes(range(100))
    struct.pack_into("<ii", header, 8 + 16, HEADER, len(other))
    start15 = HEADER + len(other)
    struct.pack_into("<iii", header, ENTRY15, start15 if ldr_ofs is None else ldr_ofs, len(ldr_lights),
                     ldr_version)
    start54 = start15 + len(ldr_lights)
    struct.pack_into("<iii", header, ENTRY54, start54 if ofs is None else ofs,
                     len(hdr_lights) if length is None else length, version)
    struct.pack_into("<i", header, 1032, 7)
    data = bytes(header) + other + ldr_lights + hdr_lights + bytes((i * 7) & 0xFF for i in range(trailing))
    if total is not None:
        data = data[:total]
    return data


def with_version(data, entry, version):
    data = bytearray(data)
    struct.pack_into("<i", data, entry + 8, version)
    return bytes(data)


def seeds_lightpatch():
    nan = float("nan")
    for v in (0, 1):
        yield f"v{v}_three", bsp([100.0, -1.0, 0.0], v)
        yield f"v{v}_none_marked", bsp([1.0, 2.0, 3.0, 4.0, 5.0], v, ldr=[1.0, 2.0, 3.0, 4.0, 5.0])
        yield f"v{v}_one_per_lump", bsp([1.0, 2.0, -1.0, 4.0, 5.0], v, ldr=[-1.0, 2.0, 3.0, 4.0, 5.0])
        yield f"v{v}_all_marked", bsp([-1.0, -2.0, nan], v, ldr=[nan, -0.5])
        yield f"v{v}_nan", bsp([5.0, nan, -0.0, float("-inf"), float("inf")], v)
        yield f"v{v}_partial_record", bsp([1.0, 2.0], v, length=LAYOUT[v][0] * 2 + 50, trailing=200)
    yield "mixed_versions", bsp([1.0, -1.0], 0, ldr=[-2.0, 2.0], ldr_version=1)
    yield "only_ldr", bsp([], 0, ldr=[3.0, -3.0, 4.0])
    yield "unknown_version", with_version(bsp([1.0, -1.0], 1), ENTRY54, 2)
    yield "unknown_ldr_version", with_version(bsp([1.0, -1.0], 0, ldr=[-1.0]), ENTRY15, 7)
    yield "v1_length_of_v0", bsp([1.0, -1.0], 1, length=176)
    yield "lumps_overlap", bsp([1.0, -1.0], 0, ldr=[-1.0], ldr_ofs=HEADER + 100 + 88 + 44)
    yield "empty_lump", bsp([])
    yield "past_end", bsp([1.0, -1.0], length=100000)
    yield "negative_length", bsp([-1.0], length=-100)
    yield "negative_offset", bsp([-1.0], ofs=-4)
    yield "over_header", bsp([-1.0], ofs=500)
    yield "short", bsp([-1.0], total=700)
    yield "header_only", bsp([], trailing=0)
    yield "empty", b""
    yield "zero_filled", bytes(2000)
    yield "other_ident", b"IBSP" + bsp([1.0, -1.0])[4:]
    yield "many", bsp([(-1.0) ** i * i for i in range(40)])


# --- tavu_write: arguments, then pixel bytes --------------------------------

def pow2_dim(k):
    return bytes([(k << 1) | 1])


def raw_dim(v):
    return bytes([0]) + struct.pack("<i", v)


def write_args(w, h, mips, fmt, level, flags, target):
    fbyte = bytes([{1: 0, 3: 1, 13: 2, 15: 3}[fmt]]) if fmt in (1, 3, 13, 15) \
        else bytes([200]) + struct.pack("<i", fmt)
    return w + h + bytes([mips]) + fbyte + struct.pack("<bI", level, flags) + bytes([target])


def pixels(n, seed):
    return bytes(((i * 2654435761 + seed * 97) >> 7) & 0xFF for i in range(n * 4))


def seeds_write():
    cases = [
        ("1x1", 0, 0), ("16x16", 4, 4), ("32x32", 5, 5), ("32x8", 5, 3),
        ("256x4", 8, 2), ("1x64", 0, 6), ("64x64", 6, 6), ("1024x4", 10, 2),
    ]
    for name, kw, kh in cases:
        for fmt in (1, 3, 13, 15):
            n = (1 << kw) * (1 << kh)
            args = write_args(pow2_dim(kw), pow2_dim(kh), (kw + fmt) & 1, fmt, fmt % 5,
                              0x0080 if fmt == 13 else 0, 3)
            yield f"{name}_f{fmt}", args + pixels(min(n, 4096), kw * 16 + kh)
    yield "normal_mips", write_args(pow2_dim(6), pow2_dim(6), 1, 15, 2, 0x0080, 3) + pixels(64, 3)
    yield "dev_null", write_args(pow2_dim(3), pow2_dim(3), 1, 13, 0, 0x4, 0) + pixels(64, 4)
    yield "no_dir", write_args(pow2_dim(3), pow2_dim(3), 1, 13, 0, 0, 1) + pixels(64, 5)
    yield "full_device", write_args(pow2_dim(5), pow2_dim(5), 1, 1, 0, 0, 2) + pixels(64, 6)
    yield "unknown_format", write_args(pow2_dim(3), pow2_dim(3), 0, 7, 0, 0, 3) + pixels(64, 6)
    yield "width48", write_args(raw_dim(48), pow2_dim(4), 1, 13, 0, 0, 3)
    yield "height0", write_args(pow2_dim(4), raw_dim(0), 1, 13, 0, 0, 3)
    yield "negative", write_args(raw_dim(-16), pow2_dim(4), 1, 1, 0, 0, 3)
    yield "too_wide", write_args(raw_dim(65536), pow2_dim(0), 1, 3, 0, 0, 3)
    yield "min_int", write_args(raw_dim(-2 ** 31), raw_dim(-2 ** 31), 1, 3, 0, 0, 3)


# --- tavu_convert: arguments, then an image file ----------------------------

def request(v):
    if v == 0:
        return bytes([3])
    if v > 0 and v & (v - 1) == 0:
        return bytes([(int(math.log2(v)) << 2) | 1])
    return bytes([0]) + struct.pack("<i", v)


def convert_args(rw, rh, mips, fmt, level, flags, to_file):
    return request(rw) + request(rh) + bytes([mips, {1: 0, 3: 1, 13: 2, 15: 3}.get(fmt, 250), level]) + \
        struct.pack("<I", flags) + bytes([to_file])


def rgba(w, h, seed):
    return [(((x * 37 + y * 11 + seed) * 5) & 0xFF, (x * 13 + seed) & 0xFF, (y * 29) & 0xFF,
             255 - ((x + y) * 17 & 0xFF)) for y in range(h) for x in range(w)]


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(w, h, seed, color_type=6, depth=8):
    px = rgba(w, h, seed)
    rows = b""
    for y in range(h):
        row = bytearray([y % 5 if color_type != 3 else 0])
        for r, g, b, a in px[y * w:(y + 1) * w]:
            if color_type == 6:
                chans = (r, g, b, a)
            elif color_type == 2:
                chans = (r, g, b)
            elif color_type == 0:
                chans = (r,)
            elif color_type == 4:
                chans = (r, a)
            else:
                chans = (r & 15,)
            for c in chans:
                row += bytes([c, c]) if depth == 16 else bytes([c])
        rows += bytes(row)

    chunk = png_chunk
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color_type, 0, 0, 0))
    if color_type == 3:
        out += chunk(b"PLTE", bytes((i * 16 + c * 5) & 0xFF for i in range(16) for c in range(3)))
        out += chunk(b"tRNS", bytes(255 - i * 8 for i in range(16)))
    return out + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def bmp(w, h, seed, bits=24, top_down=False):
    px = rgba(w, h, seed)
    stride = (w * bits // 8 + 3) & ~3
    data = bytearray()
    for y in (range(h) if top_down else reversed(range(h))):
        row = bytearray()
        for r, g, b, a in px[y * w:(y + 1) * w]:
            row += bytes([b, g, r, a] if bits == 32 else [b, g, r])
        data += row + bytes(stride - len(row))
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bits, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def tga_header(w, h, rle=False):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, w, h, 32, 8)


def tga(w, h, seed, rle=False):
    px = rgba(w, h, seed)
    header = tga_header(w, h, rle)
    body = bytearray()
    if rle:
        for i in range(0, len(px), 4):
            r, g, b, a = px[i]
            run = min(4, len(px) - i)
            body += bytes([0x80 | (run - 1), b, g, r, a])
    else:
        for r, g, b, a in px:
            body += bytes([b, g, r, a])
    return header + bytes(body)


def ppm(w, h, seed, gray=False, wide=False):
    px = rgba(w, h, seed)
    body = bytes(c for p in px for c in (p[:1] if gray else p[:3]) for _ in range(2 if wide else 1))
    return (b"P5" if gray else b"P6") + f"\n{w} {h}\n{65535 if wide else 255}\n".encode() + body


def png_claiming(w, h, idat):
    """A PNG whose header claims w x h RGBA pixels and whose data is idat."""
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + \
        png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def gif_claiming(w, h, data):
    """A GIF whose first frame claims w x h pixels and holds data as LZW bytes."""
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255]) + \
        b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + bytes([2]) + blocks + b"\x00\x3b"


def truncated_and_lying_images():
    """Files that end before their image does or whose header claims more
    pixels than their bytes can hold, and valid ones at the formats' edges."""
    good_png = png(16, 16, 21)
    crc = bytearray(good_png)
    crc[-20] ^= 0xFF  # inside the IDAT checksum
    return [
        ("tga_30_bytes", tga_header(64, 64) + bytes(12)),
        ("tga_rle_claims_256", tga_header(256, 256, rle=True) + bytes([0xFF, 1, 2, 3, 4]) * 40),
        ("tga_rle_cut", tga(16, 16, 22, rle=True)[:-7]),
        ("tga_rle_longest_runs", tga_header(128, 128, rle=True) + bytes([0xFF, 9, 8, 7, 255]) * 128),
        ("png_claims_256", png_claiming(256, 256, zlib.compress(bytes(100)))),
        ("png_bad_crc", bytes(crc)),
        ("png_cut_in_idat", good_png[:len(good_png) - 30]),
        ("png_one_colour", png_claiming(256, 256, zlib.compress(b"".join(b"\0" + b"\x80" * 1024 for _ in range(256)),
                                                                9))),
        ("bmp_top_down", bmp(16, 4, 23, top_down=True)),
        ("bmp_cut", bmp(16, 16, 24)[:400]),
        ("ppm_cut", ppm(16, 16, 25)[:300]),
        ("ppm_16bit", ppm(8, 8, 26, wide=True)),
        ("gif_claims_256", gif_claiming(256, 256, bytes(range(40)))),
        ("hdr_cut", hdr(16, 16, 27)[:500]),
    ]


def hdr(w, h, seed):
    px = rgba(w, h, seed)
    body = bytes(c for r, g, b, a in px for c in (r, g, b, 128))
    return b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + f"-Y {h} +X {w}\n".encode() + body


def seeds_convert():
    images = [
        ("png_rgba_16", png(16, 16, 1)),
        ("png_rgb_32x8", png(32, 8, 2, color_type=2)),
        ("png_gray_8", png(8, 8, 3, color_type=0)),
        ("png_ga_4x16", png(4, 16, 4, color_type=4)),
        ("png_palette_16", png(16, 16, 5, color_type=3)),
        ("png_16bit_8", png(8, 8, 6, depth=16)),
        ("png_1x1", png(1, 1, 7)),
        ("png_64x64", png(64, 64, 8)),
        ("png_48x16", png(48, 16, 9)),
        ("bmp24_16x4", bmp(16, 4, 10)),
        ("bmp32_8", bmp(8, 8, 11, bits=32)),
        ("bmp_12x8", bmp(12, 8, 12)),
        ("tga_16", tga(16, 16, 13)),
        ("tga_rle_8", tga(8, 8, 14, rle=True)),
        ("ppm_32x2", ppm(32, 2, 15)),
        ("pgm_8", ppm(8, 8, 16, gray=True)),
        ("hdr_8", hdr(8, 8, 17)),
    ]
    requests = [(0, 0), (4, 4), (8, 64), (0, 16), (3, 3), (64, 2)]
    for i, (name, image) in enumerate(images):
        rw, rh = requests[i % len(requests)]
        fmt = (1, 3, 13, 15)[i % 4]
        yield f"{name}_f{fmt}", convert_args(rw, rh, i & 1, fmt, i % 3, 0x0080 if i % 5 == 0 else 0, 1) + image
    for i, (name, image) in enumerate(truncated_and_lying_images()):
        yield name, convert_args(0, 0, i & 1, (13, 15)[i % 2], 0, 0, i % 3 == 0) + image
    yield "unknown_format", convert_args(0, 0, 1, 2, 0, 0, 1) + png(8, 8, 18)
    yield "truncated_png", convert_args(0, 0, 1, 13, 0, 0, 1) + png(16, 16, 19)[:60]
    yield "huge_header", convert_args(0, 0, 1, 13, 0, 0, 1) + b"P6\n65536 65536\n255\n" + bytes(30)
    yield "garbage", convert_args(0, 0, 0, 13, 0, 0, 1) + bytes(range(256))
    yield "empty_file", convert_args(0, 0, 0, 13, 0, 0, 1)
    yield "missing_source", convert_args(0, 0, 0, 13, 0, 0, 7) + png(8, 8, 20)


# --- zeb_decompose: a cell surface or raw host records ----------------------

def cells_seed(dims, cells, triangulate=False, axis_normals=False, flips=None, materials=0, jitter=0,
               jitter_bytes=b"", tail=b""):
    nx, ny, nz = dims
    fill = 0
    for x, y, z in cells:
        fill |= 1 << ((z * ny + y) * nx + x)
    options = (triangulate and 1) | (axis_normals and 2) | (4 if flips is not None else 0) | \
        (materials << 3) | (jitter << 5)
    out = bytes([0, nx - 1, ny - 1, nz - 1]) + struct.pack("<I", fill) + bytes([options])
    if flips is not None:
        out += struct.pack("<I", flips)
    return out + jitter_bytes + tail


def raw_seed(vertices, polys, materials=(), nulls=0, edge_override=None, material_ids=None, moved=None, scale=1):
    """Raw records of a mesh; planes come from vertices, the stored vertices
    take the positions in moved (index: point) instead, and everything is
    stored scaled by scale."""
    edges, edge_of, loops = [], {}, []
    for poly in polys:
        for k, a in enumerate(poly):
            b = poly[(k + 1) % len(poly)]
            key = (min(a, b), max(a, b))
            if key not in edge_of:
                edge_of[key] = len(edges)
                edges.append(key)
            loops.append((a, edge_of[key]))
    if edge_override:
        edges = edge_override(edges)

    # In range as a small number, anything else as a raw value.
    def index(v, count):
        if v == -1:
            return bytes([201])
        if 0 <= v < min(count, 200):
            return bytes([v])
        return bytes([250]) + struct.pack("<i", v)

    out = bytes([1, len(vertices) + 8, len(edges) + 8, len(loops) + 8, len(polys) + 8,
                 8 + 8 * len(materials), nulls])
    # A small multiple of step in one byte, anything else as a raw double.
    def coordinate(c, step):
        q = c / step
        if math.isfinite(q) and q == int(q) and -128 <= q < 128:
            return bytes([0]) + struct.pack("<b", int(q))
        return bytes([255]) + struct.pack("<d", c)

    for i, v in enumerate(vertices):
        for c in (moved or {}).get(i, v):
            out += coordinate(c * scale, 0.5)
    for i0, i1 in edges:
        out += index(i0, len(vertices)) + index(i1, len(vertices)) + bytes([200])
    for i, (vi, ei) in enumerate(loops):
        out += index(vi, len(vertices)) + index(ei, len(edges)) + struct.pack("<bb", i % 16, (i * 5) % 16)
    start = 0
    for p, poly in enumerate(polys):
        pts = [vertices[i] for i in poly]
        n = [0.0, 0.0, 0.0]
        for k in range(len(pts)):
            a, b = pts[k], pts[(k + 1) % len(pts)]
            n[0] += (a[1] - b[1]) * (a[2] + b[2])
            n[1] += (a[2] - b[2]) * (a[0] + b[0])
            n[2] += (a[0] - b[0]) * (a[1] + b[1])
        length = math.sqrt(sum(c * c for c in n)) or 1.0
        centre = [sum(q[c] for q in pts) / len(pts) for c in range(3)]
        mid = -1 if material_ids is None else material_ids[p]
        out += index(start, len(loops)) + bytes([0, len(poly) - 3])
        out += b"".join(coordinate(round(c / length * 64) / 64, 1 / 64) for c in n)
        out += b"".join(coordinate(c * scale, 0.5) for c in centre)
        out += index(mid, len(materials))
        start += len(poly)
    for m, (w, h) in enumerate(materials):
        out += struct.pack("<hh", w, h) + bytes([0, m & 1])
    return out + bytes([1])


def seeds_decompose():
    yield "cube", cells_seed((1, 1, 1), [(0, 0, 0)])
    yield "cube_tris", cells_seed((1, 1, 1), [(0, 0, 0)], triangulate=True)
    yield "two_cubes", cells_seed((3, 1, 1), [(0, 0, 0), (2, 0, 0)])
    yield "l_prism", cells_seed((2, 2, 1), [(0, 0, 0), (1, 0, 0), (0, 1, 0)], materials=2,
                                tail=bytes(range(64)))
    yield "l_prism_axis", cells_seed((2, 2, 1), [(0, 0, 0), (1, 0, 0), (0, 1, 0)], axis_normals=True)
    yield "u_prism", cells_seed((3, 2, 1), [(0, 0, 0), (1, 0, 0), (2, 0, 0), (0, 1, 0), (2, 1, 0)])
    yield "plus", cells_seed((3, 3, 1), [(1, 0, 0), (0, 1, 0), (1, 1, 0), (2, 1, 0), (1, 2, 0)], materials=1)
    yield "stairs", cells_seed((2, 1, 2), [(0, 0, 0), (1, 0, 0), (0, 0, 1)], triangulate=True)
    yield "corner_block", cells_seed((2, 2, 2), [(x, y, z) for x in range(2) for y in range(2) for z in range(2)
                                                 if (x, y, z) != (1, 1, 1)])
    yield "edge_touch", cells_seed((2, 2, 1), [(0, 0, 0), (1, 1, 0)])
    yield "hollow", cells_seed((3, 3, 3), [(x, y, z) for x in range(3) for y in range(3) for z in range(3)
                                           if (x, y, z) != (1, 1, 1)])
    yield "flipped", cells_seed((2, 1, 1), [(0, 0, 0), (1, 0, 0)], flips=0b101)
    for level in range(1, 8):
        yield f"jitter{level}", cells_seed((2, 2, 1), [(0, 0, 0), (1, 0, 0), (0, 1, 0)], jitter=level,
                                           jitter_bytes=bytes((i * 53 + level) & 0xFF for i in range(40)))
    yield "empty", cells_seed((2, 2, 2), [])

    cube_v = [(2 * (k & 1), 2 * (k >> 1 & 1), 2 * (k >> 2)) for k in range(8)]
    cube_p = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    tet_v = [(0, 0, 0), (2, 0, 0), (0, 2, 0), (0, 0, 2)]
    tet_p = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
    yield "raw_cube", raw_seed(cube_v, cube_p)
    yield "raw_cube_materials", raw_seed(cube_v, cube_p, materials=[(64, 64), (128, 32)],
                                         material_ids=[0, 1, -1, 1, 0, 0])
    yield "raw_tetra", raw_seed(tet_v, tet_p)
    yield "raw_bad_vertex", raw_seed(cube_v, cube_p, edge_override=lambda e: [(0, 9)] + e[1:])
    yield "raw_negative_vertex", raw_seed(cube_v, cube_p, edge_override=lambda e: [(-5, 1)] + e[1:])
    yield "raw_bad_material", raw_seed(cube_v, cube_p, material_ids=[0, 3, -1, 0, 0, 0], materials=[(64, 64)])
    yield "raw_null_loops", raw_seed(cube_v, cube_p, nulls=4)
    yield "raw_huge_index", raw_seed(cube_v, cube_p, edge_override=lambda e: [(0, 2 ** 31 - 1)] + e[1:])
    outline = [(0, 0), (4, 0), (4, 2), (2, 2), (2, 4), (0, 4)]
    l_v = [(x, y, z) for z in (0, 2) for x, y in outline]
    l_p = [(3, 2, 1, 0), (5, 4, 3, 0), (6, 7, 8, 9), (6, 9, 10, 11)] + \
        [(i, (i + 1) % 6, (i + 1) % 6 + 6, i + 6) for i in range(6)]
    yield "raw_l_prism", raw_seed(l_v, l_p)
    for name, value in (("nan", float("nan")), ("inf", float("inf")), ("huge", 1e300)):
        yield f"raw_l_prism_{name}", raw_seed(l_v, l_p, moved={0: (value, 0, 0)})
    for scale in (1e9, 1e12, 1e13, 5e307):
        yield f"raw_l_prism_far{scale:g}", raw_seed([(x - 2, y - 2, z - 1) for x, y, z in l_v], l_p, scale=scale)
    yield "raw_no_polys", bytes([1, 12, 14, 20, 8, 8, 0]) + bytes(200)
    yield "raw_negative_counts", bytes([1, 0, 2, 4, 6, 0, 0]) + bytes(64)


# --- zeb_disp: a grid of patches with toggled marks --------------------------

def disp_seed(cell_index, px, py, options, toggles=(), height_seed=1):
    cell = [4, 4, 4, 4, 2, 3, 5, 1][cell_index]
    nx, ny = cell * px, cell * py
    out = bytes([cell_index | (px - 1) << 3 | (py - 1) << 5, options])
    out += bytes(((x * 7 + y * 13 + height_seed * 31) % 41) for y in range(ny + 1) for x in range(nx + 1))
    uv_mode, materials = (options >> 2) % 4, (options >> 4) % 3
    for q in range(nx * ny):
        if uv_mode == 3:
            out += bytes(((q * 11 + k) % 31) for k in range(8))
        if materials:
            out += bytes([q % (materials + 1)])
    out += bytes([len(toggles)]) + b"".join(struct.pack("<H", t) for t in toggles)
    return out + bytes([1, 0, 8, 0, 248]) + struct.pack("<HH", 0, 0)


def seeds_disp():
    yield "one_patch", disp_seed(0, 1, 1, 0)
    yield "one_patch_reversed", disp_seed(0, 1, 1, 1)
    yield "two_patches", disp_seed(0, 2, 1, 0x10)
    yield "three_by_two", disp_seed(0, 3, 2, 0x20 | 0x40)
    yield "with_cube", disp_seed(0, 1, 2, 2)
    yield "flat_uv", disp_seed(0, 1, 1, 2 << 2)
    yield "random_uv", disp_seed(0, 2, 2, 3 << 2 | 0x10)
    yield "rotated_uv", disp_seed(0, 1, 1, 1 << 2 | 1)
    yield "small_patch", disp_seed(4, 1, 1, 0)
    yield "odd_patch", disp_seed(5, 2, 1, 0)
    yield "large_patch", disp_seed(6, 1, 1, 0)
    yield "single_quads", disp_seed(7, 3, 3, 0)
    yield "one_unmarked", disp_seed(0, 1, 1, 0, toggles=[0])
    yield "two_unmarked", disp_seed(0, 1, 1, 0, toggles=[0, 1])
    yield "extra_mark", disp_seed(0, 1, 1, 0, toggles=[6])
    yield "many_toggles", disp_seed(0, 2, 2, 0x10, toggles=list(range(0, 80, 7)))


# --- tavu_vtf_read: whole VTF files -----------------------------------------

def vtf_header(minor, width, height, fmt, mips=1, flags=0, frames=1, first=0, low=(-1, 0, 0), depth=1,
               resources=0):
    """The header of a VTF 7.minor file: 64 bytes for 7.0 and 7.1, 80 for
    7.2, 80 and the dictionary's 8 bytes per entry from 7.3 on."""
    size = 64 if minor < 2 else 80 + 8 * resources
    h = bytearray(size)
    struct.pack_into("<4sIII HHI HH", h, 0, b"VTF\0", 7, minor, size, width, height, flags, frames, first)
    struct.pack_into("<3f", h, 32, 0.25, 0.5, 0.75)
    struct.pack_into("<fiB", h, 48, 1.0, fmt, mips)
    struct.pack_into("<iBB", h, 57, low[0], low[1], low[2])
    if minor >= 2:
        struct.pack_into("<H", h, 63, depth)
    if minor >= 3:
        struct.pack_into("<I", h, 68, resources)
    return h


def filler(n, seed):
    return bytes(((i * 2654435761 + seed * 97) >> 7) & 0xFF for i in range(n))


def seeds_vtf_read():
    # Bytes per pixel or per 4x4 block of formats across the table.
    pixel = {0: 4, 2: 3, 4: 2, 5: 1, 6: 2, 8: 1, 9: 3, 11: 4, 16: 4, 19: 2, 21: 2, 22: 2, 24: 8, 25: 8, 26: 4}
    block = {13: 8, 14: 16, 15: 16, 20: 8}

    def level_bytes(fmt, w, h):
        return ((w + 3) // 4) * ((h + 3) // 4) * block[fmt] if fmt in block else w * h * pixel[fmt]

    def data(fmt, w, h, mips, images, depth=1):
        total = sum(level_bytes(fmt, max(1, w >> m), max(1, h >> m)) * images * max(1, depth >> m)
                    for m in range(mips))
        return filler(total, fmt)
    for minor in (0, 1, 2):
        for fmt in (0, 5, 13, 21, 24):
            h = vtf_header(minor, 8, 4, fmt, mips=4, low=(13, 4, 2))
            yield f"v7{minor}_f{fmt}", bytes(h) + filler(8, 1) + data(fmt, 8, 4, 4, 1)
    yield "v72_frames", bytes(vtf_header(2, 4, 4, 14, mips=3, frames=3, first=1)) + data(14, 4, 4, 3, 3)
    yield "v72_volume", bytes(vtf_header(2, 4, 4, 2, mips=3, depth=4)) + data(2, 4, 4, 3, 1, 4)
    yield "v72_cube", bytes(vtf_header(2, 4, 4, 15, mips=2, flags=0x4000)) + data(15, 4, 4, 2, 7)
    for minor in (3, 4, 5):
        for fmt, faces, flags in ((26, 1, 0), (20, 7 if minor < 5 else 6, 0x4000), (25, 1, 0)):
            h = vtf_header(minor, 4, 4, fmt, mips=3, flags=flags, low=(13, 4, 4), resources=4)
            kv = b"\"Information\" { \"Author\" \"seed\" }"
            kv_at = len(h)
            low_at = kv_at + 4 + len(kv)
            image_at = low_at + 8
            image = data(fmt, 4, 4, 3, faces)
            for i, (tag, fl, value) in enumerate(((b"\x01\0\0", 0, low_at), (b"\x30\0\0", 0, image_at),
                                                  (b"KVD", 0, kv_at),
                                                  (b"CRC", 2, zlib.crc32(image) & 0xFFFFFFFF))):
                struct.pack_into("<3sBI", h, 80 + 8 * i, tag, fl, value)
            yield f"v7{minor}_f{fmt}", bytes(h) + struct.pack("<I", len(kv)) + kv + filler(8, 2) + image
    # Lying ones: more resources than a file has, an image past the end, 255 mips.
    h = vtf_header(3, 4, 4, 0, resources=40)
    yield "many_resources", bytes(h[:80])
    h = vtf_header(4, 64, 64, 0, resources=1)
    struct.pack_into("<3sBI", h, 80, b"\x30\0\0", 0, 88)
    yield "image_past_end", bytes(h) + filler(100, 3)
    yield "claims_255_mips", bytes(vtf_header(2, 4, 4, 1, mips=255)) + filler(600, 4)
    yield "version_76", bytes(vtf_header(6, 4, 4, 0)) + filler(64, 5)


GENERATORS = {
    "zeb_lightpatch_bsp": seeds_lightpatch,
    "tavu_write": seeds_write,
    "tavu_convert": seeds_convert,
    "tavu_vtf_read": seeds_vtf_read,
    "zeb_decompose": seeds_decompose,
    "zeb_disp": seeds_disp,
}


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    out = argv[1]
    targets = argv[2:] or list(GENERATORS)
    for target in targets:
        if target not in GENERATORS:
            sys.exit(f"unknown target {target}; known: {' '.join(GENERATORS)}")
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        count = 0
        for name, data in GENERATORS[target]():
            with open(os.path.join(folder, "seed_" + name), "wb") as f:
                f.write(data)
            count += 1
        print(f"{target}: {count} seeds in {folder}")


if __name__ == "__main__":
    main(sys.argv)
