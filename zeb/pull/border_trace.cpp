// Border tracing: trims faces that stick out of a candidate, then walks the
// candidate's open border into one ordered loop of vertices with split marks.
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "pull/pull.h"

static std::vector<int> sorted_members(const int* faces, int count)
{
    std::vector<int> members(faces, faces + count);
    std::sort(members.begin(), members.end());
    return members;
}

static bool is_member(const std::vector<int>& members, int poly)
{
    return std::binary_search(members.begin(), members.end(), poly);
}

// Drops faces with two or more border edges, unless fewer than three faces
// would remain or bit 1 of the dropped count is set.
static void trim_candidate(zeb_mesh* mesh, csolid* solid, int* solid_buffer)
{
    int* faces = solid_buffer + solid->start;
    const std::vector<int> members = sorted_members(faces, solid->count);
    std::vector<int> kept;
    int dropped = 0;
    for (int i = 0; i < solid->count; i++) {
        const zeb_polygon* f = &mesh->polys[faces[i]];
        int interior = 0;
        for (int k = 0; k < f->loop_total; k++)
            interior += is_member(members, mesh->loops[f->loop_start + k].poly_right);
        if (interior < f->loop_total - 1)
            dropped++;
        else
            kept.push_back(faces[i]);
    }
    if (kept.size() >= 3 && !(dropped & 2)) {
        std::copy(kept.begin(), kept.end(), faces);
        solid->count = (i32)kept.size();
    }
}

// Keeps the first border corner of every edge, in order.
static void drop_repeated_edges(std::vector<const zeb_loop*>& border)
{
    std::vector<std::pair<int, int>> by_edge(border.size());
    for (size_t i = 0; i < border.size(); i++)
        by_edge[i] = {border[i]->edge_index, (int)i};
    std::sort(by_edge.begin(), by_edge.end());
    bool repeated = false;
    for (size_t i = 1; i < by_edge.size(); i++)
        if (by_edge[i].first == by_edge[i - 1].first) {
            border[by_edge[i].second] = nullptr;
            repeated = true;
        }
    if (repeated)
        border.erase(std::remove(border.begin(), border.end(), nullptr), border.end());
}

void zeb_link_manifold(zeb_mesh* mesh, csolid* solid, int* solid_buffer, temp_manifold* manifold)
{
    manifold->loops.reset();
    manifold->loop_count = 0;
    manifold->split_count = 0;

    trim_candidate(mesh, solid, solid_buffer);

    const int* faces = solid_buffer + solid->start;
    const std::vector<int> members = sorted_members(faces, solid->count);
    std::vector<const zeb_loop*> border;
    for (int i = 0; i < solid->count; i++) {
        const zeb_polygon* f = &mesh->polys[faces[i]];
        for (int k = 0; k < f->loop_total; k++) {
            const zeb_loop* lp = &mesh->loops[f->loop_start + k];
            if (!is_member(members, lp->poly_right))
                border.push_back(lp);
        }
    }
    drop_repeated_edges(border);
    const int init_reverse = border.empty() ? 0 : mesh->edges[border[0]->edge_index].i1 == border[0]->index;
    if (border.empty()) {
        manifold->status = k_manifold_none;
        return;
    }

    // (vertex, border position) for both ends of every border edge, sorted,
    // so the earliest border edge at a vertex is found without a rescan.
    std::vector<std::pair<int, int>> at_vertex;
    for (int i = 0; i < (int)border.size(); i++) {
        const zeb_edge* e = &mesh->edges[border[i]->edge_index];
        at_vertex.emplace_back(e->i0, i);
        at_vertex.emplace_back(e->i1, i);
    }
    std::sort(at_vertex.begin(), at_vertex.end());

    manifold->loops = zeb_alloc_block<manifold_loop>((size_t)solid->edge_count + 1);
    const zeb_edge* first = &mesh->edges[border[0]->edge_index];
    int current = border[0]->edge_index;
    const int start = init_reverse ? first->i1 : first->i0;
    int endpt = start;
    int curface = border[0]->poly_left;
    for (;;) {
        // A walk caught in a cycle that avoids its start would run forever;
        // the record block bounds it.
        if (manifold->loop_count == solid->edge_count) {
            manifold->status = k_manifold_err;
            return;
        }
        const zeb_loop* next = nullptr;
        auto it = std::lower_bound(at_vertex.begin(), at_vertex.end(), std::make_pair(endpt, -1));
        for (; it != at_vertex.end() && it->first == endpt; ++it)
            if (border[it->second]->edge_index != current) {
                next = border[it->second];
                break;
            }
        if (!next) {
            manifold->status = k_manifold_err;
            return;
        }
        manifold_loop* rec = &manifold->loops[manifold->loop_count++];
        rec->loop.poly_left = next->poly_left;
        rec->loop.poly_right = next->poly_right;
        rec->loop.edge_index = next->edge_index;
        rec->loop.index = endpt;
        v2_zero(rec->loop.uv);
        rec->split = next->poly_left == curface;
        manifold->split_count += rec->split;
        curface = next->poly_left;
        const zeb_edge* other = &mesh->edges[next->edge_index];
        endpt = other->i0 == endpt ? other->i1 : other->i0;
        current = next->edge_index;
        if (endpt == start) {
            manifold->status = manifold->loop_count < (int)border.size() ? k_manifold_fragmented : k_manifold_complete;
            return;
        }
    }
}

void zeb_create_poly_full(zeb_mesh* mesh, const temp_manifold* src)
{
    if (!zeb_create_poly(mesh, src->loop_count))
        return;
    for (int i = 0; i < src->loop_count; i++)
        zeb_poly_push_index(mesh, src->loops[i].loop.index);
    zeb_poly_finish(mesh);
}
