"""Shared helpers of the tool tests: running a built tool, small image files
made and read with the standard library, and a KeyValues reader for VMF output."""
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tavu_host  # noqa: E402
import zeb_host  # noqa: E402


def run(tool, *args, cwd=None):
    """(exit code, stdout, stderr) of one tool run."""
    p = subprocess.run([tool, *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=120)
    return p.returncode, p.stdout, p.stderr


def png(path, width, height, pixel=lambda x, y: (x * 7 & 255, y * 5 & 255, 128, 255)):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def tga(path, width, height, bgra=(10, 20, 30, 255)):
    """Uncompressed 32-bit TGA, rows from the top."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    with open(path, "wb") as f:
        f.write(header + bytes(bgra) * (width * height))


def read_png(path):
    """(width, height, channels, pixel bytes) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body)
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride = zlib.decompress(idat), width * channels
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                pred = [0, a, b, (a + b) // 2][kind]
            line[i] = (line[i] + pred) & 255
        out += line
        prev = line
    return width, height, channels, bytes(out)



# The DDS check and the VMF reader of the libraries' host tests.
read_dds = tavu_host.read_dds
parse_kv = zeb_host.read_vmf
blocks = zeb_host.blocks
keys = zeb_host.keys
walk = zeb_host.walk


def read_ply(path):
    """(vertices as (x, y, z, r, g, b, a), faces) of an ASCII PLY file."""
    with open(path) as f:
        lines = f.read().splitlines()
    end = lines.index("end_header")
    header = lines[:end]
    nv = int(next(l for l in header if l.startswith("element vertex")).split()[2])
    nf = int(next(l for l in header if l.startswith("element face")).split()[2])
    body = lines[end + 1:]
    verts = [tuple(float(t) for t in l.split()) for l in body[:nv]]
    faces = [tuple(int(t) for t in l.split()) for l in body[nv:nv + nf]]
    if len(body) != nv + nf:
        raise ValueError("PLY body does not match its header")
    return verts, faces
