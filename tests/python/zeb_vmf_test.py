"""Host-style test of map writing: the whole export sequence over ctypes, read back
with a small KeyValues reader of its own."""
import ctypes
import math
import os
import re
import sys
import tempfile
import unittest

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

i32 = ctypes.c_int32
v2f = ctypes.c_double * 2
v3f = ctypes.c_double * 3


class Abuffer(ctypes.Structure):
    _fields_ = [("arr", ctypes.POINTER(ctypes.c_uint8)), ("esize", ctypes.c_uint32),
                ("count", ctypes.c_uint32), ("capacity", ctypes.c_uint32)]


class Edge(ctypes.Structure):
    _fields_ = [("i0", i32), ("i1", i32), ("freestyle", i32), ("sharp", i32)]


class Polygon(ctypes.Structure):
    _fields_ = [("loop_start", i32), ("loop_total", i32), ("normal", v3f), ("center", v3f),
                ("material_id", i32)]


class StaticLoop(ctypes.Structure):
    _fields_ = [("index", i32), ("edge_index", i32), ("uv", v2f)]


class Material(ctypes.Structure):
    _fields_ = [("res", i32 * 2), ("name", ctypes.c_char_p)]


class StaticMesh(ctypes.Structure):
    _fields_ = [("vertices", ctypes.POINTER(v3f)), ("edges", ctypes.POINTER(Edge)),
                ("loops", ctypes.POINTER(StaticLoop)), ("polys", ctypes.POINTER(Polygon)),
                ("materials", ctypes.POINTER(Material)), ("poly_count", i32), ("vertex_count", i32),
                ("edge_count", i32), ("loop_count", i32), ("material_count", i32)]


class Loop(ctypes.Structure):
    _fields_ = [("poly_left", i32), ("poly_right", i32), ("edge_index", i32), ("index", i32),
                ("uv", v2f)]


class Mesh(ctypes.Structure):
    _fields_ = [("abedges", Abuffer), ("abloops", Abuffer), ("abpolys", Abuffer),
                ("p_abverts", ctypes.POINTER(Abuffer)), ("edges", ctypes.POINTER(Edge)),
                ("polys", ctypes.POINTER(Polygon)), ("loops", ctypes.POINTER(Loop))]


class Solid(ctypes.Structure):
    _fields_ = [("pmesh", ctypes.POINTER(Mesh)), ("displacement", ctypes.c_int),
                ("invalid", ctypes.c_int)]


class World(ctypes.Structure):
    _fields_ = [("abverts", Abuffer), ("absolids", Abuffer), ("materials", ctypes.POINTER(Material)),
                ("material_count", ctypes.c_int)]


class Visgroup(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p)]


class VmfContext(ctypes.Structure):
    _fields_ = [("mapversion", i32), ("skyname", ctypes.c_char_p), ("detailvbsp", ctypes.c_char_p),
                ("detailmaterial", ctypes.c_char_p), ("visgroups", ctypes.POINTER(Visgroup)),
                ("visgroup_count", i32), ("scale", ctypes.c_double), ("offset", v3f),
                ("lightmap_scale", i32), ("visgroupid", i32), ("brush_count", i32),
                ("entity_count", i32), ("face_count", i32)]


lib = ctypes.CDLL(os.path.join(LIBDIR, "libzeb.so"))
lib.zeb_decompose.argtypes = [ctypes.POINTER(StaticMesh), ctypes.POINTER(i32)]
lib.zeb_decompose.restype = ctypes.POINTER(World)
lib.zeb_free_world.argtypes = [ctypes.POINTER(World)]
lib.zeb_free_world.restype = None
lib.zeb_vdf_open.argtypes = [ctypes.c_char_p]
lib.zeb_vdf_open.restype = ctypes.c_void_p
lib.zeb_vdf_close.argtypes = [ctypes.c_void_p]
lib.zeb_vdf_close.restype = None
for name in ("zeb_vdf_put", "zeb_vdf_node"):
    getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    getattr(lib, name).restype = None
lib.zeb_vdf_edon.argtypes = [ctypes.c_void_p]
lib.zeb_vdf_edon.restype = None
lib.zeb_vdf_kv.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
lib.zeb_vdf_kv.restype = None
for name in ("zeb_begin_vmf", "zeb_vmf_begin_entities", "zeb_end_vmf"):
    getattr(lib, name).argtypes = [ctypes.POINTER(VmfContext), ctypes.c_void_p]
    getattr(lib, name).restype = None
