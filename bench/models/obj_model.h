// One model of a set: the single object of an OBJ file read as the
// decomposition's host tool reads it (vertices numbered by first use,
// polygons as written, texture coordinates and materials per face), plus the
// notes the generators leave in its comments.
#pragma once

#include <string>

#include "mesh_builder.h"

struct obj_model {
    std::string name;
    test_mesh_desc mesh;
    int designer_brushes = 0; // from "# designer_brushes N"; 0 when the model has none
};

// Reads path into model; returns an empty string or why the file cannot be read.
std::string read_obj_model(const std::string& path, obj_model& model);
