"""Materials and textures: map names from image files under the materials
folder, images converted with libtavu to materials/NAME.vtf and NAME.vmt
(one with alpha, one of a size that is no power of two, one packed), the
texture axes solved with the written texture's size, and images that are
missing."""
import os
import struct
import sys
import tempfile
import unittest

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_kit as kit  # noqa: E402
import tavu_host  # noqa: E402


def png(path, width, height, alpha=255):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = bytes(v for y in range(height) for x in range(width) for v in (x * 9 & 255, y * 7 & 255, 90,
                                                                           alpha if (x + y) % 2 else 255))
    tavu_host.write_png(path, data, width, height)
    return path


def material(name, image_path=None, packed=False, blend="OPAQUE"):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.blend_method = blend
    if image_path is not None:
        image = bpy.data.images.load(image_path, check_existing=False)
        if packed:
            image.pack()
        node = m.node_tree.nodes.new("ShaderNodeTexImage")
        node.image = image
        m.node_tree.links.new(node.outputs["Color"], m.node_tree.nodes["Principled BSDF"].inputs["Base Color"])
    return m


def vtf_header(path):
    with open(path, "rb") as f:
        head = f.read(56)
    width, height = struct.unpack_from("<HH", head, 16)
    return width, height, struct.unpack_from("<I", head, 52)[0]


def side_scales(tree, name):
    """(u scale, v scale) of every side with the material."""
    out = set()
    for side in kit.host_files.walk(tree, "side"):
        k = kit.keys(side)
        if k["material"] == name:
            out.add((round(float(k["uaxis"].split()[-1]), 5), round(float(k["vaxis"].split()[-1]), 5)))
    return out


class MaterialsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.game = os.path.join(self.tmp.name, "game")
        self.source = os.path.join(self.tmp.name, "art")
        os.makedirs(os.path.join(self.game, "maps"))
        self.path = os.path.join(self.game, "maps", "textured.vmf")
        kit.new_scene()

    def tearDown(self):
        self.tmp.cleanup()

    def block(self, name, x, mat):
        verts, faces = kit.box((x, 0, 0), (x + 1, 1, 1))
        return kit.mesh_object(name, verts, faces, kit.planar_uvs(verts, faces), materials=[mat])

    def test_images_are_converted_and_name_their_materials(self):
        wall = material("Wall", png(os.path.join(self.game, "materials", "brick", "wall.png"), 64, 32, alpha=0),
                        blend="CLIP")
        floor = material("Floor", png(os.path.join(self.source, "floor.png"), 100, 60))
        packed_file = png(os.path.join(self.source, "crate.png"), 32, 32)
        crate = material("Crate", packed_file, packed=True)
        os.remove(packed_file)
        gone = material("Gone", png(os.path.join(self.source, "gone.png"), 8, 8))
        os.remove(os.path.join(self.source, "gone.png"))
        plain = material("Plain paint")
        for i, (name, mat) in enumerate((("Wall", wall), ("Floor", floor), ("Crate", crate), ("Gone", gone),
                                         ("Plain", plain))):
            self.block(name, 3 * i, mat)
        os.makedirs(os.path.join(self.game, "materials"), exist_ok=True)
        kept = os.path.join(self.game, "materials", "floor.vmt")
        with open(kept, "w") as f:
            f.write("UnlitGeneric\n{\n}\n")
        result, report = kit.export(self.path, game_folder=self.game, texture_size=(256, 128))
        self.assertEqual(result, {"FINISHED"}, report)
        tree = kit.read_map(self.path)
        names = {kit.keys(s)["material"] for s in kit.host_files.walk(tree, "side")}
        self.assertEqual(names, {"brick/wall", "floor", "crate", "gone", "Plain paint"})

        materials = os.path.join(self.game, "materials")
        # DXT5 keeps the alpha, DXT1 the opaque ones; sides become powers of two.
        self.assertEqual(vtf_header(os.path.join(materials, "brick", "wall.vtf")), (64, 32, 15))
        self.assertEqual(vtf_header(os.path.join(materials, "floor.vtf")), (128, 64, 13))
        self.assertEqual(vtf_header(os.path.join(materials, "crate.vtf")), (32, 32, 13))
        with open(os.path.join(materials, "brick", "wall.vmt")) as f:
            self.assertEqual(f.read(), 'LightmappedGeneric\n{\n\t"$basetexture" "brick/wall"\n\t"$alphatest" "1"\n}\n')
        with open(kept) as f:
            self.assertEqual(f.read(), "UnlitGeneric\n{\n}\n", "a .vmt that is there is kept")
        self.assertFalse(os.path.exists(os.path.join(materials, "gone.vtf")))
        self.assertEqual(sorted(n for n in os.listdir(materials) if "partial" in n), [])

        # One texture repeat per metre (52.49 units) over each texture's own size.
        self.assertEqual(side_scales(tree, "floor"), {(round(52.49 / 128, 5), round(52.49 / 64, 5))})
        self.assertEqual(side_scales(tree, "brick/wall"), {(round(52.49 / 64, 5), round(52.49 / 32, 5))})
        self.assertEqual(side_scales(tree, "gone"), {(round(52.49 / 256, 5), round(52.49 / 128, 5))})
        joined = "\n".join(report)
        self.assertIn("Warning: material \"Gone\": its image file " + os.path.join(self.source, "gone.png") +
                      " is missing", joined)
        self.assertIn("at the texture size 256x128", joined)

    def test_without_conversion_the_sizes_come_from_the_files(self):
        floor = material("Floor", png(os.path.join(self.source, "floor.png"), 100, 60))
        self.block("Floor", 0, floor)
        result, report = kit.export(self.path, convert_textures=False)
        self.assertEqual(result, {"FINISHED"}, report)
        self.assertEqual(side_scales(kit.read_map(self.path), "floor"), {(round(52.49 / 100, 5),
                                                                           round(52.49 / 60, 5))})
        self.assertFalse(os.path.exists(os.path.join(self.game, "maps", "materials")))

    def test_a_game_folder_that_cannot_take_textures_stops_the_export_before_any_work(self):
        self.block("Floor", 0, material("Floor", png(os.path.join(self.source, "floor.png"), 16, 16)))
        readonly = os.path.join(self.tmp.name, "readonly")
        os.makedirs(readonly)
        os.chmod(readonly, 0o555)
        try:
            for folder, why in ((os.path.join(self.tmp.name, "missing"), "does not exist"),
                                (readonly, "is read-only")):
                if why == "is read-only" and os.geteuid() == 0:
                    continue
                with self.subTest(folder):
                    result, report = kit.export(self.path, game_folder=folder)
                    self.assertIsInstance(result, RuntimeError)
                    self.assertIn(f"the game folder {folder} {why}", report[-1])
                    self.assertFalse(os.path.exists(self.path))
        finally:
            os.chmod(readonly, 0o755)


if __name__ == "__main__":
    kit.main()
