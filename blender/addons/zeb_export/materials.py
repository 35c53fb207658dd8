"""Map materials from Blender's: the material name, the texture size the
texture axes are solved with, and the textures converted with libtavu."""
import os
import struct
import tempfile

import bpy

NODRAW = ("tools/toolsnodraw", 512, 512)
SHADER = "LightmappedGeneric"


def clean_text(text):
    """Map texts are written as they are; a quote or a control character
    would end the value early, so each becomes an underscore."""
    return "".join("_" if c == '"' or ord(c) < 0x20 else c for c in text)


def image_node(material):
    """The Image Texture that gives the material its colour: the one feeding
    the shader's Base Color (or Color), else the first in the node tree."""
    if material is None or not material.use_nodes or material.node_tree is None:
        return None
    images = [n for n in material.node_tree.nodes if n.type == "TEX_IMAGE" and n.image is not None]
    for node in material.node_tree.nodes:
        for name in ("Base Color", "Color"):
            socket = node.inputs.get(name) if node.type.startswith("BSDF") else None
            if socket is not None and socket.is_linked:
                source = socket.links[0].from_node
                if source in images:
                    return source
    return images[0] if images else None


def image_path(image):
    """The image's file as an absolute path, or ""."""
    if not image.filepath:
        return ""
    return os.path.normpath(bpy.path.abspath(image.filepath, library=image.library))


def vtf_size(path):
    """Width and height from a VTF file's header, or None."""
    try:
        with open(path, "rb") as f:
            header = f.read(20)
    except OSError:
        return None
    if len(header) < 20 or header[:4] != b"VTF\0":
        return None
    width, height = struct.unpack_from("<HH", header, 16)
    return (width, height) if width and height else None


def write_vmt(path, name, blend_method):
    """The material file beside the texture; one that is there is kept, since
    it may hold the artist's own settings. Written beside its target and
    renamed over it when whole. Returns whether it was written."""
    if os.path.exists(path):
        return False
    lines = [SHADER, "{", f'\t"$basetexture" "{name}"']
    if blend_method == "BLEND":
        lines.append('\t"$translucent" "1"')
    elif blend_method == "CLIP":
        lines.append('\t"$alphatest" "1"')
    lines.append("}")
    fd, partial = tempfile.mkstemp(prefix=os.path.basename(path) + ".", dir=os.path.dirname(path))
    try:
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(partial, 0o644)
        os.replace(partial, path)
    except BaseException:
        os.unlink(partial)
        raise
    return True


class Materials:
    """Resolves every Blender material once per export: its map name and size,
    converting its image to materials/NAME.vtf and NAME.vmt under the game
    folder when asked. Problems go to the report and the export goes on."""

    def __init__(self, tavu, settings, report):
        self.tavu = tavu
        self.settings = settings
        self.report = report
        self.game_folder = settings.game_folder
        self.materials_folder = settings.materials_folder or os.path.join(self.game_folder, "materials")
        self._materials = {}
        self._images = {}
        self.converted = []

    def entry(self, material):
        """(name, width, height) of a material slot's material; None: no material."""
        if material is None:
            return NODRAW
        if material.name not in self._materials:
            self._materials[material.name] = self._resolve(material)
        return self._materials[material.name]

    def _map_name(self, material, image):
        path = image_path(image) if image is not None else ""
        if path:
            stem = os.path.splitext(path)[0]
            folder = os.path.abspath(self.materials_folder)
            if os.path.commonpath([folder, os.path.abspath(stem)]) == folder:
                return clean_text(os.path.relpath(stem, folder).replace(os.sep, "/"))
            return clean_text(os.path.basename(stem))
        if image is not None:
            return clean_text(os.path.splitext(image.name)[0])
        return clean_text(material.name)

    def _resolve(self, material):
        node = image_node(material)
        image = node.image if node is not None else None
        name = self._map_name(material, image)
        target = os.path.join(self.game_folder, "materials", *name.split("/")) + ".vtf"
        size = None
        if image is not None:
            size = self._image_texture(material, image, name, target)
        if size is None:
            size = vtf_size(target) or tuple(self.settings.texture_size)
        return (name, int(size[0]), int(size[1]))

    def _image_texture(self, material, image, name, target):
        """The size the texture axes take from the material's image: that of
        the converted texture, or the image's own; None when it has none."""
        if image.name in self._images:
            return self._images[image.name]
        size = None
        packed = image.packed_file is not None
        path = image_path(image)
        if image.source != "FILE" or (not packed and not os.path.isfile(path)):
            why = (f"its image \"{image.name}\" is {image.source.lower()}, not a file" if image.source != "FILE"
                   else f"its image file {path or '(none)'} is missing")
            self.report.warning(f"material \"{material.name}\": {why}; the map uses its name \"{name}\" at the "
                                f"texture size {self.settings.texture_size[0]}x{self.settings.texture_size[1]}: "
                                "find the file, or save or pack the image")
        elif self.settings.convert_textures:
            size = self._convert(material, image, name, target, path if not packed else None)
        else:
            size = vtf_size(target) or (tuple(image.size) if image.size[0] and image.size[1] else None)
        self._images[image.name] = size
        return size

    def _convert(self, material, image, name, target, path):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            with tempfile.TemporaryDirectory() as scratch:
                if path is None:
                    # A packed image is converted from the bytes of the file it was.
                    suffix = os.path.splitext(image.filepath)[1] or "." + image.file_format.lower()
                    path = os.path.join(scratch, "packed" + suffix)
                    with open(path, "wb") as f:
                        f.write(image.packed_file.data)
                self.tavu.convert_vtf(target, path, resize="nearest")
            written = write_vmt(os.path.splitext(target)[0] + ".vmt", name, material.blend_method)
        except (self.tavu.TextureError, OSError, ValueError) as e:
            self.report.warning(f"material \"{material.name}\": its texture was not converted: {e}; the map uses "
                                f"the texture size {self.settings.texture_size[0]}x{self.settings.texture_size[1]}")
            return None
        size = vtf_size(target)
        self.converted.append((target, written))
        self.report.info(f"texture \"{name}\": {target} ({size[0]}x{size[1]})"
                         + (", with its .vmt" if written else ", its .vmt kept"))
        return size
