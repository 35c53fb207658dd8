"""The Blender set, run inside Blender:

    blender -b --factory-startup --python-exit-code 1 --python blender_set.py -- OUT_DIR

Blender's primitives and typical level pieces, modelled as a user would
(primitives with their own UVs; pieces from boxes, extruded outlines and
exact booleans, box-projected UVs, floor, wall and ceiling materials), each
exported with Blender's OBJ exporter as modelled and triangulated, in metres
and in map units, upright and turned about a slanted axis. Z stays up in the
files. A piece that is not closed is listed in SKIPPED.txt and not written."""

import math
import os
import sys

import bmesh
import bpy

MAP_UNITS = 52.49  # per metre
TURN = (math.radians(17), math.radians(29), math.radians(41))


def clear_scene():
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    for mesh in list(bpy.data.meshes):
        bpy.data.meshes.remove(mesh)


def box(name, lo, hi):
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    bmesh.ops.create_cube(bm, size=1.0)
    for v in bm.verts:
        v.co = [lo[k] + (v.co[k] + 0.5) * (hi[k] - lo[k]) for k in range(3)]
    bm.to_mesh(mesh)
    bm.free()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.collection.objects.link(obj)
    return obj


def prism(name, outline, z0, z1, place=lambda u, v, w: (u, v, w)):
    """Outline extruded from z0 to z1: one n-gon per cap, one quad per side.
    place maps the outline's (u, v) and the height w to a point; with it an
    outline in another plane is extruded along another axis."""
    area = sum(outline[i - 1][0] * outline[i][1] - outline[i][0] * outline[i - 1][1] for i in range(len(outline)))
    if area < 0:
        outline = list(reversed(outline))
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    bottom = [bm.verts.new(place(u, v, z0)) for u, v in outline]
    top = [bm.verts.new(place(u, v, z1)) for u, v in outline]
    bm.faces.new(list(reversed(bottom)))
    bm.faces.new(top)
    n = len(outline)
    for i in range(n):
        j = (i + 1) % n
        bm.faces.new((bottom[i], bottom[j], top[j], top[i]))
    bm.normal_update()
    probe = place(1, 0, 0), place(0, 1, 0), place(0, 0, 1)
    handed = (probe[0][0] * (probe[1][1] * probe[2][2] - probe[1][2] * probe[2][1]) -
              probe[0][1] * (probe[1][0] * probe[2][2] - probe[1][2] * probe[2][0]) +
              probe[0][2] * (probe[1][0] * probe[2][1] - probe[1][1] * probe[2][0]))
    if handed < 0:
        bmesh.ops.reverse_faces(bm, faces=bm.faces)
    bm.to_mesh(mesh)
    bm.free()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.collection.objects.link(obj)
    return obj


def cylinder(name, radius, depth, location, rotation=(0, 0, 0), vertices=16):
    bpy.ops.mesh.primitive_cylinder_add(vertices=vertices, radius=radius, depth=depth, location=location,
                                        rotation=rotation)
    obj = bpy.context.active_object
    obj.name = name
    bpy.ops.object.transform_apply(location=True, rotation=True, scale=True)
    return obj


def boolean(target, cutter, operation):
    mod = target.modifiers.new("bool", "BOOLEAN")
    mod.operation = operation
    mod.solver = "EXACT"
    mod.object = cutter
    bpy.context.view_layer.objects.active = target
    bpy.ops.object.modifier_apply(modifier=mod.name)
    bpy.data.objects.remove(cutter, do_unlink=True)
    return target


def room_with_doorway():
    room = box("room_doorway", (0, 0, 0), (6, 8, 3))
    boolean(room, box("inside", (0.2, 0.2, 0.2), (5.8, 7.8, 2.8)), "DIFFERENCE")
    return boolean(room, box("door", (2.4, -0.1, 0.2), (3.6, 0.3, 2.3)), "DIFFERENCE")


def stairs():
    outline = [(0, 0)]
    for k in range(8):
        outline += [(0.3 * k, 0.18 * (k + 1)), (0.3 * (k + 1), 0.18 * (k + 1))]
    outline += [(2.4, 0)]
    # The profile stands in the x-z plane and is extruded along y.
    return prism("stairs", outline, 0, 1.2, lambda u, v, w: (u, w, v))


def arch():
    wall = box("arch", (0, 0, 0), (4, 0.5, 4))
    boolean(wall, box("opening", (1, -0.1, -0.1), (3, 0.6, 2.5)), "DIFFERENCE")
    return boolean(wall, cylinder("round", 1.0, 0.7, (2, 0.25, 2.5), (math.pi / 2, 0, 0), 24), "DIFFERENCE")


def pillar_row():
    base = box("pillar_row", (0, 0, 0), (10, 2, 0.3))
    for k in range(5):
        boolean(base, cylinder("pillar", 0.3, 3.0, (1 + 2 * k, 1, 1.7)), "UNION")
    return base


def wall_with_windows():
    wall = box("wall_windows", (0, 0, 0), (8, 0.3, 3))
    for k in range(3):
        wall = boolean(wall, box("window", (1 + 2.4 * k, -0.1, 1), (2.2 + 2.4 * k, 0.4, 2.2)), "DIFFERENCE")
    return wall


