"""The game-level set: unions of the structural brushes of the compiled
levels in Debian's openarena-data (pk3 zip files holding Quake 3 "IBSP"
version 46 maps). Each brush of the world model is the intersection of its
sides' half-spaces; brushes that touch or overlap make connected regions,
carved into regions of a bounded size, and each region's union (exact, by
bench_models_nef) is one closed mesh with the designer's brush count."""

import concurrent.futures
import glob
import os
import struct
import subprocess
import zipfile

from obj_files import read_meshes, write_model

BASE = "/usr/share/games/openarena/baseoa"

CONTENTS_SOLID = 0x1
CONTENTS_STRUCTURAL = 0x10000000

# A region grows brush by brush until its brushes have this many faces
# together, so that a union stays in the few thousands of faces at most.
REGION_FACES = 1200
# Regions of one brush are convex already; each level gives at most this many
# regions, its first in brush order, so that no level outweighs the others.
REGION_MIN_BRUSHES = 2
REGIONS_PER_LEVEL = 8

EPS = 0.01


def level_files():
    """Each map name once, from the last pk3 that holds it (as the game's
    later paks override earlier ones)."""
    found = {}
    for pk3 in sorted(glob.glob(os.path.join(BASE, "*.pk3"))):
        with zipfile.ZipFile(pk3) as z:
            for entry in z.namelist():
                if entry.startswith("maps/") and entry.endswith(".bsp"):
                    found[os.path.basename(entry)[:-4]] = (pk3, entry)
    return dict(sorted(found.items()))


