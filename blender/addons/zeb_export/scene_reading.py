"""Reads Blender's scene for the export: the map scale from the scene's units,
the objects to export, and each mesh as whole arrays in world coordinates."""
import bpy

# The engine's world scale: map units per metre.
UNITS_PER_METRE = 52.49

PREVIEW_COLLECTION = "Map preview"


def scene_scale(scene):
    """Map units per Blender unit: with a unit system a Blender unit is
    scale_length metres (feet are only shown), without one it is a map unit."""
    units = scene.unit_settings
    if units.system == "NONE":
        return 1.0
    return UNITS_PER_METRE * units.scale_length


def export_objects(context, selected_only):
    """The objects an export takes: those of the scene shown in the viewport
    of the view layer (or only the selected ones), in name order, without the
    add-on's own (previews and failure markers) and those whose role is Skip."""
    layer = context.view_layer
    shown = bpy.data.collections.get(PREVIEW_COLLECTION)
    generated = set(shown.objects) if shown is not None else set()
    found = []
    # The scene's objects, not the view layer's list, which a script that has
    # just linked objects may not have brought up to date yet.
    for obj in context.scene.objects:
        if obj in generated or not obj.visible_get(view_layer=layer) or \
                (selected_only and not obj.select_get(view_layer=layer)):
            continue
        if obj.zeb_map.role == "SKIP":
            continue
        found.append(obj)
    return sorted(found, key=lambda o: o.name)


def visgroup_names(scene):
    """Each object's visgroup: the first collection below the scene's own
    that holds it, by object name; objects only in the scene's own have none."""
    names = {}
    for coll in scene.collection.children_recursive:
        if coll.name == PREVIEW_COLLECTION:
            continue
        for obj in coll.objects:
            names.setdefault(obj.name, coll.name)
    return names


class MeshArrays:
    """One object's mesh in world coordinates (Blender units), corners in
    polygon order and counter-clockwise seen from outside."""

    def __init__(self, vertices, corners, face_sizes, uvs, slots, material_ids, freestyle, sharp):
        self.vertices = vertices
        self.corners = corners
        self.face_sizes = face_sizes
        self.uvs = uvs
        self.slots = slots  # the object's materials by slot; None for an empty slot
        self.material_ids = material_ids
        self.freestyle = freestyle  # (K, 2) vertex pairs with a Freestyle mark
        self.sharp = sharp


def read_mesh(np, obj, depsgraph, use_modifiers):
    """The object's mesh, with its modifiers applied when asked, as Blender's
    own exporters read it; None for a mesh without faces. Integers are read
    as uint32 and floats as float32: foreach_get copies those arrays whole,
    where any other type is converted one item at a time."""
    source = obj.evaluated_get(depsgraph) if use_modifiers else obj
    mesh = source.to_mesh()
    try:
        if not len(mesh.polygons):
            return None
        co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
        mesh.vertices.foreach_get("co", co)
        starts = np.empty(len(mesh.polygons), dtype=np.uint32)
        sizes = np.empty(len(mesh.polygons), dtype=np.uint32)
        material_index = np.empty(len(mesh.polygons), dtype=np.uint32)
        mesh.polygons.foreach_get("loop_start", starts)
        mesh.polygons.foreach_get("loop_total", sizes)
        mesh.polygons.foreach_get("material_index", material_index)
        loop_vertices = np.empty(len(mesh.loops), dtype=np.uint32)
        mesh.loops.foreach_get("vertex_index", loop_vertices)
        uvs = None
        if mesh.uv_layers.active is not None:
            uvs = np.empty(len(mesh.loops) * 2, dtype=np.float32)
            mesh.uv_layers.active.data.foreach_get("uv", uvs)
            uvs = uvs.reshape(-1, 2).astype(np.float64)
        edges = np.empty(len(mesh.edges) * 2, dtype=np.uint32)
        mesh.edges.foreach_get("vertices", edges)
        edges = edges.reshape(-1, 2)
        flags = {}
        for name in ("use_freestyle_mark", "use_edge_sharp"):
            flags[name] = np.empty(len(mesh.edges), dtype=bool)
            mesh.edges.foreach_get(name, flags[name])
    finally:
        source.to_mesh_clear()

    world = obj.matrix_world
    # As tuples of rows: NumPy reads a mathutils Matrix itself element by
    # element, at three times the cost.
    matrix = np.array([tuple(row) for row in world], dtype=np.float64)
    vertices = co.reshape(-1, 3).astype(np.float64) @ matrix[:3, :3].T + matrix[:3, 3]
    # Polygons in Blender need not lie in loop order; the library's arrays
    # take them polygon after polygon.
    in_order = starts[0] == 0 and (starts[1:] == (starts + sizes)[:-1]).all()
    order = None
    if not in_order or world.is_negative:
        offsets = np.zeros(len(sizes), dtype=np.int64)
        np.cumsum(sizes[:-1], out=offsets[1:])
        if not in_order:
            order = np.repeat(starts.astype(np.int64) - offsets, sizes) + np.arange(int(sizes.sum()))
        if world.is_negative:
            # A mirroring transform turns every face inside out: corners run
            # the other way round, so that the faces face outwards again.
            within = np.arange(int(sizes.sum())) - np.repeat(offsets, sizes)
            reverse = np.repeat(offsets + sizes - 1, sizes) - within
            order = reverse if order is None else order[reverse]
    if order is not None:
        loop_vertices = loop_vertices[order]
        uvs = None if uvs is None else uvs[order]
    slots = [s.material for s in obj.material_slots]
    material_ids = None
    if slots:
        # Blender draws an index past the last slot with the last slot.
        material_ids = np.minimum(material_index, len(slots) - 1)
    return MeshArrays(vertices, loop_vertices, sizes, uvs, slots, material_ids, edges[flags["use_freestyle_mark"]],
                      edges[flags["use_edge_sharp"]])
