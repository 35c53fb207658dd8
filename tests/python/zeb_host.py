"""Loads libzeb the way the host add-on does (ctypes, by file name) and declares
its records as include/zeb.h lays them out, a mesh builder for them, a
reader for the KeyValues documents the library writes, and a builder of
compiled maps for the light patch."""
import contextlib
import ctypes
import math
import os
import re
import resource
import signal
import sys
from ctypes import CFUNCTYPE, POINTER, Structure, c_char_p, c_double, c_int, c_int32, c_uint8, c_uint32, c_void_p

i32 = c_int32
v2f = c_double * 2
v3f = c_double * 3
v4f = c_double * 4


class zeb_abuffer(Structure):
    _fields_ = [("arr", POINTER(c_uint8)), ("esize", c_uint32), ("count", c_uint32), ("capacity", c_uint32)]


class zeb_edge(Structure):
    _fields_ = [("i0", i32), ("i1", i32), ("freestyle", i32), ("sharp", i32)]


class zeb_polygon(Structure):
    _fields_ = [("loop_start", i32), ("loop_total", i32), ("normal", v3f), ("center", v3f),
                ("material_id", i32)]


class zeb_static_loop(Structure):
    _fields_ = [("index", i32), ("edge_index", i32), ("uv", v2f)]


class zeb_material(Structure):
    _fields_ = [("res", i32 * 2), ("name", c_char_p)]


class zeb_static_mesh(Structure):
    _fields_ = [("vertices", POINTER(v3f)), ("edges", POINTER(zeb_edge)), ("loops", POINTER(zeb_static_loop)),
                ("polys", POINTER(zeb_polygon)), ("materials", POINTER(zeb_material)),
                ("poly_count", i32), ("vertex_count", i32), ("edge_count", i32),
                ("loop_count", i32), ("material_count", i32)]


class zeb_loop(Structure):
    _fields_ = [("poly_left", i32), ("poly_right", i32), ("edge_index", i32), ("index", i32),
                ("uv", v2f)]


class zeb_mesh(Structure):
    _fields_ = [("abedges", zeb_abuffer), ("abloops", zeb_abuffer), ("abpolys", zeb_abuffer),
                ("p_abverts", POINTER(zeb_abuffer)), ("edges", POINTER(zeb_edge)),
                ("polys", POINTER(zeb_polygon)), ("loops", POINTER(zeb_loop))]


class zeb_solid(Structure):
    _fields_ = [("pmesh", POINTER(zeb_mesh)), ("displacement", c_int), ("invalid", c_int)]


class zeb_world(Structure):
    _fields_ = [("abverts", zeb_abuffer), ("absolids", zeb_abuffer), ("materials", POINTER(zeb_material)),
                ("material_count", c_int)]


class zeb_tri_mesh(Structure):
    _fields_ = [("vertices", POINTER(v3f)), ("colours", POINTER(v4f)), ("indices", POINTER(i32)),
                ("indices_count", i32), ("vertex_count", i32)]


class zeb_visgroup(Structure):
    _fields_ = [("name", c_char_p)]


class zeb_vmf_context(Structure):
    _fields_ = [("mapversion", i32), ("skyname", c_char_p), ("detailvbsp", c_char_p),
                ("detailmaterial", c_char_p), ("visgroups", POINTER(zeb_visgroup)),
                ("visgroup_count", i32), ("scale", c_double), ("offset", v3f),
                ("lightmap_scale", i32), ("visgroupid", i32), ("brush_count", i32),
                ("entity_count", i32), ("face_count", i32)]


zeb_log_callback = CFUNCTYPE(None, c_char_p)
zeb_line_callback = CFUNCTYPE(None, POINTER(c_double), POINTER(c_double), POINTER(c_double))


