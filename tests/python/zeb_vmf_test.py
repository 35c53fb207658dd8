"""Host-style test of map writing: the whole export sequence over ctypes, read back
with the KeyValues reader of zeb_host."""
import ctypes
import math
import os
import re
import sys
import tempfile
import unittest

import zeb_host
from zeb_host import blocks, i32, read_vmf, v3f, value, zeb_solid, zeb_visgroup, zeb_vmf_context

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."

lib = zeb_host.load(LIBDIR)


def host_mesh(vertices, polys):
    """The mesh with planar texture coordinates: each corner projected onto the
    two axes its face is least aligned with, at two units per texture span."""
    uvs = []
    for corners in polys:
        normal = zeb_host.newell_normal([vertices[i] for i in corners])
        drop = max(range(3), key=lambda c: abs(normal[c]))
        axes = [c for c in range(3) if c != drop]
        uvs.append([(vertices[a][axes[0]] / 2.0, vertices[a][axes[1]] / 2.0) for a in corners])
    return zeb_host.HostMesh(vertices, polys, uvs=uvs, materials=[("dev/dev_measuregeneric01", (256, 128))],
                             material_ids=[0] * len(polys))


def l_prism():
    """Three unit cells (0,0), (1,0), (0,1), one high: concave, every face a unit quad."""
    outline = [(0, 0), (1, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2), (0, 1)]
    vertices = [(x, y, z) for z in (0, 1) for (x, y) in outline]
    n = len(outline)
    polys = [(k, (k + 1) % n, (k + 1) % n + n, k + n) for k in range(n)]
    for cell in ((0, 1, 4, 7), (1, 2, 3, 4), (7, 4, 5, 6)):
        polys.append(tuple(c + n for c in cell))
        polys.append(tuple(reversed(cell)))
    return vertices, polys


def box(lo, hi):
    vertices = [(hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2])
                for i in range(8)]
    polys = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    return vertices, polys


def solids_of(world):
    out = []
    for i in range(world.absolids.count):
        addr = ctypes.addressof(world.absolids.arr.contents) + i * world.absolids.esize
        out.append(zeb_solid.from_address(addr))
    return out


def vertex(world, index):
    addr = ctypes.addressof(world.abverts.arr.contents) + index * world.abverts.esize
    return list(v3f.from_address(addr))


