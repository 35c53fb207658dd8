"""A failed export never leaves a half-written map and never shows a
traceback: folders and targets that cannot take the map are refused before
any work, a write that fails keeps the old map, and any fault becomes a
report. Also the operator that patches compiled maps."""
import os
import struct
import sys
import tempfile
import unittest

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit as kit  # noqa: E402
from zeb_export import entities  # noqa: E402


class WritingTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "level.vmf")
        kit.new_scene()
        kit.mesh_object("Block", *kit.box((0, 0, 0), (1, 1, 1)))
        bpy.context.scene.collection.objects.link(bpy.data.objects.new("Bulb", bpy.data.lights.new("Bulb", "POINT")))

    def tearDown(self):
        self.tmp.cleanup()

    def old_map(self):
        with open(self.path, "w") as f:
            f.write("old map\n")

    def assert_old_map(self):
        with open(self.path) as f:
            self.assertEqual(f.read(), "old map\n")
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["level.vmf"])

    def test_targets_that_cannot_take_the_map_are_refused_before_any_work(self):
        missing = os.path.join(self.tmp.name, "missing", "level.vmf")
        device = kit.host_files.char_device(self.tmp.name)
        for target, why in ((missing, f"the folder {os.path.dirname(missing)} does not exist"),
                            (self.tmp.name, "is no map file name"),
                            (device, f"cannot write {device}: it is not a regular file")):
            with self.subTest(target):
                result, report = kit.export(target)
                self.assertIsInstance(result, RuntimeError)
                self.assertIn(why, report[-1])
                self.assertFalse(os.path.exists(missing))
                self.assertEqual(kit.preview_objects().keys() - {"Block preview"}, set())
        os.remove(device)

    def test_a_write_that_fails_keeps_the_old_map(self):
        self.old_map()
        with kit.host_files.file_size_limit(600):
            result, report = kit.export(self.path)
        self.assertIsInstance(result, RuntimeError)
        self.assertEqual(report[-1], f"Error: the map was not written: cannot write '{self.path}': File too large; "
                                     "the old map is unchanged")
        self.assert_old_map()

    def test_any_fault_is_a_report_and_writes_nothing(self):
        self.old_map()
        saved = entities.light_entity
        entities.light_entity = lambda *args: {}["no such light"]
        try:
            result, report = kit.export(self.path)
        finally:
            entities.light_entity = saved
        self.assertIsInstance(result, RuntimeError)
        self.assertIn("the export stopped on an internal error (KeyError: 'no such light'); nothing was written",
                      report[-1])
        self.assert_old_map()

    def test_patch_compiled_map(self):
        bsp = os.path.join(self.tmp.name, "level.bsp")
        with open(bsp, "wb") as f:
            f.write(kit.host_files.bsp((0, [10.0, -1.0, 5.0])))
        self.assertEqual(bpy.ops.zeb.patch_compiled_map(filepath=bsp), {"FINISHED"})
        with open(bsp, "rb") as f:
            self.assertEqual(struct.unpack_from("<i", f.read(), kit.host_files.ENTRY54 + 4)[0], 176)
        with open(bsp, "wb") as f:
            f.write(b"VBSP")
        with self.assertRaisesRegex(RuntimeError, "was not patched and is unchanged: .*shorter than its header"):
            bpy.ops.zeb.patch_compiled_map(filepath=bsp)
        with open(bsp, "rb") as f:
            self.assertEqual(f.read(), b"VBSP")


if __name__ == "__main__":
    kit.main()