def load(folder):
    lib = ctypes.CDLL(os.path.join(folder, "libzeb.so"))
    world, ctx, vdf = POINTER(zeb_world), POINTER(zeb_vmf_context), c_void_p
    sigs = {
        "zeb_set_log_function": (None, [zeb_log_callback]),
        "zeb_set_line_function": (None, [zeb_line_callback]),
        "zeb_write_test_data": (None, [POINTER(zeb_static_mesh)]),
        "zeb_error_name": (c_char_p, [i32]),
        "zeb_error_message": (c_char_p, [i32]),
        "zeb_error_advice": (c_char_p, [i32]),
        "zeb_decompose": (world, [POINTER(zeb_static_mesh), POINTER(i32)]),
        "zeb_free_world": (None, [world]),
        "zeb_world_preview": (POINTER(zeb_tri_mesh), [world]),
        "zeb_free_tri_mesh": (None, [POINTER(zeb_tri_mesh)]),
        "zeb_vdf_open": (vdf, [c_char_p]),
        "zeb_vdf_close": (i32, [vdf]),
        "zeb_vdf_discard": (None, [vdf]),
        "zeb_last_error": (c_char_p, []),
        "zeb_vdf_put": (None, [vdf, c_char_p]),
        "zeb_vdf_node": (None, [vdf, c_char_p]),
        "zeb_vdf_edon": (None, [vdf]),
        "zeb_vdf_kv": (None, [vdf, c_char_p, c_char_p]),
        "zeb_begin_vmf": (None, [ctx, vdf]),
        "zeb_push_world_vmf": (None, [world, ctx, vdf]),
        "zeb_vmf_begin_entities": (None, [ctx, vdf]),
        "zeb_end_vmf": (None, [ctx, vdf]),
        "zeb_lightpatch_bsp": (c_int, [c_char_p]),
    }
    for name, (res, args) in sigs.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    return lib


