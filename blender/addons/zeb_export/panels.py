"""The Map panel of the Object properties: each object's role in the map,
a brush entity's class and key-values, how open and inside-out parts are
closed, the preview and the last export's report."""
import bpy

from . import operators
from .properties import BRUSH_ROLES


class ZEB_UL_keyvalues(bpy.types.UIList):
    def draw_item(self, context, layout, data, item, icon, active_data, active_propname, index):
        row = layout.row(align=True)
        row.prop(item, "key", text="", emboss=False)
        row.prop(item, "value", text="")


class ZEB_PT_map(bpy.types.Panel):
    bl_idname = "ZEB_PT_map"
    bl_label = "Map"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "object"

    @classmethod
    def poll(cls, context):
        return context.object is not None

    def draw(self, context):
        layout = self.layout
        obj = context.object
        settings = obj.zeb_map
        layout.prop(settings, "role")
        if obj.type == "EMPTY":
            if "classname" in obj.keys():
                layout.prop(obj, '["classname"]', text="Class")
                layout.label(text="Its other custom properties become key-values", icon="INFO")
            else:
                layout.label(text="A custom property \"classname\" makes it an entity", icon="INFO")
        elif obj.type == "LIGHT":
            layout.label(text="Written as a light entity; brightness from its power", icon="INFO")
        elif settings.role == "ENTITY":
            layout.prop(settings, "classname")
            row = layout.row()
            row.template_list("ZEB_UL_keyvalues", "", settings, "keyvalues", settings, "active_keyvalue", rows=3)
            column = row.column(align=True)
            column.operator(operators.ZEB_OT_keyvalue_add.bl_idname, icon="ADD", text="")
            column.operator(operators.ZEB_OT_keyvalue_remove.bl_idname, icon="REMOVE", text="")
        elif settings.role == "DISPLACEMENT":
            layout.label(text="Patches of 4x4 quads: Freestyle edges mark their outlines,", icon="INFO")
            layout.label(text="or, with no marks, the outlines are found")
        if obj.type == "MESH" and settings.role in BRUSH_ROLES:
            layout.prop(settings, "thicken")
            layout.prop(settings, "room_walls")
        row = layout.row(align=True)
        row.operator(operators.ZEB_OT_preview_brushes.bl_idname, icon="MOD_BUILD").use_selection = True
        row.operator(operators.ZEB_OT_patch_compiled_map.bl_idname, icon="LIGHT")


class ZEB_PT_map_report(bpy.types.Panel):
    bl_idname = "ZEB_PT_map_report"
    bl_label = "Last export"
    bl_parent_id = "ZEB_PT_map"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "object"
    bl_options = {"DEFAULT_CLOSED"}

    def draw(self, context):
        column = self.layout.column(align=True)
        text = context.scene.zeb_map.last_report
        for line in text.splitlines() or ["Nothing exported yet"]:
            icon = "ERROR" if line.startswith("Error") else "QUESTION" if line.startswith("Warning") else "DOT"
            column.label(text=line, icon=icon)


CLASSES = (ZEB_UL_keyvalues, ZEB_PT_map, ZEB_PT_map_report)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)


def unregister():
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