lib.zeb_push_world_vmf.argtypes = [ctypes.POINTER(World), ctypes.POINTER(VmfContext), ctypes.c_void_p]
lib.zeb_push_world_vmf.restype = None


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
    """A mesh as the host hands it over, with planar texture coordinates;
    keeps every array alive for as long as the library may read it."""

    def __init__(self, vertices, polys, material_name=b"dev/dev_measuregeneric01"):
        edge_ids, loops, records = {}, [], []
        for corners in polys:
            points = [vertices[i] for i in corners]
            normal = newell_normal(points)
            centre = [sum(p[c] for p in points) / len(points) for c in range(3)]
            # Project onto the plane of the two axes the face is least aligned with.
            drop = max(range(3), key=lambda c: abs(normal[c]))
            axes = [c for c in range(3) if c != drop]
            start = len(loops)
            for k, a in enumerate(corners):
                key = tuple(sorted((a, corners[(k + 1) % len(corners)])))
                edge_ids.setdefault(key, len(edge_ids))
                p = vertices[a]
                loops.append(StaticLoop(a, edge_ids[key], v2f(p[axes[0]] / 2.0, p[axes[1]] / 2.0)))
            records.append(Polygon(start, len(corners), v3f(*normal), v3f(*centre), 0))
        self.vertices = (v3f * len(vertices))(*[v3f(*v) for v in vertices])
        self.edges = (Edge * len(edge_ids))(*[Edge(a, b, 0, 0) for (a, b) in edge_ids])
        self.loops = (StaticLoop * len(loops))(*loops)
        self.polys = (Polygon * len(records))(*records)
        self.materials = (Material * 1)(Material((i32 * 2)(256, 128), material_name))
        self.mesh = StaticMesh(self.vertices, self.edges, self.loops, self.polys, self.materials,
                               len(records), len(vertices), len(edge_ids), len(loops), 1)


def l_prism():
    """Three unit cells (0,0), (1,0), (0,1), one high: concave, every face a unit quad."""
    outline = [(0, 0), (1, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2), (0, 1)]
    vertices = [(x, y, z) for z in (0, 1) for (x, y) in outline]
    n = len(outline)
    polys = [(k, (k + 1) % n, (k + 1) % n + n, k + n) for k in range(n)]
    for cell in ((0, 1, 4, 7), (1, 2, 3, 4), (7, 4, 5, 6)):
        polys.append(tuple(c + n for c in cell))
        polys.append(tuple(reversed(cell)))
    return vertices, polys


def box(lo, hi):
    vertices = [(hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2])
                for i in range(8)]
    polys = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    return vertices, polys


TOKEN = re.compile(r'"([^"]*)"|([{}])|([^\s"{}]+)')


def parse_keyvalues(text):
    """Blocks become (name, [children]), pairs (key, value); raises on any imbalance."""
    tokens = []
    for m in TOKEN.finditer(text):
        if m.group(2):
            tokens.append(("brace", m.group(2)))
        else:
            tokens.append(("word", m.group(1) if m.group(1) is not None else m.group(3)))
    pos = 0

    def items(depth):
        nonlocal pos
        out = []
        while pos < len(tokens):
            kind, value = tokens[pos]
            pos += 1
            if kind == "brace":
                if value == "}" and depth > 0:
                    return out
                raise ValueError("unexpected %r at depth %d" % (value, depth))
            if pos >= len(tokens):
                raise ValueError("key %r without value" % value)
            nkind, nvalue = tokens[pos]
            pos += 1
            if nkind == "brace" and nvalue == "{":
                out.append((value, items(depth + 1)))
            elif nkind == "word":
                out.append((value, nvalue))
            else:
                raise ValueError("unexpected %r after %r" % (nvalue, value))
        if depth > 0:
            raise ValueError("unclosed block")
        return out

    return items(0)


def blocks(children, name):
    return [c for k, c in children if k == name and isinstance(c, list)]


def value(children, key):
    return next(v for k, v in children if k == key and isinstance(v, str))


def solids_of(world):
    out = []
    for i in range(world.absolids.count):
        addr = ctypes.addressof(world.absolids.arr.contents) + i * world.absolids.esize
        out.append(Solid.from_address(addr))
    return out


def vertex(world, index):
    addr = ctypes.addressof(world.abverts.arr.contents) + index * world.abverts.esize
    return list(v3f.from_address(addr))