@contextlib.contextmanager
def file_size_limit(size):
    """Writes past size bytes fail with EFBIG while the block runs, as on a full disk."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, handler)


def char_device(folder):
    """A character device to write to: /dev/full, or, as root (who could
    replace the node with a file), a copy of it made in folder."""
    if os.geteuid() != 0:
        return "/dev/full"
    path = os.path.join(folder, "full")
    os.mknod(path, 0o666 | 0o020000, os.makedev(1, 7))
    return path


def newell_normal(points):
    n = [0.0, 0.0, 0.0]
    for k, a in enumerate(points):
        b = points[(k + 1) % len(points)]
        n[0] += (a[1] - b[1]) * (a[2] + b[2])
        n[1] += (a[2] - b[2]) * (a[0] + b[0])
        n[2] += (a[0] - b[0]) * (a[1] + b[1])
    length = math.sqrt(sum(c * c for c in n))
    return [c / length for c in n]


class HostMesh:
    """A zeb_static_mesh filled the way the host fills one from vertex positions
    and polygons of vertex indices; keeps every array alive as long as the
    record is in use.

    Edges are derived: one per distinct vertex pair a polygon side uses
    (i0 < i1), numbered by first use. Optional, one entry per polygon: uvs, a
    (u, v) per corner, else (0, 0); normals, else the Newell normal;
    material_ids, else -1. materials are (name, (width, height)) pairs, and
    the edges of the vertex pairs in outline are flagged freestyle. An empty
    list still gets an array of one record, so no pointer is null."""

    def __init__(self, vertices, polys, uvs=None, normals=None, materials=(), material_ids=None, outline=()):
        flagged = {frozenset(pair) for pair in outline}
        edge_of, edges, loops, records = {}, [], [], []
        for p, corners in enumerate(polys):
            n = len(corners)
            start = len(loops)
            for k, a in enumerate(corners):
                b = corners[(k + 1) % n]
                key = (min(a, b), max(a, b))
                if key not in edge_of:
                    edge_of[key] = len(edges)
                    edges.append(zeb_edge(key[0], key[1], 1 if frozenset(key) in flagged else 0, 0))
                loops.append(zeb_static_loop(a, edge_of[key], v2f(*(uvs[p][k] if uvs else (0.0, 0.0)))))
            points = [vertices[c] for c in corners]
            normal = normals[p] if normals else newell_normal(points)
            center = [sum(q[i] for q in points) / n for i in range(3)]
            records.append(zeb_polygon(start, n, v3f(*normal), v3f(*center),
                                       material_ids[p] if material_ids else -1))
        self.names = [ctypes.create_string_buffer(name.encode()) for name, _ in materials]
        self.vertices = (v3f * max(len(vertices), 1))(*[v3f(*v) for v in vertices])
        self.edges = (zeb_edge * max(len(edges), 1))(*edges)
        self.loops = (zeb_static_loop * max(len(loops), 1))(*loops)
        self.polys = (zeb_polygon * max(len(records), 1))(*records)
        self.materials = (zeb_material * max(len(materials), 1))(
            *[zeb_material((i32 * 2)(*res), ctypes.cast(self.names[i], c_char_p))
              for i, (_, res) in enumerate(materials)])
        self.mesh = zeb_static_mesh(self.vertices, self.edges, self.loops, self.polys, self.materials,
                                    len(records), len(vertices), len(edges), len(loops), len(materials))


PAIR = re.compile(r'"([^"]*)" "([^"]*)"')


def parse_keyvalues(text):
    """Blocks become (name, [items]), pairs (key, value). Every line must be a
    quoted pair, a word naming a block and followed by its opening brace, or a
    brace; raises ValueError on any other line and on unbalanced braces."""
    root = []
    stack, pending = [root], None
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        if pending is not None and line != "{":
            raise ValueError("block %r without a body" % pending)
        pair = PAIR.fullmatch(line)
        if pair:
            stack[-1].append(pair.groups())
        elif line == "{":
            if pending is None:
                raise ValueError("block without a name")
            block = (pending, [])
            stack[-1].append(block)
            stack.append(block[1])
            pending = None
        elif line == "}":
            if len(stack) == 1:
                raise ValueError("unbalanced braces")
            stack.pop()
        elif re.fullmatch(r"\w+", line):
            pending = line
        else:
            raise ValueError("unexpected line %r" % line)
    if pending is not None:
        raise ValueError("block %r without a body" % pending)
    if len(stack) != 1:
        raise ValueError("unbalanced braces")
    return root


def read_vmf(text):
    """A VMF document read as the strictest map readers read one: KeyValues
    in which every dispinfo holds an allowed_verts block with the key "10"
    and ten integers. Raises ValueError otherwise."""
    tree = parse_keyvalues(text)
    for info in walk(tree, "dispinfo"):
        allowed = blocks(info, "allowed_verts")
        if len(allowed) != 1:
            raise ValueError("dispinfo without one allowed_verts block")
        values = [v for k, v in allowed[0] if k == "10" and isinstance(v, str)]
        if len(values) != 1 or len(values[0].split()) != 10 or \
                not all(re.fullmatch(r"-?\d+", t) for t in values[0].split()):
            raise ValueError("allowed_verts without the key \"10\" and ten integers")
    return tree


def blocks(items, name):
    return [v for k, v in items if k == name and isinstance(v, list)]


def keys(block):
    return {k: v for k, v in block if isinstance(v, str)}


def walk(tree, name):
    """Every block called name, at any depth."""
    for k, v in tree:
        if isinstance(v, list):
            if k == name:
                yield v
            yield from walk(v, name)


def value(items, key):
    return next(v for k, v in items if k == key and isinstance(v, str))


# Compiled maps with world lights, for the light patch, built as the fuzz
# seeds are.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz"))
import make_corpus  # noqa: E402
from make_corpus import ENTRY15, ENTRY54, HEADER, LAYOUT, light, lights  # noqa: E402,F401


def bsp(hdr, ldr=(1, [])):
    """A map with the lights of hdr in lump 54 and those of ldr in lump 15,
    each given as (lump version, radii)."""
    return make_corpus.bsp(hdr[1], hdr[0], ldr=ldr[1], ldr_version=ldr[0])
