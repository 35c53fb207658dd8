// Shared by the decomposition tests: captures log text and debug lines, and
// holds a working mesh built from a test shape.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mesh_builder.h"
#include "decompose/decompose.h"
#include "pull/pull.h"

struct drawn_line {
    std::array<double, 3> p0, p1;
    std::array<double, 4> colour;
};

inline std::vector<std::string> logged;
inline std::vector<drawn_line> drawn;

inline void capture_log(const char* message) { logged.push_back(message); }

inline void capture_line(double* p0, double* p1, double* colour)
{
    drawn.push_back({{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}, {colour[0], colour[1], colour[2], colour[3]}});
}

inline int drawn_in(const double* colour)
{
    int n = 0;
    for (const drawn_line& l : drawn)
        n += l.colour == std::array<double, 4>{colour[0], colour[1], colour[2], colour[3]};
    return n;
}

inline const char* const non_manifold_message =
    "non-manifold edges are in the mesh: implicit internal geometry does not have full support\n";

struct Capture : ::testing::Test {
    void SetUp() override
    {
        logged.clear();
        drawn.clear();
        zeb_set_log_function(capture_log);
        zeb_set_line_function(capture_line);
    }
    void TearDown() override
    {
        zeb_set_log_function(nullptr);
        zeb_set_line_function(nullptr);
    }
};

// A working mesh over its own vertex list, as the driver's main mesh is.
struct working_mesh {
    test_mesh src;
    zeb_abuffer verts{};
    zeb_mesh* mesh = nullptr;

    explicit working_mesh(const test_mesh_desc& d, bool link = true) : src(make_test_mesh(d))
    {
        mesh = zeb_to_internal_format(src.get(), &verts);
        if (link)
            zeb_mesh_link_loops(mesh);
    }
    working_mesh(const working_mesh&) = delete;
    working_mesh& operator=(const working_mesh&) = delete;
    ~working_mesh()
    {
        zeb_free_mesh(mesh);
        zeb_ab_free(&verts);
    }
    const double* vert(int id) const { return zeb_mesh_vert(mesh, id); }
};

// Corner positions of polygon p, in winding order.
inline std::vector<std::array<double, 3>> poly_points(zeb_mesh* mesh, int p)
{
    std::vector<std::array<double, 3>> out;
    const zeb_polygon* poly = &mesh->polys[p];
    for (int k = 0; k < poly->loop_total; k++) {
        const double* v = zeb_mesh_vert(mesh, mesh->loops[poly->loop_start + k].index);
        out.push_back({v[0], v[1], v[2]});
    }
    return out;
}

// Index of the vertex at exactly this position, -1 if none.
inline int find_vertex(const test_mesh_desc& d, std::array<double, 3> at)
{
    for (size_t i = 0; i < d.vertices.size(); i++)
        if (d.vertices[i] == at)
            return (int)i;
    return -1;
}
