"""The library's table of error codes, read the way the host reads it, against
the header's enumeration, the Python module and the README's table."""
import ctypes
import os
import re
import sys
import unittest

import zeb_host

LIBDIR = None
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def header_codes():
    with open(os.path.join(ROOT, "include", "zeb.h")) as f:
        return {int(v): n for n, v in re.findall(r"^\s*(k_soliderr_\w+) = (\d+)", f.read(), re.M)}


class ErrorTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = zeb_host.load(LIBDIR)

    def texts(self, code):
        return self.lib.zeb_error_name(code), self.lib.zeb_error_message(code), self.lib.zeb_error_advice(code)

    def test_every_code_of_the_header_and_nothing_else(self):
        codes = header_codes()
        self.assertEqual(sorted(codes), list(range(len(codes))))
        for code, enumerator in codes.items():
            with self.subTest(code=code):
                name, message, advice = self.texts(code)
                self.assertEqual(name.decode(), enumerator)
                self.assertTrue(message)
                # Only "no error" has nothing to advise.
                self.assertEqual(advice == b"", code == 0)
        for code in (-1, len(codes), len(codes) + 1, 2**31 - 1, -2**31):
            with self.subTest(unknown=code):
                self.assertEqual(self.texts(code), (None, None, None))

    def test_python_module_reads_the_library_table(self):
        os.environ["ZEB_LIBRARY"] = os.path.join(LIBDIR, "libzeb.so")
        sys.path.insert(0, os.path.join(ROOT, "python"))
        import zeb
        self.assertEqual(zeb.ERROR_NAMES, header_codes())
        for code in zeb.ERROR_NAMES:
            self.assertEqual((zeb.ERROR_NAMES[code].encode(), zeb.ERROR_MESSAGES[code].encode(),
                              zeb.ERROR_ADVICE[code].encode()), self.texts(code))

    def test_readme_table_is_the_generated_one(self):
        sys.path.insert(0, os.path.join(ROOT, "scripts"))
        import error_table
        generated = error_table.error_table(os.path.join(LIBDIR, "libzeb.so"))
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        start = readme.find(error_table.BEGIN)
        end = readme.find(error_table.END)
        self.assertTrue(0 <= start < end, "the README has lost the table's markers")
        self.assertEqual(readme[start:end + len(error_table.END) + 1], generated,
                         "README.md's error table is stale: paste the output of scripts/error_table.py")


if __name__ == "__main__":
    LIBDIR = sys.argv.pop(1)
    unittest.main()
