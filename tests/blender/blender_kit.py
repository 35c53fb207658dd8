"""Shared helpers of the tests that run inside Blender (blender -b
--factory-startup --python TEST -- BUILD_DIR): the project's modules and the
add-on from the source tree, with the built libraries; scenes built with bpy;
the export run as the File menu runs it; the written map read back."""
import os
import sys
import unittest

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD = os.path.abspath(sys.argv[sys.argv.index("--") + 1]) if "--" in sys.argv else os.path.join(SOURCE, "build")
LIBDIR = os.path.join(BUILD, "lib")
BINDIR = os.path.join(BUILD, "bin")

os.environ.setdefault("ZEB_LIBRARY", os.path.join(LIBDIR, "libzeb.so"))
os.environ.setdefault("TAVU_LIBRARY", os.path.join(LIBDIR, "libtavu.so"))
for folder in (os.path.join(SOURCE, "tests", "python"), os.path.join(SOURCE, "python"),
               os.path.join(SOURCE, "blender", "addons")):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import host_files  # noqa: E402

CUBE_FACES = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]


def register_addon():
    import zeb_export
    if not hasattr(bpy.types.Object, "zeb_map"):
        zeb_export.register()
    return zeb_export


def main():
    """Runs the file's tests; Blender's exit code is unittest's."""
    register_addon()
    program = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)


def new_scene(units="METRIC", unit_scale=1.0):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    register_addon()
    scene = bpy.context.scene
    scene.unit_settings.system = units
    scene.unit_settings.scale_length = unit_scale
    return scene


def box(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    return [(x, y, z) for z in (z0, z1) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))], CUBE_FACES


def cells_mesh(cells, size=1.0):
    """The closed surface of a union of unit cubes (x, y, z) as quads, each
    vertex shared; cubes meeting only along an edge are to be avoided."""
    cells = set(cells)
    index, verts, faces = {}, [], []

    def vertex(p):
        if p not in index:
            index[p] = len(verts)
            verts.append(tuple(c * size for c in p))
        return index[p]

    sides = [((1, 0, 0), [(1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1)]),
             ((-1, 0, 0), [(0, 0, 0), (0, 0, 1), (0, 1, 1), (0, 1, 0)]),
             ((0, 1, 0), [(0, 1, 0), (0, 1, 1), (1, 1, 1), (1, 1, 0)]),
             ((0, -1, 0), [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)]),
             ((0, 0, 1), [(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]),
             ((0, 0, -1), [(0, 0, 0), (0, 1, 0), (1, 1, 0), (1, 0, 0)])]
    for x, y, z in sorted(cells):
        for (dx, dy, dz), corners in sides:
            if (x + dx, y + dy, z + dz) not in cells:
                faces.append([vertex((x + cx, y + cy, z + cz)) for cx, cy, cz in corners])
    return verts, faces


def planar_uvs(verts, faces, size=1.0):
    """Per-corner uvs projected along each face's main axis."""
    uvs = []
    for f in faces:
        pts = [verts[i] for i in f]
        spans = [max(p[k] for p in pts) - min(p[k] for p in pts) for k in range(3)]
        drop = spans.index(min(spans))
        keep = [k for k in range(3) if k != drop]
        uvs.append([(p[keep[0]] / size, p[keep[1]] / size) for p in pts])
    return uvs


def mesh_object(name, verts, faces, uvs=None, collection=None, materials=()):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    if uvs is not None:
        layer = mesh.uv_layers.new()
        flat = [uv for face in uvs for uv in face]
        for loop, uv in zip(layer.data, flat):
            loop.uv = uv
    for m in materials:
        mesh.materials.append(m)
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    (collection or bpy.context.scene.collection).objects.link(obj)
    return obj


def collection(name):
    coll = bpy.data.collections.new(name)
    bpy.context.scene.collection.children.link(coll)
    return coll


def export(path, **options):
    """Runs the export as the File menu does; (result, report lines). An
    export that reports an error raises in scripts; that is a result here."""
    try:
        result = bpy.ops.export_scene.zeb_vmf(filepath=path, **options)
    except RuntimeError as e:
        result = e
    return result, bpy.context.scene.zeb_map.last_report.splitlines()


def read_map(path):
    with open(path) as f:
        return host_files.read_vmf(f.read())


def world_solids(tree):
    world = next(host_files.walk(tree, "world"))
    return host_files.blocks(world, "solid")


def entities(tree):
    return [v for k, v in tree if k == "entity"]


def keys(block):
    return host_files.keys(block)


def plane_points(side):
    """The three points of a side's "plane" key."""
    text = keys(side)["plane"]
    return [tuple(float(c) for c in p.split()) for p in text.strip("()").split(") (")]


def preview_objects():
    coll = bpy.data.collections.get("Map preview")
    return {} if coll is None else {o.name: o for o in coll.objects}


def grid(nx, ny, step=1.0, origin=(0.0, 0.0, 0.0), lift=lambda x, y: 0.0):
    """A flat-ish grid of nx x ny quads with uvs; (verts, faces, uvs, outline
    pairs of every 4th row and column, as displacement patches are outlined)."""
    at = lambda x, y: y * (nx + 1) + x  # noqa: E731
    verts = [(origin[0] + x * step, origin[1] + y * step, origin[2] + lift(x, y)) for y in range(ny + 1)
             for x in range(nx + 1)]
    faces = [[at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)] for y in range(ny) for x in range(nx)]
    uvs = [[(verts[i][0] / 4, verts[i][1] / 4) for i in f] for f in faces]
    outline = [(at(x, y), at(x + 1, y)) for y in range(0, ny + 1, 4) for x in range(nx)]
    outline += [(at(x, y), at(x, y + 1)) for x in range(0, nx + 1, 4) for y in range(ny)]
    return verts, faces, uvs, outline


def mark_freestyle(obj, pairs):
    wanted = {tuple(sorted(p)) for p in pairs}
    for edge in obj.data.edges:
        edge.use_freestyle_mark = tuple(sorted(edge.vertices)) in wanted


def write_obj(path, objects, marked=()):
    """The objects as an OBJ file in world coordinates, Z up, with their uvs
    and, for those named in marked, 'l' elements over their Freestyle-marked
    edges: what zeb-mesh2vmf reads."""
    lines, base, uv_base = [], 1, 1
    for obj in objects:
        mesh, matrix = obj.data, obj.matrix_world
        lines.append(f"o {obj.name}")
        for v in mesh.vertices:
            lines.append("v %r %r %r" % tuple(matrix @ v.co))
        uvs = mesh.uv_layers.active.data if mesh.uv_layers.active else None
        if uvs:
            lines += ["vt %r %r" % tuple(uvs[i].uv) for i in range(len(mesh.loops))]
        for p in mesh.polygons:
            corners = []
            for k in range(p.loop_start, p.loop_start + p.loop_total):
                v = mesh.loops[k].vertex_index + base
                corners.append(f"{v}/{k + uv_base}" if uvs else str(v))
            lines.append("f " + " ".join(corners))
        if obj.name in marked:
            lines += [f"l {e.vertices[0] + base} {e.vertices[1] + base}" for e in mesh.edges if e.use_freestyle_mark]
        base += len(mesh.vertices)
        uv_base += len(mesh.loops) if uvs else 0
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def run_tool(*args):
    import subprocess
    p = subprocess.run([os.path.join(BINDIR, "zeb-mesh2vmf"), *map(str, args)], capture_output=True, text=True,
                       timeout=300)
    return p.returncode, p.stdout, p.stderr
