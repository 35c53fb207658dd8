// The host's mesh records (zeb_static_mesh and the arrays it points into) for
// one object of an OBJ file, built the way a host fills them: positions in
// the map's axes, edges numbered by first use, Newell normals, materials
// sized from their texture files, and for displacement objects the outline
// edges of every 4x4 quad patch marked.
#pragma once

#include <string>
#include <vector>

#include "obj_reader.h"
#include "zeb.h"

// What the records take from the command line.
struct MeshSettings {
    char up = 'z';           // the OBJ's up axis
    std::string texture_dir; // where MATERIAL.vtf/.png/... give a material's size
    int texture_size[2] = {512, 512};
};

// The records of one object, with storage that outlives the zeb_static_mesh
// pointing into it.
struct HostMesh {
    std::vector<Point> verts;
    std::vector<zeb_edge> edges;
    std::vector<zeb_static_loop> loops;
    std::vector<zeb_polygon> polys;
    std::vector<std::string> material_names;
    std::vector<zeb_material> materials;
    zeb_static_mesh mesh{};
};

// Builds the object's records; returns an error text for input the library
// must not see (indices outside the file, numbers that are not finite,
// material names the map cannot hold) and for an object named as
// displacement patches that are not a grid of them.
std::string build_host_mesh(const ObjFile& obj, const tinyobj::shape_t& shape, const MeshSettings& settings,
                            bool patches, HostMesh& h);

// Why the marked patches of an object could not all become displacements,
// as far as the tool can tell from the faces around the marked edges.
std::string patch_problem(const HostMesh& h);

// The map's axes from the OBJ's: with Y up, (x, y, z) becomes (x, -z, y), a
// rotation, so faces keep their winding; and back.
Point to_map_axes(const Point& p, char up);
Point to_obj_axes(const Point& p, char up);

// s with every byte the map writer refuses in a text replaced by '_'.
std::string map_text(std::string s);
