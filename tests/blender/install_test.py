"""The add-on installed as a user installs it, into a fresh Blender user
folder: from the zip (Edit > Preferences > Add-ons > Install...), and from an
installed prefix put on Blender's script path. Each is enabled and exports
Blender's start-up scene (a cube, a light, a camera), with nothing of the
source tree in reach."""
import ast
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit as kit  # noqa: E402

INNER = """
import bpy, sys
how, where, out = sys.argv[sys.argv.index("--") + 1:]
if how == "zip":
    bpy.ops.preferences.addon_install(filepath=where)
else:
    bpy.context.preferences.filepaths.script_directory = where
    bpy.utils.refresh_script_paths()
bpy.ops.preferences.addon_enable(module="zeb_export")
bpy.ops.export_scene.zeb_vmf(filepath=out)
import zeb_export, zeb
print("ADDON", zeb_export.__file__)
print("MODULE", zeb.__file__, zeb.lib._name)
"""


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def run_blender(self, how, where):
        """Blender with a user folder of its own and no path to the source tree."""
        home = os.path.join(self.tmp.name, "user-" + how)
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items() if k not in ("ZEB_LIBRARY", "TAVU_LIBRARY", "PYTHONPATH")}
        env.update(BLENDER_USER_CONFIG=os.path.join(home, "config"), BLENDER_USER_SCRIPTS=os.path.join(home, "scripts"),
                   HOME=home)
        script = os.path.join(home, "inner.py")
        with open(script, "w") as f:
            f.write(INNER)
        out = os.path.join(home, "cube.vmf")
        p = subprocess.run([bpy.app.binary_path, "-b", "--factory-startup", "--python-exit-code", "1", "--python",
                            script, "--", how, where, out], capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("Info: wrote " + out, p.stdout)
        tree = kit.read_map(out)
        self.assertEqual(len(kit.world_solids(tree)), 1)
        self.assertEqual(sorted(kit.keys(e)["classname"] for e in kit.entities(tree)), ["info_player_start", "light"])
        return p.stdout, home

    def test_from_the_zip(self):
        archive = os.path.join(kit.BUILD, "blender", "zeb_export.zip")
        out, home = self.run_blender("zip", archive)
        installed = os.path.join(home, "scripts", "addons", "zeb_export")
        self.assertIn(f"ADDON {installed}/__init__.py", out)
        self.assertIn(f"MODULE {installed}/zeb.py {installed}/libzeb.so", out)
        with open(os.path.join(installed, "__init__.py")) as f:
            info = next(ast.literal_eval(node.value) for node in ast.parse(f.read()).body
                        if isinstance(node, ast.Assign) and node.targets[0].id == "bl_info")
        with open(os.path.join(kit.SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(\w+ VERSION ([\d.]+)", f.read()).group(1)
        self.assertEqual(".".join(map(str, info["version"])), version, "the add-on carries the project's version")

    def test_from_an_installed_prefix(self):
        prefix = os.path.join(self.tmp.name, "prefix")
        p = subprocess.run([shutil.which("cmake"), "--install", kit.BUILD, "--prefix", prefix], capture_output=True,
                           text=True, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        out, _ = self.run_blender("prefix", os.path.join(prefix, "share", "zeb", "blender"))
        self.assertIn(f"MODULE {prefix}/share/zeb/python/zeb.py", out)
        self.assertIn(f"{prefix}/share/zeb/python/../../../lib/libzeb.so", out)


if __name__ == "__main__":
    kit.main()
