"""Displacements: patches outlined with Freestyle edge marks, and an object of
unmarked quad patches whose outlines are found as zeb-mesh2vmf --disp finds
them, also where an exporter split every quad into two triangles; the tool
runs beside the export on the same geometry."""
import math
import os
import sys
import tempfile
import unittest

import bpy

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


def triangulated(faces, uvs, split):
    """The quads of a kit.grid, each split along its diagonal a-c or b-d or
    kept, as split(quad number) says, the way exporters triangulate."""
    pieces = {"quad": [(0, 1, 2, 3)], "ac": [(0, 1, 2), (0, 2, 3)], "bd": [(0, 1, 3), (1, 2, 3)]}
    out_faces, out_uvs = [], []
    for i, (face, uv) in enumerate(zip(faces, uvs)):
        for piece in pieces[split(i)]:
            out_faces.append([face[k] for k in piece])
            out_uvs.append([uv[k] for k in piece])
    return out_faces, out_uvs


SPLITS = {"a-c": lambda i: "ac", "b-d": lambda i: "bd", "mixed": lambda i: ("quad", "ac", "bd")[(i * 7 + i // 8) % 3]}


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
        cases = {"Wide": (6, 4), "Ragged": None, "Wide triangles": None}
        objects = [self.terrain("Wide", 6, 4, (0, 0, 0), marked=False)]
        verts, faces, uvs, _ = kit.grid(6, 4, origin=(0, 20, 0), lift=hills)
        wide = kit.mesh_object("Wide triangles", verts, *triangulated(faces, uvs, SPLITS["mixed"]))
        wide.zeb_map.role = "DISPLACEMENT"
        objects.append(wide)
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

    def test_triangulated_terrains_pair_back_into_their_quads_as_the_tool_does(self):
        for split_name, split in SPLITS.items():
            for marked in (False, True):
                with self.subTest(f"{split_name}, {'marked' if marked else 'unmarked'}"):
                    kit.new_scene()
                    verts, faces, uvs, outline = kit.grid(8, 4, lift=hills)
                    faces, uvs = triangulated(faces, uvs, split)
                    obj = kit.mesh_object("Terrain", verts, faces, uvs)
                    obj.zeb_map.role = "DISPLACEMENT"
                    if marked:
                        kit.mark_freestyle(obj, outline)
                    result, report = kit.export(self.path)
                    self.assertEqual(result, {"FINISHED"}, report)
                    self.assertIn(f"Info: object \"Terrain\": {len(faces)} polygons, 0 brushes, 2 displacements",
                                  "\n".join(report))
                    ours = displacement_solids(kit.read_map(self.path))
                    obj_path = os.path.join(self.tmp.name, "terrain.obj")
                    kit.write_obj(obj_path, [obj], marked={"Terrain"} if marked else ())
                    tool_map = os.path.join(self.tmp.name, "tool.vmf")
                    code, out, err = kit.run_tool(obj_path, "-o", tool_map, "--scale", 52.49,
                                                  *(() if marked else ("--disp", "Terrain")))
                    self.assertEqual(code, 0, err)
                    theirs = displacement_solids(kit.read_map(tool_map))
                    self.assertEqual(sorted(map(dispinfo, ours)), sorted(map(dispinfo, theirs)))

    def test_a_triangulate_modifier_s_terrain_is_its_quads(self):
        self.terrain("Terrain", 8, 4, (0, 0, 0), marked=False)
        kit.export(self.path)
        quads = sorted(map(dispinfo, displacement_solids(kit.read_map(self.path))))
        for method in ("BEAUTY", "FIXED", "FIXED_ALTERNATE", "SHORTEST_DIAGONAL"):
            with self.subTest(method):
                kit.new_scene()
                obj = self.terrain("Terrain", 8, 4, (0, 0, 0), marked=False)
                obj.modifiers.new("Triangulate", "TRIANGULATE").quad_method = method
                result, report = kit.export(self.path)
                self.assertEqual(result, {"FINISHED"}, report)
                self.assertIn("Info: object \"Terrain\": 64 polygons, 0 brushes, 2 displacements", "\n".join(report))
                ours = sorted(map(dispinfo, displacement_solids(kit.read_map(self.path))))
                # Blender's triangles start at other corners than its quads, so
                # the bent quads' areas, which size the patches, differ in the
                # last digits.
                numbers = [[float(n) for rows in d[1] for row in rows for n in row.split()] for d in ours + quads]
                for got, want in zip(numbers[:len(ours)], numbers[len(ours):]):
                    self.assertEqual(len(got), len(want))
                    self.assertLess(max(abs(a - b) for a, b in zip(got, want)), 1e-4)

    def test_a_marked_patch_that_cannot_be_written_is_named_with_the_library_s_reason(self):
        self.terrain("Small", 2, 2, (0, 0, 0), marked=True)
        obj = bpy.data.objects["Small"]
        kit.mark_freestyle(obj, [(e.vertices[0], e.vertices[1]) for e in obj.data.edges])
        kit.mesh_object("Block", *kit.box((0, -5, 0), (1, -4, 1)))
        result, report = kit.export(self.path)
        self.assertEqual(result, {"FINISHED"}, report)
        lost = next(line for line in report if "\"Small\"" in line and line.startswith("Warning"))
        self.assertRegex(lost, r"^Warning: object \"Small\": some of its marked patches could not become "
                               r"displacements: the displacement patch at \(\S+, \S+, \S+\) was not written: ")
        self.assertIn("; mark all 16 outline edges of each 4x4 patch", lost)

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
