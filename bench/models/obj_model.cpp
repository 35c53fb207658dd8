/*
 * Reads an OBJ file line by line into a mesh, choosing the action by the first word of each line
 * and skipping words it does not know. Positions and texture coordinates collect in file order,
 * and faces then pick from them through resolve, so a face can use only what stands above it.
 * Polygons, texture coordinates and material ids grow together, one entry per face.
 */
#include "obj_model.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// An OBJ index (1-based, or negative from the end) as a 0-based one; -1 when
// it is out of range.
int resolve(long index, size_t count)
{
    // With 8 entries, 1 gives 0 and -1 gives 7. Index 0 becomes -1 and is rejected, as is text
    // without a number, for which atol returns 0.
    const long i = index < 0 ? (long)count + index : index - 1;
    return i >= 0 && i < (long)count ? (int)i : -1;
}

} // namespace

std::string read_obj_model(const std::string& path, obj_model& model)
{
    std::ifstream in(path);
    if (!in)
        return "cannot open " + path;
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 2>> texcoords;
    std::map<int, int> local; // file vertex -> model vertex, by first use
    std::map<std::string, int> material_ids;
    // Faces before the first usemtl keep -1, meaning no material.
    int material = -1;
    bool any_uv = false;
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "#") {
            std::string key;
            s >> key;
            if (key == "designer_brushes")
                s >> model.designer_brushes;
        } else if (word == "o" || word == "g") {
            if (model.name.empty())
                s >> model.name;
        } else if (word == "v") {
            std::array<double, 3> p{};
            s >> p[0] >> p[1] >> p[2];
            positions.push_back(p);
        } else if (word == "vt") {
            std::array<double, 2> t{};
            s >> t[0] >> t[1];
            texcoords.push_back(t);
        } else if (word == "usemtl") {
            std::string name;
            s >> name;
            // The id is the name's place in the materials list; emplace leaves a known name's id
            // alone, so a repeated usemtl returns to the earlier one.
            const auto [it, added] = material_ids.emplace(name, (int)model.mesh.materials.size());
            if (added)
                model.mesh.materials.push_back({name});
            material = it->second;
        } else if (word == "f") {
            std::vector<int> poly;
            std::vector<std::array<double, 2>> uvs;
            std::string corner;
            while (s >> corner) {
                // atol stops at the first slash, so "7/2/3" gives vertex 7.
                const int v = resolve(std::atol(corner.c_str()), positions.size());
                if (v < 0)
                    return path + ":" + std::to_string(number) + ": vertex index out of range";
                // Only vertices that a face uses reach the model, numbered in the order they first
                // appear.
                const auto [it, added] = local.emplace(v, (int)model.mesh.vertices.size());
                if (added)
                    model.mesh.vertices.push_back(positions[(size_t)v]);
                poly.push_back(it->second);
                std::array<double, 2> uv{0, 0};
                const size_t slash = corner.find('/');
                // "7//3" and "7/" carry no texture index, so the corner keeps (0, 0).
                if (slash != std::string::npos && slash + 1 < corner.size() && corner[slash + 1] != '/') {
                    const int t = resolve(std::atol(corner.c_str() + slash + 1), texcoords.size());
                    if (t < 0)
                        return path + ":" + std::to_string(number) + ": texture index out of range";
                    uv = texcoords[(size_t)t];
                    any_uv = true;
                }
                uvs.push_back(uv);
            }
            model.mesh.polys.push_back(std::move(poly));
            model.mesh.uvs.push_back(std::move(uvs));
            model.mesh.material_ids.push_back(material);
        }
    }
    if (model.mesh.polys.empty())
        return path + ": no faces";
    // Placeholder zeros are dropped when no corner had a texture index, so empty uvs tell callers
    // such as ear_clipped that there are none.
    if (!any_uv)
        model.mesh.uvs.clear();
    return "";
}
