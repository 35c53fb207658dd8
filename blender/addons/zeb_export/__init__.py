"""Exports the Blender scene to a Source engine map (.vmf) in one step, with
libzeb cutting meshes into brushes and displacements and libtavu converting
the textures: File > Export > Source map (.vmf), and the Map panel of the
Object properties."""

bl_info = {
    "name": "Source map (.vmf)",
    "description": "Export the scene as a Source map: brushes, displacements, lights, entities and textures",
    "author": "zeb and tavu",
    "version": (1, 2, 0),
    "blender": (3, 4, 0),
    "location": "File > Export > Source map (.vmf); Properties > Object > Map",
    "category": "Import-Export",
}

from . import operators, panels, properties

MODULES = (properties, operators, panels)


def register():
    for module in MODULES:
        module.register()


def unregister():
    for module in reversed(MODULES):
        module.unregister()
