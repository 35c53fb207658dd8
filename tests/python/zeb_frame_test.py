"""Loads libzeb the way the host add-on does (ctypes, by file name) and drives
its frame: callbacks, build stamp and the test-data dump."""
import ctypes
import os
import sys
import unittest

import zeb_host
from zeb_host import (zeb_edge, zeb_line_callback, zeb_log_callback, zeb_material, zeb_polygon, zeb_static_loop,
                      zeb_static_mesh)

LIBDIR = None


def host_mesh(verts, polys, uvs=None, materials=(), material_ids=None):
    """Every normal +z, whatever the corners: the dump below reads them back."""
    return zeb_host.HostMesh(verts, polys, uvs=uvs, normals=[(0, 0, 1)] * len(polys),
                             materials=[(name, (512, 512)) for name in materials], material_ids=material_ids)


class FrameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = zeb_host.load(LIBDIR)

    def setUp(self):
        self.messages, self.lines = [], []
        # The library keeps only the raw pointers; these objects must outlive every call.
        self.log_cb = zeb_log_callback(lambda m: self.messages.append(m.decode()))
        self.line_cb = zeb_line_callback(lambda a, b, c: self.lines.append(
            (tuple(a[i] for i in range(3)), tuple(b[i] for i in range(3)), tuple(c[i] for i in range(4)))))
        self.lib.zeb_set_log_function(self.log_cb)
        self.lib.zeb_set_line_function(self.line_cb)

    def tearDown(self):
        self.lib.zeb_set_log_function(zeb_log_callback())
        self.lib.zeb_set_line_function(zeb_line_callback())

    def test_record_layout_matches_the_header(self):
        self.assertEqual(ctypes.sizeof(zeb_edge), 16)
        self.assertEqual(ctypes.sizeof(zeb_polygon), 64)
        self.assertEqual(zeb_polygon.material_id.offset, 56)
        self.assertEqual(ctypes.sizeof(zeb_static_loop), 24)
        self.assertEqual(ctypes.sizeof(zeb_material), 16)
        self.assertEqual(ctypes.sizeof(zeb_static_mesh), 64)
        self.assertEqual(zeb_static_mesh.poly_count.offset, 40)

    def test_build_stamp(self):
        stamp = ctypes.c_char_p.in_dll(self.lib, "zeb_build_time").value.decode()
        self.assertRegex(stamp, r"^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                r"[ 0-3][0-9] [0-9]{4} @[0-2][0-9]:[0-5][0-9]:[0-6][0-9]$")

    def read_dump(self):
        with open(os.environ["ZEB_TEST_DATA_PATH"], "rb") as f:
            return f.read().decode()

    def test_dump_of_a_host_mesh(self):
        host = host_mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0.5, -1, 2)], [[0, 1, 2], [0, 3, 1]],
                         uvs=[[(0, 0), (1, 0), (1, 1)], [(0.5, 0.5), (9, 9), (3, 3)]],
                         materials=["dev/grid"], material_ids=[-1, 0])
        host.edges[1].freestyle = 1
        host.edges[3].sharp = 1
        self.lib.zeb_write_test_data(ctypes.byref(host.mesh))
        expected = (
            "v3f test_verts[] = {\n"
            "   {0, 0, 0},\n   {1, 0, 0},\n   {1, 1, 0},\n   {0.5, -1, 2},\n"
            "};\n"
            "zeb_static_loop test_loops[] = {\n"
            "   {0, 0, {0, 0}},\n   {1, 1, {1, 0}},\n   {2, 2, {1, 1}},\n"
            "   {0, 3, {0.5, 0.5}},\n   {3, 4, {9, 9}},\n   {1, 0, {3, 3}},\n"
            "};\n"
            "zeb_polygon test_polys[] = {\n"
            "   {0, 3, {0, 0, 1}, {0.66666666666666663, 0.33333333333333331, 0}, -1},\n"
            "   {3, 3, {0, 0, 1}, {0.5, -0.33333333333333331, 0.66666666666666663}, 0},\n"
            "};\n"
            "zeb_edge test_edges[] = {\n"
            "   {0, 1, 0, 0},\n   {1, 2, 1, 0},\n   {0, 2, 0, 0},\n   {0, 3, 0, 1},\n   {1, 3, 0, 0},\n"
            "};\n"
            "zeb_material test_materials[] = {\n"
            "   {{512, 512}, \"dev/grid\"},\n"
            "};\n"
            "zeb_static_mesh test_mesh = {\n"
            "   .vertices = test_verts,\n"
            "   .edges = test_edges,\n"
            "   .loops = test_loops,\n"
            "   .polys = test_polys,\n"
            "   .materials = test_materials,\n"
            "   .poly_count=2,\n"
            "   .vertex_count=4,\n"
            "   .edge_count=5,\n"
            "   .loop_count=6,\n"
            "   .material_count=1\n"
            "};\n")
        self.assertEqual(self.read_dump(), expected)
        # The dump reports nothing to the host.
        self.assertEqual(self.messages, [])
        self.assertEqual(self.lines, [])

        single = host_mesh([(2, 2, 2), (3, 2, 2), (2, 3, 2)], [[0, 1, 2]])
        self.lib.zeb_write_test_data(ctypes.byref(single.mesh))
        text = self.read_dump()
        self.assertNotIn("0.5, -1, 2", text)
        self.assertNotIn("test_materials", text)
        self.assertTrue(text.startswith("v3f test_verts[] = {\n   {2, 2, 2},\n   {3, 2, 2},\n   {2, 3, 2},\n};\n"))
        self.assertIn("   .materials = 0,\n   .poly_count=1,\n   .vertex_count=3,\n   .edge_count=3,\n"
                      "   .loop_count=3,\n   .material_count=0\n};\n", text)

    def test_decompose_reports_through_the_callbacks(self):
        err = ctypes.c_int32(-7)

        empty = host_mesh([(0, 0, 0)], [])
        self.assertFalse(self.lib.zeb_decompose(ctypes.byref(empty.mesh), ctypes.byref(err)))
        self.assertEqual(err.value, 8)
        self.assertEqual(self.messages, ["Error 8\n"])

        # A dart: the corner at vertex 3 turns the wrong way.
        self.messages.clear()
        dart = host_mesh([(0, 0, 0), (4, 0, 0), (4, 4, 0), (2, 1, 0)], [[0, 1, 2, 3]])
        self.assertFalse(self.lib.zeb_decompose(ctypes.byref(dart.mesh), ctypes.byref(err)))
        self.assertEqual(err.value, 6)
        self.assertIn("Error 6\n", self.messages)
        self.assertTrue(self.lines)
        for _, _, colour in self.lines:
            self.assertEqual(colour, (1.0, 0.0, 0.0, 1.0))

        # With both callbacks removed nothing reaches Python any more.
        self.lib.zeb_set_log_function(zeb_log_callback())
        self.lib.zeb_set_line_function(zeb_line_callback())
        self.messages.clear()
        self.lines.clear()
        self.assertFalse(self.lib.zeb_decompose(ctypes.byref(dart.mesh), ctypes.byref(err)))
        self.assertEqual(self.messages, [])
        self.assertEqual(self.lines, [])


if __name__ == "__main__":
    LIBDIR = sys.argv.pop(1)
    unittest.main()
