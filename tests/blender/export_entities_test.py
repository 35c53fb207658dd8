"""Point entities: lights of each kind with the brightness formula, empties
with a classname custom property, and the info_player_start placed as
zeb-mesh2vmf places it when the scene has none."""
import math
import os
import sys
import tempfile
import unittest

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit as kit  # noqa: E402


def light(name, kind, location, rotation=(0, 0, 0), **settings):
    data = bpy.data.lights.new(name, kind)
    for key, value in settings.items():
        setattr(data, key, value)
    obj = bpy.data.objects.new(name, data)
    obj.location, obj.rotation_euler = location, rotation
    bpy.context.scene.collection.objects.link(obj)
    return obj


def empty(name, location=(0, 0, 0), rotation=(0, 0, 0), **props):
    obj = bpy.data.objects.new(name, None)
    obj.location, obj.rotation_euler = location, rotation
    for key, value in props.items():
        obj[key] = value
    bpy.context.scene.collection.objects.link(obj)
    return obj


def closed_room():
    cells = {(x, y, z) for x in range(6) for y in range(5) for z in range(4)}
    return kit.cells_mesh(cells - {(x, y, z) for x in range(1, 5) for y in range(1, 4) for z in range(1, 3)})


class EntitiesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "lit.vmf")
        self.scene = kit.new_scene()
        kit.mesh_object("Room", *closed_room())

    def tearDown(self):
        self.tmp.cleanup()

    def export(self, **options):
        result, report = kit.export(self.path, **options)
        self.assertEqual(result, {"FINISHED"}, report)
        return {kit.keys(e)["classname"]: kit.keys(e) for e in kit.entities(kit.read_map(self.path))}, report

    def test_lights_of_each_kind(self):
        light("Bulb", "POINT", (1, 2, 3), energy=1000.0, color=(1.0, 0.5, 0.25))
        light("Spot", "SPOT", (2, 2, 2.5), energy=500.0, spot_size=math.radians(60), spot_blend=0.5)
        light("Sun", "SUN", (0, 0, 10), (math.radians(45), 0, 0), energy=3.0)
        light("Panel", "AREA", (0, 0, 2))
        self.scene.world = bpy.data.worlds.new("Sky")
        self.scene.world.use_nodes = True
        background = self.scene.world.node_tree.nodes["Background"]
        background.inputs["Color"].default_value = (0.05, 0.1, 0.2, 1.0)
        background.inputs["Strength"].default_value = 2.0
        found, report = self.export()
        bulb, spot, sun = found["light"], found["light_spot"], found["light_environment"]
        # Blender's default point light, 1000 W at the metric scale, is the
        # editor's default brightness 200; colours are sRGB.
        self.assertEqual(bulb["_light"], "255 188 137 200")
        self.assertEqual(bulb["origin"], "52.49 104.98 157.47")
        self.assertEqual(bulb["_quadratic_attn"], "1")
        self.assertEqual((spot["_light"], spot["pitch"], spot["angles"]), ("255 255 255 100", "-90", "-90 0 0"))
        inner = math.degrees(math.acos(math.cos(math.radians(30)) * 0.5 + 0.5))
        self.assertEqual((spot["_cone"], spot["_inner_cone"]), ("30", f"{round(inner, 2):g}"))
        self.assertEqual((sun["pitch"], sun["angles"]), ("-45", "-45 90 0"))
        e0 = 1000 / (4 * math.pi * (100 / 52.49) ** 2)
        self.assertEqual(sun["_light"], f"255 255 255 {round(200 * 3 / e0, 2):g}")
        self.assertEqual(sun["_ambient"], f"63 89 124 {round(200 * 2 / e0, 2):g}")
        self.assertIn("Warning: light \"Panel\": skipped: area lights have no map entity", "\n".join(report))
        # The dialog's light scale multiplies, and so does the map scale, squared.
        found, _ = self.export(light_scale=2.0)
        self.assertEqual(found["light"]["_light"], "255 188 137 400")
        found, _ = self.export(scale=52.49 * 2)
        self.assertEqual(found["light"]["_light"], "255 188 137 800")

    def test_empties_with_a_classname_become_entities(self):
        empty("Target", (1, 0, 0.5), (0, 0, math.radians(90)), classname="info_target", targetname="door_aim",
              health=5, speed=1.5, enabled=True, offset=[1.0, 2.5, 3.0])
        empty("Tilted", (0, 1, 0), (math.radians(10), math.radians(30), 0), classname="info_null")
        empty("Helper")
        empty("Start", (2, 2, 0.5), classname="info_player_start")
        found, report = self.export()
        self.assertEqual(found["info_target"], {"id": found["info_target"]["id"], "classname": "info_target",
                                                "origin": "52.49 0 26.245", "angles": "0 90 0",
                                                "targetname": "door_aim", "health": "5", "speed": "1.5",
                                                "enabled": "1", "offset": "1 2.5 3"})
        self.assertEqual(found["info_null"]["angles"], "30 0 10")
        self.assertEqual(found["info_player_start"]["origin"], "104.98 104.98 26.245")
        self.assertEqual(len([e for e in kit.entities(kit.read_map(self.path))]), 3, "no start is added")

    def test_the_player_starts_where_the_tool_puts_it(self):
        kit.mesh_object("Crate", *kit.box((2, 1, 1), (3, 2, 1.5)))
        found, report = self.export()
        obj_path = os.path.join(self.tmp.name, "room.obj")
        kit.write_obj(obj_path, [bpy.data.objects["Crate"], bpy.data.objects["Room"]])
        code, out, err = kit.run_tool(obj_path, "-o", os.path.join(self.tmp.name, "tool.vmf"), "--scale", 52.49)
        self.assertEqual(code, 0, err)
        theirs = out.split("info_player_start at ")[1].rstrip(")\n")
        self.assertEqual(found["info_player_start"]["origin"], theirs)
        self.assertIn(f"info_player_start at {theirs}", report[-1])
        # Inside the room, on its floor (one cell up, 52.49 units) and 16 above it.
        x, y, z = map(float, theirs.split())
        self.assertTrue(52.49 < x < 5 * 52.49 and 52.49 < y < 4 * 52.49, theirs)
        self.assertAlmostEqual(z, 52.49 + 16, places=3)


if __name__ == "__main__":
    kit.main()