class HostSequence(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "export.vmf").encode()
        self.worlds = []
        self.hosts = []

    def tearDown(self):
        for w in self.worlds:
            lib.zeb_free_world(w)
        self.tmp.cleanup()

    def decompose(self, shape):
        self.hosts.append(HostMesh(*shape))
        err = i32(0)
        world = lib.zeb_decompose(ctypes.byref(self.hosts[-1].mesh), ctypes.byref(err))
        self.assertTrue(world, "decomposition failed with code %d" % err.value)
        self.worlds.append(world)
        return world

    def test_whole_export(self):
        concave = self.decompose(l_prism())
        self.assertGreater(concave.contents.absolids.count, 1)
        convex = self.decompose(box((3, 0, 0), (4, 1, 2)))

        groups = (Visgroup * 2)(Visgroup(b"Level"), Visgroup(b"Detail"))
        ctx = VmfContext(mapversion=2, skyname=b"sky_day01_01", detailvbsp=b"detail.vbsp",
                         detailmaterial=b"detail/detailsprites", visgroups=groups, visgroup_count=2,
                         scale=64.0, offset=v3f(0, 0, 128), lightmap_scale=16, visgroupid=1,
                         brush_count=0, entity_count=1, face_count=0)
        vdf = lib.zeb_vdf_open(self.path)
        self.assertTrue(vdf)
        lib.zeb_begin_vmf(ctypes.byref(ctx), vdf)
        for world in (concave, convex):
            lib.zeb_push_world_vmf(world, ctypes.byref(ctx), vdf)
        lib.zeb_vmf_begin_entities(ctypes.byref(ctx), vdf)
        for classname, origin in ((b"info_player_start", b"32 32 200"), (b"light", b"64 64 300")):
            ctx.entity_count += 1
            lib.zeb_vdf_node(vdf, b"entity")
            lib.zeb_vdf_kv(vdf, b"id", str(ctx.entity_count).encode())
            lib.zeb_vdf_kv(vdf, b"classname", classname)
            lib.zeb_vdf_kv(vdf, b"origin", origin)
            lib.zeb_vdf_edon(vdf)
        lib.zeb_end_vmf(ctypes.byref(ctx), vdf)
        lib.zeb_vdf_close(vdf)

        with open(self.path, "r") as f:
            doc = parse_keyvalues(f.read())
        self.assertEqual([k for k, _ in doc],
                         ["versioninfo", "visgroups", "viewsettings", "world", "entity", "entity"])
        self.assertEqual([value(g, "name") for g in blocks(doc[1][1], "visgroup")], ["Level", "Detail"])
        self.assertEqual([value(e, "classname") for e in blocks(doc, "entity")],
                         ["info_player_start", "light"])

        # Every solid of both decompositions, in order, one side per polygon,
        # each plane through the polygon's first three corners (scaled, moved).
        expected = [(w.contents, s) for w in (concave, convex) for s in solids_of(w.contents)]
        written = blocks(doc[3][1], "solid")
        self.assertEqual(len(written), len(expected))
        solid_ids, side_ids = [], []
        for (world, solid), block in zip(expected, written):
            mesh = solid.pmesh.contents
            sides = blocks(block, "side")
            self.assertEqual(len(sides), mesh.abpolys.count)
            solid_ids.append(int(value(block, "id")))
            for p, side in enumerate(sides):
                side_ids.append(int(value(side, "id")))
                poly = mesh.polys[p]
                corners = [vertex(world, mesh.loops[poly.loop_start + k].index) for k in (2, 1, 0)]
                want = [c * 64.0 + o for pt in corners for c, o in zip(pt, (0, 0, 128))]
                got = [float(x) for x in re.findall(r"-?\d+\.\d+", value(side, "plane"))]
                self.assertEqual(len(got), 9)
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w, places=5)
                # Faces the cutting made have no material of the host's.
                self.assertEqual(value(side, "material"), "dev/dev_measuregeneric01"
                                 if poly.material_id >= 0 else "tools/toolsnodraw")
                for axis in ("uaxis", "vaxis"):
                    numbers = [float(x) for x in re.findall(r"-?\d+\.\d+|-?nan|-?inf", value(side, axis))]
                    self.assertEqual(len(numbers), 5)
                    self.assertTrue(all(math.isfinite(x) for x in numbers), value(side, axis))
            self.assertEqual(len(blocks(block, "editor")), 1)
        self.assertEqual(solid_ids, list(range(1, len(expected) + 1)))
        self.assertEqual(side_ids, list(range(1, len(side_ids) + 1)))
        self.assertEqual(ctx.brush_count, len(expected))
        self.assertEqual(ctx.face_count, len(side_ids))

    def test_null_handles_are_harmless(self):
        self.assertFalse(lib.zeb_vdf_open(None))
        self.assertFalse(lib.zeb_vdf_open(os.path.join(self.tmp.name, "no", "such.vmf").encode()))
        lib.zeb_vdf_node(None, b"entity")
        lib.zeb_vdf_kv(None, b"k", b"v")
        lib.zeb_vdf_put(None, b"x")
        lib.zeb_vdf_edon(None)
        lib.zeb_vdf_close(None)
        lib.zeb_begin_vmf(None, None)
        lib.zeb_push_world_vmf(None, None, None)
        vdf = lib.zeb_vdf_open(self.path)
        lib.zeb_vdf_node(vdf, b"entity")
        lib.zeb_vdf_kv(vdf, b"classname", None)
        lib.zeb_vdf_edon(vdf)
        lib.zeb_vdf_close(vdf)
        with open(self.path, "r") as f:
            self.assertEqual(f.read(), 'entity\n{\n "classname" ""\n}\n')


if __name__ == "__main__":
    unittest.main()
