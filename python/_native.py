"""Finds, loads and declares the native library behind the zeb and tavu modules.

A library is found through its environment variable (ZEB_LIBRARY or
TAVU_LIBRARY, a path to the .so), else next to this file, else in ../lib
relative to it (a build tree), else in lib/ of the install prefix (the modules
live in PREFIX/share/zeb/python), else by the system loader."""
import ctypes
import os


def find_library(variable, file_name):
    path = os.environ.get(variable)
    if path:
        return path
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (here, os.path.join(here, "..", "lib"), os.path.join(here, "..", "..", "..", "lib")):
        candidate = os.path.join(folder, file_name)
        if os.path.exists(candidate):
            return candidate
    return file_name


def load(variable, file_name):
    return ctypes.CDLL(find_library(variable, file_name))


def declare(lib, signatures):
    """Gives each export named in signatures ({name: (restype, argtypes)}) its
    types, so that ctypes converts and checks every argument; returns lib."""
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib
