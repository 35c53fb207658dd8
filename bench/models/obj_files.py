"""Writes one model as a Wavefront OBJ file of one object, with a material
library beside it when its faces carry materials."""

import os


def _number(x):
    return repr(float(x)) if x != int(x) else str(int(x))


def write_model(path, name, vertices, faces, materials=None, notes=()):
    """vertices: (x, y, z) tuples; faces: lists of 0-based vertex indices,
    counter-clockwise seen from outside; materials: one name (or None) per
    face; notes: "key value" lines written as comments at the top."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    base = os.path.splitext(os.path.basename(path))[0]
    used = sorted({m for m in materials or () if m})
    tmp = path + ".tmp"
    with open(tmp, "w") as out:
        for note in notes:
            out.write("# %s\n" % note)
        if used:
            out.write("mtllib %s.mtl\n" % base)
        out.write("o %s\n" % name)
        for v in vertices:
            out.write("v %s %s %s\n" % tuple(_number(c) for c in v))
        current = None
        for i, face in enumerate(faces):
            m = materials[i] if materials else None
            if m and m != current:
                out.write("usemtl %s\n" % m)
                current = m
            out.write("f %s\n" % " ".join(str(v + 1) for v in face))
    if used:
        with open(os.path.join(os.path.dirname(path), base + ".mtl"), "w") as mtl:
            for m in used:
                mtl.write("newmtl %s\nKd 0.8 0.8 0.8\n\n" % m)
    os.replace(tmp, path)


def read_meshes(text):
    """The meshes that bench_models_nef printed: (name, points, polys, tags)
    for each, or (name, None, reason, None) for one that failed."""
    lines = iter(text.splitlines())
    for line in lines:
        word, _, rest = line.partition(" ")
        if word == "failed":
            name, _, why = rest.partition(" ")
            yield name, None, why, None
        elif word == "mesh":
            count = int(next(lines).split()[1])
            points = [tuple(float(x) for x in next(lines).split()) for _ in range(count)]
            count = int(next(lines).split()[1])
            polys, tags = [], []
            for _ in range(count):
                row = [int(x) for x in next(lines).split()]
                polys.append(row[1:1 + row[0]])
                tags.append(row[1 + row[0]])
            next(lines)
            yield rest, points, polys, tags
