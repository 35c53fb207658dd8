"""Installs the build to a temporary prefix and uses it as another project
would: a C++ consumer built with find_package and one built with pkg-config,
the installed tools, and the installed Python modules."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

BUILD, CMAKE, CXX, SANITIZE = sys.argv[1:5]
del sys.argv[1:5]
SAN_FLAGS = ["-fsanitize=address,undefined"] if SANITIZE == "ON" else []

CONSUMER = textwrap.dedent("""\
    #include <cstdio>
    #include <zeb.h>
    #include <tavu.h>

    int main()
    {
        zeb_static_mesh empty{};
        i32 code = 0;
        const bool refused = zeb_decompose(&empty, &code) == nullptr; // logs "Error 8"
        std::printf("consumer %d %d %d\\n", refused, code, tavu_power2x(64, 32));
        return 0;
    }
    """)

CMAKELISTS = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.20)
    project(consumer CXX)
    find_package(zeb REQUIRED)
    find_package(tavu REQUIRED)
    add_executable(consumer main.cpp)
    target_link_libraries(consumer PRIVATE zeb::zeb tavu::tavu)
    """)


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=240, **kw)
    if p.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stdout}\n{p.stderr}")
    return p.stdout


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        run([CMAKE, "--install", BUILD, "--prefix", cls.prefix])
        cls.src = os.path.join(cls.tmp.name, "consumer")
        os.makedirs(cls.src)
        with open(os.path.join(cls.src, "main.cpp"), "w") as f:
            f.write(CONSUMER)
        with open(os.path.join(cls.src, "CMakeLists.txt"), "w") as f:
            f.write(CMAKELISTS)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def find(self, name):
        for root, _, files in os.walk(self.prefix):
            if name in files:
                return os.path.join(root, name)
        self.fail(f"{name} is not installed")

    def test_layout(self):
        for name in ["libzeb.so", "libtavu.so", "zeb.h", "tavu.h", "zeb-mesh2vmf", "zeb-lightpatch", "tavu-img2vtf",
                     "tavu-vtf2img", "zeb.py", "tavu.py", "zebConfig.cmake", "tavuConfig.cmake", "zeb.pc", "tavu.pc"]:
            self.find(name)

    def test_find_package_consumer(self):
        build = os.path.join(self.tmp.name, "cmake-build")
        run([CMAKE, "-S", self.src, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}",
             f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_CXX_FLAGS={' '.join(SAN_FLAGS)}"])
        run([CMAKE, "--build", build])
        self.assertEqual(run([os.path.join(build, "consumer")]), "Error 8\nconsumer 1 8 1\n")

    def test_pkg_config_consumer(self):
        pkgconfig = shutil.which("pkg-config")
        self.assertIsNotNone(pkgconfig, "pkg-config is missing: run scripts/install-deps.sh")
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(self.find("zeb.pc")))
        flags = run([pkgconfig, "--cflags", "--libs", "zeb", "tavu"], env=env).split()
        libdir = os.path.dirname(self.find("libzeb.so"))
        exe = os.path.join(self.tmp.name, "pc-consumer")
        run([CXX, *SAN_FLAGS, os.path.join(self.src, "main.cpp"), "-o", exe, *flags, f"-Wl,-rpath,{libdir}"])
        self.assertEqual(run([exe]), "Error 8\nconsumer 1 8 1\n")

    def test_installed_tools_and_python_modules_find_the_installed_libraries(self):
        png = os.path.join(self.tmp.name, "one.png")
        code = textwrap.dedent(f"""\
            import os, sys, zeb, tavu
            assert os.path.realpath(zeb.lib._name).startswith(os.path.realpath({self.prefix!r})), zeb.lib._name
            assert os.path.realpath(tavu.lib._name).startswith(os.path.realpath({self.prefix!r})), tavu.lib._name
            tavu.write_vtf({png + ".vtf"!r}, bytes(16), 2, 2)
            print(zeb.build_time())
            """)
        env = {k: v for k, v in os.environ.items() if k not in ("ZEB_LIBRARY", "TAVU_LIBRARY", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = os.path.dirname(self.find("zeb.py"))
        # An uninstrumented interpreter cannot load sanitizer-built libraries
        # without preloading their runtimes; the host-style tests cover that build.
        if not SAN_FLAGS:
            self.assertIn("@", run([sys.executable, "-c", code], env=env))
        for tool in ("zeb-mesh2vmf", "zeb-lightpatch", "tavu-img2vtf", "tavu-vtf2img"):
            self.assertIn("usage:", run([self.find(tool), "--help"], env=env))


if __name__ == "__main__":
    unittest.main()
