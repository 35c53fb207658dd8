// The planes of one island, each stored once: faces whose corners lie
// within the tolerance of a stored plane with a like normal share it.
#pragma once

#include <cstdint>

#include "cells/convex_cell.h"

struct plane_table {
    std::vector<cut_plane>* planes = nullptr;
    vec3d origin = {0, 0, 0};
    double tol = 0, offset_bin = 1; // the scale's plane and plane_bin
    // Bins of normal components and offset from the origin: a like plane is
    // in the bin or a neighbouring one.
    bin_map<4, i32> bins;

    void init(std::vector<cut_plane>* into, const double* box, const cell_scale& scale)
    {
        planes = into;
        origin = (v3_load(box) + v3_load(box + 3)) * 0.5;
        tol = scale.plane;
        offset_bin = scale.plane_bin;
    }

    // Rounded, so that the own bin, searched first, is centred on the plane.
    bin_coords<4> bin(vec3d n, double d) const
    {
        return {(int64_t)std::floor(n.x * cell_scale::normal_bins + 0.5),
                (int64_t)std::floor(n.y * cell_scale::normal_bins + 0.5),
                (int64_t)std::floor(n.z * cell_scale::normal_bins + 0.5),
                (int64_t)std::floor((d - v3_dot(n, origin)) / offset_bin + 0.5)};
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
        const bin_coords<4> q = bin(n, d);
        i32 found = -1;
        bins.find_near(q, [&](i32 id) {
            const cut_plane& p = (*planes)[(size_t)id];
            if (v3_dot(p.n, n) < cell_scale::like_normal)
                return false;
            bool on = true;
            for (vec3d c : corners)
                on &= std::fabs(v3_dot(p.n, c) - p.d) <= tol;
            if (on)
                found = id;
            return on;
        });
        if (found >= 0)
            return found;
        const i32 id = (i32)planes->size();
        planes->push_back({n, d});
        bins.add(q, id);
        return id;
    }
};
