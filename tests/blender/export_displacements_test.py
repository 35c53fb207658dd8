"""Displacements: patches outlined with Freestyle edge marks, and an object of
unmarked quad patches whose outlines are found as zeb-mesh2vmf --disp finds
them; the tool runs beside the export on the same geometry."""
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit as kit  # noqa: E402


def hills(x, y):
    return 0.25 * math.sin(x * 0.7) * math.cos(y * 0.9)


def displacement_solids(tree):
    return [s for s in kit.world_solids(tree) if list(kit.host_files.walk(s, "dispinfo"))]


def dispinfo(solid):
    info = next(kit.host_files.walk(solid, "dispinfo"))
    return kit.keys(info)["startposition"], tuple(tuple(v for _, v in block) for _, block in info
                                                  if isinstance(block, list))


class DisplacementTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "terrain.vmf")
        kit.new_scene()

    def tearDown(self):
        self.tmp.cleanup()

    def terrain(self, name, nx, ny, origin, marked):
        verts, faces, uvs, outline = kit.grid(nx, ny, origin=origin, lift=hills)
        obj = kit.mesh_object(name, verts, faces, uvs)
        obj.zeb_map.role = "DISPLACEMENT"
        if marked:
            kit.mark_freestyle(obj, outline)
        return obj

    def test_marked_and_unmarked_patches_become_the_tool_s_displacements(self):
        marked = self.terrain("Terrain", 8, 4, (0, 0, 0), marked=True)
        unmarked = self.terrain("Hill", 4, 4, (0, 6, 0), marked=False)
        result, report = kit.export(self.path)
        self.assertEqual(result, {"FINISHED"}, report)
        ours = displacement_solids(kit.read_map(self.path))
        self.assertEqual(len(ours), 3, report)
        self.assertIn("Info: object \"Terrain\": 32 polygons, 0 brushes, 2 displacements", "\n".join(report))
        self.assertIn("Info: object \"Hill\": 16 polygons, 0 brushes, 1 displacements", "\n".join(report))

        obj_path = os.path.join(self.tmp.name, "terrain.obj")
        kit.write_obj(obj_path, [marked, unmarked], marked={"Terrain"})
        tool_map = os.path.join(self.tmp.name, "tool.vmf")
        code, out, err = kit.run_tool(obj_path, "-o", tool_map, "--scale", 52.49, "--disp", "Hill")
        self.assertEqual(code, 0, err)
        theirs = displacement_solids(kit.read_map(tool_map))
        self.assertEqual(sorted(map(dispinfo, ours)), sorted(map(dispinfo, theirs)))

    def test_objects_that_are_no_patch_grid_are_named_with_the_tool_s_reason(self):
        cases = {"Wide": (6, 4), "Ragged": None}
        objects = [self.terrain("Wide", 6, 4, (0, 0, 0), marked=False)]
        verts, faces, uvs, _ = kit.grid(4, 4, origin=(10, 0, 0))
        ragged = kit.mesh_object("Ragged", verts, faces[:-1] + [faces[-1][:3]], uvs[:-1] + [uvs[-1][:3]])
        ragged.zeb_map.role = "DISPLACEMENT"
        objects.append(ragged)
        verts, faces, _, _ = kit.grid(4, 4, origin=(20, 0, 0))
        bare = kit.mesh_object("Bare", verts, faces)
        bare.zeb_map.role = "DISPLACEMENT"
        objects.append(bare)
        kit.mesh_object("Block", *kit.box((0, -5, 0), (1, -4, 1)))
        result, report = kit.export(self.path)
        self.assertEqual(result, {"FINISHED"}, report)
        obj_path = os.path.join(self.tmp.name, "bad.obj")
        kit.write_obj(obj_path, objects)
        code, out, err = kit.run_tool(obj_path, "-o", os.path.join(self.tmp.name, "tool.vmf"), "--disp", "*")
        self.assertEqual(code, 1)
        for name in list(cases) + ["Bare"]:
            with self.subTest(name):
                ours = next(line for line in report if f"\"{name}\"" in line)
                theirs = next(line for line in err.splitlines() if f"\"{name}\"" in line)
                why = theirs.split("cannot be displacement patches: ")[1].split("; model it")[0]
                self.assertIn(f"Warning: object \"{name}\": skipped: cannot be displacement patches: {why}", ours)

    def test_freestyle_marks_make_displacements_only_with_the_role(self):
        slab = self.terrain("Slab", 4, 4, (0, 0, 0), marked=True)
        slab.zeb_map.role = "BRUSHES"
        kit.mesh_object("Block", *kit.box((0, -5, 0), (1, -4, 1)))
        result, report = kit.export(self.path)
        self.assertEqual(result, {"FINISHED"}, report)
        failure = next(line for line in report if "\"Slab\"" in line)
        self.assertIn("not exported", failure)
        self.assertIn("outline displacement patches only with the role Displacement", failure)


if __name__ == "__main__":
    kit.main()
