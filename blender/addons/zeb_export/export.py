"""The export: every object cut with libzeb, textures written with libtavu,
lights and empties as entities, the map written whole or not at all, the
preview in the viewport and a report of all of it. The operators only
gather the settings and hand over the report."""
import dataclasses
import os
import time

from . import entities, libraries, materials, preview, reports, scene_reading
from .properties import GEOMETRY_ROLES

# Objects whose mesh is cut; other types with such a role are named and
# skipped, types that carry no geometry are passed over.
GEOMETRY_TYPES = {"CURVE", "SURFACE", "META", "FONT", "CURVES", "POINTCLOUD", "VOLUME", "GPENCIL"}
ERROR_RED = (1.0, 0.0, 0.0, 1.0)
# Meshes are read and built into records a batch at a time before the batch
# is cut: NumPy's many small calls on them cost about half as much when the
# library's work does not come between them, and the batch bounds what is
# held at once.
RECORD_BATCH = 32


@dataclasses.dataclass
class Settings:
    filepath: str = ""
    scale: float = 1.0
    use_modifiers: bool = True
    use_selection: bool = False
    method: str = "fewest"
    merge_faces: bool = True
    merge_solids: bool = True
    repair: bool = True
    use_visgroups: bool = True
    light_scale: float = 1.0
    convert_textures: bool = True
    materials_folder: str = ""
    game_folder: str = ""
    texture_size: tuple = (512, 512)
    lightmap_scale: int = 16


@dataclasses.dataclass
class Cut:
    """One object cut into a world."""
    obj: object
    world: object
    polygons: int
    brushes: int
    displacement_solids: int
    seconds: float
    preview: tuple = None
    visgroup: str = None

    def summary(self, patches=None):
        """The object's line of the report: brushes, displacements, time."""
        text = f"object \"{self.obj.name}\": {self.polygons} polygons, {self.brushes} brushes"
        if patches:
            text += f", {patches} displacements"
        return text + f", {self.seconds * 1000:.1f} ms"


@dataclasses.dataclass
class Outcome:
    report: reports.Report
    written: bool = False
    cut: int = 0


class Skip(Exception):
    """An object that is left out, with the reason."""


def _folder_problem(folder, what):
    if not os.path.isdir(folder):
        return f"the {what} {folder} does not exist"
    if not os.access(folder, os.W_OK | os.X_OK):
        return f"the {what} {folder} is read-only"
    return ""


def _target_problem(settings):
    """Why the map or its textures cannot be written, before any work."""
    path = os.path.abspath(settings.filepath)
    if not settings.filepath or os.path.isdir(path):
        return f"{settings.filepath or 'no file'} is no map file name; choose a file such as maps/room.vmf"
    problem = _folder_problem(os.path.dirname(path), "folder")
    if problem:
        return f"cannot write {path}: {problem}; choose another folder"
    if os.path.exists(path) and not os.path.isfile(path):
        return f"cannot write {path}: it is not a regular file; choose another file"
    if os.path.exists(path) and not os.access(path, os.W_OK):
        return f"cannot write {path}: it is read-only; choose another file"
    if settings.convert_textures:
        problem = _folder_problem(settings.game_folder, "game folder")
        if problem:
            return f"cannot write the textures: {problem}; choose another game folder or turn off Convert textures"
    return ""


def _mark_patches(zeb, mesh, arrays):
    """The displacement outlines: the Freestyle marks, else found by the
    library as the tool's --disp finds them."""
    if len(arrays.freestyle):
        if arrays.uvs is None:
            raise Skip("cannot be displacement patches: it has no UV map, from which a displacement takes its size; "
                       "give it one")
        return
    try:
        zeb.patch_outlines(mesh)
    except ValueError as e:
        raise Skip(f"cannot be displacement patches: {e}; model it as a grid of 4x4 quads per patch, mark the patch "
                   "outlines with Freestyle edges, or give it another role")


def _point(xyz):
    return ", ".join(f"{c:g}" for c in xyz)


