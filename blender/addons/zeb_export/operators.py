"""The add-on's operators: the export, the preview, the compiled-map patch and
the key-value list of brush entities. Whatever goes wrong ends as a report,
never as a traceback."""
import os
import traceback

import bpy
from bpy.props import BoolProperty, EnumProperty, FloatProperty, IntProperty, IntVectorProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import export, libraries, reports, scene_reading

METHOD_ITEMS = [
    ("fewest", "Fewest brushes", "Per part of an object the fewer brushes of the plane cutter and the greedy pull, "
                                 "merged: the map a level designer would build"),
    ("planes", "Plane cutter", "Convex pieces along the object's own face planes, merged"),
    ("pull", "Greedy pull", "Pieces pulled off one after another, as maps made before"),
]


class DecomposeSettings:
    """The decomposition's switches, shared by the export and the preview."""
    method: EnumProperty(name="Method", items=METHOD_ITEMS, default="fewest",
                         description="How each object is cut into convex brushes")
    merge_faces: BoolProperty(name="Merge faces", default=True,
                              description="Cut adjacent coplanar faces of one material and mapping as one face")
    merge_solids: BoolProperty(name="Merge brushes", default=True,
                               description="Join adjacent brushes whose union is convex")
    repair: BoolProperty(name="Repair input", default=True,
                         description="Weld touching vertices, split concave and bent faces, dissolve straight "
                                     "corners and turn inside-out parts the right way round")
    use_modifiers: BoolProperty(name="Apply modifiers", default=True,
                                description="Export each object with its modifiers applied, as shown in the viewport")
    use_selection: BoolProperty(name="Selected only", default=False, description="Take only the selected objects")

    def settings(self, **more):
        return export.Settings(method=self.method, merge_faces=self.merge_faces, merge_solids=self.merge_solids,
                               repair=self.repair, use_modifiers=self.use_modifiers,
                               use_selection=self.use_selection, **more)


def _run(operator, context, work):
    """Runs an export step; a fault of any kind becomes an error report."""
    try:
        outcome = work()
    except Exception as e:
        traceback.print_exc()
        report = reports.Report()
        report.error(f"the export stopped on an internal error ({type(e).__name__}: {e}); nothing was written. "
                     "The system console holds the details; please report them")
        report.deliver(operator, context.scene)
        return {"CANCELLED"}
    outcome.report.deliver(operator, context.scene)
    return {"FINISHED"} if outcome.written or outcome.cut else {"CANCELLED"}


class ZEB_OT_export_vmf(bpy.types.Operator, ExportHelper, DecomposeSettings):
    """Export the scene as a Source map: meshes as brushes and displacements, lights and empties as entities,
    textures converted"""
    bl_idname = "export_scene.zeb_vmf"
    bl_label = "Export Source map"
    bl_options = {"PRESET"}

    filename_ext = ".vmf"
    filter_glob: StringProperty(default="*.vmf", options={"HIDDEN"})

    scale: FloatProperty(name="Scale", min=1e-6, max=1e6, soft_min=0.01, soft_max=1000, precision=4,
                         description="Map units per Blender unit; from the scene's units: 52.49 per metre (times "
                                     "the unit scale), or 1 without a unit system")
    use_visgroups: BoolProperty(name="Visgroups from collections", default=True,
                                description="One visgroup per collection holding exported brushes")
    light_scale: FloatProperty(name="Light scale", default=1.0, min=0.0, soft_max=100.0,
                               description="Multiplies every light's brightness; at 1, Blender's default 1000 W "
                                           "point light is brightness 200 at the metric default scale")
    convert_textures: BoolProperty(name="Convert textures", default=True,
                                   description="Write each image used as materials/NAME.vtf and NAME.vmt under "
                                               "the game folder")
    game_folder: StringProperty(name="Game folder", subtype="DIR_PATH",
                                description="Folder whose materials folder takes the textures; empty: the map's "
                                            "folder")
    materials_folder: StringProperty(name="Materials folder", subtype="DIR_PATH",
                                     description="Material names are image file names relative to this folder; "
                                                 "empty: the game folder's materials folder")
    texture_size: IntVectorProperty(name="Texture size", size=2, default=(512, 512), min=1, max=32768,
                                    description="Size of materials without a usable image")
    lightmap_scale: IntProperty(name="Lightmap scale", default=16, min=1, max=512,
                                description="Lightmap scale of every brush side")

    def invoke(self, context, event):
        if not self.properties.is_property_set("scale"):
            self.scale = scene_reading.scene_scale(context.scene)
        return ExportHelper.invoke(self, context, event)

    def execute(self, context):
        if not self.properties.is_property_set("scale"):
            self.scale = scene_reading.scene_scale(context.scene)
        # The property holds single precision: 52.49 would reach the map as
        # 52.4900016. Seven digits are what it holds.
        scale = float(f"{self.scale:.7g}")
        folder = os.path.dirname(os.path.abspath(self.filepath))
        game = bpy.path.abspath(self.game_folder) if self.game_folder else folder
        settings = self.settings(filepath=self.filepath, scale=scale, use_visgroups=self.use_visgroups,
                                 light_scale=self.light_scale, convert_textures=self.convert_textures,
                                 game_folder=os.path.normpath(game),
                                 materials_folder=bpy.path.abspath(self.materials_folder) if self.materials_folder
                                 else "", texture_size=tuple(self.texture_size), lightmap_scale=self.lightmap_scale)
        return _run(self, context, lambda: export.export(context, settings))

    def draw(self, context):
        layout = self.layout
        layout.use_property_split = True
        layout.prop(self, "scale")
        layout.label(text=f"Scene units give {scene_reading.scene_scale(context.scene):g}", icon="INFO")
        box = layout.box()
        box.label(text="Brushes")
        for name in ("method", "merge_faces", "merge_solids", "repair", "use_modifiers", "use_selection",
                     "use_visgroups", "lightmap_scale"):
            box.prop(self, name)
        box = layout.box()
        box.label(text="Lights")
        box.prop(self, "light_scale")
        box = layout.box()
        box.label(text="Textures")
        for name in ("convert_textures", "game_folder", "materials_folder", "texture_size"):
            box.prop(self, name)


