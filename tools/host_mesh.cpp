/*
 * Turns one OBJ shape into the flat vertex, edge, loop and polygon arrays that the library reads,
 * and explains why marked patches fail. build_host_mesh walks the faces in order through a
 * HostBuilder, which renumbers vertices and materials by first use and appends to the caller's
 * HostMesh. The pointers in its mesh are set after the last face, since growing vectors would
 * invalidate them, and patch outlines are sought after that. Errors travel back as text, with an
 * empty string for success. patch_problem works later on the finished records.
 */
#include "host_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include <stb_image.h>

namespace fs = std::filesystem;

namespace {

// Gives an edge one key whichever way a face runs along it: (7, 3) and (3, 7) both become (3, 7).
std::pair<int, int> ordered(int a, int b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

// Width and height from the file's header only: a VTF texture or any image
// stb_image knows.
std::optional<std::pair<int, int>> image_size(const fs::path& p)
{
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return std::nullopt;
    int w = 0, h = 0;
    std::ifstream f(p, std::ios::binary);
    unsigned char header[20] = {};
    // The four bytes compared include the terminating zero after VTF. A file shorter than 20 bytes
    // fails the read and is left to stb_image.
    if (f.read(reinterpret_cast<char*>(header), sizeof header) && std::memcmp(header, "VTF", 4) == 0) {
        // Both sizes are little-endian 16-bit numbers: bytes 0x00 0x02 give 0 | 2 << 8 = 512.
        w = header[16] | header[17] << 8;
        h = header[18] | header[19] << 8;
    } else {
        int channels = 0;
        // A failed probe zeroes both sides, so the check below turns it into nullopt.
        if (!stbi_info(p.string().c_str(), &w, &h, &channels))
            w = h = 0;
    }
    if (w > 0 && h > 0)
        return std::make_pair(w, h);
    return std::nullopt;
}

// Looks only inside dir: a material name cannot lead the lookup elsewhere.
std::optional<std::pair<int, int>> texture_size(const std::string& dir, const std::string& material)
{
    const fs::path rel(material);
    if (rel.is_absolute() || material.empty())
        return std::nullopt;
    for (const auto& part : rel)
        if (part == "..")
            return std::nullopt;
    // The order is a priority: a .vtf wins over a .png of the same name. A file whose size cannot
    // be read does not end the search; the next extension is tried.
    for (const char* ext : {".vtf", ".png", ".tga", ".jpg", ".jpeg", ".bmp"})
        if (auto size = image_size(fs::path(dir.empty() ? "." : dir) / (material + ext)))
            return size;
    return std::nullopt;
}

// The .mtl file's diffuse image, relative to the OBJ's folder unless absolute;
// exporters on Windows write backslashes.
std::optional<std::pair<int, int>> diffuse_size(const ObjFile& obj, const tinyobj::material_t& material)
{
    std::string name = material.diffuse_texname;
    if (name.empty())
        return std::nullopt;
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path p(name);
    return image_size(p.is_absolute() ? p : fs::path(obj.folder) / p);
}

// The texture folder is asked first, then the .mtl's diffuse image; the size from the settings is
// the fallback, so a material gets a size even without an image.
std::pair<int, int> material_size(const ObjFile& obj, const tinyobj::material_t& material, const MeshSettings& s)
{
    if (auto size = texture_size(s.texture_dir, material.name))
        return *size;
    if (auto size = diffuse_size(obj, material))
        return *size;
    return {s.texture_size[0], s.texture_size[1]};
}

// Follows parents up to the entry that is its own parent, pointing each visited entry at its
// grandparent to shorten later walks. With parents {0, 0, 1, 2}, a search from 3 sets parent[3] to
// 1, moves to 1 and ends at root 0.
int find_root(std::vector<int>& parent, int i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

// The object's records in the making, with the maps from the file's
// numbering to the object's: distinct OBJ vertices stay distinct.
struct HostBuilder {
    const ObjFile& obj;
    const tinyobj::shape_t& shape;
    const MeshSettings& settings;
    HostMesh& h;
    std::map<int, int> local_vertex;   // OBJ vertex -> object vertex
    std::vector<int> obj_index;        // object vertex -> OBJ vertex
    std::map<int, int> local_material; // OBJ material -> object material
    std::vector<int> material_source;  // object material -> OBJ material
    std::map<std::pair<int, int>, int> edge_ids;

    std::string add_face(size_t f, size_t at);
    std::string corners_of(size_t f, size_t at, std::vector<int>& corners);
    std::string material_of(size_t f, i32& id);
    void add_loops(size_t at, const std::vector<int>& corners, zeb_polygon& poly);
    std::string mark_patches();
    void finish();
};

// f numbers the face and at is the position of its first corner in the shape's index list. After
// an error h may already hold vertices of the refused face, so the caller must not use it.
std::string HostBuilder::add_face(size_t f, size_t at)
{
    std::vector<int> corners;
    if (std::string why = corners_of(f, at, corners); !why.empty())
        return why;
    zeb_polygon poly{};
    // Taken before add_loops appends, so it is the index of this polygon's first loop.
    poly.loop_start = (i32)h.loops.size();
    poly.loop_total = (i32)corners.size();
    if (std::string why = material_of(f, poly.material_id); !why.empty())
        return why;
    add_loops(at, corners, poly);
    h.polys.push_back(poly);
    return "";
}

std::string HostBuilder::corners_of(size_t f, size_t at, std::vector<int>& corners)
{
    const int vertex_count = (int)obj.attrib.vertices.size() / 3;
    const int uv_count = (int)obj.attrib.texcoords.size() / 2;
    for (int k = 0; k < shape.mesh.num_face_vertices[f]; ++k) {
        const tinyobj::index_t& idx = shape.mesh.indices[at + k];
        // Indices count from 0 here but from 1 in the messages, as in the OBJ file. This test has
        // to come before the index is used to read coordinates.
        if (idx.vertex_index < 0 || idx.vertex_index >= vertex_count)
            return "face " + std::to_string(f + 1) + " refers to vertex " + std::to_string(idx.vertex_index + 1) +
                   " but the file has " + std::to_string(vertex_count) + "; fix the face's indices";
        // A negative index is let through: the corner has no texture coordinate, and add_loops
        // leaves its uv at zero.
        if (idx.texcoord_index >= uv_count)
            return "face " + std::to_string(f + 1) + " refers to texture coordinate " +
                   std::to_string(idx.texcoord_index + 1) + " but the file has " + std::to_string(uv_count) +
                   "; fix the face's indices";
        std::string why = non_finite_vertex(obj, idx.vertex_index);
        if (why.empty() && idx.texcoord_index >= 0)
            why = non_finite_uv(obj, idx.texcoord_index);
        if (!why.empty())
            return "face " + std::to_string(f + 1) + " uses " + why;
        // emplace keeps an existing entry, so the size offered as the next number counts only for
        // a vertex seen for the first time. h.verts and obj_index grow together and must stay
        // parallel.
        auto [it, added] = local_vertex.emplace(idx.vertex_index, (int)h.verts.size());
        if (added) {
            h.verts.push_back(to_map_axes(obj_point(obj, idx.vertex_index), settings.up));
            obj_index.push_back(idx.vertex_index);
        }
        corners.push_back(it->second);
    }
    return "";
}

// A name the map writer would refuse is refused here, naming the material,
// before the library sees the object.
std::string HostBuilder::material_of(size_t f, i32& id)
{
    // -1 stands for no material; a face whose material index lies outside the file's list keeps it
    // and is not an error.
    id = -1;
    const int mat = shape.mesh.material_ids[f];
    if (mat < 0 || mat >= (int)obj.materials.size())
        return "";
    // Keyed by index, not by name, so two OBJ materials with equal names remain two entries.
    // material_names and material_source are extended together because finish pairs them by
    // position.
    auto [it, added] = local_material.emplace(mat, (int)h.material_names.size());
    if (added) {
        const std::string& name = obj.materials[mat].name;
        if (zeb_vdf_text_fault(name.c_str()) >= 0)
            return "material name '" + map_text(name) + "' holds a quote or a control character; rename the material";
        h.material_names.push_back(name);
        material_source.push_back(mat);
    }
    id = it->second;
    return "";
}

// The corners' loops and edges, and the polygon's Newell normal and centre.
void HostBuilder::add_loops(size_t at, const std::vector<int>& corners, zeb_polygon& poly)
{
    const int n = (int)corners.size();
    // For the unit square (0,0,0), (1,0,0), (1,1,0), (0,1,0) the sums end as nrm = (0, 0, 2),
    // twice the area along +z, and c = (0.5, 0.5, 0), the mean of the corners.
    double nrm[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
        const int a = corners[k], b = corners[(k + 1) % n];
        const double* p = h.verts[a].data();
        const double* q = h.verts[b].data();
        // Newell's method: the area-weighted normal, exact for planar polygons.
        nrm[0] += (p[1] - q[1]) * (p[2] + q[2]);
        nrm[1] += (p[2] - q[2]) * (p[0] + q[0]);
        nrm[2] += (p[0] - q[0]) * (p[1] + q[1]);
        for (int i = 0; i < 3; ++i)
            c[i] += p[i] / n;
        const auto key = ordered(a, b);
        auto [it, added] = edge_ids.emplace(key, (int)h.edges.size());
        if (added) {
            // Marks are looked up by the end positions in the OBJ's own axes, not by vertex
            // number, so the points are fetched again through obj_index instead of taken from
            // h.verts.
            const auto ends = ordered_points(obj_point(obj, obj_index[a]), obj_point(obj, obj_index[b]));
            h.edges.push_back({key.first, key.second, obj.marked.count(ends) ? 1 : 0, 0});
        }
        zeb_static_loop loop{};
        loop.index = a;
        loop.edge_index = it->second;
        const int t = shape.mesh.indices[at + k].texcoord_index;
        if (t >= 0) {
            loop.uv[0] = obj.attrib.texcoords[2 * t];
            loop.uv[1] = obj.attrib.texcoords[2 * t + 1];
        }
        h.loops.push_back(loop);
    }
    // A polygon without area has length 0 and gets a zero normal rather than a division by zero.
    const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    for (int i = 0; i < 3; ++i) {
        poly.normal[i] = len > 0 ? nrm[i] / len : 0.0;
        poly.center[i] = c[i];
    }
}

// The library finds the outlines from the faces alone; l elements on the
// object stay marked as well.
std::string HostBuilder::mark_patches()
{
    // finish must have run, because the library reads the records through h.mesh. The marks are
    // then merged into h.edges in place, which h.mesh.edges points at, so they show there too.
    std::vector<i32> marks(h.edges.size());
    if (zeb_patch_outlines(&h.mesh, marks.data()) < 0)
        return std::string("cannot be displacement patches: ") + zeb_last_error() +
               "; model it as a grid of 4x4 quads per patch, or leave it out of --disp";
    for (size_t e = 0; e < marks.size(); ++e)
        h.edges[e].freestyle |= marks[e];
    return "";
}

// Must run once, after the last face: the mesh takes raw pointers into the vectors of h, and
// adding elements later could leave them dangling. A copied HostMesh would still point into the
// original's storage.
void HostBuilder::finish()
{
    for (size_t i = 0; i < h.material_names.size(); ++i) {
        const auto [w, hgt] = material_size(obj, obj.materials[material_source[i]], settings);
        // Holds a pointer to the characters of the stored name, so material_names may no longer
        // change.
        h.materials.push_back({{w, hgt}, h.material_names[i].c_str()});
    }
    // The cast relies on Point having the same layout as v3f.
    h.mesh.vertices = reinterpret_cast<v3f*>(h.verts.data());
    h.mesh.edges = h.edges.data();
    h.mesh.loops = h.loops.data();
    h.mesh.polys = h.polys.data();
    h.mesh.materials = h.materials.empty() ? nullptr : h.materials.data();
    h.mesh.poly_count = (i32)h.polys.size();
    h.mesh.vertex_count = (i32)h.verts.size();
    h.mesh.edge_count = (i32)h.edges.size();
    h.mesh.loop_count = (i32)h.loops.size();
    h.mesh.material_count = (i32)h.materials.size();
}

} // namespace

std::string build_host_mesh(const ObjFile& obj, const tinyobj::shape_t& shape, const MeshSettings& settings,
                            bool patches, HostMesh& h)
{
    // h has to come in empty: the new maps number from its current sizes, and finish matches
    // material_names with material_source from index 0.
    HostBuilder b{obj, shape, settings, h, {}, {}, {}, {}, {}};
    size_t at = 0;
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
        if (std::string why = b.add_face(f, at); !why.empty())
            return why;
        at += shape.mesh.num_face_vertices[f];
    }
    // The corner counts must add up to the whole index list. A count that wrapped in a byte, such
    // as 260 kept as 4, leaves at 256 short.
    if (at != shape.mesh.indices.size())
        return "a face has more than 255 corners; split it";
    b.finish();
    if (patches)
        return b.mark_patches();
    return "";
}

// Why the marked patches of an object could not all become displacements,
// as far as the tool can tell from the faces around the marked edges: the
// pieces holding marked edges are searched for their patches as --disp
// would, and their outlines compared with the marks.
std::string patch_problem(const HostMesh& h)
{
    // Each polygon starts as its own piece; polygons sharing an edge are merged below.
    std::vector<int> parent(h.polys.size());
    for (size_t f = 0; f < parent.size(); ++f)
        parent[f] = (int)f;
    std::vector<int> edge_face(h.edges.size(), -1);
    for (size_t f = 0; f < h.polys.size(); ++f)
        for (int k = 0; k < h.polys[f].loop_total; ++k) {
            // The first polygon on an edge is remembered, and later ones are joined to it, so an
            // edge used by three polygons still ends in one piece.
            int& other = edge_face[h.loops[h.polys[f].loop_start + k].edge_index];
            if (other < 0)
                other = (int)f;
            else
                parent[find_root(parent, (int)f)] = find_root(parent, other);
        }
    // Roots are collected after all the merging, since a root found earlier could have been put
    // under another. Edges without a polygon are passed over.
    std::set<int> marked_pieces;
    for (size_t e = 0; e < h.edges.size(); ++e)
        if (h.edges[e].freestyle && edge_face[e] >= 0)
            marked_pieces.insert(find_root(parent, edge_face[e]));
    // The same records with only the marked pieces' polygons.
    std::vector<zeb_polygon> polys;
    std::vector<i32> marked(h.edges.size(), 0);
    for (size_t f = 0; f < h.polys.size(); ++f) {
        if (!marked_pieces.count(find_root(parent, (int)f)))
            continue;
        polys.push_back(h.polys[f]);
        for (int k = 0; k < h.polys[f].loop_total; ++k) {
            const int e = h.loops[h.polys[f].loop_start + k].edge_index;
            // Reduced to 0 or 1, because the vector is compared value by value with the library's
            // outlines.
            marked[(size_t)e] = h.edges[(size_t)e].freestyle != 0;
        }
    }
    // A shallow copy that replaces just the polygon list. Loops and edges keep their numbers, so
    // the copied polygons' loop_start values still fit and h itself is not altered.
    zeb_static_mesh pieces = h.mesh;
    pieces.polys = polys.data();
    pieces.poly_count = (i32)polys.size();
    std::vector<i32> outline(h.edges.size(), 0);
    if (zeb_patch_outlines(&pieces, outline.data()) < 0)
        return zeb_last_error();
    if (outline != marked)
        return "the marked edges are not the outlines of its 4x4 patches: mark all 16 outline edges of each patch "
               "and none inside one";
    // Reached when outlines were found and agree with the marks, so these checks have no narrower
    // reason to give.
    return "the patch outlines could not be followed; mark all 16 outline edges of each 4x4 patch";
}

// Adding 0 turns -0 into 0.
Point to_map_axes(const Point& p, char up) { return up == 'y' ? Point{p[0], -p[2] + 0.0, p[1]} : p; }

// Undoes to_map_axes: with Y up, (1, 2, 3) goes to (1, -3, 2) there and returns to (1, 2, 3) here.
Point to_obj_axes(const Point& p, char up) { return up == 'y' ? Point{p[0], p[2], -p[1] + 0.0} : p; }

std::string map_text(std::string s)
{
    // Each turn replaces the first refused byte and scans again from the start, so a"b"c becomes
    // a_b"c and then a_b_c. The loop ends only because '_' itself is accepted.
    for (i32 at; (at = zeb_vdf_text_fault(s.c_str())) >= 0;)
        s[at] = '_';
    return s;
}
