// Golden results of zeb_decompose, shared by the golden test and the
// decomposition benchmark's check. Per named mesh one row: faces in, the
// error code (0 on success), solids out, and three 64-bit FNV-1a digests:
//   vmf    the text zeb_push_world_vmf writes for the world into a fresh
//          writer with a fixed context (0 on failure);
//   world  what a caller sees of the world, bit for bit: the shared vertex
//          list, the materials, and every solid's flags, polygons and
//          corners in order (0 on failure);
//   diag   every log line and debug line the call produced.
// Any change to the solids' numbering, order or arithmetic shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shapes.h"
#include "world_digest.h"

namespace golden {

struct row {
    std::string name;
    int faces = 0;
    int code = 0;
    int solids = 0;
    uint64_t vmf = 0;
    uint64_t world = 0;
    uint64_t diag = 0;
    bool operator==(const row&) const = default;
};

inline std::string format(const row& r)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s %d %d %d %016llx %016llx %016llx", r.name.c_str(), r.faces, r.code, r.solids,
                  (unsigned long long)r.vmf, (unsigned long long)r.world, (unsigned long long)r.diag);
    return text;
}

// Rows of a digest file by name; lines starting with '#' are comments.
inline std::map<std::string, row> read_rows(const std::string& path)
{
    std::map<std::string, row> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        row r;
        s >> r.name >> r.faces >> r.code >> r.solids >> std::hex >> r.vmf >> r.world >> r.diag;
        if (s)
            rows[r.name] = r;
    }
    return rows;
}

// Decomposes mesh with the digesting callbacks installed (the library's own
// echo to standard output is left alone) and digests the result. Another
// decompose, such as the full-step reference path of the library's internal
// zeb_decompose_with, gives a row to compare; the benchmark links only the
// exported calls, so the default is zeb_decompose.
using decompose_fn = zeb_world* (*)(zeb_static_mesh*, i32*);

inline row compute(const std::string& name, test_mesh& mesh, decompose_fn decompose = zeb_decompose)
{
    row r;
    r.name = name;
    r.faces = (int)mesh.polys.size();
    diag_digest = {};
    zeb_set_log_function(hash_log);
    zeb_set_line_function(hash_line);
    i32 err = 0;
    zeb_world* world = decompose(mesh.get(), &err);
    zeb_set_log_function(nullptr);
    zeb_set_line_function(nullptr);
    r.diag = diag_digest.h;
    if (!world) {
        r.code = err;
        return r;
    }
    r.solids = (int)world->absolids.count;
    // Writing a displacement marks the polygons it used, so the world is
    // digested before the text is written.
    r.world = world_digest(world);
    r.vmf = vmf_digest(world);
    zeb_free_world(world);
    return r;
}

inline row compute(const std::string& name, const test_mesh_desc& desc, decompose_fn decompose = zeb_decompose)
{
    test_mesh mesh = make_test_mesh(desc);
    return compute(name, mesh, decompose);
}

// Pillars of random height 1 to 4 on every other cell of a size x size slab.
inline test_mesh_desc pillars_on_slab(int size)
{
    std::mt19937 rng(1000u + (unsigned)size);
    voxel_grid g(size, size, 5);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            g.set(x, y, 0);
            if (x % 2 == 0 && y % 2 == 0)
                for (int z = 1, h = 1 + (int)(rng() % 4); z <= h; z++)
                    g.set(x, y, z);
        }
    make_voxels_manifold(g);
    return voxel_shape(g);
}

inline test_mesh_desc random_blob(int cells)
{
    int size = 4;
    while (size * size * size < 8 * cells)
        size++;
    return voxel_shape(random_voxel_blob(size, cells, 2000u + (unsigned)cells));
}

struct family {
    const char* name;
    const char* size_is;
    std::vector<int> sizes;
    int golden_test_sizes; // the first sizes, quick enough for the test suite
    std::function<test_mesh_desc(int)> make;
};

inline const std::vector<family>& families()
{
    static const std::vector<family> list = {
        {"staircase", "steps", {12, 16, 24, 32, 48, 64, 96, 128}, 2, [](int n) { return staircase_shape(n); }},
        {"pillars", "slab side", {7, 9, 13, 17, 25, 33, 49, 65}, 2, pillars_on_slab},
        {"comb", "teeth", {16, 32, 64, 128, 256, 512, 1024, 2048}, 2, [](int n) { return comb_shape(n, 6); }},
        {"random_blob", "cells grown", {50, 100, 200, 400, 800, 1600, 3200, 6400}, 3, random_blob},
        // About 2,000, 10,000 and 40,000 faces: the sizes the timing targets name.
        {"voxel_blob", "cells grown", {2000, 20000, 160000}, 0, random_blob},
    };
    return list;
}

struct mesh_case {
    std::string name;
    std::function<test_mesh_desc()> make;
};

inline std::string case_name(const family& f, int size) { return std::string(f.name) + "_" + std::to_string(size); }

// The named test shapes and the quick benchmark sizes: the golden test.
inline std::vector<mesh_case> test_cases()
{
    std::vector<mesh_case> list = {
        {"cube", [] { return cube_shape(); }},
        {"two_cubes", two_cubes_shape},
        {"v_groove_box", v_groove_box_shape},
        {"l_prism", l_prism_shape},
        {"corner_block", corner_block_shape},
        {"staircase_3", [] { return staircase_shape(3); }},
        {"staircase_4_deep", [] { return staircase_shape(4, 3); }},
        {"u_prism", u_prism_shape},
        {"t_prism", t_prism_shape},
        {"plus_prism", plus_prism_shape},
        {"hexagon_prism", hexagon_prism_shape},
        {"comb_4", [] { return comb_shape(4, 3); }},
        {"open_box", open_box_shape},
        {"finned_cube", finned_cube_shape},
        {"non_convex_cap", non_convex_cap_shape},
        {"collinear_corner", collinear_corner_shape},
        {"lifted_corner_0.003", [] { return lifted_corner_cube_desc(0.003); }},
        {"lifted_corner_0.002", [] { return lifted_corner_cube_desc(0.002); }},
        {"displacement_patch_4", [] { return displacement_patch_shape(4); }},
    };
    for (int seed = 1; seed <= 6; seed++)
        list.push_back({"blob_seed_" + std::to_string(seed),
                        [seed] { return voxel_shape(random_voxel_blob(6, 30, (uint32_t)seed)); }});
    for (const family& f : families())
        for (int i = 0; i < f.golden_test_sizes; i++) {
            const int size = f.sizes[(size_t)i];
            list.push_back({case_name(f, size), [&f, size] { return f.make(size); }});
        }
    return list;
}

// The remaining benchmark sizes: checked by the benchmark, not the test suite.
inline std::vector<mesh_case> bench_cases()
{
    std::vector<mesh_case> list;
    for (const family& f : families())
        for (size_t i = (size_t)f.golden_test_sizes; i < f.sizes.size(); i++) {
            const int size = f.sizes[i];
            list.push_back({case_name(f, size), [&f, size] { return f.make(size); }});
        }
    return list;
}

} // namespace golden
