// Splitting the host's mesh into its islands, the connected pieces that the
// decomposition classifies and cuts one by one.
//
// The islands are what splitting them off one at a time gives: each is the
// piece holding the first polygon that no earlier island took, its polygons
// in the order a breadth-first walk over the corners' neighbours reaches
// them, and what remains after the last split is the main mesh, last. The
// first split follows the host's edges; it leaves the rest with one edge per
// vertex pair, numbered by first use, so every later island is a whole
// connected piece of that rest. All of them are therefore found in two
// passes over index arrays, and each island is built once, straight from
// the host's records: time and memory grow linearly with the mesh, however
// many islands it has.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "decompose/decompose.h"
#include "core/world.h"
#include "pull/pull.h"
#include "core/key_map.h"

namespace {

// Whether one of edges 0 .. edge_count - 1 is named by more than two of the
// corners, corner c naming edge_of(c).
template <class EdgeOf> bool overused_edge(size_t edge_count, size_t corner_count, EdgeOf edge_of)
{
    std::vector<unsigned char> users(edge_count, 0);
    for (size_t c = 0; c < corner_count; c++)
        if (++users[(size_t)edge_of(c)] > 2)
            return true;
    return false;
}

// Links as zeb_mesh_link_loops does over polygons whose corners name edges
// 0 .. edge_count - 1: right[c] is the other polygon at corner c's edge (-1
// for none). False, with right as it was, when an edge meets a third corner.
template <class Corners> bool link_corners(i32 poly_count, u32 edge_count, Corners corners, std::vector<i32>& right)
{
    std::vector<i32> slots(2 * (size_t)edge_count, -1), left(right.size(), -1);
    for (i32 p = 0; p < poly_count; p++) {
        bool ok = true;
        corners(p, [&](size_t c, i32 edge) {
            left[c] = p;
            i32* slot = &slots[2 * (size_t)edge];
            if (slot[0] == -1)
                slot[0] = p;
            else if (slot[1] == -1)
                slot[1] = p;
            else
                ok = false;
            return ok;
        });
        if (!ok)
            return false;
    }
    for (i32 p = 0; p < poly_count; p++)
        corners(p, [&](size_t c, i32 edge) {
            const i32* slot = &slots[2 * (size_t)edge];
            right[c] = slot[0] == left[c] ? slot[1] : slot[0];
            return true;
        });
    return true;
}

// The polygons reached from first, in walk order, each marked in member.
template <class Corners> void walk_island(i32 first, Corners corners, const std::vector<i32>& right,
                                          std::vector<unsigned char>& member, std::vector<i32>& island)
{
    const size_t start = island.size();
    island.push_back(first);
    member[(size_t)first] = 1;
    for (size_t i = start; i < island.size(); i++)
        corners(island[i], [&](size_t c, i32) {
            const i32 q = right[c];
            if (q != -1 && !member[(size_t)q]) {
                member[(size_t)q] = 1;
                island.push_back(q);
            }
            return true;
        });
}

// The polygons after the first split: the corners of polygon r are
// start[r] .. start[r + 1), and its edges are vertex pairs numbered by first
// use. A pair takes the flags of the host's edge at its first corner, so an
// island built from the rest names that edge at each of its corners.
struct rest_mesh {
    std::vector<i32> polys;     // the host's polygon numbers, ascending
    std::vector<u32> start;     // per polygon, its first corner; one more at the end
    std::vector<i32> edge;      // per corner, its pair
    std::vector<i32> host_edge; // per pair, the host's edge at its first corner
};

class island_split {
public:
    island_split(zeb_world* world, const zeb_static_mesh* src) : world_(world), src_(src) {}

    bool run()
    {
        if (overused_input_edge())
            return refuse(input_mesh());
        std::vector<i32> first = first_island();
        if (first.size() == (size_t)src_->poly_count) {
            mesh_ptr main = input_mesh();
            zeb_mesh_link_loops(main.get());
            push_solid(world_, std::move(main));
            return true;
        }
        rest_mesh rest = rest_of(first);
        if (overused_rest_edge(rest))
            return refuse_rest(first, rest);
        push_solid(world_, first_island_mesh(first));
        first.clear();
        first.shrink_to_fit();
        split_rest(rest);
        return true;
    }

private:
    // Calls use(l, edge) for each corner of host polygon p: l its loop.
    template <class Use> void input_corners(i32 p, Use use) const
    {
        const zeb_polygon& poly = src_->polys[p];
        for (i32 k = 0; k < poly.loop_total; k++) {
            const i32 l = poly.loop_start + k;
            if (!use((size_t)l, src_->loops[l].edge_index))
                return;
        }
    }

