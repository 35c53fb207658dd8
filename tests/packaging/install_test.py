"""Installs the build to a temporary prefix and uses it as another project
would: a C++ consumer built with find_package and one built with pkg-config,
the installed tools, and the installed Python modules."""
import os
import re
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from command import run  # noqa: E402

BUILD, CMAKE, CXX, SANITIZE = sys.argv[1:5]
del sys.argv[1:5]
SAN_FLAGS = ["-fsanitize=address,undefined"] if SANITIZE == "ON" else []


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


VERSION = project_version()
MAJOR = VERSION.split(".")[0]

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
    # A request for a newer major version than installed must not be met.
    find_package(zeb 99.0 QUIET)
    if(zeb_FOUND)
      message(FATAL_ERROR "zeb ${zeb_VERSION} accepted for 99.0")
    endif()
    find_package(zeb 1.0 REQUIRED)
    find_package(tavu 1.0 REQUIRED)
    message(STATUS "found zeb ${zeb_VERSION} tavu ${tavu_VERSION}")
    add_executable(consumer main.cpp)
    target_link_libraries(consumer PRIVATE zeb::zeb tavu::tavu)
    """)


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

    def needed(self, exe):
        return re.findall(r"\(NEEDED\).*\[(.*)\]", run(["readelf", "-d", exe]))

    def test_layout(self):
        for name in ["zeb.h", "tavu.h", "zeb-mesh2vmf", "zeb-lightpatch", "tavu-img2vtf", "tavu-vtf2img",
                     "zeb.py", "tavu.py", "_native.py",
                     "zeb.pc", "tavu.pc"]:
            self.find(name)
        for lib in ("zeb", "tavu"):
            self.find(f"{lib}Config.cmake")
            self.find(f"{lib}ConfigVersion.cmake")
            real = self.find(f"lib{lib}.so.{VERSION}")
            # The soname, the name programs record, and the name the Python
            # modules and linkers look for all lead to the one file.
            self.assertIn(f"[lib{lib}.so.{MAJOR}]", run(["readelf", "-d", real]))
            for alias in (f"lib{lib}.so.{MAJOR}", f"lib{lib}.so"):
                path = os.path.join(os.path.dirname(real), alias)
                self.assertTrue(os.path.islink(path), alias)
                self.assertEqual(os.path.realpath(path), os.path.realpath(real))

    def test_find_package_consumer(self):
        build = os.path.join(self.tmp.name, "cmake-build")
        configured = run([CMAKE, "-S", self.src, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}",
             f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_CXX_FLAGS={' '.join(SAN_FLAGS)}"])
        self.assertIn(f"found zeb {VERSION} tavu {VERSION}", configured)
        run([CMAKE, "--build", build])
        exe = os.path.join(build, "consumer")
        self.assertEqual(sorted(n for n in self.needed(exe) if n.startswith(("libzeb", "libtavu"))),
                         [f"libtavu.so.{MAJOR}", f"libzeb.so.{MAJOR}"])
        self.assertEqual(run([exe]), "Error 8\nconsumer 1 8 1\n")

    def test_pkg_config_consumer(self):
        pkgconfig = shutil.which("pkg-config")
        self.assertIsNotNone(pkgconfig, "pkg-config is missing: run scripts/install-deps.sh")
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(self.find("zeb.pc")))
        env.pop("LD_LIBRARY_PATH", None)
        for lib in ("zeb", "tavu"):
            self.assertEqual(run([pkgconfig, "--modversion", lib], env=env).strip(), VERSION)
        run([pkgconfig, "--atleast-version=1.0", "zeb"], env=env)
        flags = run([pkgconfig, "--cflags", "--libs", "zeb", "tavu"], env=env).split()
        libdir = run([pkgconfig, "--variable=libdir", "zeb"], env=env).strip()
        self.assertEqual(os.path.realpath(libdir), os.path.dirname(os.path.realpath(self.find("libzeb.so"))))
        main = os.path.join(self.src, "main.cpp")
        # The two ways the README gives for running such a program: a run
        # path linked in, or LD_LIBRARY_PATH at run time.
        with_rpath = os.path.join(self.tmp.name, "pc-consumer-rpath")
        run([CXX, *SAN_FLAGS, main, "-o", with_rpath, *flags, f"-Wl,-rpath,{libdir}"], env=env)
        self.assertEqual(run([with_rpath], env=env), "Error 8\nconsumer 1 8 1\n")
        plain = os.path.join(self.tmp.name, "pc-consumer")
        run([CXX, *SAN_FLAGS, main, "-o", plain, *flags], env=env)
        self.assertEqual(run([plain], env=dict(env, LD_LIBRARY_PATH=libdir)), "Error 8\nconsumer 1 8 1\n")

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
        libdir = os.path.dirname(os.path.realpath(self.find("libzeb.so")))
        for tool in ("zeb-mesh2vmf", "zeb-lightpatch", "tavu-img2vtf", "tavu-vtf2img"):
            exe = self.find(tool)
            runpath = re.search(r"\((?:RUNPATH|RPATH)\).*\[(.*)\]", run(["readelf", "-d", exe])).group(1)
            self.assertEqual(os.path.realpath(runpath.replace("$ORIGIN", os.path.dirname(exe))), libdir)
            self.assertIn("usage:", run([exe, "--help"], env=env))


if __name__ == "__main__":
    unittest.main()
