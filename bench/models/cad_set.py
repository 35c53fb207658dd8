"""The CAD sets: OpenSCAD's bundled examples exported headless, as the
exact polygons of its Nef export (read back by bench_models_nef) and as the
raw triangles of its STL export."""

import concurrent.futures
import glob
import os
import subprocess
import tempfile

from obj_files import read_meshes, write_model

EXAMPLES = "/usr/share/openscad/examples"


def _export(scad, out):
    """Runs openscad on one example; returns None or why it gave no file."""
    try:
        run = subprocess.run(["openscad", "-o", out, os.path.basename(scad)], cwd=os.path.dirname(scad),
                             capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return "render took over 300 s"
    if run.returncode == 0 and os.path.exists(out) and os.path.getsize(out) > 0:
        return None
    lines = [l.strip() for l in run.stderr.splitlines() if l.strip()]
    return "openscad: %s" % (lines[-1] if lines else "exit %d" % run.returncode)[:160]


def _read_stl(path):
    """Triangles of an ASCII STL, with exactly equal corners made one vertex
    as a mesh importer merges them. OpenSCAD writes the same triangles in an
    order that varies from run to run; they are sorted (each from its least
    corner, keeping its turn) so that the same example gives the same file."""
    triangles, corners = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "vertex":
                corners.append(tuple(float(x) for x in parts[1:4]))
                if len(corners) == 3:
                    k = corners.index(min(corners))
                    triangles.append(tuple(corners[k:] + corners[:k]))
                    corners = []
    index, vertices, faces = {}, [], []
    for triangle in sorted(triangles):
        face = []
        for p in triangle:
            if p not in index:
                index[p] = len(vertices)
                vertices.append(p)
            face.append(index[p])
        faces.append(face)
    return vertices, faces


def _model_name(scad):
    return os.path.splitext(os.path.relpath(scad, EXAMPLES))[0].replace("/", "_")


def build(out_dir, nef_helper, log):
    examples = sorted(glob.glob(os.path.join(EXAMPLES, "**", "*.scad"), recursive=True))
    if not examples:
        log("cad: no examples under %s (run bench/models/setup.sh)" % EXAMPLES)
        return
    work = tempfile.mkdtemp(prefix="cad_models_")
    poly_dir = os.path.join(out_dir, "cad_polygons")
    tri_dir = os.path.join(out_dir, "cad_triangles")
    skipped = {"cad_polygons": [], "cad_triangles": []}

    def export_both(scad):
        name = _model_name(scad)
        nef = os.path.join(work, name + ".nef3")
        stl = os.path.join(work, name + ".stl")
        return scad, name, _export(scad, nef), nef, _export(scad, stl), stl

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(export_both, examples))

    nef_paths = []
    for scad, name, nef_why, nef, stl_why, stl in results:
        if stl_why:
            skipped["cad_triangles"].append((name, stl_why))
        else:
            vertices, faces = _read_stl(stl)
            write_model(os.path.join(tri_dir, name + ".obj"), name, vertices, faces,
                        notes=["source %s" % os.path.relpath(scad, EXAMPLES), "export openscad stl"])
        if nef_why:
            skipped["cad_polygons"].append((name, nef_why))
        elif nef_helper:
            nef_paths.append((name, nef, scad))
        else:
            skipped["cad_polygons"].append((name, "bench_models_nef not built (no CGAL)"))

    if nef_paths:
        text = subprocess.run([nef_helper], input="".join("nef3 %s\n" % p for _, p, _ in nef_paths),
                              capture_output=True, text=True, check=True).stdout
        by_path = {p: (n, scad) for n, p, scad in nef_paths}
        for path, points, polys, _ in read_meshes(text):
            name, scad = by_path[path]
            if points is None:
                skipped["cad_polygons"].append((name, "exact export unreadable: " + polys))
                continue
            write_model(os.path.join(poly_dir, name + ".obj"), name, points, polys,
                        notes=["source %s" % os.path.relpath(scad, EXAMPLES), "export openscad nef3, exact polygons"])
    for set_name, items in skipped.items():
        os.makedirs(os.path.join(out_dir, set_name), exist_ok=True)
        with open(os.path.join(out_dir, set_name, "SKIPPED.txt"), "w") as f:
            for name, why in sorted(items):
                f.write("%s: %s\n" % (name, why))
        log("%s: %d models, %d skipped" % (set_name, len(glob.glob(os.path.join(out_dir, set_name, "*.obj"))),
                                           len(items)))
