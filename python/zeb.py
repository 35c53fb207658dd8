"""ctypes bindings for libzeb, the geometry library, with a thin Pythonic layer.

The records and exports are declared exactly as include/zeb.h lays them out.
The library is found as _native.py beside this file tells: through the
ZEB_LIBRARY environment variable (a path to libzeb.so), else next to this
file, else in a build or install tree around it, else by the system loader.

    import zeb
    mesh = zeb.Mesh(vertices, polygons, uvs=..., materials=[("brick/wall", 512, 512)])
    world = zeb.decompose(mesh)              # fewest brushes; raises zeb.DecomposeError
    world = zeb.decompose(mesh, method="pull", merge_solids=False)
    with zeb.VmfWriter("out.vmf") as vmf:
        vmf.push_world(world)
        vmf.entity("info_player_start", origin="0 0 16")
"""
import ctypes
import math
import os
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_double, c_int,
                    c_int32, c_uint8, c_uint32, c_void_p)

try:
    from . import _native
except ImportError:
    import _native

__all__ = [
    "ERROR_NAMES", "ERROR_MESSAGES", "ERROR_ADVICE", "METHODS", "DecomposeError", "Mesh", "ArrayMesh", "World",
    "VmfWriter",
    "decompose", "decompose_options", "patch_outlines", "player_start",
    "lightpatch_bsp", "build_time", "last_error", "last_error_point", "set_log_handler", "set_line_handler", "lib",
]

v2f = c_double * 2
v3f = c_double * 3
v4f = c_double * 4


class zeb_abuffer(Structure):
    _fields_ = [("arr", POINTER(c_uint8)), ("esize", c_uint32), ("count", c_uint32), ("capacity", c_uint32)]


class zeb_edge(Structure):
    _fields_ = [("i0", c_int32), ("i1", c_int32), ("freestyle", c_int32), ("sharp", c_int32)]


class zeb_polygon(Structure):
    _fields_ = [("loop_start", c_int32), ("loop_total", c_int32), ("normal", v3f), ("center", v3f),
                ("material_id", c_int32)]


class zeb_static_loop(Structure):
    _fields_ = [("index", c_int32), ("edge_index", c_int32), ("uv", v2f)]


class zeb_material(Structure):
    _fields_ = [("res", c_int32 * 2), ("name", c_char_p)]


class zeb_static_mesh(Structure):
    _fields_ = [("vertices", POINTER(v3f)), ("edges", POINTER(zeb_edge)), ("loops", POINTER(zeb_static_loop)),
                ("polys", POINTER(zeb_polygon)), ("materials", POINTER(zeb_material)),
                ("poly_count", c_int32), ("vertex_count", c_int32), ("edge_count", c_int32),
                ("loop_count", c_int32), ("material_count", c_int32)]


