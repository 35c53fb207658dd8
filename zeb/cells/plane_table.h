// The planes of one island, each stored once: faces whose corners lie
// within the tolerance of a stored plane with a like normal share it.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "cells/convex_cell.h"

struct plane_table {
    std::vector<cut_plane>* planes = nullptr;
    vec3d origin = {0, 0, 0};
    double tol = 0, offset_bin = 1; // the scale's plane and plane_bin
    // Bins of normal components and offset from the origin: a like plane is
    // in the bin or a neighbouring one.
    std::unordered_map<uint64_t, std::vector<i32>> bins;

    void init(std::vector<cut_plane>* into, const double* box, const cell_scale& scale)
    {
        planes = into;
        origin = (v3_load(box) + v3_load(box + 3)) * 0.5;
        tol = scale.plane;
        offset_bin = scale.plane_bin;
    }

    static uint64_t key(const int64_t* q)
    {
        uint64_t h = 1469598103934665603ull;
        for (int k = 0; k < 4; k++)
            h = (h ^ (uint64_t)q[k]) * 1099511628211ull;
        return h;
    }

    void quantize(vec3d n, double d, int64_t* q) const
    {
        q[0] = (int64_t)std::floor(n.x * cell_scale::normal_bins + 0.5);
        q[1] = (int64_t)std::floor(n.y * cell_scale::normal_bins + 0.5);
        q[2] = (int64_t)std::floor(n.z * cell_scale::normal_bins + 0.5);
        q[3] = (int64_t)std::floor((d - v3_dot(n, origin)) / offset_bin + 0.5);
    }

    // The plane of a unit normal n through d (n . x = d) on which all the
    // corners lie; *side is -1 when the stored plane faces the other way.
    i32 find_or_add(vec3d n, double d, const std::vector<vec3d>& corners, i32* side)
    {
        // One orientation per plane: the largest component of the normal
        // is positive.
        const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
        const double major = ax >= ay && ax >= az ? n.x : ay >= az ? n.y : n.z;
        *side = major < 0 ? -1 : 1;
        n = n * (double)*side;
        d *= *side;
        int64_t q[4];
        quantize(n, d, q);
        // Offset i of the 81 neighbouring bins (3 per coordinate); 40 is the
        // plane's own bin, where almost every face finds its plane.
        auto search = [&](int i) {
            int64_t r[4];
            for (int k = 0, m = i; k < 4; k++, m /= 3)
                r[k] = q[k] + m % 3 - 1;
            const auto found = bins.find(key(r));
            if (found != bins.end())
                for (i32 id : found->second) {
                    const cut_plane& p = (*planes)[(size_t)id];
                    if (v3_dot(p.n, n) < cell_scale::like_normal)
                        continue;
                    bool on = true;
                    for (vec3d c : corners)
                        on &= std::fabs(v3_dot(p.n, c) - p.d) <= tol;
                    if (on)
                        return id;
                }
            return -1;
        };
        for (int i = 0; i < 81; i++) {
            const i32 id = search(i == 0 ? 40 : i == 40 ? 0 : i);
            if (id >= 0)
                return id;
        }
        const i32 id = (i32)planes->size();
        planes->push_back({n, d});
        bins[key(q)].push_back(id);
        return id;
    }
};
