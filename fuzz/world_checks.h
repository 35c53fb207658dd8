// Checks on a decomposition result that hold whatever method cut it: every
// brush a closed convex polyhedron of at least four faces, no two on one
// plane, with positive thickness, and the brushes together as large as the
// input. Tolerances are relative to the input's size.
#pragma once

#include <cmath>
#include <map>
#include <utility>

#include "fuzz_input.h"
#include "zeb.h"

namespace fuzz {

struct world_view {
    const zeb_world* w;
    const zeb_solid& solid(u32 i) const { return ((const zeb_solid*)w->absolids.arr)[i]; }
    const double* vert(i32 id) const { return ((const v3f*)w->abverts.arr)[id]; }
};

inline double input_size(const zeb_static_mesh* m)
{
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int v = 0; v < m->vertex_count; v++)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::fmin(lo[a], m->vertices[v][a]);
            hi[a] = std::fmax(hi[a], m->vertices[v][a]);
        }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

inline double input_volume(const zeb_static_mesh* m)
{
    double six = 0;
    for (int p = 0; p < m->poly_count; p++) {
        const zeb_polygon& poly = m->polys[p];
        const double* a = m->vertices[m->loops[poly.loop_start].index];
        for (int k = 1; k + 1 < poly.loop_total; k++) {
            const double* b = m->vertices[m->loops[poly.loop_start + k].index];
            const double* c = m->vertices[m->loops[poly.loop_start + k + 1].index];
            six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
    }
    return six / 6;
}

// Newell normal (unit) and offset of polygon p of a solid's mesh.
inline void face_plane(const world_view& v, const zeb_mesh* m, u32 p, double* n, double* d)
{
    const zeb_polygon* poly = &((const zeb_polygon*)m->abpolys.arr)[p];
    const zeb_loop* loops = (const zeb_loop*)m->abloops.arr;
    n[0] = n[1] = n[2] = 0;
    double c[3] = {0, 0, 0};
    for (int k = 0; k < poly->loop_total; k++) {
        const double* a = v.vert(loops[poly->loop_start + k].index);
        const double* b = v.vert(loops[poly->loop_start + (k + 1) % poly->loop_total].index);
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
        for (int i = 0; i < 3; i++)
            c[i] += a[i] / poly->loop_total;
    }
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    check(len > 0, "a brush face has no area");
    for (int i = 0; i < 3; i++)
        n[i] /= len;
    *d = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
}

// Brush count of a world that passed the checks; volume_tolerance is
// relative to the input's volume, pull_solids says whether the pull's solids
// may be among the brushes: their corners may lie off their planes by the
// pull's own absolute tolerance.
inline int check_world(const zeb_world* w, const zeb_static_mesh* input, double volume_tolerance, bool pull_solids)
{
    const world_view v{w};
    // The cutter takes corners within 1e-5 of the size as one.
    const double tol = std::fmax(input_size(input) * 1e-5, pull_solids ? 0.0025 : 0.0);
    double total = 0;
    int brushes = 0;
    for (u32 s = 0; s < w->absolids.count; s++) {
        if (v.solid(s).displacement)
            continue;
        brushes++;
        const zeb_mesh* m = v.solid(s).pmesh;
        const zeb_polygon* polys = (const zeb_polygon*)m->abpolys.arr;
        const zeb_loop* loops = (const zeb_loop*)m->abloops.arr;
        check(m->abpolys.count >= 4, "a brush has fewer than four faces");
        std::map<std::pair<i32, i32>, int> edges;
        for (u32 p = 0; p < m->abpolys.count; p++)
            for (int k = 0; k < polys[p].loop_total; k++) {
                const i32 a = loops[polys[p].loop_start + k].index;
                const i32 b = loops[polys[p].loop_start + (k + 1) % polys[p].loop_total].index;
                edges[{a, b}]++;
            }
        for (const auto& [e, n] : edges) {
            const auto back = edges.find({e.second, e.first});
            check(n == 1 && back != edges.end() && back->second == 1, "a brush is not closed");
        }
        double thinnest = INFINITY;
        for (u32 p = 0; p < m->abpolys.count; p++) {
            double n[3], d;
            face_plane(v, m, p, n, &d);
            double deepest = 0;
            for (u32 q = 0; q < m->abpolys.count; q++) {
                double nq[3], dq;
                face_plane(v, m, q, nq, &dq);
                // The pull may leave a sliver of a cap beside a face it nearly
                // shares a plane with; the plane cutter and the merge may not.
                if (q != p && !pull_solids)
                    check(!(n[0] * nq[0] + n[1] * nq[1] + n[2] * nq[2] > 1 - 1e-12 && std::fabs(d - dq) <= tol),
                          "two faces of a brush on one plane");
                for (int k = 0; k < polys[q].loop_total; k++) {
                    const double* x = v.vert(loops[polys[q].loop_start + k].index);
                    const double dist = n[0] * x[0] + n[1] * x[1] + n[2] * x[2] - d;
                    check(dist <= tol, "a brush corner in front of a face: not convex or not planar");
                    deepest = std::fmax(deepest, -dist);
                }
            }
            thinnest = std::fmin(thinnest, deepest);
        }
        // Moved corners may leave slivers as thin as the moves, but never flat.
        check(thinnest > input_size(input) * 1e-9, "a brush without thickness");
        double six = 0;
        for (u32 p = 0; p < m->abpolys.count; p++) {
            const double* a = v.vert(loops[polys[p].loop_start].index);
            for (int k = 1; k + 1 < polys[p].loop_total; k++) {
                const double* b = v.vert(loops[polys[p].loop_start + k].index);
                const double* c = v.vert(loops[polys[p].loop_start + k + 1].index);
                six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                       a[2] * (b[0] * c[1] - b[1] * c[0]);
            }
        }
        total += six / 6;
    }
    const double expected = input_volume(input);
    check(std::fabs(total - expected) <= volume_tolerance * std::fabs(expected), "brushes do not add up to the input");
    return brushes;
}

} // namespace fuzz
