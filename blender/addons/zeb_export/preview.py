"""What the designer sees in the viewport: the decomposition of each object
as a preview mesh, one colour per brush, and a red edge object where an
object failed, all in the "Map preview" collection that each export or
preview fills anew."""
import bpy

from .scene_reading import PREVIEW_COLLECTION

COLOUR_ATTRIBUTE = "Brush colour"
PREVIEW_MATERIAL = "Map preview"
FAILURE_MATERIAL = "Map failure"
FAILURE_RED = (1.0, 0.0, 0.0, 1.0)


def collection(scene):
    """The scene's preview collection, made and linked when missing."""
    coll = bpy.data.collections.get(PREVIEW_COLLECTION)
    if coll is None:
        coll = bpy.data.collections.new(PREVIEW_COLLECTION)
    if coll.name not in scene.collection.children:
        scene.collection.children.link(coll)
    return coll


def clear(coll):
    """Removes the preview objects with their meshes, when no other object uses them."""
    objects = list(coll.objects)
    meshes = {obj.data for obj in objects if obj.data is not None and obj.data.users == 1}
    bpy.data.batch_remove(objects + list(meshes))


def _material(name, make):
    material = bpy.data.materials.get(name)
    if material is None:
        material = bpy.data.materials.new(name)
        make(material)
    return material


def _make_preview_material(material):
    # The brush colours show in Material Preview and in renders of the preview.
    material.use_nodes = True
    nodes = material.node_tree.nodes
    shader = nodes.get("Principled BSDF")
    attribute = nodes.new("ShaderNodeAttribute")
    attribute.attribute_name = COLOUR_ATTRIBUTE
    if shader is not None:
        material.node_tree.links.new(attribute.outputs["Color"], shader.inputs["Base Color"])


def _make_failure_material(material):
    material.diffuse_color = FAILURE_RED
    material.use_nodes = False


def _link(coll, name, mesh):
    obj = bpy.data.objects.new(name, mesh)
    obj.hide_render = True
    coll.objects.link(obj)
    return obj


def add_preview(np, coll, source, vertices, colours, triangles):
    """A preview object of one object's decomposition (from zeb_world_preview,
    in world coordinates); its vertex colours are the library's, one per brush.
    The arrays are handed over as uint32 and float32, which foreach_set copies
    whole instead of one item at a time."""
    mesh = bpy.data.meshes.new(source + " preview")
    mesh.vertices.add(len(vertices))
    mesh.vertices.foreach_set("co", vertices.astype(np.float32).ravel())
    mesh.loops.add(triangles.size)
    mesh.loops.foreach_set("vertex_index", triangles.astype(np.uint32).ravel())
    mesh.polygons.add(len(triangles))
    mesh.polygons.foreach_set("loop_start", np.arange(0, triangles.size, 3, dtype=np.uint32))
    mesh.polygons.foreach_set("loop_total", np.full(len(triangles), 3, dtype=np.uint32))
    mesh.update(calc_edges=True)
    attribute = mesh.color_attributes.new(COLOUR_ATTRIBUTE, "FLOAT_COLOR", "POINT")
    shown = colours.astype(np.float32).ravel()
    np.maximum(shown, 0.0, out=shown)
    np.minimum(shown, 1.0, out=shown)
    attribute.data.foreach_set("color", shown)
    mesh.color_attributes.active_color = attribute
    mesh.materials.append(_material(PREVIEW_MATERIAL, _make_preview_material))
    return _link(coll, source + " preview", mesh)


def place_lines(np, place, vertices, corners, face_sizes):
    """Line segments that show where a failure lies when the library drew no
    red lines: the mesh edge whose middle or end the place is, else a small
    cross around it. The arrays are the mesh as given to the library."""
    starts = np.zeros(len(face_sizes), dtype=np.int64)
    np.cumsum(face_sizes[:-1], out=starts[1:])
    following = np.arange(1, len(corners) + 1)
    following[starts + face_sizes - 1] = starts
    a, b = vertices[corners], vertices[corners[following]]
    size = float(np.max(vertices.max(axis=0) - vertices.min(axis=0)))
    near = max(size * 1e-6, 1e-9)
    p = np.array(place)
    hits = np.flatnonzero((np.abs((a + b) / 2 - p).max(axis=1) <= near) | (np.abs(a - p).max(axis=1) <= near))
    if hits.size:
        return [(tuple(a[hits[0]]), tuple(b[hits[0]]))]
    arm = max(size * 0.02, 1e-3)
    lines = []
    for axis in range(3):
        step = np.zeros(3)
        step[axis] = arm
        lines.append((tuple(p - step), tuple(p + step)))
    return lines


def add_failure(coll, source, lines):
    """A red edge object along the lines the library drew where the object
    failed: the corners and edges to look at."""
    mesh = bpy.data.meshes.new(source + " failure")
    points, index, edges = [], {}, []
    for p0, p1 in lines:
        ends = []
        for p in (p0, p1):
            if p not in index:
                index[p] = len(points)
                points.append(p)
            ends.append(index[p])
        if ends[0] != ends[1]:
            edges.append(tuple(ends))
    mesh.from_pydata(points, edges, [])
    mesh.materials.append(_material(FAILURE_MATERIAL, _make_failure_material))
    obj = _link(coll, source + " failure", mesh)
    obj.color = FAILURE_RED
    obj.show_in_front = True
    return obj
