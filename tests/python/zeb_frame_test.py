"""Loads libzeb the way the host add-on does (ctypes, by file name) and drives
its frame: callbacks, build stamp and the test-data dump."""
import ctypes
import os
import re
import sys
import unittest

LIBDIR = None

V3 = ctypes.c_double * 3


class Edge(ctypes.Structure):
    _fields_ = [("i0", ctypes.c_int32), ("i1", ctypes.c_int32),
                ("freestyle", ctypes.c_int32), ("sharp", ctypes.c_int32)]


class Polygon(ctypes.Structure):
    _fields_ = [("loop_start", ctypes.c_int32), ("loop_total", ctypes.c_int32),
                ("normal", V3), ("center", V3), ("material_id", ctypes.c_int32)]


class StaticLoop(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("edge_index", ctypes.c_int32),
                ("uv", ctypes.c_double * 2)]


class Material(ctypes.Structure):
    _fields_ = [("res", ctypes.c_int32 * 2), ("name", ctypes.c_char_p)]


class StaticMesh(ctypes.Structure):
    _fields_ = [("vertices", ctypes.POINTER(V3)), ("edges", ctypes.POINTER(Edge)),
                ("loops", ctypes.POINTER(StaticLoop)), ("polys", ctypes.POINTER(Polygon)),
                ("materials", ctypes.POINTER(Material)),
                ("poly_count", ctypes.c_int32), ("vertex_count", ctypes.c_int32),
                ("edge_count", ctypes.c_int32), ("loop_count", ctypes.c_int32),
                ("material_count", ctypes.c_int32)]


LOG_FUNC = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
DPTR = ctypes.POINTER(ctypes.c_double)
LINE_FUNC = ctypes.CFUNCTYPE(None, DPTR, DPTR, DPTR)


class HostMesh:
    """Keeps the ctypes arrays alive as long as the mesh record that points at them."""

    def __init__(self, verts, polys, uvs=None, materials=()):
        self.verts = (V3 * len(verts))(*[V3(*v) for v in verts])
        edge_of, edges, loops, records = {}, [], [], []
        for p, corners in enumerate(polys):
            start = len(loops)
            for k, a in enumerate(corners):
                b = corners[(k + 1) % len(corners)]
                pair = (min(a, b), max(a, b))
                if pair not in edge_of:
                    edge_of[pair] = len(edges)
                    edges.append(Edge(pair[0], pair[1], 0, 0))
                uv = uvs[p][k] if uvs else (0.0, 0.0)
                loops.append(StaticLoop(a, edge_of[pair], (ctypes.c_double * 2)(*uv)))
            n = len(corners)
            center = [sum(verts[c][i] for c in corners) / n for i in range(3)]
            records.append(Polygon(start, n, V3(0, 0, 1), V3(*center), -1))
        self.edges = (Edge * max(len(edges), 1))(*edges)
        self.loops = (StaticLoop * max(len(loops), 1))(*loops)
        self.polys = (Polygon * max(len(records), 1))(*records)
        self.names = [ctypes.create_string_buffer(m.encode()) for m in materials]
        self.materials = (Material * max(len(materials), 1))(
            *[Material((ctypes.c_int32 * 2)(512, 512), ctypes.cast(n, ctypes.c_char_p)) for n in self.names])
        self.mesh = StaticMesh(self.verts, self.edges, self.loops, self.polys, self.materials,
                               len(records), len(verts), len(edges), len(loops), len(materials))


class FrameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = ctypes.CDLL(os.path.join(LIBDIR, "libzeb.so"))
        cls.lib.zeb_set_log_function.argtypes = [LOG_FUNC]
        cls.lib.zeb_set_log_function.restype = None
        cls.lib.zeb_set_line_function.argtypes = [LINE_FUNC]
        cls.lib.zeb_set_line_function.restype = None
        cls.lib.zeb_write_test_data.argtypes = [ctypes.POINTER(StaticMesh)]
        cls.lib.zeb_write_test_data.restype = None

    def setUp(self):
        self.messages, self.lines = [], []
        # The library keeps only the raw pointers; these objects must outlive every call.
        self.log_cb = LOG_FUNC(lambda m: self.messages.append(m.decode()))
        self.line_cb = LINE_FUNC(lambda a, b, c: self.lines.append(
            (tuple(a[i] for i in range(3)), tuple(b[i] for i in range(3)), tuple(c[i] for i in range(4)))))
        self.lib.zeb_set_log_function(self.log_cb)
        self.lib.zeb_set_line_function(self.line_cb)

    def tearDown(self):
        self.lib.zeb_set_log_function(LOG_FUNC())
        self.lib.zeb_set_line_function(LINE_FUNC())

    def test_record_layout_matches_the_header(self):
        self.assertEqual(ctypes.sizeof(Edge), 16)
        self.assertEqual(ctypes.sizeof(Polygon), 64)
        self.assertEqual(Polygon.material_id.offset, 56)
        self.assertEqual(ctypes.sizeof(StaticLoop), 24)
        self.assertEqual(ctypes.sizeof(Material), 16)
        self.assertEqual(ctypes.sizeof(StaticMesh), 64)
        self.assertEqual(StaticMesh.poly_count.offset, 40)

    def test_build_stamp(self):
        stamp = ctypes.c_char_p.in_dll(self.lib, "zeb_build_time").value.decode()
        self.assertRegex(stamp, r"^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                r"[ 0-3][0-9] [0-9]{4} @[0-2][0-9]:[0-5][0-9]:[0-6][0-9]$")

    def read_dump(self):
        with open(os.environ["ZEB_TEST_DATA_PATH"], "rb") as f:
            return f.read().decode()

    def test_dump_of_a_host_mesh(self):
        host = HostMesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0.5, -1, 2)], [[0, 1, 2], [0, 3, 1]],
                        uvs=[[(0, 0), (1, 0), (1, 1)], [(0.5, 0.5), (9, 9), (3, 3)]],
                        materials=["dev/grid"])
        host.edges[1].freestyle = 1
        host.edges[3].sharp = 1
        self.lib.zeb_write_test_data(ctypes.byref(host.mesh))
        expected = (
            "v3f test_verts[] = {\n"
            "   { 0.000000, 0.000000, 0.000000 },\n"
            "   { 1.000000, 0.000000, 0.000000 },\n"
            "   { 1.000000, 1.000000, 0.000000 },\n"
            "   { 0.500000, -1.000000, 2.000000 },\n"
            "};\n"
            "zeb_static_loop test_loops[] = {\n"
            "   {0, 0},\n   {1, 1},\n   {2, 2},\n"
            "   {0, 3},\n   {3, 4},\n   {1, 0},\n"
            "};\n"
            "zeb_polygon test_polys[] = {\n"
            "   {0, 3, {0.000000, 0.000000, 1.000000}, {0.666667, 0.333333, 0.000000}},\n"
            "   {3, 3, {0.000000, 0.000000, 1.000000}, {0.500000, -0.333333, 0.666667}},\n"
            "};\n"
            "zeb_edge test_edges[] = {\n"
            "   {0, 1, 0, 0},\n   {1, 2, 1, 0},\n   {0, 2, 0, 0},\n   {0, 3, 0, 1},\n   {1, 3, 0, 0},\n"
            "};\n"
            "zeb_static_mesh test_mesh = {\n"
            "   .vertices = test_verts,\n"
            "   .loops = test_loops,\n"
            "   .edges = test_edges,\n"
            "   .polys = test_polys,\n"
            "   .poly_count=2,\n"
            "   .vertex_count=4,\n"
            "   .edge_count=5,\n"
            "   .loop_count=6\n"
            "};\n")
        self.assertEqual(self.read_dump(), expected)
        # The dump reports nothing to the host.
        self.assertEqual(self.messages, [])
        self.assertEqual(self.lines, [])

        single = HostMesh([(2, 2, 2), (3, 2, 2), (2, 3, 2)], [[0, 1, 2]])
        self.lib.zeb_write_test_data(ctypes.byref(single.mesh))
        text = self.read_dump()
        self.assertNotIn("0.500000, -1.000000", text)
        self.assertEqual(text.count("   { "), 3)
        self.assertIn("   .poly_count=1,\n   .vertex_count=3,\n   .edge_count=3,\n   .loop_count=3\n};\n", text)

    def test_decompose_reports_through_the_callbacks(self):
        if not hasattr(self.lib, "zeb_decompose"):
            self.skipTest("library without decomposition")
        self.lib.zeb_decompose.argtypes = [ctypes.POINTER(StaticMesh), ctypes.POINTER(ctypes.c_int32)]
        self.lib.zeb_decompose.restype = ctypes.c_void_p
        err = ctypes.c_int32(-7)

        empty = HostMesh([(0, 0, 0)], [])
        self.assertIsNone(self.lib.zeb_decompose(ctypes.byref(empty.mesh), ctypes.byref(err)))
        self.assertEqual(err.value, 8)
        self.assertEqual(self.messages, ["Error 8\n"])

        # A dart: the corner at vertex 3 turns the wrong way.
        self.messages.clear()
        dart = HostMesh([(0, 0, 0), (4, 0, 0), (4, 4, 0), (2, 1, 0)], [[0, 1, 2, 3]])
        self.assertIsNone(self.lib.zeb_decompose(ctypes.byref(dart.mesh), ctypes.byref(err)))
        self.assertEqual(err.value, 6)
        self.assertIn("Error 6\n", self.messages)
        self.assertTrue(self.lines)
        for _, _, colour in self.lines:
            self.assertEqual(colour, (1.0, 0.0, 0.0, 1.0))

        # With both callbacks removed nothing reaches Python any more.
        self.lib.zeb_set_log_function(LOG_FUNC())
        self.lib.zeb_set_line_function(LINE_FUNC())
        self.messages.clear()
        self.lines.clear()
        self.assertIsNone(self.lib.zeb_decompose(ctypes.byref(dart.mesh), ctypes.byref(err)))
        self.assertEqual(self.messages, [])
        self.assertEqual(self.lines, [])


if __name__ == "__main__":
    LIBDIR = sys.argv.pop(1)
    unittest.main()