class ZEB_OT_preview_brushes(bpy.types.Operator, DecomposeSettings):
    """Show how each object is cut into brushes, in the "Map preview" collection, without writing a map"""
    bl_idname = "zeb.preview_brushes"
    bl_label = "Preview brushes"
    bl_options = {"REGISTER", "UNDO"}

    def execute(self, context):
        settings = self.settings(convert_textures=False)
        return _run(self, context, lambda: export.preview_only(context, settings))


class ZEB_OT_patch_compiled_map(bpy.types.Operator, ImportHelper):
    """Remove the lights marked for removal from a compiled map (.bsp), in place"""
    bl_idname = "zeb.patch_compiled_map"
    bl_label = "Patch compiled map"

    filename_ext = ".bsp"
    filter_glob: StringProperty(default="*.bsp", options={"HIDDEN"})

    def execute(self, context):
        try:
            zeb, _ = libraries.load()
        except libraries.LibraryError as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        try:
            messages = zeb.lightpatch_bsp(self.filepath)
        except OSError as e:
            self.report({"ERROR"}, f"{self.filepath} was not patched and is unchanged: {e}")
            return {"CANCELLED"}
        for line in "".join(messages).strip().splitlines():
            self.report({"INFO"}, line.strip())
        return {"FINISHED"}


class ZEB_OT_keyvalue_add(bpy.types.Operator):
    """Add a key-value to the brush entity"""
    bl_idname = "zeb.keyvalue_add"
    bl_label = "Add key-value"
    bl_options = {"REGISTER", "UNDO"}

    @classmethod
    def poll(cls, context):
        return context.object is not None

    def execute(self, context):
        settings = context.object.zeb_map
        settings.keyvalues.add()
        settings.active_keyvalue = len(settings.keyvalues) - 1
        return {"FINISHED"}


class ZEB_OT_keyvalue_remove(bpy.types.Operator):
    """Remove the chosen key-value from the brush entity"""
    bl_idname = "zeb.keyvalue_remove"
    bl_label = "Remove key-value"
    bl_options = {"REGISTER", "UNDO"}

    @classmethod
    def poll(cls, context):
        return context.object is not None and len(context.object.zeb_map.keyvalues) > 0

    def execute(self, context):
        settings = context.object.zeb_map
        settings.keyvalues.remove(settings.active_keyvalue)
        settings.active_keyvalue = max(0, min(settings.active_keyvalue, len(settings.keyvalues) - 1))
        return {"FINISHED"}


CLASSES = (ZEB_OT_export_vmf, ZEB_OT_preview_brushes, ZEB_OT_patch_compiled_map, ZEB_OT_keyvalue_add,
           ZEB_OT_keyvalue_remove)


def menu_export(self, context):
    self.layout.operator(ZEB_OT_export_vmf.bl_idname, text="Source map (.vmf)")


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_export.append(menu_export)


def unregister():
    bpy.types.TOPBAR_MT_file_export.remove(menu_export)
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