    // Counted over every loop record, whether a polygon uses it or not.
    bool overused_input_edge() const
    {
        return overused_edge((size_t)src_->edge_count, (size_t)src_->loop_count,
                             [this](size_t l) { return src_->loops[l].edge_index; });
    }

    // Over the host's edges; when linking stops at an edge with a third
    // user, no corner has a neighbour and the island is polygon 0 alone.
    std::vector<i32> first_island() const
    {
        auto corners = [this](i32 p, auto use) { input_corners(p, use); };
        std::vector<i32> right((size_t)src_->loop_count, -1);
        link_corners(src_->poly_count, (u32)src_->edge_count, corners, right);
        std::vector<unsigned char> member((size_t)src_->poly_count, 0);
        std::vector<i32> island;
        walk_island(0, corners, right, member, island);
        return island;
    }

    rest_mesh rest_of(const std::vector<i32>& first) const
    {
        std::vector<unsigned char> taken((size_t)src_->poly_count, 0);
        for (i32 p : first)
            taken[(size_t)p] = 1;
        rest_mesh rest;
        rest.polys.reserve((size_t)src_->poly_count - first.size());
        u32 corners = 0;
        rest.start.push_back(0);
        for (i32 p = 0; p < src_->poly_count; p++)
            if (!taken[(size_t)p]) {
                rest.polys.push_back(p);
                corners += (u32)src_->polys[p].loop_total;
                rest.start.push_back(corners);
            }
        rest.edge.resize(corners);
        key_map position;
        position.init(corners);
        for (size_t r = 0; r < rest.polys.size(); r++) {
            const zeb_polygon& poly = src_->polys[rest.polys[r]];
            for (i32 k = 0; k < poly.loop_total; k++) {
                const zeb_static_loop& lp = src_->loops[poly.loop_start + k];
                const i32 a = lp.index;
                const i32 b = src_->loops[poly.loop_start + (k + 1 < poly.loop_total ? k + 1 : 0)].index;
                const i32 fresh = (i32)rest.host_edge.size();
                const i32 e = position.at(pair_key(a, b), fresh);
                if (e == fresh)
                    rest.host_edge.push_back(lp.edge_index);
                rest.edge[rest.start[r] + (u32)k] = e;
            }
        }
        return rest;
    }

    static bool overused_rest_edge(const rest_mesh& rest)
    {
        return overused_edge(rest.host_edge.size(), rest.edge.size(), [&rest](size_t c) { return rest.edge[c]; });
    }

    static auto rest_corners(const rest_mesh& rest)
    {
        return [&rest](i32 r, auto use) {
            for (u32 c = rest.start[(size_t)r]; c < rest.start[(size_t)r + 1]; c++)
                if (!use((size_t)c, rest.edge[c]))
                    return;
        };
    }

    // The rest's islands in order of their first polygon; all but the last
    // become islands, the last is the main mesh.
    void split_rest(rest_mesh& rest)
    {
        const i32 count = (i32)rest.polys.size();
        std::vector<i32> order, ends;
        {
            std::vector<i32> right(rest.edge.size(), -1);
            link_corners(count, (u32)rest.host_edge.size(), rest_corners(rest), right);
            std::vector<unsigned char> member((size_t)count, 0);
            order.reserve((size_t)count);
            for (i32 r = 0; r < count; r++)
                if (!member[(size_t)r]) {
                    walk_island(r, rest_corners(rest), right, member, order);
                    ends.push_back((i32)order.size());
                }
        }
        size_t begin = 0;
        for (size_t i = 0; i + 1 < ends.size(); i++) {
            const size_t end = (size_t)ends[i];
            push_solid(world_, rest_island(rest, &order[begin], end - begin));
            begin = end;
        }
        // The main mesh keeps the rest's polygon order and is linked, as
        // the search for a further island leaves it.
        std::sort(order.begin() + (std::ptrdiff_t)begin, order.end());
        mesh_ptr main = rest_island(rest, &order[begin], order.size() - begin);
        zeb_mesh_link_loops(main.get());
        push_solid(world_, std::move(main));
    }

