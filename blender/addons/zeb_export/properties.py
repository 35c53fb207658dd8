"""What the Map panel sets on each object, and what the scene keeps of the
last export."""
import bpy
from bpy.props import CollectionProperty, EnumProperty, FloatProperty, IntProperty, PointerProperty, StringProperty

ROLES = [
    ("BRUSHES", "Brushes", "Cut into convex brushes of the map's world"),
    ("DETAIL", "Detail brushes", "Cut into brushes of a func_detail entity, which does not block visibility"),
    ("ENTITY", "Brush entity", "Cut into brushes of an entity of the class and key-values given here"),
    ("DISPLACEMENT", "Displacement", "Patches of 4x4 quads, outlined by Freestyle edge marks or found "
                                     "automatically when the object has none, become displacements"),
    ("SKIP", "Skip", "Not exported"),
]

# The roles that cut an object's mesh, and those of them that make brushes.
GEOMETRY_ROLES = {"BRUSHES", "DETAIL", "ENTITY", "DISPLACEMENT"}
BRUSH_ROLES = {"BRUSHES", "DETAIL", "ENTITY"}


class ZebKeyValue(bpy.types.PropertyGroup):
    key: StringProperty(name="Key", description="Key of the entity's key-value")
    value: StringProperty(name="Value", description="Value of the entity's key-value")


class ZebObjectSettings(bpy.types.PropertyGroup):
    role: EnumProperty(name="Role", items=ROLES, default="BRUSHES", description="What the object becomes in the map")
    classname: StringProperty(name="Class", default="func_brush", description="Class name of the brush entity")
    keyvalues: CollectionProperty(type=ZebKeyValue, name="Key-values")
    active_keyvalue: IntProperty(name="Active key-value", default=0)
    thicken: FloatProperty(name="Thicken", default=0.0, min=0.0, subtype="DISTANCE",
                           description="Open parts (a floor plane, a wall of one quad) become solids this thick, "
                                       "extruded behind their faces; the new faces are nodraw. 0: open parts fail")
    room_walls: FloatProperty(name="Room walls", default=0.0, min=0.0, subtype="DISTANCE",
                              description="A closed part whose faces all point inwards becomes a room with walls, "
                                          "floor and ceiling this thick outside it; the outer faces are nodraw. "
                                          "0: such a part is flipped into a solid")


class ZebSceneSettings(bpy.types.PropertyGroup):
    last_report: StringProperty(name="Last export", description="What the last export or preview reported, a line "
                                                                 "each")


CLASSES = (ZebKeyValue, ZebObjectSettings, ZebSceneSettings)

# The custom property our own settings are stored under, which is no key-value
# of an entity.
SETTINGS_KEY = "zeb_map"


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.Object.zeb_map = PointerProperty(type=ZebObjectSettings)
    bpy.types.Scene.zeb_map = PointerProperty(type=ZebSceneSettings)


def unregister():
    del bpy.types.Scene.zeb_map
    del bpy.types.Object.zeb_map
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
