/*
 * Builds a CGAL surface mesh from the test mesh, turns it into a Nef polyhedron, splits that into
 * convex parts and counts them. Without ZEB_BENCH_WITH_CGAL the same two functions become stubs,
 * so callers need no conditional code.
 */
#include "bench_cgal.h"

#ifdef ZEB_BENCH_WITH_CGAL

#include <chrono>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_decomposition_3.h>

using kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using surface_mesh = CGAL::Surface_mesh<kernel::Point_3>;
using nef_polyhedron = CGAL::Nef_polyhedron_3<kernel>;

bool bench_cgal_available() { return true; }

// The decomposition is timed alone and with the building of the Nef
// polyhedron from the mesh, which is where CGAL joins coplanar faces.
bench_cgal_result bench_cgal_decompose(const test_mesh_desc& mesh)
{
    bench_cgal_result r;
    const auto start = std::chrono::steady_clock::now();
    surface_mesh sm;
    std::vector<surface_mesh::Vertex_index> ids;
    for (const auto& v : mesh.vertices)
        ids.push_back(sm.add_vertex(kernel::Point_3(v[0], v[1], v[2])));
    for (const std::vector<int>& poly : mesh.polys) {
        std::vector<surface_mesh::Vertex_index> face;
        for (int v : poly)
            face.push_back(ids[(size_t)v]);
        // CGAL refuses a face that would break the manifold mesh; returning here leaves pieces at
        // -1, which the table prints as failed.
        if (sm.add_face(face) == surface_mesh::null_face())
            return r;
    }
    nef_polyhedron nef(sm);
    const auto t0 = std::chrono::steady_clock::now();
    // Splits nef in place, so the volumes counted below are the convex pieces.
    CGAL::convex_decomposition_3(nef);
    const auto t1 = std::chrono::steady_clock::now();
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.whole_seconds = std::chrono::duration<double>(t1 - start).count();
    // The first volume is the unbounded outside.
    r.pieces = 0;
    // A mark is 1 for solid and 0 for empty, so enclosed cavities add nothing.
    for (auto c = ++nef.volumes_begin(); c != nef.volumes_end(); ++c)
        r.pieces += c->mark();
    return r;
}

#else

bool bench_cgal_available() { return false; }

// The default result keeps pieces at -1.
bench_cgal_result bench_cgal_decompose(const test_mesh_desc&) { return {}; }

#endif