    // Polygons of the rest, polys[i] the i-th; right as for island_mesh.
    mesh_ptr rest_island(const rest_mesh& rest, const i32* polys, size_t count,
                         const std::vector<i32>* right = nullptr) const
    {
        return island_mesh(
            count, [&](size_t i) { return rest.polys[(size_t)polys[i]]; },
            [&](size_t i, i32 l) {
                const zeb_polygon& poly = src_->polys[rest.polys[(size_t)polys[i]]];
                return rest.host_edge[(size_t)rest.edge[rest.start[(size_t)polys[i]] + (u32)(l - poly.loop_start)]];
            },
            right);
    }

    // A mesh of count host polygons, host_poly(i) the i-th, each corner with
    // the host's edge edge_of(i, loop); poly_right of loop l is right[l], or
    // -1 without right. Edges are then numbered by first use of their vertex
    // pair, with the flags of the edge each first corner names.
    template <class HostPoly, class EdgeOf>
    mesh_ptr island_mesh(size_t count, HostPoly host_poly, EdgeOf edge_of, const std::vector<i32>* right) const
    {
        u32 corners = 0;
        for (size_t i = 0; i < count; i++)
            corners += (u32)src_->polys[host_poly(i)].loop_total;
        mesh_ptr out(zeb_alloc_mesh(0, (int)corners, (int)count, &world_->abverts));
        zeb_mesh* m = out.get();
        for (size_t i = 0; i < count; i++) {
            const zeb_polygon& poly = src_->polys[host_poly(i)];
            zeb_polygon* dst = &m->polys[m->abpolys.count];
            *dst = poly;
            dst->loop_start = (i32)m->abloops.count;
            for (i32 k = 0; k < poly.loop_total; k++) {
                const i32 l = poly.loop_start + k;
                const zeb_static_loop& in = src_->loops[l];
                zeb_loop* lp = &m->loops[m->abloops.count++];
                lp->poly_left = (i32)m->abpolys.count;
                lp->poly_right = right ? (*right)[(size_t)l] : -1;
                lp->edge_index = edge_of(i, l);
                lp->index = in.index;
                v2_copy(in.uv, lp->uv);
            }
            m->abpolys.count++;
        }
        zeb_mesh_edges_from(m, src_->edges, (u32)src_->edge_count);
        return out;
    }

    mesh_ptr first_island_mesh(const std::vector<i32>& first) const
    {
        return island_mesh(
            first.size(), [&](size_t i) { return first[i]; }, [&](size_t, i32 l) { return src_->loops[l].edge_index; },
            nullptr);
    }

    mesh_ptr input_mesh() const { return mesh_ptr(zeb_mesh_of_input(src_, &world_->abverts)); }

    // Links stopped at an edge with more than two users: the main mesh as
    // far as the split got goes into the world, drawn.
    bool refuse(mesh_ptr main)
    {
        zeb_mesh* m = main.get();
        push_solid(world_, std::move(main));
        zeb_non_manifold_err(m);
        return false;
    }

    // The rest as the first split leaves it: corners keep the neighbours
    // the host's edges gave them, numbered as before the split.
    bool refuse_rest(const std::vector<i32>& first, const rest_mesh& rest)
    {
        std::vector<i32> right((size_t)src_->loop_count, -1);
        link_corners(
            src_->poly_count, (u32)src_->edge_count, [this](i32 p, auto use) { input_corners(p, use); }, right);
        push_solid(world_, first_island_mesh(first));
        std::vector<i32> all(rest.polys.size());
        for (size_t i = 0; i < all.size(); i++)
            all[i] = (i32)i;
        return refuse(rest_island(rest, all.data(), all.size(), &right));
    }

    zeb_world* world_;
    const zeb_static_mesh* src_;
};

} // namespace

bool zeb_split_islands(zeb_world* world, const zeb_static_mesh* src) { return island_split(world, src).run(); }
