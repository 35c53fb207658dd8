// The benchmark's peer: CGAL's exact convex decomposition of a Nef
// polyhedron built from the same mesh. Without CGAL the peer reports that it
// is not available and the table leaves its columns empty.
#pragma once

#include "shapes.h"

struct bench_cgal_result {
    int pieces = -1;          // convex volumes of the decomposition; -1 when it failed
    double seconds = 0;       // the decomposition of the Nef polyhedron
    double whole_seconds = 0; // from the mesh: building the Nef polyhedron, then its decomposition
};

bool bench_cgal_available();
bench_cgal_result bench_cgal_decompose(const test_mesh_desc& mesh);
