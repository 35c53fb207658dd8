"""Loads the project's Python modules, zeb and tavu, which hold the records
and exports of libzeb and libtavu, and through them the two libraries.

They are looked for beside this package (the zip carries them, with the
libraries), else two folders up from the add-on folder's parent, which is
PREFIX/share/zeb/python in an installed prefix and python/ in the source tree.
"""
import importlib.machinery
import os
import sys
import types

_HERE = os.path.dirname(os.path.abspath(__file__))


class LibraryError(Exception):
    """The modules or libraries cannot be loaded; the text says what to do."""


def _module_folder():
    for folder in (_HERE, os.path.normpath(os.path.join(_HERE, "..", "..", "..", "python"))):
        if all(os.path.isfile(os.path.join(folder, name + ".py")) for name in ("zeb", "tavu", "_native")):
            return folder
    raise LibraryError("the add-on cannot find zeb.py, tavu.py and _native.py beside it or in the project's "
                       "python folder; install it again from zeb_export.zip or from the installed prefix")


def _use_source_build(folder):
    # In the source tree the libraries are built into build/lib, which the
    # modules do not look at by themselves.
    built = os.path.join(folder, "..", "build", "lib")
    for variable, name in (("ZEB_LIBRARY", "libzeb.so"), ("TAVU_LIBRARY", "libtavu.so")):
        if variable not in os.environ and not os.path.exists(os.path.join(folder, name)) and \
                os.path.exists(os.path.join(built, name)):
            os.environ[variable] = os.path.normpath(os.path.join(built, name))


def _load(name, folder):
    # One copy of each module per process: libzeb holds one pair of callbacks,
    # which the module installs when it is loaded.
    if name in sys.modules:
        return sys.modules[name]
    path = os.path.join(folder, name + ".py")
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = types.ModuleType(name)
    module.__file__, module.__loader__ = path, loader
    sys.modules[name] = module
    try:
        loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    return module


def load():
    """(zeb, tavu); raises LibraryError with what to change when they cannot be loaded."""
    folder = _module_folder()
    _use_source_build(folder)
    # Both modules find their library through this one, by its plain name.
    _load("_native", folder)
    modules = []
    for name, variable in (("zeb", "ZEB_LIBRARY"), ("tavu", "TAVU_LIBRARY")):
        try:
            modules.append(_load(name, folder))
        except OSError as e:
            raise LibraryError(f"cannot load lib{name}: {e}; install the add-on from zeb_export.zip, or set "
                               f"{variable} to the library's path (libtavu also needs Debian's libstb0)") from None
    return tuple(modules)


def numpy():
    """NumPy, which reads Blender's meshes as whole arrays."""
    try:
        import numpy as np
    except ImportError:
        raise LibraryError("the export needs NumPy, which Blender's Python does not have here: install it "
                           "(sudo apt-get install python3-numpy) and restart Blender") from None
    return np
