"""An add-on whose library cannot be loaded says what to do, in a report,
and writes nothing."""
import os
import sys
import tempfile
import unittest

os.environ["ZEB_LIBRARY"] = "/nonexistent/libzeb.so"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit as kit  # noqa: E402


class LibraryMissingTest(unittest.TestCase):
    def test_the_export_reports_the_missing_library(self):
        kit.new_scene()
        kit.mesh_object("Block", *kit.box((0, 0, 0), (1, 1, 1)))
        with tempfile.TemporaryDirectory() as tmp:
            result, report = kit.export(os.path.join(tmp, "level.vmf"))
            self.assertIsInstance(result, RuntimeError)
            self.assertEqual(len(report), 1)
            self.assertIn("cannot load libzeb: /nonexistent/libzeb.so", report[0])
            self.assertIn("install the add-on from zeb_export.zip, or set ZEB_LIBRARY", report[0])
            self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    kit.main()