class HostSequence(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "export.vmf").encode()
        self.worlds = []
        self.hosts = []

    def tearDown(self):
        for w in self.worlds:
            lib.zeb_free_world(w)
        self.tmp.cleanup()

    def decompose(self, shape):
        self.hosts.append(host_mesh(*shape))
        err = i32(0)
        world = lib.zeb_decompose(ctypes.byref(self.hosts[-1].mesh), ctypes.byref(err))
        self.assertTrue(world, "decomposition failed with code %d" % err.value)
        self.worlds.append(world)
        return world

    def test_whole_export(self):
        concave = self.decompose(l_prism())
        self.assertGreater(concave.contents.absolids.count, 1)
        convex = self.decompose(box((3, 0, 0), (4, 1, 2)))

        groups = (zeb_visgroup * 2)(zeb_visgroup(b"Level"), zeb_visgroup(b"Detail"))
        ctx = zeb_vmf_context(mapversion=2, skyname=b"sky_day01_01", detailvbsp=b"detail.vbsp",
                              detailmaterial=b"detail/detailsprites", visgroups=groups, visgroup_count=2,
                              scale=64.0, offset=v3f(0, 0, 128), lightmap_scale=16, visgroupid=1,
                              brush_count=0, entity_count=1, face_count=0)
        vdf = lib.zeb_vdf_open(self.path)
        self.assertTrue(vdf)
        lib.zeb_begin_vmf(ctypes.byref(ctx), vdf)
        for world in (concave, convex):
            lib.zeb_push_world_vmf(world, ctypes.byref(ctx), vdf)
        lib.zeb_vmf_begin_entities(ctypes.byref(ctx), vdf)
        for classname, origin in ((b"info_player_start", b"32 32 200"), (b"light", b"64 64 300")):
            ctx.entity_count += 1
            lib.zeb_vdf_node(vdf, b"entity")
            lib.zeb_vdf_kv(vdf, b"id", str(ctx.entity_count).encode())
            lib.zeb_vdf_kv(vdf, b"classname", classname)
            lib.zeb_vdf_kv(vdf, b"origin", origin)
            lib.zeb_vdf_edon(vdf)
        lib.zeb_end_vmf(ctypes.byref(ctx), vdf)
        self.assertEqual(lib.zeb_vdf_close(vdf), 1)
        self.assertEqual(lib.zeb_last_error(), b"")

        with open(self.path, "r") as f:
            doc = read_vmf(f.read())
        self.assertEqual([k for k, _ in doc],
                         ["versioninfo", "visgroups", "viewsettings", "world", "entity", "entity"])
        self.assertEqual([value(g, "name") for g in blocks(doc[1][1], "visgroup")], ["Level", "Detail"])
        self.assertEqual([value(e, "classname") for e in blocks(doc, "entity")],
                         ["info_player_start", "light"])

        # Every solid of both decompositions, in order, one side per polygon,
        # each plane through the polygon's first three corners (scaled, moved).
        expected = [(w.contents, s) for w in (concave, convex) for s in solids_of(w.contents)]
        written = blocks(doc[3][1], "solid")
        self.assertEqual(len(written), len(expected))
        solid_ids, side_ids = [], []
        for (world, solid), block in zip(expected, written):
            mesh = solid.pmesh.contents
            sides = blocks(block, "side")
            self.assertEqual(len(sides), mesh.abpolys.count)
            solid_ids.append(int(value(block, "id")))
            for p, side in enumerate(sides):
                side_ids.append(int(value(side, "id")))
                poly = mesh.polys[p]
                corners = [vertex(world, mesh.loops[poly.loop_start + k].index) for k in (2, 1, 0)]
                want = [c * 64.0 + o for pt in corners for c, o in zip(pt, (0, 0, 128))]
                got = [float(x) for x in re.findall(r"-?\d+\.\d+", value(side, "plane"))]
                self.assertEqual(len(got), 9)
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w, places=5)
                # Faces the cutting made have no material of the host's.
                self.assertEqual(value(side, "material"), "dev/dev_measuregeneric01"
                                 if poly.material_id >= 0 else "tools/toolsnodraw")
                for axis in ("uaxis", "vaxis"):
                    numbers = [float(x) for x in re.findall(r"-?\d+\.\d+|-?nan|-?inf", value(side, axis))]
                    self.assertEqual(len(numbers), 5)
                    self.assertTrue(all(math.isfinite(x) for x in numbers), value(side, axis))
            self.assertEqual(len(blocks(block, "editor")), 1)
        self.assertEqual(solid_ids, list(range(1, len(expected) + 1)))
        self.assertEqual(side_ids, list(range(1, len(side_ids) + 1)))
        self.assertEqual(ctx.brush_count, len(expected))
        self.assertEqual(ctx.face_count, len(side_ids))

    def test_null_handles_are_harmless(self):
        self.assertFalse(lib.zeb_vdf_open(None))
        self.assertFalse(lib.zeb_vdf_open(os.path.join(self.tmp.name, "no", "such.vmf").encode()))
        lib.zeb_vdf_node(None, b"entity")
        lib.zeb_vdf_kv(None, b"k", b"v")
        lib.zeb_vdf_put(None, b"x")
        lib.zeb_vdf_edon(None)
        self.assertEqual(lib.zeb_vdf_close(None), 0)
        lib.zeb_vdf_discard(None)
        lib.zeb_begin_vmf(None, None)
        lib.zeb_push_world_vmf(None, None, None)
        vdf = lib.zeb_vdf_open(self.path)
        lib.zeb_vdf_node(vdf, b"entity")
        lib.zeb_vdf_kv(vdf, b"classname", None)
        lib.zeb_vdf_edon(vdf)
        self.assertEqual(lib.zeb_vdf_close(vdf), 1)
        with open(self.path, "r") as f:
            self.assertEqual(f.read(), 'entity\n{\n "classname" ""\n}\n')

    def context(self, **fields):
        values = dict(mapversion=1, skyname=b"sky_day01_01", detailvbsp=b"detail.vbsp",
                      detailmaterial=b"detail/detailsprites", visgroups=None, visgroup_count=0, scale=1.0,
                      offset=v3f(0, 0, 0), lightmap_scale=16, visgroupid=0, brush_count=1, entity_count=1,
                      face_count=0)
        values.update(fields)
        return zeb_vmf_context(**values)

    def export(self, world, ctx):
        """The host's whole sequence; close's result."""
        vdf = lib.zeb_vdf_open(self.path)
        self.assertTrue(vdf, lib.zeb_last_error())
        lib.zeb_begin_vmf(ctypes.byref(ctx), vdf)
        lib.zeb_push_world_vmf(world, ctypes.byref(ctx), vdf)
        lib.zeb_vmf_begin_entities(ctypes.byref(ctx), vdf)
        lib.zeb_vdf_node(vdf, b"entity")
        lib.zeb_vdf_kv(vdf, b"classname", b"info_player_start")
        lib.zeb_vdf_edon(vdf)
        lib.zeb_end_vmf(ctypes.byref(ctx), vdf)
        return lib.zeb_vdf_close(vdf)

    def test_a_document_that_fails_leaves_the_old_map_and_says_why(self):
        # Every failure of the host's sequence shows only at close, which
        # then returns 0 with the reason; the file is the old one throughout.
        shape = l_prism()
        nan_uvs = host_mesh(*shape)
        nan_uvs.loops[1].uv[0] = math.nan
        sizeless = zeb_host.HostMesh(*shape, materials=[("dev/dev_measuregeneric01", (0, 128))],
                                     material_ids=[0] * len(shape[1]))
        cases = [
            ("full disk", host_mesh(*shape), {}, 1500, "File too large"),
            ("nan scale", host_mesh(*shape), {"scale": math.nan}, None, '"plane" would be nan'),
            ("inf offset", host_mesh(*shape), {"offset": v3f(math.inf, 0, 0)}, None, '"plane" would be inf'),
            ("scale that overflows", host_mesh(*shape), {"scale": 1e300}, None, "would be nan"),
            ("nan uv", nan_uvs, {}, None, '"uaxis" would be nan'),
            ("material of size 0", sizeless, {}, None, '"uaxis" would be inf'),
        ]
        for name, host, fields, limit, reason in cases:
            with self.subTest(name):
                with open(self.path, "w") as f:
                    f.write("old map\n")
                err = i32(0)
                world = lib.zeb_decompose(ctypes.byref(host.mesh), ctypes.byref(err))
                self.assertTrue(world, err.value)
                self.worlds.append(world)
                if limit:
                    with zeb_host.file_size_limit(limit):
                        closed = self.export(world, self.context(**fields))
                else:
                    closed = self.export(world, self.context(**fields))
                self.assertEqual(closed, 0)
                error = lib.zeb_last_error().decode()
                self.assertIn("cannot write '%s': " % self.path.decode(), error)
                self.assertIn(reason, error)
                with open(self.path) as f:
                    self.assertEqual(f.read(), "old map\n")
                self.assertEqual(os.listdir(self.tmp.name), ["export.vmf"])

    def test_targets_that_must_not_be_replaced_are_refused(self):
        device = zeb_host.char_device(self.tmp.name)
        readonly = os.path.join(self.tmp.name, "readonly.vmf")
        with open(readonly, "w") as f:
            f.write("keep")
        os.chmod(readonly, 0o444)
        for target, reason in [(device, "it is not a regular file"), (self.tmp.name, "it is not a regular file"),
                               (readonly, "it is read-only")]:
            with self.subTest(target):
                self.assertFalse(lib.zeb_vdf_open(target.encode()))
                self.assertEqual(lib.zeb_last_error().decode(), "cannot write '%s': %s" % (target, reason))
        self.assertTrue(os.path.exists(device) and not os.path.isfile(device))
        with open(readonly) as f:
            self.assertEqual(f.read(), "keep")

    def test_a_discarded_document_leaves_the_old_map(self):
        with open(self.path, "w") as f:
            f.write("old map\n")
        vdf = lib.zeb_vdf_open(self.path)
        lib.zeb_vdf_node(vdf, b"entity")
        lib.zeb_vdf_discard(vdf)
        with open(self.path) as f:
            self.assertEqual(f.read(), "old map\n")
        self.assertEqual(os.listdir(self.tmp.name), ["export.vmf"])


if __name__ == "__main__":
    unittest.main()
