"""python/zeb.py's whole-array layer: meshes built from NumPy arrays, the
preview and the solids as arrays, and brush entities, as the add-on uses
them. Runs in Blender, whose Python has the NumPy the layer needs."""
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit  # noqa: E402
import zeb  # noqa: E402
from blender_kit import host_files  # noqa: E402

CUBE_P = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]


def box(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    return [(x, y, z) for z in (z0, z1) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))], CUBE_P


def l_shape():
    outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
    verts = [(x * 32.0, y * 32.0, z * 32.0) for z in (0, 1) for x, y in outline]
    n = len(outline)
    polys = [[0, 5, 4, 3], [0, 3, 2, 1], [n, n + 1, n + 2, n + 3], [n, n + 3, n + 4, n + 5]]
    return verts, polys + [[i, (i + 1) % n, n + (i + 1) % n, n + i] for i in range(n)]


def as_arrays(polys, uvs=None):
    corners = [i for p in polys for i in p]
    flat_uvs = None if uvs is None else [uv for face in uvs for uv in face]
    return corners, [len(p) for p in polys], flat_uvs


class ArrayMeshTest(unittest.TestCase):
    def test_records_match_the_list_builder(self):
        verts, polys, uvs, outline = host_files.grid_patch()
        corners, sizes, flat_uvs = as_arrays(polys, uvs)
        listed = zeb.Mesh(verts, polys, uvs=uvs, material_ids=[0] * len(polys), materials=[("nature/grass", 256, 128)],
                          marked_edges=outline)
        arrays = zeb.ArrayMesh(np.array(verts), corners, sizes, uvs=flat_uvs, material_ids=[0] * len(polys),
                               materials=[("nature/grass", 256, 128)], marked_edges=outline,
                               sharp_edges=outline[:1])
        a, b = listed.record, arrays.record
        for field in ("poly_count", "vertex_count", "edge_count", "loop_count", "material_count"):
            self.assertEqual(getattr(a, field), getattr(b, field), field)
        for p in range(a.poly_count):
            pa, pb = a.polys[p], b.polys[p]
            self.assertEqual((pa.loop_start, pa.loop_total, pa.material_id),
                             (pb.loop_start, pb.loop_total, pb.material_id))
            self.assertEqual(list(pa.normal), list(pb.normal))
            self.assertEqual(list(pa.center), list(pb.center))
        for k in range(a.loop_count):
            self.assertEqual((a.loops[k].index, list(a.loops[k].uv)), (b.loops[k].index, list(b.loops[k].uv)))
            # Each corner's edge joins it to the next corner of its polygon.
            e = b.edges[b.loops[k].edge_index]
            poly = next(p for p in range(b.poly_count) if b.polys[p].loop_start <= k < b.polys[p].loop_start +
                        b.polys[p].loop_total)
            start, total = b.polys[poly].loop_start, b.polys[poly].loop_total
            ends = {b.loops[k].index, b.loops[start + (k - start + 1) % total].index}
            self.assertEqual({e.i0, e.i1}, ends)

        def flagged(record, field):
            return {tuple(sorted((record.edges[e].i0, record.edges[e].i1))) for e in range(record.edge_count)
                    if getattr(record.edges[e], field)}

        self.assertEqual(flagged(a, "freestyle"), flagged(b, "freestyle"))
        self.assertEqual(flagged(b, "sharp"), {tuple(sorted(outline[0]))})
        self.assertEqual((b.materials[0].res[0], b.materials[0].res[1], b.materials[0].name), (256, 128, b"nature/grass"))

    def test_decomposes_as_the_list_builder_does(self):
        verts, polys = l_shape()
        gv, gp, guv, outline = host_files.grid_patch()
        for name, listed, arrays in [
                ("concave prism", zeb.Mesh(verts, polys), zeb.ArrayMesh(verts, *as_arrays(polys)[:2])),
                ("marked patch", zeb.Mesh(gv, gp, uvs=guv, marked_edges=outline),
                 zeb.ArrayMesh(gv, *as_arrays(gp, guv)[:2], uvs=as_arrays(gp, guv)[2], marked_edges=outline))]:
            with self.subTest(name), zeb.decompose(listed) as w1, zeb.decompose(arrays) as w2:
                self.assertEqual([s.displacement for s in w1], [s.displacement for s in w2])
                self.assertEqual(sorted(map(sorted, (s.polygons for s in w1))),
                                 sorted(map(sorted, (s.polygons for s in w2))))

    def test_edges_no_polygon_uses_never_reach_the_library(self):
        # A loose vertex and an unused pair beside a closed cube.
        verts, polys = box((0, 0, 0), (64, 64, 64))
        mesh = zeb.ArrayMesh(verts + [(500, 500, 500)], *as_arrays(polys)[:2], marked_edges=[(0, 8)])
        self.assertEqual(mesh.record.edge_count, 12)
        with zeb.decompose(mesh) as world:
            self.assertEqual(len(world), 1)

    def test_bad_arrays_are_refused_naming_the_polygon(self):
        verts, polys = box((0, 0, 0), (1, 1, 1))
        corners, sizes, _ = as_arrays(polys)
        uvs = np.zeros((len(corners), 2))
        uvs[9, 1] = np.nan
        cases = [("no polygons", dict(corners=[], face_sizes=[]), "no polygons"),
                 ("two corners", dict(corners=[0, 1], face_sizes=[2]), "polygon 0 has 2 corners"),
                 ("sizes and corners disagree", dict(corners=corners, face_sizes=sizes[:5]), "24 are given"),
                 ("vertex index", dict(corners=corners[:-1] + [8], face_sizes=sizes), "polygon 5 uses vertex 8"),
                 ("negative vertex", dict(corners=[-1] + corners[1:], face_sizes=sizes), "polygon 0 uses vertex -1"),
                 ("nan uv", dict(corners=corners, face_sizes=sizes, uvs=uvs), "polygon 2 has a uv"),
                 ("uv count", dict(corners=corners, face_sizes=sizes, uvs=uvs[:3]), "3 entries for 24 corners"),
                 ("material id", dict(corners=corners, face_sizes=sizes, material_ids=[0, 0, 0, 0, 0, 1],
                                      materials=[("a", 512, 512)]), "polygon 5 uses material 1"),
                 ("material size", dict(corners=corners, face_sizes=sizes, material_ids=[0] * 6,
                                        materials=[("a", 0, 512)]), "size 0x512"),
                 ("quote in material", dict(corners=corners, face_sizes=sizes, material_ids=[0] * 6,
                                            materials=[('a"b', 512, 512)]), "quote"),
                 ("marked edge", dict(corners=corners, face_sizes=sizes, marked_edges=[(0, 9)]), "freestyle edges")]
        for name, kwargs, message in cases:
            with self.subTest(name), self.assertRaisesRegex(ValueError, message):
                zeb.ArrayMesh(verts, **kwargs)