def _options(settings, obj):
    repairs = None if settings.repair else False
    # The mesh is cut in Blender's units, the ones the distances are set in.
    return dict(method=settings.method, merge_faces=settings.merge_faces, merge_solids=settings.merge_solids,
                split_non_convex=repairs, split_non_planar=repairs, dissolve_straight=repairs,
                weld_vertices=repairs, flip_inside_out=repairs, split_touching=repairs, split_t_junctions=repairs,
                thicken=obj.zeb_map.thicken, room_walls=obj.zeb_map.room_walls)


class Exporter:
    """One export or preview run over the scene."""

    def __init__(self, context, settings, write_map):
        self.context = context
        self.scene = context.scene
        self.settings = settings
        self.write_map = write_map
        self.report = reports.Report()
        self.cuts = []
        self.failures = []  # (object name, red lines)
        self.entities = []  # (object name, class name, keys)
        self.brushes = 0

    def run(self):
        outcome = Outcome(self.report)
        try:
            self.zeb, self.tavu = libraries.load()
            self.np = libraries.numpy()
        except libraries.LibraryError as e:
            self.report.error(str(e))
            return outcome
        if self.write_map:
            problem = _target_problem(self.settings)
            if problem:
                self.report.error(problem + "; nothing was written")
                return outcome
        self.materials = materials.Materials(self.tavu, self.settings, self.report)
        objects = scene_reading.export_objects(self.context, self.settings.use_selection)
        self.visgroups = scene_reading.visgroup_names(self.scene)
        if not objects and not self.write_map:
            self.report.warning("nothing to preview: select the mesh objects to preview")
            return outcome
        # The last run's previews go before the scene is evaluated, which
        # would otherwise evaluate them too.
        self.shown = preview.collection(self.scene)
        preview.clear(self.shown)
        self.depsgraph = self.context.evaluated_depsgraph_get()
        wm = self.context.window_manager
        wm.progress_begin(0, max(1, len(objects)))
        try:
            for first in range(0, len(objects), RECORD_BATCH):
                batch = objects[first:first + RECORD_BATCH]
                records = [self._record(obj) if self._is_cut(obj) else None for obj in batch]
                for i, (obj, record) in enumerate(zip(batch, records), first):
                    self._take(obj, record)
                    wm.progress_update(i + 1)
            self._show()
            if self.write_map:
                outcome.written = self._write()
        finally:
            wm.progress_end()
            for cut in self.cuts:
                cut.world.close()
        outcome.cut = len(self.cuts)
        return outcome

    @staticmethod
    def _is_cut(obj):
        return obj.type == "MESH" and obj.zeb_map.role in GEOMETRY_ROLES

    def _take(self, obj, record):
        role = obj.zeb_map.role
        if obj.type == "LIGHT":
            if self.write_map:
                self._light(obj)
        elif obj.type == "EMPTY":
            if self.write_map:
                self._empty(obj)
        elif self._is_cut(obj):
            self._cut(obj, record)
        elif obj.type in GEOMETRY_TYPES and role in GEOMETRY_ROLES:
            self.report.warning(f"object \"{obj.name}\": skipped: it is a {obj.type.lower()}, not a mesh; convert "
                                "it to a mesh (Object > Convert > Mesh) or set its role to Skip")

    def _record(self, obj):
        """The object's mesh read and built into the library's record:
        (arrays, mesh, seconds it took), or why the object is skipped."""
        started = time.perf_counter()
        try:
            arrays = scene_reading.read_mesh(self.np, obj, self.depsgraph, self.settings.use_modifiers)
            if arrays is None:
                raise Skip("it has no faces; give it faces or set its role to Skip")
            displacement = obj.zeb_map.role == "DISPLACEMENT"
            entries = [self.materials.entry(m) for m in arrays.slots]
            mesh = self.zeb.ArrayMesh(arrays.vertices, arrays.corners, arrays.face_sizes, uvs=arrays.uvs,
                                      material_ids=arrays.material_ids, materials=entries,
                                      marked_edges=arrays.freestyle if displacement else None,
                                      sharp_edges=arrays.sharp)
            if displacement:
                _mark_patches(self.zeb, mesh, arrays)
        except (Skip, ValueError) as e:
            return str(e)
        return arrays, mesh, time.perf_counter() - started

    def _cut(self, obj, record):
        if isinstance(record, str):
            self.report.warning(f"object \"{obj.name}\": skipped: {record}")
            return
        arrays, mesh, seconds = record
        started = time.perf_counter()
        lines = []
        self.zeb.set_line_handler(lambda p0, p1, colour: lines.append((p0, p1)) if colour == ERROR_RED else None)
        try:
            world = self.zeb.decompose(mesh, **_options(self.settings, obj))
        except self.zeb.DecomposeError as e:
            self._failed(obj, arrays, e, lines)
            return
        finally:
            self.zeb.set_line_handler(None)
        shown = world.preview_arrays()
        displacements = sum(s.displacement for s in world)
        cut = Cut(obj, world, len(arrays.face_sizes), len(world) - displacements, displacements,
                  seconds + time.perf_counter() - started, shown, self.visgroups.get(obj.name))
        self.cuts.append(cut)
        if not self.write_map:
            self.report.info(cut.summary())
        self._warn_flipped(obj, world)

    def _warn_flipped(self, obj, world):
        # A room modelled with its faces inwards is flipped into a block that
        # fills it: the designer who meant a room learns where, and how.
        for low, high in world.flipped_islands:
            self.report.warning(f"object \"{obj.name}\": the part from ({_point(low)}) to ({_point(high)}) has all "
                                "its faces pointing inwards and was flipped into a solid; if it is a room, set Room "
                                "walls in its Map panel")

    def _failed(self, obj, arrays, error, lines):
        reason = error.reason or self.zeb.ERROR_MESSAGES.get(error.code, "")
        if not lines and error.place is not None:
            lines = preview.place_lines(self.np, error.place, arrays.vertices, arrays.corners, arrays.face_sizes)
        text = f"object \"{obj.name}\": not exported: {reason} ({error.name}): {error.advice}"
        if len(arrays.freestyle) and obj.zeb_map.role != "DISPLACEMENT":
            text += "; its Freestyle-marked edges outline displacement patches only with the role Displacement"
        if lines:
            text += f"; the red edges of \"{obj.name} failure\" in the \"{scene_reading.PREVIEW_COLLECTION}\" " \
                    "collection show where"
        self.report.warning(text)
        self.failures.append((obj.name, lines))

    def _light(self, obj):
        made, why = entities.light_entity(obj, self.settings.scale, self.settings.light_scale, self.scene.world)
        if made is None:
            self.report.warning(f"light \"{obj.name}\": skipped: {why}")
        else:
            self.entities.append((obj.name, *made))

    def _empty(self, obj):
        made = entities.empty_entity(obj, self.settings.scale)
        if made is not None:
            self.entities.append((obj.name, *made))

    def _show(self):
        for cut in self.cuts:
            preview.add_preview(self.np, self.shown, cut.obj.name, *cut.preview)
        for name, lines in self.failures:
            if lines:
                preview.add_failure(self.shown, name, lines)

    def _player(self):
        """The info_player_start the tool would place, in map units."""
        return self.zeb.player_start([cut.world for cut in self.cuts], self.settings.scale)[0]

    def _visgroups(self):
        names = []
        if self.settings.use_visgroups:
            for cut in self.cuts:
                if cut.visgroup is not None and materials.clean_text(cut.visgroup) not in names:
                    names.append(materials.clean_text(cut.visgroup))
        return names

    def _write(self):
        path = os.path.abspath(self.settings.filepath)
        if not self.cuts:
            self.report.error(f"no object was converted, so {path} was not written"
                              + (" (the old map is unchanged)" if os.path.exists(path) else ""))
            return False
        had_map = os.path.exists(path)
        needs_player = not any(classname == "info_player_start" for _, classname, _ in self.entities)
        player = self._player() if needs_player else None
        groups = self._visgroups()
        try:
            vmf = self.zeb.VmfWriter(path, visgroups=groups, scale=self.settings.scale,
                                     lightmap_scale=self.settings.lightmap_scale)
        except (OSError, ValueError) as e:
            self.report.error(f"the map was not written: {e}")
            return False
        try:
            self._write_document(vmf, groups, player)
            vmf.close()
        except OSError as e:
            self.report.error(f"the map was not written: {e}; "
                              + ("the old map is unchanged" if had_map else "no map was written"))
            return False
        finally:
            vmf.discard()
        total = len(self.cuts) + len(self.failures)
        line = f"wrote {path}: {len(self.cuts)} of {total} objects, {self.brushes} brushes, " \
               f"{len(self.entities) + (player is not None)} point entities" + \
               (f", info_player_start at {entities.point(player)}" if player is not None else "")
        if self.failures:
            self.report.warning(line + f"; {len(self.failures)} failed and are not in the map: fix them as the "
                                       "reports above say")
        else:
            self.report.info(line)
        return True

    def _write_document(self, vmf, groups, player):
        def group_id(cut):
            return groups.index(materials.clean_text(cut.visgroup)) + 1 if cut.visgroup and groups else 0

        brush_entities = []
        for cut in self.cuts:
            role = cut.obj.zeb_map.role
            if role in ("DETAIL", "ENTITY"):
                brush_entities.append(cut)
                continue
            vmf.ctx.visgroupid = group_id(cut)
            self._push(vmf, cut, lambda: vmf.push_world(cut.world), 0)
        # Entities and brushes share one id space in the editor.
        vmf.ctx.entity_count = max(vmf.ctx.entity_count, vmf.ctx.brush_count)
        for cut in brush_entities:
            settings = cut.obj.zeb_map
            classname, keys = "func_detail", {}
            if settings.role == "ENTITY":
                classname = settings.classname.strip() or "func_brush"
                keys = {kv.key: kv.value for kv in settings.keyvalues if kv.key and kv.key not in ("id", "classname")}
            vmf.ctx.visgroupid = group_id(cut)
            try:
                self._push(vmf, cut, lambda: vmf.brush_entity(classname, [cut.world], **keys), 1)
            except ValueError as e:
                self.report.warning(f"object \"{cut.obj.name}\": its entity was not written: {e}; change it in "
                                    "the Map panel")
        for name, classname, keys in self.entities:
            keys = {k: v for k, v in keys.items() if k != "id"}
            try:
                vmf.entity(classname, **keys)
            except ValueError as e:
                self.report.warning(f"object \"{name}\": its entity was not written: {e}; change its custom "
                                    "properties")
        if player is not None:
            vmf.entity("info_player_start", angles="0 90 0", origin=entities.point(player))

    def _push(self, vmf, cut, write, entity):
        before = vmf.ctx.brush_count
        started = time.perf_counter()
        whole = write()
        cut.seconds += time.perf_counter() - started
        # A brush entity's own id is drawn from the same count; every patch
        # is a solid of its own.
        written = vmf.ctx.brush_count - before - entity
        self.brushes += written
        self.report.info(cut.summary(patches=written - cut.brushes))
        if not whole and not vmf.failed:
            self.report.warning(f"object \"{cut.obj.name}\": some of its marked patches could not become "
                                f"displacements: {self.zeb.last_error()}; mark all 16 outline edges of each 4x4 "
                                "patch and none inside one, and keep every patch a grid of 4x4 quads")
        elif cut.obj.zeb_map.role == "DISPLACEMENT" and not cut.displacement_solids:
            self.report.warning(f"object \"{cut.obj.name}\": no displacement came of it; its faces were cut as "
                                "brushes: mark all 16 outline edges of each 4x4 patch with Freestyle edges")


def export(context, settings):
    return Exporter(context, settings, write_map=True).run()


def preview_only(context, settings):
    """The preview of the objects an export would take, writing nothing."""
    return Exporter(context, settings, write_map=False).run()
