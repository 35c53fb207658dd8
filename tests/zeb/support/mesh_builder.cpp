/*
 * Turns a plain description of vertices and polygons into the linked arrays of vertices, edges,
 * loops and polygons that the library reads. A description, built by hand or by box_desc and
 * optionally passed through renumbered, goes to make_test_mesh, which derives edges, normals and
 * centres. The result owns its storage, and get() publishes pointers into it, so call get() again
 * after editing, copying or moving a mesh.
 */
#include "mesh_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

zeb_static_mesh* test_mesh::get()
{
    // Rebuilt on each call, so repeated calls don't append duplicates. Each entry borrows its name
    // from material_names, which must stay unchanged while the returned record is in use.
    materials.clear();
    for (const test_material& m : material_names)
        materials.push_back(zeb_material{{m.width, m.height}, m.name.c_str()});
    mesh.vertices = reinterpret_cast<v3f*>(vertices.data());
    mesh.edges = edges.data();
    mesh.loops = loops.data();
    mesh.polys = polys.data();
    mesh.materials = materials.data();
    mesh.poly_count = (i32)polys.size();
    mesh.vertex_count = (i32)vertices.size();
    mesh.edge_count = (i32)edges.size();
    mesh.loop_count = (i32)loops.size();
    mesh.material_count = (i32)materials.size();
    return &mesh;
}

// Gives both directions of a side one key: (5, 2) and (2, 5) both become (2, 5).
static std::pair<int, int> ordered(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

test_mesh make_test_mesh(const test_mesh_desc& desc)
{
    // Guards the cast in get(), which views the vertex arrays as v3f; it compares size only.
    static_assert(sizeof(std::array<double, 3>) == sizeof(v3f));
    test_mesh m;
    m.vertices = desc.vertices;
    m.material_names = desc.materials;

    std::map<std::pair<int, int>, int> edge_of;
    for (size_t p = 0; p < desc.polys.size(); p++) {
        const std::vector<int>& corners = desc.polys[p];
        const int n = (int)corners.size();
        zeb_polygon poly{};
        poly.loop_start = (i32)m.loops.size();
        poly.loop_total = n;
        poly.material_id = p < desc.material_ids.size() ? desc.material_ids[p] : -1;
        for (int k = 0; k < n; k++) {
            const int a = corners[k], b = corners[(k + 1) % n];
            // The candidate index is the next free slot. If the pair is already known, emplace
            // keeps the old entry and the side reuses that edge.
            auto [it, added] = edge_of.emplace(ordered(a, b), (int)m.edges.size());
            if (added)
                m.edges.push_back(zeb_edge{it->first.first, it->first.second, 0, 0});
            zeb_static_loop lp{};
            lp.index = a;
            lp.edge_index = it->second;
            if (p < desc.uvs.size()) {
                lp.uv[0] = desc.uvs[p][k][0];
                lp.uv[1] = desc.uvs[p][k][1];
            }
            m.loops.push_back(lp);

            // Newell's method: robust for any planar polygon, whatever its first corners.
            const auto& pa = desc.vertices[a];
            const auto& pb = desc.vertices[b];
            // For the unit square (0,0), (1,0), (1,1), (0,1) at z = 0 the z terms sum to 2, twice
            // the area, and scaling makes that 1.
            poly.normal[0] += (pa[1] - pb[1]) * (pa[2] + pb[2]);
            poly.normal[1] += (pa[2] - pb[2]) * (pa[0] + pb[0]);
            poly.normal[2] += (pa[0] - pb[0]) * (pa[1] + pb[1]);
            for (int c = 0; c < 3; c++)
                poly.center[c] += pa[c] / n;
        }
        const double len = std::sqrt(poly.normal[0] * poly.normal[0] + poly.normal[1] * poly.normal[1] +
                                     poly.normal[2] * poly.normal[2]);
        // A polygon without area keeps a zero normal instead of dividing by zero.
        if (len > 0)
            for (double& c : poly.normal)
                c /= len;
        m.polys.push_back(poly);
    }

    // Runs after all edges exist; a pair that no polygon side uses is ignored.
    for (const auto& [a, b] : desc.freestyle) {
        auto it = edge_of.find(ordered(a, b));
        if (it != edge_of.end())
            m.edges[it->second].freestyle = 1;
    }
    m.get();
    return m;
}

test_mesh_desc box_desc(std::array<double, 3> lo, std::array<double, 3> hi)
{
    // Vertex 5, binary 101, takes x and z from hi and y from lo.
    test_mesh_desc d;
    // Vertex bit 0 selects x, bit 1 y, bit 2 z from hi.
    for (int i = 0; i < 8; i++)
        d.vertices.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    d.polys = {
        {0, 2, 3, 1}, // -z
        {4, 5, 7, 6}, // +z
        {0, 1, 5, 4}, // -y
        {2, 6, 7, 3}, // +y
        {0, 4, 6, 2}, // -x
        {1, 3, 7, 5}, // +x
    };
    return d;
}

test_mesh_desc renumbered(const test_mesh_desc& d, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int> vertex(d.vertices.size());
    std::iota(vertex.begin(), vertex.end(), 0);
    std::shuffle(vertex.begin(), vertex.end(), rng);
    std::vector<size_t> face(d.polys.size());
    std::iota(face.begin(), face.end(), 0);
    std::shuffle(face.begin(), face.end(), rng);

    test_mesh_desc out = d;
    // The two permutations run opposite ways: vertex maps old index to new, while face[f] is the
    // old face placed at f.
    for (size_t v = 0; v < d.vertices.size(); v++)
        out.vertices[(size_t)vertex[v]] = d.vertices[v];
    for (auto& [a, b] : out.freestyle) {
        a = vertex[(size_t)a];
        b = vertex[(size_t)b];
    }
    for (size_t f = 0; f < face.size(); f++) {
        const size_t from = face[f];
        std::vector<int> poly = d.polys[from];
        for (int& v : poly)
            v = vertex[(size_t)v];
        // One draw turns corners and texture coordinates together, keeping them paired; rotation
        // also preserves the winding. Polygons must not be empty.
        const long turn = (long)(rng() % poly.size());
        std::rotate(poly.begin(), poly.begin() + turn, poly.end());
        out.polys[f] = poly;
        if (!d.uvs.empty()) {
            out.uvs[f] = d.uvs[from];
            std::rotate(out.uvs[f].begin(), out.uvs[f].begin() + turn, out.uvs[f].end());
        }
        if (!d.material_ids.empty())
            out.material_ids[f] = d.material_ids[from];
    }
    return out;
}