class ArraysOutTest(unittest.TestCase):
    def test_preview_arrays_hold_the_preview(self):
        verts, polys = l_shape()
        with zeb.decompose(zeb.Mesh(verts, polys)) as world:
            v, c, t = world.preview()
            av, ac, at = world.preview_arrays()
            self.assertEqual(av.tolist(), [list(p) for p in v])
            self.assertEqual(ac.tolist(), [list(p) for p in c])
            self.assertEqual(at.tolist(), [list(p) for p in t])
            vertices, displacement, polys, loops, poly_solid, loop_solid = world.solid_arrays()
            self.assertEqual(displacement.tolist(), [s.displacement for s in world])
            for i, solid in enumerate(world):
                mine, corners = polys[poly_solid == i], loops[loop_solid == i]
                faces = [[tuple(vertices[corners["index"][s + k]]) for k in range(t)]
                         for s, t in zip(mine["loop_start"], mine["loop_total"])]
                self.assertEqual(faces, solid.polygons)

    def test_brush_entities_hold_their_solids_and_share_the_id_space(self):
        verts, polys = box((0, 0, 0), (64, 64, 64))
        lv, lp = l_shape()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "map.vmf")
            with zeb.decompose(zeb.Mesh(verts, polys)) as crate, zeb.decompose(zeb.Mesh(lv, lp)) as ledge, \
                    zeb.decompose(zeb.Mesh(verts, polys)) as door:
                with zeb.VmfWriter(path) as vmf:
                    vmf.push_world(crate)
                    vmf.brush_entity("func_detail", [ledge])
                    vmf.entity("info_target", targetname="middle")
                    vmf.brush_entity("func_door", [door], speed="100")
                    with self.assertRaises(ValueError):
                        vmf.brush_entity("func_door", [door], target='a"b')
                    door.close()
                    with self.assertRaisesRegex(ValueError, "closed"):
                        vmf.brush_entity("func_detail", [door])
            with open(path) as f:
                tree = host_files.read_vmf(f.read())
        entities = [v for k, v in tree if k == "entity"]
        self.assertEqual([host_files.keys(e)["classname"] for e in entities], ["func_detail", "info_target", "func_door"])
        self.assertEqual(host_files.keys(entities[2])["speed"], "100")
        self.assertEqual([len(host_files.blocks(e, "solid")) for e in entities], [2, 0, 1])
        ids = [int(host_files.keys(s)["id"]) for s in host_files.walk(tree, "solid")]
        ids += [int(host_files.keys(e)["id"]) for e in entities] + [1]
        self.assertEqual(len(ids), len(set(ids)), f"ids repeat: {sorted(ids)}")


if __name__ == "__main__":
    blender_kit.main()
