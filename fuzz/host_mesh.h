// Host-style meshes for the geometry fuzz targets: polygons given as corner
// lists become the host's records through the tests' mesh builder (derived
// edges, Newell normals, corner-mean centres); a decomposed world is then
// used the way the host uses it (preview, map file) and freed.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "mesh_builder.h"
#include "zeb.h"

namespace fuzz {

struct host_mesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::vector<int>> polys;
    std::vector<std::vector<std::array<double, 2>>> uvs; // per polygon corner; empty: zero
    std::vector<int> material_ids;                       // per polygon; missing: -1
    std::vector<std::string> material_names;
    std::vector<std::array<int, 2>> material_res;
    // Sides whose edge gets the freestyle mark, as ordered vertex pairs.
    std::vector<std::pair<int, int>> marked;

    // Built records; valid while this object lives and is not changed.
    test_mesh built;

    zeb_static_mesh* build()
    {
        test_mesh_desc desc;
        desc.vertices = vertices;
        desc.polys = polys;
        // Short corner lists are padded with zeros, as the builder wants one
        // coordinate per corner.
        desc.uvs = uvs;
        if (!desc.uvs.empty())
            desc.uvs.resize(polys.size());
        for (size_t p = 0; p < desc.uvs.size(); p++)
            desc.uvs[p].resize(polys[p].size(), {0.0, 0.0});
        desc.material_ids = material_ids;
        for (size_t m = 0; m < material_names.size(); m++)
            desc.materials.push_back({material_names[m], material_res[m][0], material_res[m][1]});
        // Each listing of a side toggles its mark.
        std::map<std::pair<int, int>, bool> marks;
        for (const auto& [a, b] : marked)
            marks[{std::min(a, b), std::max(a, b)}] ^= true;
        for (const auto& [side, on] : marks)
            if (on)
                desc.freestyle.push_back(side);
        built = make_test_mesh(desc);
        return built.get();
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
    // Only a scale of 0, which collapses every face, or a material without
    // texels gives the texture solve a number that is not finite; the
    // document then fails rather than hold it.
    bool sizeless = false;
    for (int m = 0; m < world->material_count; m++)
        sizeless = sizeless || world->materials[m].res[0] < 1 || world->materials[m].res[1] < 1;
    const i32 closed = zeb_vdf_close(vdf);
    check(closed == 1 || ctx.scale == 0.0 || sizeless, zeb_last_error());
    zeb_free_world(world);
    return ctx.scale;
}

} // namespace fuzz
