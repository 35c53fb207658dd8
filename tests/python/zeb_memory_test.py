"""Host-style test of heap exhaustion: a host process with little memory left
calls zeb_decompose on a mesh whose copy does not fit, and must get code 9
with the reason back, and keep running."""
import os
import subprocess
import sys
import textwrap
import unittest

LIBDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
HERE = os.path.dirname(os.path.abspath(__file__))

HOST = textwrap.dedent("""
    import ctypes, os, resource, sys
    sys.path.insert(0, sys.argv[1])
    import zeb_host
    lib = zeb_host.load(sys.argv[2])
    lib.zeb_set_log_function(zeb_host.zeb_log_callback())
    cube = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    faces = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    mesh = zeb_host.HostMesh(cube, faces)
    # Vertices no polygon uses still make the copy as large as they are.
    count = 4000000
    vertices = (zeb_host.v3f * count)()
    for i, v in enumerate(cube):
        vertices[i] = zeb_host.v3f(*v)
    mesh.mesh.vertices = vertices
    mesh.mesh.vertex_count = count
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (used + (48 << 20), hard))
    err = zeb_host.i32(-1)
    world = lib.zeb_decompose(ctypes.byref(mesh.mesh), ctypes.byref(err))
    print(bool(world), err.value, lib.zeb_last_error().decode())
""")


@unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""), "the sanitizers reserve more address space than a limit leaves")
class HeapExhaustionTest(unittest.TestCase):
    def test_decompose_fails_with_code_9_and_the_host_lives_on(self):
        p = subprocess.run([sys.executable, "-c", HOST, HERE, LIBDIR], capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.splitlines()[-1], "False 9 the library ran out of memory while cutting the mesh")


if __name__ == "__main__":
    unittest.main()
