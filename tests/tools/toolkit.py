"""Shared helpers of the tool tests: running a built tool, small image files
made and read with the standard library, and a KeyValues reader for VMF output."""
import os
import resource
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import host_files  # noqa: E402
import tavu_host  # noqa: E402


def run(tool, *args, cwd=None, file_size_limit=None):
    """(exit code, stdout, stderr) of one tool run; with file_size_limit,
    writes past that many bytes fail with EFBIG, as on a full disk."""
    p = subprocess.run([tool, *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=120,
                       preexec_fn=None if file_size_limit is None else lambda: limit_file_size(file_size_limit))
    return p.returncode, p.stdout, p.stderr


def limit_file_size(size):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.RLIM_INFINITY))


def file_with(path, content, mode=0o644):
    """Writes content to path with the given permissions; returns path."""
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, mode)
    return path


def partial_files(folder):
    return [n for n in os.listdir(folder) if ".tavu-partial-" in n]


def interrupted(test, argv, folder, marker=".tavu-partial-", reset=lambda: None, attempts=20):
    """Catches argv while its temporary file (a name holding marker) is in
    folder, sends SIGTERM and lets it go on: the tool must die of the signal
    and leave no temporary file. The tool is stopped (SIGSTOP) before the
    check that the file is still there, so that the check and the signal see
    the same moment; a run that ends before it is caught is run again after
    reset() puts the old files back."""
    def partial():
        return [n for n in os.listdir(folder) if marker in n]
    for _ in range(attempts):
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not partial() and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.0005)
        if p.poll() is None:
            p.send_signal(signal.SIGSTOP)
            if partial():
                p.send_signal(signal.SIGTERM)
                p.send_signal(signal.SIGCONT)
                test.assertEqual(p.wait(timeout=60), -signal.SIGTERM)
                test.assertEqual(partial(), [])
                return
            p.send_signal(signal.SIGCONT)
        p.wait(timeout=60)
        reset()
    test.fail("the tool always finished before its temporary file was caught")


def repeated_rows_png(path, width, height):
    """An RGBA PNG of one row of noise repeated: large, yet quick to write."""
    row = bytes((i * 2654435761 >> 13) & 255 for i in range(width * 4))
    write_png(path, width, height, (b"\0" + row) * height, level=1)


def png(path, width, height, pixel=lambda x, y: (x * 7 & 255, y * 5 & 255, 128, 255)):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    write_png(path, width, height, rows)


def write_png(path, width, height, rows, level=6):
    """An 8-bit RGBA PNG of filtered rows."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, level)) + chunk(b"IEND", b""))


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
parse_kv = host_files.read_vmf
blocks = host_files.blocks
keys = host_files.keys
walk = host_files.walk
char_device = host_files.char_device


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
