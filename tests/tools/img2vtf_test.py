"""tavu-img2vtf run on images written here: the VTF and DDS files it writes for
each option, batches with failing files, and its messages."""
import filecmp
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402

BINDIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."
TOOL = os.path.join(BINDIR, "tavu-img2vtf")
VTF2IMG = os.path.join(BINDIR, "tavu-vtf2img")


def vtf_header(path):
    with open(path, "rb") as f:
        h = f.read(80)
    assert h[:4] == b"VTF\0", path
    width, height, flags = struct.unpack_from("<HHI", h, 16)
    return {"size": (width, height), "flags": flags, "format": struct.unpack_from("<i", h, 52)[0], "mips": h[56]}


class Img2VtfTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.png = os.path.join(self.dir, "wall.png")
        toolkit.png(self.png, 64, 32)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_options_reach_the_vtf_header(self):
        cases = [
            # options, size, format number, flags, mip count
            ((), (64, 32), 13, 0, 7),
            (("-f", "dxt5"), (64, 32), 15, 0x2000, 7),
            (("--format", "BGR888", "--no-mips"), (64, 32), 3, 0x0300, 1),
            (("-f", "ABGR8888", "--normal"), (64, 32), 1, 0x2080, 7),
            (("--flag", "clamp_s,clamp_t", "--flag", "trilinear"), (64, 32), 13, 0x000E, 7),
            (("--flag", "0x0010,point_sample"), (64, 32), 13, 0x0011, 7),
            (("--max-size", "16"), (16, 8), 13, 0, 5),
            (("--max-size", "64x8"), (16, 8), 13, 0, 5),
            (("--alpha-format", "ABGR8888"), (64, 32), 13, 0, 7),
            (("-q", "0",), (64, 32), 13, 0, 7),
        ]
        for args, size, fmt, flags, mips in cases:
            with self.subTest(args):
                out = self.path("wall.vtf")
                code, stdout, err = toolkit.run(TOOL, self.png, "-o", out, *args)
                self.assertEqual(code, 0, err)
                self.assertIn(f"[1/1] {self.png} -> {out}", stdout)
                self.assertEqual(vtf_header(out), {"size": size, "format": fmt, "flags": flags, "mips": mips})

    def decoded(self, vtf):
        """RGBA bytes of a texture's full image, through tavu-vtf2img."""
        code, _, err = toolkit.run(VTF2IMG, vtf, "-o", vtf + ".png")
        self.assertEqual(code, 0, err)
        w, h, channels, data = toolkit.read_png(vtf + ".png")
        if channels == 3:
            data = b"".join(data[i:i + 3] + b"\xff" for i in range(0, len(data), 3))
        return (w, h), data

    def test_resize_modes_bounds_and_sizes_to_use(self):
        odd = self.path("odd.png")
        toolkit.png(odd, 48, 20)
        thin = self.path("thin.png")
        toolkit.png(thin, 100, 3)
        cases = [
            # source, options, size written
            (odd, ("--resize",), (64, 16)),
            (odd, ("--resize", "nearest"), (64, 16)),
            (odd, ("--resize", "up"), (64, 32)),
            (odd, ("--resize", "down"), (32, 16)),
            (odd, ("--resize", "--width", "128"), (128, 16)),
            (odd, ("--height", "8"), (64, 8)),
            (odd, ("--resize", "up", "--clamp", "32"), (32, 32)),
            (odd, ("--clamp", "40x8"), (32, 8)),
            (odd, ("--resize", "up", "--max-size", "32"), (32, 16)),
            (thin, ("--resize",), (128, 4)),
            (thin, ("--resize", "down", "--resize-filter", "box"), (64, 2)),
            (self.png, ("--resize", "up"), (64, 32)),
        ]
        for source, args, size in cases:
            with self.subTest(args, source=source):
                out = self.path("r.vtf")
                code, stdout, err = toolkit.run(TOOL, source, "-o", out, *args)
                self.assertEqual(code, 0, err)
                self.assertEqual(vtf_header(out)["size"], size)
                if source != self.png:
                    self.assertIn(f"{size[0]}x{size[1]} DXT1 resized from ", stdout)
        code, _, err = toolkit.run(TOOL, odd, "-o", self.path("r.vtf"))
        self.assertEqual(code, 1)
        self.assertIn("the image is 48x20, but textures need power-of-two sides up to 32768; add --resize to scale "
                      "it to 64x16 (--resize down: to 32x16)", err)

    def test_filters_work_in_linear_light_and_keep_alpha_straight(self):
        # A one-pixel black and white checker scaled by 2/3: in linear light
        # the greys average near half the light (sRGB about 188), in stored
        # values they would average 128.
        checker = self.path("checker.png")
        toolkit.png(checker, 6, 6, lambda x, y: (255, 255, 255, 128) if (x + y) % 2 else (0, 0, 0, 128))
        images = {}
        for name in ["box", "triangle", "cubic", "catmullrom", "mitchell"]:
            with self.subTest(name):
                out = self.path(name + ".vtf")
                code, stdout, err = toolkit.run(TOOL, checker, "-o", out, "--resize", "down", "--resize-filter",
                                                name, "-f", "ABGR8888")
                self.assertEqual(code, 0, err)
                self.assertIn("4x4 ABGR8888 resized from 6x6 with " + name, stdout)
                size, data = self.decoded(out)
                self.assertEqual(size, (4, 4))
                reds = data[0::4]
                self.assertGreater(sum(reds) / len(reds), 160, list(reds))
                self.assertEqual(set(data[3::4]), {128})
                images[name] = data
        self.assertEqual(len(set(images.values())), 5)
        # Normal maps hold directions, not light: filtered as stored.
        out = self.path("normal.vtf")
        code, _, err = toolkit.run(TOOL, checker, "-o", out, "--resize", "down", "-f", "ABGR8888", "--normal")
        self.assertEqual(code, 0, err)
        reds = self.decoded(out)[1][0::4]
        self.assertLess(abs(sum(reds) / len(reds) - 128), 16, list(reds))

    def test_alpha_picks_the_format_and_a_format_without_alpha_warns(self):
        clear = self.path("clear.png")
        toolkit.png(clear, 8, 8, lambda x, y: (200, 100, 50, 255 if x else 254))
        cases = [
            # source, options, format written, flags in the header, warning
            (self.png, (), 13, 0, False),
            (clear, (), 15, 0x2000, False),
            (clear, ("--alpha-format", "ABGR8888"), 1, 0x2000, False),
            (clear, ("-f", "DXT5", "--alpha-format", "ABGR8888"), 15, 0x2000, False),
            (clear, ("-f", "DXT1"), 13, 0, True),
            (clear, ("-f", "BGR888", "--no-mips"), 3, 0x0300, True),
            (self.png, ("-f", "DXT5"), 15, 0x2000, False),
        ]
        for source, args, fmt, flags, warns in cases:
            with self.subTest(args, source=source):
                out = self.path("a.vtf")
                code, stdout, err = toolkit.run(TOOL, source, "-o", out, *args)
                self.assertEqual(code, 0, err)
                h = vtf_header(out)
                self.assertEqual((h["format"], h["flags"]), (fmt, flags))
                self.assertIn(f"flags 0x{flags:08x}", stdout)
                self.assertEqual("warning: the image has alpha below 255" in err, warns, err)
        code, _, err = toolkit.run(TOOL, clear, "--dds")
        self.assertEqual(code, 0, err)
        self.assertIn("drop --dds", err)
        # The alpha of the one column below 255 is kept as it is.
        code, _, err = toolkit.run(TOOL, clear, "-o", self.path("kept.vtf"))
        self.assertEqual(code, 0, err)
        data = self.decoded(self.path("kept.vtf"))[1]
        self.assertEqual((data[3], data[7]), (254, 255))

    def test_recursive_batch_mirrors_the_tree_on_all_cores(self):
        tree = self.path("in")
        files = {"a.png": (8, 8), os.path.join("sub", "b.png"): (12, 6), os.path.join("sub", "deep", "c.png"): (4, 4),
                 os.path.join("sub", "deep", "d.tga"): (2, 2)}
        for name, (w, h) in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            if name.endswith(".tga"):
                toolkit.tga(os.path.join(tree, name), w, h)
            else:
                toolkit.png(os.path.join(tree, name), w, h, lambda x, y: (x * 20, y * 30, 99, 255))
        with open(os.path.join(tree, "sub", "notes.txt"), "w") as f:
            f.write("not an image")
        outputs = {}
        for jobs in ("1", "4"):
            out = self.path(os.path.join("out" + jobs, "new", "folder"))
            code, stdout, err = toolkit.run(TOOL, tree, "--recurse", "--resize", "-j", jobs, "-o", out)
            self.assertEqual(code, 0, err)
            found = sorted(os.path.relpath(os.path.join(r, f), out) for r, _, fs in os.walk(out) for f in fs)
            self.assertEqual(found, sorted(os.path.splitext(n)[0] + ".vtf" for n in files))
            self.assertEqual(sorted(line.split("]")[0] for line in stdout.splitlines()),
                             ["[1/4", "[2/4", "[3/4", "[4/4"])
            self.assertEqual(vtf_header(os.path.join(out, "sub", "b.vtf"))["size"], (16, 8))
            outputs[jobs] = out
        match, mismatch, errors = filecmp.cmpfiles(outputs["1"], outputs["4"], [os.path.splitext(n)[0] + ".vtf"
                                                                                 for n in files], shallow=False)
        self.assertEqual((mismatch, errors), ([], []))
        # -j N and -jN; without -o every texture lands beside its image.
        code, _, err = toolkit.run(TOOL, tree, "-r", "--resize", "-j2")
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.exists(os.path.join(tree, "sub", "deep", "c.vtf")))
        # Without --recurse only the folder's own images.
        only = self.path("flat")
        code, _, err = toolkit.run(TOOL, tree, "-o", only)
        self.assertEqual((code, os.listdir(only)), (0, ["a.vtf"]), err)

    def test_vmt_names_the_texture_under_materials(self):
        game = self.path(os.path.join("game", "Materials", "brick"))
        code, stdout, err = toolkit.run(TOOL, self.png, "-o", game, "--vmt", "LightmappedGeneric")
        self.assertEqual(code, 0, err)
        self.assertIn("wrote wall.vmt", stdout)
        vmt = os.path.join(game, "wall.vmt")
        with open(vmt) as f:
            text = f.read()
        self.assertEqual(toolkit.parse_kv(text), [("LightmappedGeneric", [("$basetexture", "brick/wall")])])
        # Outside a materials folder the name is the path under the batch's root.
        tree = self.path("tree")
        os.makedirs(os.path.join(tree, "sub"))
        toolkit.png(os.path.join(tree, "sub", "tile.png"), 4, 4)
        out = self.path("out")
        code, _, err = toolkit.run(TOOL, tree, "-r", "-o", out, "--vmt", "VertexLitGeneric")
        self.assertEqual(code, 0, err)
        with open(os.path.join(out, "sub", "tile.vmt")) as f:
            self.assertEqual(toolkit.parse_kv(f.read()), [("VertexLitGeneric", [("$basetexture", "sub/tile")])])
        # A material that is already there may hold the artist's settings.
        with open(vmt, "w") as f:
            f.write('"UnlitGeneric"\n{\n\t"$basetexture" "brick/wall"\n\t"$translucent" 1\n}\n')
        code, stdout, err = toolkit.run(TOOL, self.png, "-o", game, "--vmt", "LightmappedGeneric")
        self.assertEqual(code, 0, err)
        self.assertIn("kept the existing wall.vmt", stdout)
        with open(vmt) as f:
            self.assertIn("$translucent", f.read())

    def test_sixteen_bit_images_and_unwritable_targets(self):
        # A 16-bit binary PPM: samples keep their high byte.
        ppm = self.path("deep.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n4 4\n65535\n" + struct.pack(">3H", 0x1234, 0x8000, 0xFFFF) * 16)
        out = self.path("deep.vtf")
        code, _, err = toolkit.run(TOOL, ppm, "-o", out, "-f", "BGR888")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.decoded(out)[1][:4], bytes([0x12, 0x80, 0xFF, 0xFF]))
        # A file stands where a folder of the mirrored tree would go.
        tree = self.path("tree")
        os.makedirs(os.path.join(tree, "sub"))
        toolkit.png(os.path.join(tree, "sub", "x.png"), 4, 4)
        toolkit.png(os.path.join(tree, "y.png"), 4, 4)
        out = self.path("out")
        os.makedirs(out)
        with open(os.path.join(out, "sub"), "w") as f:
            f.write("in the way")
        code, stdout, err = toolkit.run(TOOL, tree, "-r", "-o", out)
        self.assertEqual(code, 1)
        self.assertIn("x.png: failed: cannot create the folder", err)
        self.assertIn("1 of 2 file(s) failed", err)
        self.assertTrue(os.path.exists(os.path.join(out, "y.vtf")))
        # The library's own reason for a file it cannot open.
        code, _, err = toolkit.run(TOOL, os.path.join(tree, "y.png"), "-o", "/proc/y.vtf")
        self.assertEqual(code, 1)
        self.assertIn("y.png: failed: cannot open '/proc/y.vtf' for writing: No such file or directory", err)

    def test_targets_it_refuses_or_cannot_write(self):
        old = b"the texture before"
        target = self.path("wall.vtf")

        def existing(mode=0o644):
            return toolkit.file_with(target, old, mode)

        def link_to_input():
            os.symlink(self.png, target)
            return target
        cases = [
            # make the target, code, the one line on standard error, file-size limit
            (lambda: existing(), 1, f"failed: cannot write '{target}': File too large", 500),
            (lambda: existing(0o444), 2, f"tavu-img2vtf: {self.png}: cannot write '{target}': it is read-only", None),
            (lambda: os.mkfifo(target) or target, 2,
             f"tavu-img2vtf: {self.png}: cannot write '{target}': it is not a regular file", None),
            (link_to_input, 2, f"tavu-img2vtf: {self.png}: the output {target} is the input file; choose another -o",
             None),
        ]
        for make, code, line, limit in cases:
            with self.subTest(line):
                make()
                before = os.lstat(target)
                got, out, err = toolkit.run(TOOL, self.png, "-o", target, file_size_limit=limit)
                self.assertEqual(got, code, err)
                self.assertIn(line, err)
                if code == 2:
                    self.assertEqual(err.count("\n"), 1, err)
                after = os.lstat(target)
                self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
                if os.path.isfile(target) and not os.path.islink(target):
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), old)
                self.assertEqual(toolkit.partial_files(self.dir), [])
                os.remove(target)
        # A target that is replaced keeps its permissions.
        existing(0o640)
        code, _, err = toolkit.run(TOOL, self.png, "-o", target)
        self.assertEqual(code, 0, err)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        self.assertEqual(vtf_header(target)["size"], (64, 32))

    def test_sigterm_leaves_no_temporary_file_and_the_old_target(self):
        big = self.path("big.png")
        toolkit.repeated_rows_png(big, 4096, 4096)
        target = self.path("big.vtf")
        with open(target, "wb") as f:
            f.write(b"the texture before")
        toolkit.interrupted(self, [TOOL, big, "-o", target, "-q", "19", "-f", "DXT5"], self.dir)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"the texture before")

    def test_pngs_beyond_the_decoder_go_to_the_library_whole(self):
        # Headers of images with more than 2^30 samples, and too little data.
        def header_only(name, width, height, colour):
            def chunk(kind, body):
                return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
            with open(self.path(name), "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
                        + chunk(b"IDAT", zlib.compress(bytes(1000))) + chunk(b"IEND", b""))
            return self.path(name)
        big = header_only("big.png", 32768, 16384, 6)
        code, _, err = toolkit.run(TOOL, big, "-f", "DXT1")
        self.assertEqual(code, 1)
        self.assertIn("warning: the image has an alpha channel, which DXT1 does not store", err)
        self.assertIn(f"big.png: failed: cannot decode '{big}': ", err)
        odd = header_only("odd.png", 30000, 20000, 2)
        for args, text in [((), "the image is 30000x20000, but textures need power-of-two sides"),
                           (("--resize",), "the 30000x20000 PNG is too large for this tool's decoder")]:
            with self.subTest(args):
                code, _, err = toolkit.run(TOOL, odd, *args)
                self.assertEqual(code, 1)
                self.assertIn(text, err)

    def test_dds_output(self):
        code, _, err = toolkit.run(TOOL, self.png, "--dds", "--max-size", "32")
        self.assertEqual(code, 0, err)
        with open(self.path("wall.dds"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"DDS ")
        self.assertEqual(struct.unpack_from("<II", data, 12), (16, 32))  # height, width
        self.assertEqual(data[84:88], b"DXT1")
        self.assertEqual(len(data), 128 + (32 // 4) * (16 // 4) * 8)
        self.assertEqual(toolkit.read_dds(data)[:2], (32, 16))

    def test_batch_converts_the_good_files_and_names_every_failure(self):
        folder = self.path("textures")
        os.makedirs(os.path.join(folder, "sub"))
        toolkit.png(os.path.join(folder, "a.png"), 8, 8)
        toolkit.tga(os.path.join(folder, "b.tga"), 16, 4)
        toolkit.png(os.path.join(folder, "odd.png"), 48, 20)
        with open(os.path.join(folder, "broken.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\nnot really")
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("not an image")
        toolkit.png(os.path.join(folder, "sub", "deep.png"), 8, 8)
        out = self.path("out")
        os.makedirs(out)
        code, stdout, err = toolkit.run(TOOL, folder, self.path("gone.png"), "-o", out)
        self.assertEqual(code, 1)
        self.assertEqual(sorted(os.listdir(out)), ["a.vtf", "b.vtf"])
        self.assertEqual(vtf_header(os.path.join(out, "b.vtf"))["size"], (16, 4))
        self.assertIn("[1/5]", stdout + err)
        self.assertIn("/5] " + os.path.join(folder, "b.tga") + " -> ", stdout)
        self.assertIn("odd.png: failed: the image is 48x20", err)
        self.assertIn("power-of-two", err)
        self.assertIn("to 32x16", err)
        self.assertIn("broken.png: failed: the file is truncated: it ends before its image does", err)
        self.assertIn("gone.png: failed: no such file; check the path", err)
        self.assertIn("3 of 5 file(s) failed, the others were converted", err)

    def test_two_inputs_for_one_output_name(self):
        toolkit.tga(self.path("wall.tga"), 4, 4)
        code, _, err = toolkit.run(TOOL, self.png, self.path("wall.tga"))
        self.assertEqual(code, 1)
        self.assertIn("already written to", err)
        self.assertEqual(vtf_header(self.path("wall.vtf"))["size"], (64, 32))

    def test_usage_errors(self):
        for args, text in [(("-f", "DXT7"), "choose RGBA8888, ABGR8888, RGB888, BGR888, RGB565, I8, IA88, A8, "),
                           (("-f", "P8"), "P8 is a paletted format the engine does not load; choose another --format"),
                           (("-f", "LINEAR_BGRX8888"), "LINEAR_BGRX8888 is a console format the PC engine does not"),
                           (("--version", "7.6"), "VTF version '7.6' is not written; choose 7.2, 7.3, 7.4 or 7.5"),
                           (("--version", "7.1"), "VTF version '7.1' is not written"),
                           (("--clamp-lod", "8,8"), "--clamp-lod needs --version 7.3 or later"),
                           (("--clamp-lod", "16,8", "--version", "7.3"), "clamp-lod '16,8' is not U,V"),
                           (("--mip-filter", "lanczos"), "choose box, triangle, kaiser or mitchell"),
                           (("--start-frame", "1"), "--start-frame needs the --frames of an animation"),
                           (("--flag", "shiny"), "unknown VTF flag 'shiny'; see --list-flags"),
                           (("-q", "20"), "from 0 to 19"),
                           (("--max-size", "0"), "max size"),
                           (("--dds", "-f", "DXT5"), "--dds writes plain DXT1"),
                           (("--dds", "--normal"), "--dds writes plain DXT1"),
                           (("-o", os.path.join(self.png, "x")), "cannot create the output folder"),
                           (("--resize-filter", "lanczos"), "choose box, triangle, cubic, catmullrom or mitchell"),
                           (("--width", "48"), "not a power of two from 1 to 32768"),
                           (("--clamp", "0x8"), "clamp '0x8'"),
                           (("--alpha-format", "DXT1"), "DXT1 stores no alpha"),
                           (("-j", "0"), "jobs '0'"),
                           (("--vmt", 'My"Shader'), "is not a shader name"),
                           (("--dds", "--vmt", "UnlitGeneric"), "--dds writes plain DXT1"),
                           (("--bogus",), "unknown option")]:
            with self.subTest(args):
                code, _, err = toolkit.run(TOOL, self.png, *args)
                self.assertEqual(code, 2)
                self.assertIn(text, err)
        code, out, _ = toolkit.run(TOOL, "--list-flags")
        self.assertEqual(code, 0)
        self.assertIn("clamp_s              0x00000004", out)


if __name__ == "__main__":
    unittest.main()
