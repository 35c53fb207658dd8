// Host-style meshes for the geometry fuzz targets: polygons given as corner
// lists become the host's records with derived edges, Newell normals and
// corner-mean centres; a decomposed world is then used the way the host uses
// it (preview, map file) and freed.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "zeb.h"

namespace fuzz {

struct host_mesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::vector<int>> polys;
    std::vector<std::vector<std::array<double, 2>>> uvs; // per polygon corner; empty: zero
    std::vector<int> material_ids;                        // per polygon; missing: -1
    std::vector<std::string> material_names;
    std::vector<std::array<int, 2>> material_res;
    // Sides whose edge gets the freestyle mark, as ordered vertex pairs.
    std::vector<std::pair<int, int>> marked;

    // Built records; valid while this object lives and is not changed.
    std::vector<zeb_edge> edges;
    std::vector<zeb_static_loop> loops;
    std::vector<zeb_polygon> records;
    std::vector<zeb_material> materials;
    zeb_static_mesh mesh{};

    static std::pair<int, int> ordered(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

    zeb_static_mesh* build()
    {
        std::map<std::pair<int, int>, int> edge_of;
        edges.clear();
        loops.clear();
        records.clear();
        for (size_t p = 0; p < polys.size(); p++) {
            const std::vector<int>& corners = polys[p];
            const int n = int(corners.size());
            zeb_polygon poly{};
            poly.loop_start = int(loops.size());
            poly.loop_total = n;
            poly.material_id = p < material_ids.size() ? material_ids[p] : -1;
            for (int k = 0; k < n; k++) {
                const int a = corners[k], b = corners[(k + 1) % n];
                auto [it, added] = edge_of.emplace(ordered(a, b), int(edges.size()));
                if (added)
                    edges.push_back(zeb_edge{it->first.first, it->first.second, 0, 0});
                zeb_static_loop lp{};
                lp.index = a;
                lp.edge_index = it->second;
                if (p < uvs.size() && size_t(k) < uvs[p].size()) {
                    lp.uv[0] = uvs[p][k][0];
                    lp.uv[1] = uvs[p][k][1];
                }
                loops.push_back(lp);
                const auto& pa = vertices[a];
                const auto& pb = vertices[b];
                poly.normal[0] += (pa[1] - pb[1]) * (pa[2] + pb[2]);
                poly.normal[1] += (pa[2] - pb[2]) * (pa[0] + pb[0]);
                poly.normal[2] += (pa[0] - pb[0]) * (pa[1] + pb[1]);
                for (int c = 0; c < 3; c++)
                    poly.center[c] += pa[c] / n;
            }
            const double len = std::sqrt(poly.normal[0] * poly.normal[0] + poly.normal[1] * poly.normal[1] +
                                         poly.normal[2] * poly.normal[2]);
            if (len > 0)
                for (double& c : poly.normal)
                    c /= len;
            records.push_back(poly);
        }
        for (const auto& side : marked) {
            const auto it = edge_of.find(ordered(side.first, side.second));
            if (it != edge_of.end())
                edges[it->second].freestyle ^= 1;
        }
        materials.clear();
        for (size_t m = 0; m < material_names.size(); m++)
            materials.push_back(zeb_material{{material_res[m][0], material_res[m][1]}, material_names[m].c_str()});
        mesh.vertices = reinterpret_cast<v3f*>(vertices.data());
        mesh.edges = edges.data();
        mesh.loops = loops.data();
        mesh.polys = records.data();
        mesh.materials = materials.empty() ? nullptr : materials.data();
        mesh.poly_count = int(records.size());
        mesh.vertex_count = int(vertices.size());
        mesh.edge_count = int(edges.size());
        mesh.loop_count = int(loops.size());
        mesh.material_count = int(materials.size());
        return &mesh;
    }
};

inline void quiet_log(const char*) {}
inline void quiet_line(double*, double*, double*) {}

// Previews the world, checking that every triangle index names a preview
// vertex, writes it into a map file (twice when asked, as a host exporting
// the same world again would), and frees it. Returns the map scale used.
inline double use_world(zeb_world* world, reader& in, const std::string& map_path, bool push_twice)
{
    if (zeb_tri_mesh* preview = zeb_world_preview(world)) {
        check(preview->indices_count % 3 == 0, "preview index count is not whole triangles");
        for (int i = 0; i < preview->indices_count; i++)
            check(preview->indices[i] >= 0 && preview->indices[i] < preview->vertex_count,
                  "preview index outside its vertices");
        zeb_free_tri_mesh(preview);
    }

    static const double scales[] = {1.0, 64.0, 0.5, 1e-3, 1e6, 0.0};
    static zeb_visgroup groups[] = {{"fuzz"}, {"second"}};
    zeb_vmf_context ctx{};
    ctx.mapversion = 1;
    ctx.skyname = "sky_fuzz";
    ctx.detailvbsp = "detail.vbsp";
    ctx.detailmaterial = "detail/detailsprites";
    ctx.visgroups = groups;
    ctx.visgroup_count = in.byte() % 3;
    ctx.scale = scales[in.byte() % 6];
    for (double& c : ctx.offset)
        c = in.take<int8_t>() * 16.0;
    ctx.lightmap_scale = 16;
    ctx.visgroupid = 1;
    // The counters go on from where an earlier world left them.
    ctx.brush_count = in.take<uint16_t>();
    ctx.face_count = in.take<uint16_t>();

    zeb_vdf* vdf = zeb_vdf_open(map_path.c_str());
    check(vdf != nullptr, "map file could not be opened");
    zeb_begin_vmf(&ctx, vdf);
    zeb_push_world_vmf(world, &ctx, vdf);
    if (push_twice)
        zeb_push_world_vmf(world, &ctx, vdf);
    zeb_vmf_begin_entities(&ctx, vdf);
    zeb_vdf_node(vdf, "entity");
    zeb_vdf_kv(vdf, "classname", "info_player_start");
    zeb_vdf_edon(vdf);
    zeb_end_vmf(&ctx, vdf);
    zeb_vdf_close(vdf);
    zeb_free_world(world);
    return ctx.scale;
}

} // namespace fuzz
