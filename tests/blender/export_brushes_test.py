"""The export of meshes as brushes: shapes a level is made of, transforms and
modifiers, roles, visgroups, the scale from the scene's units, the preview
and the failure markers, and objects that are named and skipped."""
import math
import os
import sys
import tempfile
import unittest

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit as kit  # noqa: E402
import zeb  # noqa: E402


def cell_stairs(steps):
    """Stairs of unit cubes: every face a convex quad."""
    return kit.cells_mesh({(x, y, z) for x in range(steps) for y in range(2) for z in range(x + 1)})


def stairs(steps, run=1.0, rise=0.5, width=2.0):
    """A staircase prism: its two sides are concave polygons of the profile."""
    profile = [(0.0, 0.0), (steps * run, 0.0)]
    for i in range(steps, 0, -1):
        profile += [(i * run, i * rise), ((i - 1) * run, i * rise)]
    n = len(profile)
    verts = [(x, 0.0, z) for x, z in profile] + [(x, width, z) for x, z in profile]
    faces = [list(range(n)), [n + i for i in reversed(range(n))]]
    faces += [[i, n + i, n + (i + 1) % n, (i + 1) % n] for i in range(n)]
    return verts, faces


def wall_with_doorway(width=4.0, height=3.0, depth=0.25, door=(1.5, 2.5), door_height=2.0):
    """A wall whose doorway reaches the floor: a concave outline extruded."""
    outline = [(0, 0), (door[0], 0), (door[0], door_height), (door[1], door_height), (door[1], 0), (width, 0),
               (width, height), (0, height)]
    n = len(outline)
    verts = [(x, 0.0, z) for x, z in outline] + [(x, depth, z) for x, z in outline]
    faces = [list(range(n)), [n + i for i in reversed(range(n))]]
    faces += [[i, n + i, n + (i + 1) % n, (i + 1) % n] for i in range(n)]
    return verts, faces


def room_cells(doorway):
    """A room of 4 x 4 x 3 cells inside walls, floor and ceiling one cell
    thick; with doorway, a gap of 1 x 2 cells in the front wall."""
    cells = {(x, y, z) for x in range(6) for y in range(6) for z in range(5)}
    cells -= {(x, y, z) for x in range(1, 5) for y in range(1, 5) for z in range(1, 4)}
    if doorway:
        cells -= {(2, 0, 1), (2, 0, 2)}
    return cells


def brush_extent(solid, axis):
    values = [p[axis] for side in kit.host_files.blocks(solid, "side") for p in kit.plane_points(side)]
    return max(values) - min(values)


def side_normal(side):
    p0, p1, p2 = kit.plane_points(side)
    a = [p0[k] - p1[k] for k in range(3)]
    b = [p2[k] - p1[k] for k in range(3)]
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def outward_signs(solid):
    """For each side, the sign of its written normal against the brush's
    middle: one sign for every side of a brush whose faces face one way."""
    sides = kit.host_files.blocks(solid, "side")
    points = [p for side in sides for p in kit.plane_points(side)]
    middle = [sum(p[k] for p in points) / len(points) for k in range(3)]
    signs = set()
    for side in sides:
        n, p = side_normal(side), kit.plane_points(side)[1]
        signs.add(math.copysign(1, sum(n[k] * (middle[k] - p[k]) for k in range(3))))
    return signs


class BrushesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "level.vmf")
        self.scene = kit.new_scene()

    def tearDown(self):
        self.tmp.cleanup()

    def export(self, **options):
        result, report = kit.export(self.path, **options)
        self.assertEqual(result, {"FINISHED"}, report)
        return kit.read_map(self.path), report

    def solids_of(self, tree, names):
        """The world's solids by object, from the report's brush counts in
        the order the export writes them (objects by name)."""
        solids = kit.world_solids(tree)
        counts = {}
        for line in self.scene.zeb_map.last_report.splitlines():
            if line.startswith("Info: object \""):
                name = line.split('"')[1]
                counts[name] = int(line.split(", ")[1].split()[0])
        out, at = {}, 0
        for name in sorted(counts):
            out[name] = solids[at:at + counts[name]]
            at += counts[name]
        self.assertEqual(at, len(solids))
        return {n: out[n] for n in names}

    def test_level_shapes_are_cut_into_the_brushes_a_designer_would_draw(self):
        kit.mesh_object("Stairs", *stairs(4))
        wall = kit.mesh_object("Wall", *wall_with_doorway())
        wall.location = (10, 0, 0)
        room = kit.mesh_object("Room", *kit.cells_mesh(room_cells(doorway=True)))
        room.location = (0, 10, 0)
        tree, report = self.export()
        solids = self.solids_of(tree, ["Stairs", "Wall", "Room"])
        self.assertEqual(len(solids["Stairs"]), 4, report)
        self.assertEqual(len(solids["Wall"]), 3, report)
        # Floor, ceiling, three whole walls, and the front wall around its doorway.
        self.assertEqual(len(solids["Room"]), 8, report)
        # One step is 1 m deep and the scene is metric: 52.49 units.
        self.assertAlmostEqual(min(brush_extent(s, 0) for s in solids["Stairs"]), 52.49, places=3)
        self.assertIn("Info: object \"Stairs\": 12 polygons, 4 brushes", "\n".join(report))

    def test_sheets_thicken_and_inward_boxes_become_rooms_or_are_named(self):
        floor_material = bpy.data.materials.new("floor")
        floor = kit.mesh_object("Floor", [(0, 0, 0), (4, 0, 0), (4, 4, 0), (0, 4, 0)], [[0, 1, 2, 3]],
                                materials=[floor_material])
        floor.zeb_map.thicken = 0.25
        verts, faces = kit.box((0, 0, 0), (4, 4, 3))
        inward = [list(reversed(f)) for f in faces]
        room = kit.mesh_object("Room", verts, inward, materials=[floor_material])
        room.location = (10, 0, 0)
        room.zeb_map.room_walls = 0.25
        kit.mesh_object("Block", verts, inward).location = (20, 0, 0)
        tree, report = self.export()
        solids = self.solids_of(tree, ["Floor", "Room", "Block"])
        # The slab lies behind the floor's face, which alone keeps its material.
        self.assertEqual(len(solids["Floor"]), 1, report)
        self.assertAlmostEqual(brush_extent(solids["Floor"][0], 2), 0.25 * 52.49, places=3)
        materials = [kit.keys(side)["material"] for side in kit.host_files.blocks(solids["Floor"][0], "side")]
        self.assertEqual(sorted(set(materials)), ["floor", "tools/toolsnodraw"], materials)
        self.assertEqual(materials.count("floor"), 1, materials)
        # The walls stand outside the room's faces.
        points = [p for s in solids["Room"] for side in kit.host_files.blocks(s, "side") for p in kit.plane_points(side)]
        for axis, size in enumerate((4, 4, 3)):
            values = [p[axis] for p in points]
            self.assertAlmostEqual(max(values) - min(values), (size + 0.5) * 52.49, places=3)
        # Without room walls the inward box is flipped into a block, and named.
        self.assertEqual(len(solids["Block"]), 1, report)
        text = "\n".join(report)
        self.assertIn("object \"Block\": the part from (20, 0, 0) to (24, 4, 3) has all its faces pointing inwards "
                      "and was flipped into a solid; if it is a room, set Room walls in its Map panel", text)
        self.assertNotIn("object \"Room\": the part", text)

    def test_a_mirrored_object_keeps_its_faces_facing_outwards(self):
        kit.mesh_object("Stairs", *cell_stairs(3))
        mirrored = kit.mesh_object("Stairs mirrored", *cell_stairs(3))
        mirrored.scale = (-1, 1, 1)
        mirrored.location = (-1, 0, 0)
        # Without the input repair an inside-out object would fail: the export
        # itself must turn the faces.
        tree, report = self.export(repair=False, merge_faces=False)
        solids = self.solids_of(tree, ["Stairs", "Stairs mirrored"])
        self.assertEqual(len(solids["Stairs mirrored"]), len(solids["Stairs"]), report)
        reference = set.union(*map(outward_signs, solids["Stairs"]))
        self.assertEqual(len(reference), 1)
        for solid in solids["Stairs mirrored"]:
            self.assertEqual(outward_signs(solid), reference)
        xs = [p[0] for s in solids["Stairs mirrored"] for side in kit.host_files.blocks(s, "side")
              for p in kit.plane_points(side)]
        self.assertAlmostEqual(max(xs), -52.49, places=3)

    def test_polygons_whose_loops_lie_out_of_order_cut_as_in_order(self):
        def loops_backwards(name, verts, faces):
            # The last polygon's corners first: Blender keeps such a mesh as
            # it is given.
            mesh = bpy.data.meshes.new(name)
            mesh.vertices.add(len(verts))
            mesh.vertices.foreach_set("co", [c for v in verts for c in v])
            sizes = [len(f) for f in faces]
            starts = [sum(sizes[i + 1:]) for i in range(len(faces))]
            corners = [v for f in reversed(faces) for v in f]
            mesh.loops.add(len(corners))
            mesh.loops.foreach_set("vertex_index", corners)
            mesh.polygons.add(len(faces))
            mesh.polygons.foreach_set("loop_start", starts)
            mesh.polygons.foreach_set("loop_total", sizes)
            mesh.update(calc_edges=True)
            self.assertNotEqual(mesh.polygons[0].loop_start, 0)
            obj = bpy.data.objects.new(name, mesh)
            bpy.context.scene.collection.objects.link(obj)
            return obj

        for scale in ((1, 1, 1), (-1, 1, 1)):
            with self.subTest(scale=scale):
                sides = []
                for make in (kit.mesh_object, loops_backwards):
                    kit.new_scene()
                    make("Stairs", *cell_stairs(3)).scale = scale
                    tree, report = self.export(repair=False, merge_faces=False)
                    sides.append(sorted(kit.keys(side)["plane"] for solid in kit.world_solids(tree)
                                        for side in kit.host_files.blocks(solid, "side")))
                    self.assertTrue(sides[-1], report)
                self.assertEqual(sides[0], sides[1])

    def test_modifiers_and_triangles_reach_the_cut_as_shown(self):
        subdivided = kit.mesh_object("Subdivided", *kit.box((0, 0, 0), (1, 1, 1)))
        modifier = subdivided.modifiers.new("Subdivision", "SUBSURF")
        modifier.subdivision_type, modifier.levels = "SIMPLE", 3
        row = subdivided.modifiers.new("Array", "ARRAY")
        row.count, row.relative_offset_displace = 3, (1.5, 0, 0)
        triangulated = kit.mesh_object("Triangulated", *kit.box((0, 0, 0), (2, 1, 1)))
        triangulated.location = (0, 5, 0)
        triangulated.modifiers.new("Triangulate", "TRIANGULATE")
        for use_modifiers, copies in ((True, 3), (False, 1)):
            with self.subTest(use_modifiers=use_modifiers):
                tree, report = self.export(use_modifiers=use_modifiers)
                solids = self.solids_of(tree, ["Subdivided", "Triangulated"])
                # Each subdivided cube and the triangulated block are one brush
                # of six sides.
                self.assertEqual([len(solids["Subdivided"]), len(solids["Triangulated"])], [copies, 1], report)
                for solid in solids["Subdivided"] + solids["Triangulated"]:
                    self.assertEqual(len(kit.host_files.blocks(solid, "side")), 6)
                    self.assertAlmostEqual(brush_extent(solid, 2), 52.49, places=3)
                polygons = copies * 6 * 64 if use_modifiers else 6
                self.assertIn(f"Info: object \"Subdivided\": {polygons} polygons", "\n".join(report))

    def test_roles_write_entities_and_collections_visgroups(self):
        walls = kit.collection("Walls")
        kit.mesh_object("Pillar", *kit.box((0, 0, 0), (1, 1, 3)), collection=walls)
        ledge = kit.mesh_object("Ledge", *stairs(2))
        ledge.zeb_map.role = "DETAIL"
        door = kit.mesh_object("Door", *kit.box((3, 0, 0), (4, 0.25, 2)), collection=walls)
        door.zeb_map.role = "ENTITY"
        door.zeb_map.classname = "func_door"
        for key, value in (("speed", "120"), ("targetname", "front door"), ("", "dropped")):
            kv = door.zeb_map.keyvalues.add()
            kv.key, kv.value = key, value
        skipped = kit.mesh_object("Helper", *kit.box((9, 9, 9), (10, 10, 10)))
        skipped.zeb_map.role = "SKIP"
        hidden = kit.mesh_object("Hidden", *kit.box((9, 9, 9), (10, 10, 10)))
        hidden.hide_set(True)
        tree, report = self.export()
        self.assertEqual([kit.keys(g) for g in kit.host_files.walk(tree, "visgroup")],
                         [{"name": "Walls", "visgroupid": "1"}])
        world = kit.world_solids(tree)
        self.assertEqual(len(world), 1, "only the pillar is a world brush")
        self.assertEqual(kit.keys(kit.host_files.blocks(world[0], "editor")[0])["visgroupid"], "1")
        found = {kit.keys(e)["classname"]: e for e in kit.entities(tree)}
        self.assertEqual(len(kit.host_files.blocks(found["func_detail"], "solid")), 2)
        self.assertEqual({k: v for k, v in kit.keys(found["func_door"]).items() if k not in ("id", "classname")},
                         {"speed": "120", "targetname": "front door"})
        door_solids = kit.host_files.blocks(found["func_door"], "solid")
        self.assertEqual(kit.keys(kit.host_files.blocks(door_solids[0], "editor")[0])["visgroupid"], "1")
        ids = [int(kit.keys(b)["id"]) for b in kit.host_files.walk(tree, "solid")]
        ids += [int(kit.keys(e)["id"]) for e in kit.entities(tree)]
        self.assertEqual(len(ids), len(set(ids)), "solids and entities share one id space")
        self.assertNotIn("Helper", "\n".join(report))

    def test_scale_comes_from_the_scene_units_and_the_dialog(self):
        kit.mesh_object("Block", *kit.box((0, 0, 0), (2, 1, 1)))
        for units, unit_scale, options, expected in (("METRIC", 1.0, {}, 2 * 52.49),
                                                     ("METRIC", 0.01, {}, 2 * 0.5249),
                                                     ("IMPERIAL", 0.3048, {}, 2 * 52.49 * 0.3048),
                                                     ("NONE", 1.0, {}, 2.0),
                                                     ("METRIC", 1.0, {"scale": 64.0}, 128.0)):
            with self.subTest(units=units, unit_scale=unit_scale, options=options):
                self.scene.unit_settings.system = units
                self.scene.unit_settings.scale_length = unit_scale
                tree, _ = self.export(**options)
                self.assertAlmostEqual(brush_extent(kit.world_solids(tree)[0], 0), expected, places=4)

    def test_the_preview_shows_every_brush_in_its_own_colour(self):
        kit.mesh_object("Stairs", *stairs(4))
        kit.mesh_object("Block", *kit.box((5, 0, 0), (6, 1, 1)))
        self.export()
        shown = kit.preview_objects()
        self.assertEqual(sorted(shown), ["Block preview", "Stairs preview"])
        mesh = shown["Stairs preview"].data
        colours = mesh.color_attributes["Brush colour"].data
        fills = {tuple(round(c, 4) for c in colours[i].color) for i in range(0, len(colours), 3)}
        self.assertEqual(len(fills - {(0.0, 0.0, 0.0, 0.0), (1.0, 1.0, 1.0, 0.125)}), 4)
        xs = [v.co.x for v in mesh.vertices]
        self.assertAlmostEqual(min(xs), 0.0, delta=0.05, msg="previews lie where their objects are")
        self.assertTrue(shown["Stairs preview"].hide_render)
        # A second export, and the preview button, replace the previews, and
        # the previews themselves are never exported.
        self.export()
        self.assertEqual(sorted(kit.preview_objects()), ["Block preview", "Stairs preview"])
        self.assertEqual(len(kit.world_solids(kit.read_map(self.path))), 5)
        bpy.data.objects["Block"].select_set(True)
        self.assertEqual(bpy.ops.zeb.preview_brushes(use_selection=True), {"FINISHED"})
        self.assertEqual(sorted(kit.preview_objects()), ["Block preview"])

    def test_failures_are_named_marked_in_red_and_the_export_goes_on(self):
        verts, faces = kit.box((0, 0, 0), (1, 1, 1))
        kit.mesh_object("Open box", verts, faces[1:])
        kit.mesh_object("Block", *kit.box((3, 0, 0), (4, 1, 1)))
        kit.mesh_object("No faces", [(0, 0, 0), (1, 0, 0)], [])
        bpy.data.objects["No faces"].data.edges.add(0)
        text = bpy.data.curves.new("Sign", "FONT")
        bpy.context.scene.collection.objects.link(bpy.data.objects.new("Sign", text))
        tree, report = self.export()
        self.assertEqual(len(kit.world_solids(tree)), 1)
        joined = "\n".join(report)
        failure = next(line for line in report if "\"Open box\"" in line)
        self.assertTrue(failure.startswith("Warning: object \"Open box\": not exported:"), failure)
        self.assertIn("k_soliderr_non_manifold", failure)
        self.assertIn(zeb.ERROR_ADVICE[1], failure)
        self.assertIn("\"Open box failure\"", failure)
        self.assertIn("Warning: object \"No faces\": skipped: it has no faces", joined)
        self.assertIn("Warning: object \"Sign\": skipped: it is a font, not a mesh", joined)
        self.assertIn("1 failed and are not in the map", report[-1])
        marker = kit.preview_objects()["Open box failure"]
        self.assertEqual(tuple(marker.color), (1.0, 0.0, 0.0, 1.0))
        self.assertTrue(marker.data.edges)
        # The open rim is the bottom square at z = 0: the marker is drawn there.
        rim = {(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)}
        self.assertTrue(any((round(v.co.x, 3), round(v.co.y, 3)) in rim and abs(v.co.z) < 0.05
                            for v in marker.data.vertices))


if __name__ == "__main__":
    kit.main()
