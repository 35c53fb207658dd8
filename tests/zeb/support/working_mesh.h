// A working mesh over its own vertex list, made from a host mesh as the
// driver makes one, for tests of the mesh model's internals.
#pragma once

#include "mesh_builder.h"
#include "core/internal.h"

struct working_mesh {
    zeb_abuffer verts;
    zeb_mesh* mesh;
    explicit working_mesh(test_mesh& m) : mesh(zeb_to_internal_format(m.get(), &verts)) {}
    ~working_mesh()
    {
        zeb_free_mesh(mesh);
        zeb_ab_free(&verts);
    }
    working_mesh(const working_mesh&) = delete;
    working_mesh& operator=(const working_mesh&) = delete;
};
