"""Dumps a host mesh with zeb_write_test_data, compiles the dump into a C and
a C++ program that decompose it and write the map, and checks that the
replay gives the world the host got: the same vertices, solid count and VMF
text (positions, planes, texture axes from the UVs, materials, displacements).

Arguments: library folder, C compiler, C++ compiler, ON when the build uses
the sanitizers."""
import ctypes
import math
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "python"), os.path.join(HERE, "..", "common")]
import zeb_host  # noqa: E402
from command import run  # noqa: E402
from zeb_host import v3f, zeb_vmf_context  # noqa: E402

LIBDIR, CC, CXX, SANITIZE = sys.argv[1:5]
del sys.argv[1:5]
INCLUDE = os.path.join(HERE, "..", "..", "include")
SAN_FLAGS = ["-fsanitize=address,undefined"] if SANITIZE == "ON" else []

# Writes what the host side below writes: the world's vertices with every
# digit and its solid count into the first file, the map into the second.
REPLAY = r"""
#include <stdio.h>
#include <zeb.h>
#include "dump.inc"

int main(int argc, char** argv)
{
    i32 code = -1;
    if (argc != 3)
        return 2;
    zeb_world* world = zeb_decompose(&test_mesh, &code);
    if (!world) {
        printf("failed %d\n", code);
        return 1;
    }
    FILE* listing = fopen(argv[1], "w");
    const double* v = (const double*)world->abverts.arr;
    for (u32 i = 0; i < world->abverts.count; i++)
        fprintf(listing, "%.17g %.17g %.17g\n", v[3 * i], v[3 * i + 1], v[3 * i + 2]);
    fprintf(listing, "solids %u\n", world->absolids.count);
    fclose(listing);
    zeb_vdf* vdf = zeb_vdf_open(argv[2]);
    zeb_vmf_context ctx = {1, "sky_day01_01", "detail.vbsp", "detail/detailsprites", 0, 0, 1.0, {0, 0, 0},
                           16, 0, 1, 1, 0};
    zeb_begin_vmf(&ctx, vdf);
    zeb_push_world_vmf(world, &ctx, vdf);
    zeb_vmf_begin_entities(&ctx, vdf);
    zeb_end_vmf(&ctx, vdf);
    zeb_vdf_close(vdf);
    zeb_free_world(world);
    return 0;
}
"""


def scene():
    """An L-shaped prism turned by an angle that makes no coordinate round
    (six decimals would move its corners), two materials, UVs from the
    positions, and a marked 4x4 displacement patch beside it."""
    outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
    turn = 0.3
    c, s = math.cos(turn), math.sin(turn)
    verts = [(64 * (x * c - y * s) + 0.1, 64 * (x * s + y * c), 48.0 * z) for z in (0, 1) for x, y in outline]
    n = len(outline)
    polys = [[0, 5, 4, 3], [0, 3, 2, 1], [n + 0, n + 1, n + 2, n + 3], [n + 0, n + 3, n + 4, n + 5]]
    polys += [[i, (i + 1) % n, n + (i + 1) % n, n + i] for i in range(n)]
    base = len(verts)
    at = lambda x, y: base + y * 5 + x  # noqa: E731
    verts += [(300.0 + 16 * x, 16.0 * y, 0.0) for y in range(5) for x in range(5)]
    patch = [[at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)] for y in range(4) for x in range(4)]
    outline_edges = [(at(k, e), at(k + 1, e)) for k in range(4) for e in (0, 4)]
    outline_edges += [(at(e, k), at(e, k + 1)) for k in range(4) for e in (0, 4)]
    polys += patch
    uvs = [[(verts[i][0] / 128 + verts[i][2] / 96, verts[i][1] / 128) for i in p] for p in polys]
    material_ids = [p % 2 for p in range(len(polys) - len(patch))] + [-1] * len(patch)
    return zeb_host.HostMesh(verts, polys, uvs=uvs, materials=[("brick/wall", (512, 256)), ("dev\\odd", (64, 64))],
                             material_ids=material_ids, outline=outline_edges)


class ReplayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = zeb_host.load(LIBDIR)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def host_world(self, host):
        """What the host gets for the mesh, in the replay program's output form."""
        err = ctypes.c_int32(-1)
        world = self.lib.zeb_decompose(ctypes.byref(host.mesh), ctypes.byref(err))
        self.assertTrue(world, f"the scene itself fails with code {err.value}")
        try:
            w = world.contents
            verts = ctypes.cast(w.abverts.arr, ctypes.POINTER(v3f))
            lines = ["%.17g %.17g %.17g\n" % tuple(verts[i]) for i in range(w.abverts.count)]
            lines.append(f"solids {w.absolids.count}\n")
            vdf = self.lib.zeb_vdf_open(self.path("host.vmf").encode())
            ctx = zeb_vmf_context(1, b"sky_day01_01", b"detail.vbsp", b"detail/detailsprites", None, 0, 1.0,
                                  v3f(0, 0, 0), 16, 0, 1, 1, 0)
            self.lib.zeb_begin_vmf(ctypes.byref(ctx), vdf)
            self.lib.zeb_push_world_vmf(world, ctypes.byref(ctx), vdf)
            self.lib.zeb_vmf_begin_entities(ctypes.byref(ctx), vdf)
            self.lib.zeb_end_vmf(ctypes.byref(ctx), vdf)
            self.lib.zeb_vdf_close(vdf)
            return "".join(lines), w.absolids.count
        finally:
            self.lib.zeb_free_world(world)

    def test_a_dumped_mesh_replays_to_the_same_world_as_c_and_cpp(self):
        host = scene()
        self.lib.zeb_write_test_data(ctypes.byref(host.mesh))
        with open(os.environ["ZEB_TEST_DATA_PATH"]) as f:
            dump = f.read()
        expected, solids = self.host_world(host)
        # Displacement island, L prism and at least one piece cut off it.
        self.assertGreaterEqual(solids, 3)
        with open(self.path("dump.inc"), "w") as f:
            f.write(dump)
        with open(self.path("host.vmf")) as f:
            host_map = f.read()
        self.assertIn("brick/wall", host_map)
        self.assertIn("dispinfo", host_map)
        for compiler, lang in ((CC, "c"), (CXX, "c++")):
            with self.subTest(lang):
                src = self.path(f"replay.{'c' if lang == 'c' else 'cpp'}")
                with open(src, "w") as f:
                    f.write(REPLAY)
                exe = self.path(f"replay-{lang}")
                run([compiler, *SAN_FLAGS, "-Wall", "-Werror", f"-I{INCLUDE}", src, "-o", exe,
                     f"-L{LIBDIR}", "-lzeb", f"-Wl,-rpath,{LIBDIR}"])
                run([exe, self.path(f"replay-{lang}.txt"), self.path(f"replay-{lang}.vmf")])
                with open(self.path(f"replay-{lang}.txt")) as f:
                    self.assertEqual(f.read(), expected)
                with open(self.path(f"replay-{lang}.vmf")) as f:
                    self.assertEqual(f.read(), host_map)


if __name__ == "__main__":
    unittest.main()
