"""Loads libzeb the way the host add-on does, through python/zeb.py (ctypes,
by file name), with its records as the module declares them, and a mesh
builder for them; the files the tests make and read come from host_files."""
import ctypes
import math
import os
import sys
from ctypes import c_char_p

HERE = os.path.dirname(os.path.abspath(__file__))


def _library_on_the_command_line():
    # Each test gets the folder of the built libraries as an argument; the
    # module finds the library through ZEB_LIBRARY.
    for arg in sys.argv[1:]:
        path = os.path.join(arg, "libzeb.so")
        if os.path.isfile(path):
            return path
    return None


if "ZEB_LIBRARY" not in os.environ and _library_on_the_command_line():
    os.environ["ZEB_LIBRARY"] = _library_on_the_command_line()
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
import zeb  # noqa: E402
from zeb import (v2f, v3f, v4f, zeb_abuffer, zeb_decompose_options, zeb_edge, zeb_loop,  # noqa: E402,F401
                 zeb_material, zeb_mesh, zeb_polygon, zeb_solid, zeb_static_loop, zeb_static_mesh, zeb_tri_mesh, zeb_visgroup,
                 zeb_vmf_context, zeb_world)

from host_files import (ENTRY15, ENTRY54, HEADER, LAYOUT, blocks, bsp, char_device,  # noqa: E402,F401
                        file_size_limit, keys, light, lights, parse_keyvalues, read_vmf, value, walk)

i32 = ctypes.c_int32
zeb_log_callback = zeb.LOG_CALLBACK
zeb_line_callback = zeb.LINE_CALLBACK


def load(folder):
    """The library in folder, every export declared by the module."""
    path = os.path.join(folder, "libzeb.so")
    if not os.path.samefile(path, zeb._native.find_library("ZEB_LIBRARY", "libzeb.so")):
        raise RuntimeError(f"the zeb module loaded another library than {path}")
    return zeb.lib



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