def corridor_bend():
    outer = [(0, 0), (8, 0), (8, 8), (5, 8), (5, 3), (0, 3)]
    inner = [(-0.5, 0.3), (7.7, 0.3), (7.7, 8.5), (5.3, 8.5), (5.3, 2.7), (-0.5, 2.7)]
    hall = prism("corridor_bend", outer, 0, 3)
    return boolean(hall, prism("hollow", inner, 0.2, 2.8), "DIFFERENCE")


def l_building():
    return prism("l_building", [(0, 0), (10, 0), (10, 4), (4, 4), (4, 8), (0, 8)], 0, 6)


PIECES = [room_with_doorway, stairs, arch, pillar_row, wall_with_windows, corridor_bend, l_building]


def primitives():
    ops = bpy.ops.mesh
    made = []
    for name, add in (("cube", lambda: ops.primitive_cube_add()),
                      ("uv_sphere", lambda: ops.primitive_uv_sphere_add()),
                      ("ico_sphere", lambda: ops.primitive_ico_sphere_add()),
                      ("cylinder", lambda: ops.primitive_cylinder_add()),
                      ("cone", lambda: ops.primitive_cone_add()),
                      ("torus", lambda: ops.primitive_torus_add(major_segments=48, minor_segments=12)),
                      ("monkey", lambda: ops.primitive_monkey_add())):
        add()
        obj = bpy.context.active_object
        obj.name = name
        made.append(obj)
    return made


def material(name):
    return bpy.data.materials.get(name) or bpy.data.materials.new(name)


def dress_piece(obj):
    """Box-projected UVs at 1 m per texture and a floor, wall or ceiling
    material by the way each face points, as a level piece is textured."""
    mesh = obj.data
    names = ["floor", "wall", "ceiling"]
    mesh.materials.clear()
    for n in names:
        mesh.materials.append(material(n))
    bm = bmesh.new()
    bm.from_mesh(mesh)
    uv = bm.loops.layers.uv.verify()
    for f in bm.faces:
        n = f.normal
        axis = max(range(3), key=lambda k: abs(n[k]))
        f.material_index = 0 if axis == 2 and n[2] > 0 else 2 if axis == 2 else 1
        a, b = [k for k in range(3) if k != axis]
        for loop in f.loops:
            loop[uv].uv = (loop.vert.co[a], loop.vert.co[b])
    bm.to_mesh(mesh)
    bm.free()


def fix_face_order(obj):
    """Faces in the order of their corners' vertex numbers: Blender builds
    some primitives (the UV sphere) in an order that varies from run to run,
    and the bench's figures depend on the order as read."""
    bm = bmesh.new()
    bm.from_mesh(obj.data)
    bm.verts.index_update()
    bm.faces.index_update()

    def corners(f):
        ids = [v.index for v in f.verts]
        k = ids.index(min(ids))
        return ids[k:] + ids[:k]

    # The sort takes a number per face: each face's rank in that order.
    rank = {f.index: r for r, f in enumerate(sorted(bm.faces, key=corners))}
    bm.faces.sort(key=lambda f: rank[f.index])
    bm.to_mesh(obj.data)
    bm.free()


def open_edges(obj):
    bm = bmesh.new()
    bm.from_mesh(obj.data)
    count = sum(1 for e in bm.edges if len(e.link_faces) != 2)
    bm.free()
    return count


def export(obj, path, triangulated, scale):
    bpy.ops.object.select_all(action="DESELECT")
    obj.select_set(True)
    bpy.context.view_layer.objects.active = obj
    bpy.ops.wm.obj_export(filepath=path, export_selected_objects=True, global_scale=scale,
                          export_triangulated_mesh=triangulated, export_uv=True, export_normals=False,
                          export_materials=True, forward_axis="Y", up_axis="Z")


def main():
    out_dir = sys.argv[sys.argv.index("--") + 1]
    os.makedirs(out_dir, exist_ok=True)
    clear_scene()
    skipped = []
    models = primitives()
    for obj in models:
        obj.data.materials.append(material("primitive"))
    for make in PIECES:
        obj = make()
        dress_piece(obj)
        models.append(obj)
    for obj in models:
        fix_face_order(obj)
        bad = open_edges(obj)
        if bad:
            skipped.append("%s: not closed (%d edges without exactly two faces)" % (obj.name, bad))
            continue
        for turned in (False, True):
            obj.rotation_euler = TURN if turned else (0, 0, 0)
            bpy.context.view_layer.update()
            for triangulated in (False, True):
                for unit, scale in (("m", 1.0), ("units", MAP_UNITS)):
                    name = "%s_%s_%s%s" % (obj.name, "tris" if triangulated else "quads", unit,
                                           "_turned" if turned else "")
                    export(obj, os.path.join(out_dir, name + ".obj"), triangulated, scale)
    with open(os.path.join(out_dir, "SKIPPED.txt"), "w") as f:
        f.writelines(line + "\n" for line in skipped)


main()