class zeb_loop(Structure):
    _fields_ = [("poly_left", c_int32), ("poly_right", c_int32), ("edge_index", c_int32), ("index", c_int32),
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


class zeb_decompose_options(Structure):
    _fields_ = [("size", c_uint32), ("method", c_int32), ("merge_faces", c_int32), ("merge_solids", c_int32),
                ("split_non_convex", c_int32), ("split_non_planar", c_int32), ("dissolve_straight", c_int32),
                ("weld_vertices", c_int32), ("flip_inside_out", c_int32), ("split_touching", c_int32),
                ("split_t_junctions", c_int32), ("thicken", c_double), ("room_walls", c_double)]


class zeb_tri_mesh(Structure):
    _fields_ = [("vertices", POINTER(v3f)), ("colours", POINTER(v4f)), ("indices", POINTER(c_int32)),
                ("indices_count", c_int32), ("vertex_count", c_int32)]


class zeb_visgroup(Structure):
    _fields_ = [("name", c_char_p)]


class zeb_vmf_context(Structure):
    _fields_ = [("mapversion", c_int32), ("skyname", c_char_p), ("detailvbsp", c_char_p),
                ("detailmaterial", c_char_p), ("visgroups", POINTER(zeb_visgroup)), ("visgroup_count", c_int32),
                ("scale", c_double), ("offset", v3f), ("lightmap_scale", c_int32), ("visgroupid", c_int32),
                ("brush_count", c_int32), ("entity_count", c_int32), ("face_count", c_int32)]


LOG_CALLBACK = CFUNCTYPE(None, c_char_p)
LINE_CALLBACK = CFUNCTYPE(None, POINTER(c_double), POINTER(c_double), POINTER(c_double))

# Values of zeb_method, by the names decompose() takes.
METHODS = {"pull": 0, "planes": 1, "fewest": 2}


def _declare(lib):
    sigs = {
        "zeb_set_log_function": (None, [LOG_CALLBACK]),
        "zeb_set_line_function": (None, [LINE_CALLBACK]),
        "zeb_remove_partial_files": (None, []),
        "zeb_write_test_data": (None, [POINTER(zeb_static_mesh)]),
        "zeb_error_name": (c_char_p, [c_int32]),
        "zeb_error_message": (c_char_p, [c_int32]),
        "zeb_error_advice": (c_char_p, [c_int32]),
        "zeb_decompose": (POINTER(zeb_world), [POINTER(zeb_static_mesh), POINTER(c_int32)]),
        "zeb_decompose_ex": (POINTER(zeb_world), [POINTER(zeb_static_mesh), POINTER(zeb_decompose_options),
                                                  POINTER(c_int32)]),
        "zeb_default_options": (None, [POINTER(zeb_decompose_options)]),
        "zeb_default_options_sized": (None, [POINTER(zeb_decompose_options), c_uint32]),
        "zeb_world_unmerged_count": (c_int32, [POINTER(zeb_world)]),
        "zeb_world_flipped_islands": (c_int32, [POINTER(zeb_world), POINTER(c_double), c_int32]),
        "zeb_last_error": (c_char_p, []),
        "zeb_last_error_point": (c_int32, [POINTER(c_double)]),
        "zeb_free_world": (None, [POINTER(zeb_world)]),
        "zeb_world_preview": (POINTER(zeb_tri_mesh), [POINTER(zeb_world)]),
        "zeb_free_tri_mesh": (None, [POINTER(zeb_tri_mesh)]),
        "zeb_vdf_open": (c_void_p, [c_char_p]),
        "zeb_vdf_close": (c_int32, [c_void_p]),
        "zeb_vdf_discard": (None, [c_void_p]),
        "zeb_vdf_put": (None, [c_void_p, c_char_p]),
        "zeb_vdf_node": (None, [c_void_p, c_char_p]),
        "zeb_vdf_edon": (None, [c_void_p]),
        "zeb_vdf_kv": (None, [c_void_p, c_char_p, c_char_p]),
        "zeb_vdf_text_fault": (c_int32, [c_char_p]),
        "zeb_begin_vmf": (None, [POINTER(zeb_vmf_context), c_void_p]),
        "zeb_push_world_vmf": (c_int32, [POINTER(zeb_world), POINTER(zeb_vmf_context), c_void_p]),
        "zeb_vmf_begin_entities": (None, [POINTER(zeb_vmf_context), c_void_p]),
        "zeb_end_vmf": (None, [POINTER(zeb_vmf_context), c_void_p]),
        "zeb_patch_outlines": (c_int32, [POINTER(zeb_static_mesh), POINTER(c_int32)]),
        "zeb_player_start": (c_int32, [POINTER(POINTER(zeb_world)), c_int32, c_double, POINTER(c_double),
                                       POINTER(c_double)]),
        "zeb_lightpatch_bsp": (c_int, [c_char_p]),
    }
    return _native.declare(lib, sigs)


lib = _declare(_native.load("ZEB_LIBRARY", "libzeb.so"))


def _error_table():
    # The library's table ends at the first value without a name.
    table, code = {}, 0
    while lib.zeb_error_name(code) is not None:
        table[code] = tuple(f(code).decode() for f in (lib.zeb_error_name, lib.zeb_error_message,
                                                         lib.zeb_error_advice))
        code += 1
    return table


_ERRORS = _error_table()
# zeb_soliderr value -> enumerator name; ERROR_MESSAGES and ERROR_ADVICE say
# what went wrong and what to change in the mesh.
ERROR_NAMES = {code: e[0] for code, e in _ERRORS.items()}
ERROR_MESSAGES = {code: e[1] for code, e in _ERRORS.items()}
ERROR_ADVICE = {code: e[2] for code, e in _ERRORS.items()}

# The library holds one log and one line callback for the whole process. This
# module installs its own pair once, records messages while a call runs, and
# forwards everything to the optional handlers set below.
_log_handler = None
_line_handler = None
_captured = None


def _on_log(message):
    text = message.decode("utf-8", "replace")
    if _captured is not None:
        _captured.append(text)
    if _log_handler is not None:
        _log_handler(text)


def _on_line(p0, p1, colour):
    if _line_handler is not None:
        _line_handler(tuple(p0[:3]), tuple(p1[:3]), tuple(colour[:4]))


_log_cb = LOG_CALLBACK(_on_log)
_line_cb = LINE_CALLBACK(_on_line)
lib.zeb_set_log_function(_log_cb)
lib.zeb_set_line_function(_line_cb)


def set_log_handler(handler):
    """handler(text) receives every logged message (each ends with a newline)."""
    global _log_handler
    _log_handler = handler


def set_line_handler(handler):
    """handler(p0, p1, rgba) receives every debug line the library draws."""
    global _line_handler
    _line_handler = handler


def build_time():
    return c_char_p.in_dll(lib, "zeb_build_time").value.decode()


def last_error():
    """Why this thread's last failed call failed (zeb_last_error); "" after a success."""
    return lib.zeb_last_error().decode("utf-8", "replace")


def last_error_point():
    """(x, y, z) where this thread's last failed call found its fault, in the
    mesh's coordinates (zeb_last_error_point); None when it has no place."""
    xyz = v3f()
    return tuple(xyz) if lib.zeb_last_error_point(xyz) else None


class DecomposeError(Exception):
    """A decomposition failed; code is the zeb_soliderr value, messages the log
    lines, reason the library's one-line account of the fault (zeb_last_error),
    place where it found the fault ((x, y, z), or None: zeb_last_error_point),
    advice what to change in the mesh."""

    def __init__(self, code, messages, reason="", place=None):
        self.code = code
        self.name = ERROR_NAMES.get(code, "unknown")
        self.advice = ERROR_ADVICE.get(code, "")
        self.messages = messages
        self.place = place
        self.reason = reason or "".join(m for m in messages if not m.startswith("Error ")).strip()
        super().__init__(f"{self.name} ({code})" + (f": {self.reason}" if self.reason else ""))


def _newell(points):
    n = [0.0, 0.0, 0.0]
    for i, p in enumerate(points):
        q = points[(i + 1) % len(points)]
        n[0] += (p[1] - q[1]) * (p[2] + q[2])
        n[1] += (p[2] - q[2]) * (p[0] + q[0])
        n[2] += (p[0] - q[0]) * (p[1] + q[1])
    length = sum(c * c for c in n) ** 0.5
    return [c / length for c in n] if length > 0 else n


def _check_mesh(vertices, polygons, uvs, material_ids, materials, marked_edges):
    # The records are built here from these lists, normals and centres
    # included, so a wrong index or count is refused before any of it is built,
    # naming the polygon as the caller wrote it. (The library checks every
    # index and count of the records too, and refuses the mesh as a whole.)
    n = len(vertices)
    for p, corners in enumerate(polygons):
        if len(corners) < 3:
            raise ValueError(f"polygon {p} has {len(corners)} corners; a polygon needs at least 3")
        for i in corners:
            if not 0 <= i < n:
                raise ValueError(f"polygon {p} uses vertex {i}, but there are {n} vertices")
        if uvs is not None and len(uvs[p]) != len(corners):
            raise ValueError(f"polygon {p} has {len(corners)} corners but {len(uvs[p])} uvs")
        # A nan or inf coordinate would reach the map's texture axes.
        if uvs is not None and not all(math.isfinite(c) for uv in uvs[p] for c in uv):
            raise ValueError(f"polygon {p} has a uv that is not a finite number: {uvs[p]!r}")
        if material_ids is not None and not -1 <= material_ids[p] < len(materials):
            raise ValueError(f"polygon {p} uses material {material_ids[p]}, but there are {len(materials)}")
    for lst, what in ((uvs, "uvs"), (material_ids, "material_ids")):
        if lst is not None and len(lst) != len(polygons):
            raise ValueError(f"{what} has {len(lst)} entries for {len(polygons)} polygons")
    for e in marked_edges:
        if len(e) != 2 or not all(0 <= i < n for i in e):
            raise ValueError(f"marked edge {e!r} is not a pair of vertex indices")
    _check_materials(materials)


def _check_materials(materials):
    for m in materials:
        _check_text(m[0], "material name")
        # The texture scale is the face's size over the material's: a zero
        # size would put inf into the map.
        if not all(isinstance(side, int) and 1 <= side < 2 ** 31 for side in m[1:3]):
            raise ValueError(f"material {m[0]!r} has size {m[1]!r}x{m[2]!r}; width and height are whole numbers "
                             "from 1")


def _check_text(text, what):
    # The map writer refuses a text that would break the map (zeb_vdf_text_fault)
    # by failing the whole document; asked here, the refusal names the text
    # before anything is written. A NUL would end the C string early instead.
    data = str(text).encode()
    if b"\0" in data or lib.zeb_vdf_text_fault(data) >= 0:
        raise ValueError(f"{what} {text!r} holds a quote or a control character")
    return data


class Mesh:
    """A zeb_static_mesh built from plain lists.

    vertices: [(x, y, z), ...]; polygons: [[i0, i1, i2, ...], ...] counter-clockwise
    seen from outside; uvs: optional per-polygon lists of (u, v), one per corner;
    material_ids: optional per-polygon index into materials (-1: none);
    materials: [(name, width, height), ...]; marked_edges: vertex pairs whose edge
    carries the freestyle flag (displacement patch outlines).
    Normals (Newell's method) and centres (corner means) are derived.
    """

    def __init__(self, vertices, polygons, uvs=None, material_ids=None, materials=(), marked_edges=()):
        _check_mesh(vertices, polygons, uvs, material_ids, materials, marked_edges)
        marked = {tuple(sorted(e)) for e in marked_edges}
        edge_ids = {}
        edges, loops, polys = [], [], []
        for p, corners in enumerate(polygons):
            start = len(loops)
            for k, a in enumerate(corners):
                b = corners[(k + 1) % len(corners)]
                key = (min(a, b), max(a, b))
                if key not in edge_ids:
                    edge_ids[key] = len(edges)
                    edges.append(zeb_edge(key[0], key[1], 1 if key in marked else 0, 0))
                uv = uvs[p][k] if uvs else (0.0, 0.0)
                loops.append(zeb_static_loop(a, edge_ids[key], v2f(*uv)))
            pts = [vertices[i] for i in corners]
            centre = [sum(c[i] for c in pts) / len(pts) for i in range(3)]
            mat = material_ids[p] if material_ids else -1
            polys.append(zeb_polygon(start, len(corners), v3f(*_newell(pts)), v3f(*centre), mat))
        self._verts = (v3f * max(1, len(vertices)))(*[v3f(*v) for v in vertices])
        self._edges = (zeb_edge * max(1, len(edges)))(*edges)
        self._loops = (zeb_static_loop * max(1, len(loops)))(*loops)
        self._polys = (zeb_polygon * max(1, len(polys)))(*polys)
        self._names = [m[0].encode() for m in materials]
        self._materials = (zeb_material * max(1, len(materials)))(
            *[zeb_material((c_int32 * 2)(m[1], m[2]), n) for m, n in zip(materials, self._names)])
        self.record = zeb_static_mesh(self._verts, self._edges, self._loops, self._polys,
                                      self._materials if materials else None,
                                      len(polys), len(vertices), len(edges), len(loops), len(materials))

    def _mark(self, marks):
        for e in range(self.record.edge_count):
            self._edges[e].freestyle = marks[e]

    def write_test_data(self):
        lib.zeb_write_test_data(ctypes.byref(self.record))


def _numpy():
    # Only the whole-array builders need NumPy; the rest of the module keeps
    # to the standard library.
    import numpy
    return numpy


_dtypes = {}


def _dtype(record):
    """The NumPy dtype of a record, laid out as ctypes lays it out; made once,
    since NumPy works it out anew on every call."""
    if record not in _dtypes:
        _dtypes[record] = _numpy().dtype(record)
    return _dtypes[record]


class ArrayMesh:
    """A zeb_static_mesh built from whole NumPy arrays, for hosts that read
    their meshes as arrays: no Python loop runs per vertex, corner or face.

    vertices: (V, 3) positions; corners: the vertex index of every corner,
    polygon after polygon, each counter-clockwise seen from outside;
    face_sizes: the corner count of each polygon; uvs: optional (L, 2), one
    per corner; material_ids: optional, one per polygon (-1: none);
    materials: [(name, width, height), ...]; marked_edges and sharp_edges:
    optional (K, 2) vertex pairs whose edge carries the freestyle or the
    sharp flag. Edges are derived from the polygons, so edges no polygon uses
    never reach the library. Normals (Newell's method) and centres (corner
    means) are derived as Mesh derives them. Raises ValueError, naming the
    polygon, for input the library must not see.
    """

    def __init__(self, vertices, corners, face_sizes, uvs=None, material_ids=None, materials=(),
                 marked_edges=None, sharp_edges=None):
        np = _numpy()
        verts = np.ascontiguousarray(vertices, dtype=np.float64).reshape(-1, 3)
        corners = np.asarray(corners, dtype=np.int64).ravel()
        sizes = np.asarray(face_sizes, dtype=np.int64).ravel()
        n, count = len(verts), len(corners)
        if not len(sizes):
            raise ValueError("the mesh has no polygons")
        if max(n, count, len(sizes)) >= 2 ** 31:
            raise ValueError(f"the mesh has {n} vertices and {count} corners; the library takes fewer than 2^31")
        short = np.flatnonzero(sizes < 3)
        if short.size:
            raise ValueError(f"polygon {short[0]} has {sizes[short[0]]} corners; a polygon needs at least 3")
        if sizes.sum() != count:
            raise ValueError(f"the polygons have {sizes.sum()} corners but {count} are given")
        starts = np.zeros(len(sizes), dtype=np.int64)
        np.cumsum(sizes[:-1], out=starts[1:])

        def poly_of(corner):
            return int(np.searchsorted(starts, corner, side="right")) - 1

        outside = np.flatnonzero((corners < 0) | (corners >= n))
        if outside.size:
            raise ValueError(f"polygon {poly_of(outside[0])} uses vertex {corners[outside[0]]}, but there are {n} "
                             "vertices")
        following = np.arange(1, count + 1)
        following[starts + sizes - 1] = starts
        ends = corners[following]

        if uvs is not None:
            uvs = np.asarray(uvs, dtype=np.float64).reshape(-1, 2)
            if len(uvs) != count:
                raise ValueError(f"uvs has {len(uvs)} entries for {count} corners")
            bad = np.flatnonzero(~np.isfinite(uvs).all(axis=1)) if not np.isfinite(uvs.sum()) else []
            if len(bad):
                raise ValueError(f"polygon {poly_of(bad[0])} has a uv that is not a finite number: "
                                 f"{tuple(uvs[bad[0]])!r}")
        if material_ids is not None:
            material_ids = np.asarray(material_ids, dtype=np.int64).ravel()
            if len(material_ids) != len(sizes):
                raise ValueError(f"material_ids has {len(material_ids)} entries for {len(sizes)} polygons")
            bad = np.flatnonzero((material_ids < -1) | (material_ids >= len(materials)))
            if bad.size:
                raise ValueError(f"polygon {bad[0]} uses material {material_ids[bad[0]]}, but there are "
                                 f"{len(materials)}")
        _check_materials(materials)

        # take, unlike indexing with an array, costs little on small meshes.
        p, q = verts.take(corners, axis=0), verts.take(ends, axis=0)
        newell = np.empty((count, 3))
        newell[:, 0] = (p[:, 1] - q[:, 1]) * (p[:, 2] + q[:, 2])
        newell[:, 1] = (p[:, 2] - q[:, 2]) * (p[:, 0] + q[:, 0])
        newell[:, 2] = (p[:, 0] - q[:, 0]) * (p[:, 1] + q[:, 1])
        normals = np.add.reduceat(newell, starts)
        length = np.sqrt((normals * normals).sum(axis=1))
        np.divide(normals, length[:, None], out=normals, where=length[:, None] > 0)

        keys = np.minimum(corners, ends) * n + np.maximum(corners, ends)
        edge_keys, corner_edges = np.unique(keys, return_inverse=True)
        edges = np.zeros(len(edge_keys), dtype=_dtype(zeb_edge))
        edges["i0"], edges["i1"] = edge_keys // n, edge_keys % n
        for field, pairs in (("freestyle", marked_edges), ("sharp", sharp_edges)):
            if pairs is not None and len(pairs):
                pairs = np.asarray(pairs, dtype=np.int64).reshape(-1, 2)
                if ((pairs < 0) | (pairs >= n)).any():
                    raise ValueError(f"{field} edges name vertices outside the {n} there are")
                edges[field] = np.isin(edge_keys, pairs.min(axis=1) * n + pairs.max(axis=1))

        loops = np.zeros(count, dtype=_dtype(zeb_static_loop))
        loops["index"], loops["edge_index"] = corners, corner_edges
        if uvs is not None:
            loops["uv"] = uvs
        polys = np.zeros(len(sizes), dtype=_dtype(zeb_polygon))
        polys["loop_start"], polys["loop_total"] = starts, sizes
        polys["normal"] = normals
        polys["center"] = np.add.reduceat(p, starts) / sizes[:, None]
        polys["material_id"] = -1 if material_ids is None else material_ids

        self.vertices, self.edges, self.loops, self.polys = verts, edges, loops, polys
        self._names = [m[0].encode() for m in materials]
        self._materials = (zeb_material * max(1, len(materials)))(
            *[zeb_material((c_int32 * 2)(m[1], m[2]), name) for m, name in zip(materials, self._names)])
        self.record = zeb_static_mesh(verts.ctypes.data_as(POINTER(v3f)), edges.ctypes.data_as(POINTER(zeb_edge)),
                                      loops.ctypes.data_as(POINTER(zeb_static_loop)),
                                      polys.ctypes.data_as(POINTER(zeb_polygon)),
                                      self._materials if materials else None, len(polys), n, len(edges), count,
                                      len(materials))

    def _mark(self, marks):
        np = _numpy()
        self.edges["freestyle"] = np.frombuffer(marks, dtype=np.int32, count=len(self.edges))

    def write_test_data(self):
        lib.zeb_write_test_data(ctypes.byref(self.record))


class Solid:
    """One solid of a world: its polygons as lists of vertex positions."""

    def __init__(self, world, record):
        self._world = world
        self.displacement = bool(record.displacement)
        self.invalid = bool(record.invalid)
        self._mesh = record.pmesh.contents

    @property
    def polygons(self):
        verts = ctypes.cast(self._world._ptr.contents.abverts.arr, POINTER(v3f))
        m = self._mesh
        out = []
        for p in range(m.abpolys.count):
            poly = m.polys[p]
            corners = [m.loops[poly.loop_start + k] for k in range(poly.loop_total)]
            out.append([tuple(verts[c.index]) for c in corners])
        return out


class World:
    """A decomposition result; frees itself when closed or collected."""

    def __init__(self, ptr):
        self._ptr = ptr

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def close(self):
        if getattr(self, "_ptr", None):
            lib.zeb_free_world(self._ptr)
            self._ptr = None

    def __len__(self):
        return self._ptr.contents.absolids.count

    @property
    def unmerged_count(self):
        """Brushes the cutting made before any were merged."""
        return lib.zeb_world_unmerged_count(self._ptr)

    @property
    def flipped_islands(self):
        """The box ((min x, y, z), (max x, y, z)) of each island the input
        repair turned outside out because all its faces pointed inwards."""
        count = lib.zeb_world_flipped_islands(self._ptr, None, 0)
        boxes = (c_double * (6 * count))()
        lib.zeb_world_flipped_islands(self._ptr, boxes, count)
        return [(tuple(boxes[6 * i:6 * i + 3]), tuple(boxes[6 * i + 3:6 * i + 6])) for i in range(count)]

    def __iter__(self):
        solids = ctypes.cast(self._ptr.contents.absolids.arr, POINTER(zeb_solid))
        for i in range(len(self)):
            yield Solid(self, solids[i])

    def solid_arrays(self):
        """The world's solids as whole NumPy arrays copied out of the
        library's: (vertices (N, 3), displacement flags (S,), polygons and
        loops of every solid one after another as zeb_polygon and zeb_loop
        records, and the solid of each polygon and of each loop)."""
        np = _numpy()
        w = self._ptr.contents
        vertices = np.zeros((0, 3))
        if w.abverts.count:
            vertices = np.ctypeslib.as_array(ctypes.cast(w.abverts.arr, POINTER(c_double)),
                                             (w.abverts.count, 3)).copy()
        solids = ctypes.cast(w.absolids.arr, POINTER(zeb_solid))
        flags, polys, loops = [], [], []
        for i in range(len(self)):
            m = solids[i].pmesh.contents
            flags.append(bool(solids[i].displacement))
            for records, count, start, out in ((zeb_polygon, m.abpolys.count, m.polys, polys),
                                               (zeb_loop, m.abloops.count, m.loops, loops)):
                out.append(np.frombuffer((records * count).from_address(ctypes.addressof(start.contents)),
                                         dtype=_dtype(records)) if count else np.zeros(0, dtype=_dtype(records)))
        solid_of = [np.repeat(np.arange(len(flags)), [len(a) for a in arrays]) for arrays in (polys, loops)]
        joined = [np.concatenate(arrays) if arrays else np.zeros(0, dtype=_dtype(records))
                  for arrays, records in ((polys, zeb_polygon), (loops, zeb_loop))]
        return vertices, np.array(flags, dtype=bool), joined[0], joined[1], solid_of[0], solid_of[1]

    def preview(self):
        """(vertices, colours, triangles) of the coloured preview mesh."""
        tm = lib.zeb_world_preview(self._ptr)
        if not tm:
            return [], [], []
        try:
            t = tm.contents
            verts = [tuple(t.vertices[i]) for i in range(t.vertex_count)]
            colours = [tuple(t.colours[i]) for i in range(t.vertex_count)]
            idx = [t.indices[i] for i in range(t.indices_count)]
            return verts, colours, [tuple(idx[i:i + 3]) for i in range(0, len(idx), 3)]
        finally:
            lib.zeb_free_tri_mesh(tm)

    def preview_arrays(self):
        """The preview mesh as NumPy arrays, copied out of the library's:
        (vertices (N, 3), colours (N, 4), triangles (M, 3))."""
        np = _numpy()
        tm = lib.zeb_world_preview(self._ptr)
        if not tm:
            return np.zeros((0, 3)), np.zeros((0, 4)), np.zeros((0, 3), dtype=np.int32)
        try:
            t = tm.contents
            if not t.vertex_count:
                return np.zeros((0, 3)), np.zeros((0, 4)), np.zeros((0, 3), dtype=np.int32)
            verts = np.ctypeslib.as_array(ctypes.cast(t.vertices, POINTER(c_double)), (t.vertex_count, 3)).copy()
            colours = np.ctypeslib.as_array(ctypes.cast(t.colours, POINTER(c_double)), (t.vertex_count, 4)).copy()
            triangles = np.ctypeslib.as_array(t.indices, (t.indices_count // 3, 3)).copy()
            return verts, colours, triangles
        finally:
            lib.zeb_free_tri_mesh(tm)


# The options that are distances rather than switches.
DISTANCES = ("thicken", "room_walls")


def decompose_options(method=None, **changes):
    """The library's default zeb_decompose_options with the given changes.

    method: "fewest" (default), "pull" or "planes"; switches: merge_faces,
    merge_solids, split_non_convex, split_non_planar, dissolve_straight,
    weld_vertices, flip_inside_out, split_touching, split_t_junctions, each
    True or False; distances in mesh units, 0 for off: thicken (every open
    island extruded behind its faces by that much) and room_walls (an island
    whose faces all point inwards gets walls that thick outside it). None
    keeps the default. A distance that is negative or not a finite number
    raises ValueError."""
    options = zeb_decompose_options()
    lib.zeb_default_options_sized(ctypes.byref(options), ctypes.sizeof(options))
    if method is not None:
        if method not in METHODS:
            raise ValueError(f"method {method!r} is not one of {', '.join(METHODS)}")
        options.method = METHODS[method]
    fields = {name for name, _ in zeb_decompose_options._fields_} - {"size", "method"}
    for name, value in changes.items():
        if name not in fields:
            raise TypeError(f"decompose() got an unexpected keyword argument {name!r}")
        if value is None:
            continue
        if name in DISTANCES:
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) \
                    or value < 0:
                raise ValueError(f"{name} {value!r} is not a finite distance of 0 or more")
            setattr(options, name, float(value))
        else:
            setattr(options, name, 1 if value else 0)
    return options


def decompose(mesh, method=None, merge_faces=None, merge_solids=None, split_non_convex=None,
              split_non_planar=None, dissolve_straight=None, weld_vertices=None, flip_inside_out=None,
              split_touching=None, split_t_junctions=None, thicken=None, room_walls=None):
    """Cuts a Mesh into convex solids with zeb_decompose_ex; raises DecomposeError on failure.

    Every keyword left at None keeps the library's default (see decompose_options)."""
    options = decompose_options(method, merge_faces=merge_faces, merge_solids=merge_solids,
                                split_non_convex=split_non_convex, split_non_planar=split_non_planar,
                                dissolve_straight=dissolve_straight, weld_vertices=weld_vertices,
                                flip_inside_out=flip_inside_out, split_touching=split_touching,
                                split_t_junctions=split_t_junctions, thicken=thicken, room_walls=room_walls)
    global _captured
    _captured = []
    code = c_int32(0)
    try:
        ptr = lib.zeb_decompose_ex(ctypes.byref(mesh.record), ctypes.byref(options), ctypes.byref(code))
        messages = _captured
    finally:
        _captured = None
    if not ptr:
        raise DecomposeError(code.value, messages, last_error(), last_error_point())
    return World(ptr)


def patch_outlines(mesh):
    """Marks the outlines of the 4x4-quad displacement patches of a Mesh or
    ArrayMesh that nobody marked (zeb_patch_outlines): the freestyle flag of
    every outline edge is set and of every other edge cleared, so that the
    mesh then decomposes into those patches. Triangles that an exporter split
    the quads into are paired back. Returns the number of patches; raises
    ValueError with the library's problem text ("its quad grid is 6x4 quads;
    ...") when the faces are no grid of such patches, the flags unchanged."""
    marks = (c_int32 * max(1, mesh.record.edge_count))()
    patches = lib.zeb_patch_outlines(ctypes.byref(mesh.record), marks)
    if patches < 0:
        raise ValueError(last_error())
    mesh._mark(marks)
    return patches


def player_start(worlds, scale=1.0, offset=(0.0, 0.0, 0.0)):
    """Where an info_player_start goes among worlds placed at position *
    scale + offset (zeb_player_start): ((x, y, z) in map units, how), how
    being 1 inside the largest space the brushes enclose, on its floor, 0 in
    front of geometry that encloses none, -1 at the offset without geometry.
    Raises ValueError for a closed world, a scale or offset it cannot use."""
    worlds = list(worlds)
    if any(not w._ptr for w in worlds):
        raise ValueError("a world is closed")
    pointers = (POINTER(zeb_world) * max(1, len(worlds)))(*[w._ptr for w in worlds])
    out = v3f()
    how = lib.zeb_player_start(pointers, len(worlds), scale, v3f(*offset), out)
    if how < -1:
        raise ValueError(last_error())
    return tuple(out), how


# The largest coordinate a map takes, as the library takes for its input: past
# it the texture solve loses its precision and, further out, overflows.
_MAP_LIMIT = 1e12


def _check_placement(scale, offset):
    if not (isinstance(scale, (int, float)) and math.isfinite(scale) and scale > 0):
        raise ValueError(f"scale {scale!r} is not a positive finite number")
    if len(offset) != 3 or not all(isinstance(c, (int, float)) and math.isfinite(c) for c in offset):
        raise ValueError(f"offset {tuple(offset)!r} is not three finite numbers")


class VmfWriter:
    """Writes one VMF document: header blocks, worlds, then host entities.

    The document goes to a temporary file beside path and replaces path only
    when close() finds it complete; close() raises OSError with the reason
    otherwise, and path stays as it was. Leaving a with-block by an exception
    discards the document, as does discard()."""

    def __init__(self, path, visgroups=(), scale=1.0, offset=(0.0, 0.0, 0.0), lightmap_scale=16, visgroupid=0,
                 skyname="sky_day01_01", detailvbsp="detail.vbsp", detailmaterial="detail/detailsprites",
                 mapversion=1):
        self._vdf = None
        self.failed = False
        _check_placement(scale, offset)
        # Texts are checked before the file is opened, so that a refused one
        # leaves no writer behind.
        self._keep = [_check_text(skyname, "sky name"), _check_text(detailvbsp, "detail file"),
                      _check_text(detailmaterial, "detail material")] + \
            [_check_text(g, "visgroup name") for g in visgroups]
        self._vdf = lib.zeb_vdf_open(os.fsencode(path))
        if not self._vdf:
            raise OSError(lib.zeb_last_error().decode("utf-8", "replace") or f"cannot open {path} for writing")
        groups = (zeb_visgroup * max(1, len(visgroups)))(*[zeb_visgroup(n) for n in self._keep[3:]])
        self._groups = groups
        self.ctx = zeb_vmf_context(mapversion, self._keep[0], self._keep[1], self._keep[2], groups, len(visgroups),
                                   scale, v3f(*offset), lightmap_scale, visgroupid, 1, 1, 0)
        self._in_world = True
        lib.zeb_begin_vmf(ctypes.byref(self.ctx), self._vdf)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        if exc_type is None:
            self.close()
        else:
            self.discard()

    def __del__(self):
        self.discard()

    def push_world(self, world):
        """Writes a world's solids; a world is written once (displacements consume their polygons).

        Returns True when every solid was written, False when a displacement
        patch could not be (the other solids are; last_error() names the patch
        and last_error_point() gives its corner) or when the document has
        failed (failed is then True), which close() raises. Raises ValueError,
        writing nothing, when ctx.scale and ctx.offset would put a vertex
        beyond 1e12 units, where a map's numbers lose their precision."""
        if not self._in_world:
            raise RuntimeError("worlds go before the entities")
        if not world._ptr:
            raise ValueError("the world is closed")
        self._check_world_placement(world)
        return self._push(world)

    def _push(self, world):
        result = lib.zeb_push_world_vmf(world._ptr, ctypes.byref(self.ctx), self._vdf)
        self.failed = self.failed or result < 0
        return result == 1

    def _check_world_placement(self, world):
        scale, offset = self.ctx.scale, tuple(self.ctx.offset)
        _check_placement(scale, offset)
        verts = world._ptr.contents.abverts
        if not verts.count:
            return
        coords = (c_double * (3 * verts.count)).from_address(ctypes.addressof(verts.arr.contents))
        # Read through a memoryview, which builtins walk without ctypes' cost
        # per item. The largest coordinate decides, once a finite sum shows no
        # nan among them; only a world that fails is searched for the vertex
        # to name.
        values = memoryview(coords).cast("B").cast("d")
        if math.isfinite(sum(values)) and \
                max(-min(values), max(values)) * scale + max(abs(c) for c in offset) <= _MAP_LIMIT:
            return
        for i, c in enumerate(coords):
            placed = c * scale + offset[i % 3]
            if not abs(placed) <= _MAP_LIMIT:
                raise ValueError(f"scale {scale!r} and offset {offset!r} put vertex {i // 3} at {placed!r} on "
                                 f"axis {i % 3}, beyond {_MAP_LIMIT:g} units")

    def _begin_entities(self):
        if self._in_world:
            lib.zeb_vmf_begin_entities(ctypes.byref(self.ctx), self._vdf)
            self._in_world = False

    def entity(self, classname, **keys):
        """Writes an entity block with a fresh id and the given keys."""
        if not self._vdf:
            raise ValueError("the document is closed")
        pairs = [(_check_text(k, "key"), _check_text(v, "value")) for k, v in keys.items()]
        name = _check_text(classname, "class name")
        self._begin_entities()
        self.ctx.entity_count += 1
        lib.zeb_vdf_node(self._vdf, b"entity")
        lib.zeb_vdf_kv(self._vdf, b"id", str(self.ctx.entity_count).encode())
        lib.zeb_vdf_kv(self._vdf, b"classname", name)
        for k, v in pairs:
            lib.zeb_vdf_kv(self._vdf, k, v)
        lib.zeb_vdf_edon(self._vdf)

    def brush_entity(self, classname, worlds, **keys):
        """Writes an entity block holding the solids of worlds (a func_detail,
        a func_door, ...), after the keys; each world is written once, as by
        push_world, and the result is push_world's for all of them. Entities
        and solids share one id space in the editor, so the entity's id and its
        solids' ids follow every id given before."""
        if not self._vdf:
            raise ValueError("the document is closed")
        pairs = [(_check_text(k, "key"), _check_text(v, "value")) for k, v in keys.items()]
        name = _check_text(classname, "class name")
        for world in worlds:
            if not world._ptr:
                raise ValueError("the world is closed")
            self._check_world_placement(world)
        self._begin_entities()
        self.ctx.entity_count = max(self.ctx.entity_count, self.ctx.brush_count) + 1
        lib.zeb_vdf_node(self._vdf, b"entity")
        lib.zeb_vdf_kv(self._vdf, b"id", str(self.ctx.entity_count).encode())
        lib.zeb_vdf_kv(self._vdf, b"classname", name)
        for k, v in pairs:
            lib.zeb_vdf_kv(self._vdf, k, v)
        self.ctx.brush_count = self.ctx.entity_count
        whole = all([self._push(world) for world in worlds])
        self.ctx.entity_count = self.ctx.brush_count
        lib.zeb_vdf_edon(self._vdf)
        return whole

    def close(self):
        """Ends the document and puts it in place; raises OSError, leaving the old file, when it failed."""
        if self._vdf:
            self._begin_entities()
            lib.zeb_end_vmf(ctypes.byref(self.ctx), self._vdf)
            vdf, self._vdf = self._vdf, None
            if not lib.zeb_vdf_close(vdf):
                raise OSError(lib.zeb_last_error().decode("utf-8", "replace"))

    def discard(self):
        """Ends the document without writing it; the file at path stays as it was."""
        if getattr(self, "_vdf", None):
            vdf, self._vdf = self._vdf, None
            lib.zeb_vdf_discard(vdf)


def lightpatch_bsp(path):
    """Drops the world lights marked for removal (negative radius) from a compiled
    map; returns the library's messages, raises OSError with the library's
    reason on failure, the map then unchanged."""
    global _captured
    _captured = []
    try:
        ok = lib.zeb_lightpatch_bsp(os.fsencode(path))
        messages = _captured
    finally:
        _captured = None
    if not ok:
        raise OSError(lib.zeb_last_error().decode("utf-8", "replace") or f"cannot patch {path}")
    return messages