def read_bsp(data):
    magic, version = struct.unpack_from("<4si", data, 0)
    if magic != b"IBSP" or version != 46:
        raise ValueError("not an IBSP version 46 map")
    lumps = [struct.unpack_from("<ii", data, 8 + 8 * i) for i in range(17)]

    def lump(i, fmt):
        offset, length = lumps[i]
        size = struct.calcsize(fmt)
        return [struct.unpack_from(fmt, data, offset + k * size) for k in range(length // size)]

    shaders = [(name.split(b"\0")[0].decode("latin-1"), contents) for name, _, contents in lump(1, "<64sii")]
    planes = lump(2, "<4f")
    first, count = lump(7, "<6fiiii")[0][8:10]
    sides = lump(9, "<ii")
    brushes = []
    for first_side, side_count, shader in lump(8, "<iii")[first:first + count]:
        name, contents = shaders[shader]
        if not contents & CONTENTS_SOLID or contents & ~(CONTENTS_SOLID | CONTENTS_STRUCTURAL):
            continue
        if "clip" in name or "trigger" in name:
            continue
        brushes.append([(planes[p], shaders[s][0]) for p, s in sides[first_side:first_side + side_count]])
    return brushes


def _dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _clip(poly, plane):
    """The part of poly on the inside of plane (n . x <= d)."""
    n, d = plane[:3], plane[3]
    out = []
    for i, p in enumerate(poly):
        q = poly[(i + 1) % len(poly)]
        dp, dq = _dot(n, p) - d, _dot(n, q) - d
        if dp <= EPS:
            out.append(p)
        if (dp < -EPS and dq > EPS) or (dp > EPS and dq < -EPS):
            t = dp / (dp - dq)
            out.append(tuple(p[k] + t * (q[k] - p[k]) for k in range(3)))
    return out


def _area(poly):
    s = (0.0, 0.0, 0.0)
    for i in range(1, len(poly) - 1):
        e1 = tuple(poly[i][k] - poly[0][k] for k in range(3))
        e2 = tuple(poly[i + 1][k] - poly[0][k] for k in range(3))
        c = _cross(e1, e2)
        s = (s[0] + c[0], s[1] + c[1], s[2] + c[2])
    return 0.5 * _dot(s, s) ** 0.5


def brush_faces(planes):
    """The polygon of each side that bounds the brush: a large square on its
    plane clipped by every other side. Bevel sides that only touch the brush
    along an edge or at a corner give none."""
    faces = []
    for i, plane in enumerate(planes):
        n, d = plane[:3], plane[3]
        axis = min(range(3), key=lambda k: abs(n[k]))
        u = _cross(n, tuple(1.0 if k == axis else 0.0 for k in range(3)))
        ul = _dot(u, u) ** 0.5
        u = tuple(c / ul for c in u)
        v = _cross(n, u)
        o = tuple(n[k] * d for k in range(3))
        big = 1 << 17
        poly = [tuple(o[k] + big * (su * u[k] + sv * v[k]) for k in range(3))
                for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
        for j, other in enumerate(planes):
            if j != i and poly:
                poly = _clip(poly, other)
        if len(poly) >= 3 and _area(poly) > EPS:
            faces.append((i, poly))
    return faces


class Brush:
    def __init__(self, sides):
        self.planes = [p for p, _ in sides]
        self.shaders = [s for _, s in sides]
        self.faces = brush_faces(self.planes)
        points = [p for _, poly in self.faces for p in poly]
        self.points = points
        self.lo = tuple(min(p[k] for p in points) for k in range(3)) if points else None
        self.hi = tuple(max(p[k] for p in points) for k in range(3)) if points else None


def _separated(a, b):
    """True when a face plane of one brush has every corner of the other
    outside it: the brushes neither touch nor overlap. Brushes apart only
    along an edge direction count as touching, which at worst joins two
    solids that stay apart in the union."""
    for x, y in ((a, b), (b, a)):
        for i, _ in x.faces:
            n, d = x.planes[i][:3], x.planes[i][3]
            if all(_dot(n, p) - d > EPS for p in y.points):
                return True
    return False


def touching_pairs(brushes):
    order = sorted(range(len(brushes)), key=lambda i: brushes[i].lo[0])
    neighbours = [[] for _ in brushes]
    for at, i in enumerate(order):
        a = brushes[i]
        for j in order[at + 1:]:
            b = brushes[j]
            if b.lo[0] > a.hi[0] + EPS:
                break
            if any(b.lo[k] > a.hi[k] + EPS or a.lo[k] > b.hi[k] + EPS for k in range(3)):
                continue
            if not _separated(a, b):
                neighbours[i].append(j)
                neighbours[j].append(i)
    return [sorted(n) for n in neighbours]


def regions(brushes, neighbours):
    """Connected groups of brushes, each grown breadth first from its lowest
    unassigned brush until it has REGION_FACES faces; what a region leaves of
    a group starts the next, so every region is connected."""
    assigned = [False] * len(brushes)
    out = []
    for seed in range(len(brushes)):
        if assigned[seed]:
            continue
        region, queue, faces = [], [seed], 0
        assigned[seed] = True
        while queue and faces < REGION_FACES:
            i = queue.pop(0)
            region.append(i)
            faces += len(brushes[i].faces)
            for j in neighbours[i]:
                if not assigned[j]:
                    assigned[j] = True
                    queue.append(j)
        for j in queue:
            assigned[j] = False
        out.append(sorted(region))
    return out


def build(out_dir, nef_helper, log):
    set_dir = os.path.join(out_dir, "levels")
    os.makedirs(set_dir, exist_ok=True)
    skipped = []
    levels = level_files()
    if not levels:
        log("levels: no maps under %s (run bench/models/setup.sh)" % BASE)
    if not nef_helper:
        log("levels: bench_models_nef not built (no CGAL); the set needs it for the unions")
        levels = {}
    written = 0
    for name, (pk3, entry) in levels.items():
        with zipfile.ZipFile(pk3) as z:
            data = z.read(entry)
        try:
            brushes = [Brush(s) for s in read_bsp(data)]
        except (ValueError, struct.error) as e:
            skipped.append((name, str(e)))
            continue
        degenerate = sum(1 for b in brushes if len(b.faces) < 4)
        brushes = [b for b in brushes if len(b.faces) >= 4]
        groups = regions(brushes, touching_pairs(brushes))
        chosen = [g for g in groups if len(g) >= REGION_MIN_BRUSHES][:REGIONS_PER_LEVEL]
        shaders = sorted({s for b in brushes for s in b.shaders})
        tag = {s: k for k, s in enumerate(shaders)}

        def union(k):
            """One helper run per region, so that a crash costs that region alone."""
            region = "%s_r%02d" % (name, k)
            commands = ["region %s %d\n" % (region, len(chosen[k]))]
            for i in chosen[k]:
                b = brushes[i]
                commands.append("brush %d\n" % len(b.planes))
                for p, s in zip(b.planes, b.shaders):
                    commands.append("%r %r %r %r %d\n" % (p[0], p[1], p[2], p[3], tag[s]))
            run = subprocess.run([nef_helper], input="".join(commands), capture_output=True, text=True)
            if run.returncode < 0:
                return [(region, None, "bench_models_nef died of signal %d" % -run.returncode, None)]
            if run.returncode != 0:
                return [(region, None, "bench_models_nef exit %d" % run.returncode, None)]
            return list(read_meshes(run.stdout))

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            meshes = [m for ms in pool.map(union, range(len(chosen))) for m in ms]
        counts = {"%s_r%02d" % (name, k): len(g) for k, g in enumerate(chosen)}
        for region, points, polys, tags in meshes:
            if points is None:
                skipped.append((region, "union failed: " + polys))
                continue
            materials = [shaders[t] if t >= 0 else None for t in tags]
            write_model(os.path.join(set_dir, region + ".obj"), region, points, polys, materials,
                        notes=["source %s:%s" % (os.path.basename(pk3), entry),
                               "designer_brushes %d" % counts[region]])
            written += 1
        log("levels: %s: %d solid structural brushes (%d degenerate left out), %d regions, %d taken" %
            (name, len(brushes), degenerate, len(groups), len(chosen)))
    with open(os.path.join(set_dir, "SKIPPED.txt"), "w") as f:
        for name, why in skipped:
            f.write("%s: %s\n" % (name, why))
    log("levels: %d models, %d skipped" % (written, len(skipped)))
