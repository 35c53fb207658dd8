// Cutting one island into convex solids, one extraction step at a time.
//
// Every step of zeb_pull_best_solid recomputes links, reflex tags, the
// candidate partition and every candidate's border over the whole working
// mesh, although a step only changes the mesh around the solid it cuts off.
// The cutter keeps that state across steps instead and redoes only what a
// step can have changed, so that it makes the same choice, in the same
// order, as the full recomputation would.
//
// Its working mesh keeps polygon, corner and edge numbers from step to step:
// a pulled polygon is only marked, caps are appended, and an edge keeps its
// number until an occasional compaction drops the marked ones. Polygon
// numbers keep the order of the compacted mesh, and everything the step
// depends on is ordered by polygon number alone, never by edge number.
// Whenever the island has to be looked at as the step itself leaves it (a
// step that ends in anything but a clean cut, or the island's end), the
// compacted mesh is written out exactly as the full steps would have left it
// and the full step takes over.
//
// Candidates are grown in seed order, each seeing the claims of the ones
// before it. So a candidate is kept unless something it read has changed:
// its members and their neighbours (a polygon removed, appended, or claimed
// by another candidate), the blocked tags of the edges between them, or the
// edges near the segments of its overlap tests. Changed candidates are grown
// again in seed order; one whose members change passes the change on to the
// later candidates next to them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <utility>
#include <vector>

#include "pull/pull.h"
#include "core/mesh_measure.h"
#include "core/world.h"
#include "pull/edge_grid.h"
#include "core/edge_uses.h"
#include "core/grid_cells.h"
#include "core/key_map.h"

namespace {

struct candidate {
    i32 seed = -1;
    std::vector<i32> members;           // growth order, seed first
    double box[6] = {0, 0, 0, 0, 0, 0}; // around the polygons of every overlap test of its growth
    int edge_count = 0;
    int traced = 0; // more than two members, border traced
    manifold_status status = k_manifold_none;
    int splits = 0;
    bool dirty = false;
    bool indexed = false; // box is in the box index
};

// Candidates by box, in a hashed grid of cubes, one list of candidate slots
// per cell; boxes over too many cells are kept aside and tried by every
// query.
struct box_index {
    double scale = 1; // cells per unit length
    key_map heads;    // cell -> first entry
    std::vector<i32> entry_slot, entry_next;
    i32 free_entry = -1;
    std::vector<i32> big;
    visit_marks marks; // per candidate slot
};

struct rank_order {
    bool operator()(const border_rank& a, const border_rank& b) const { return zeb_border_beats(a, b); }
};

struct cut_state {
    zeb_mesh* mesh = nullptr; // stable numbering; pulled polygons have loop_total -1
    edge_grid* grid = nullptr;
    u32 first_cap = 0; // polygons the latest step appended start here
    u32 pulls = 0;     // steps taken since the state was built
    u32 dead = 0;      // polygons pulled since the last compaction
    int broken = 0;    // some edge does not have exactly two users

    std::vector<i32> users;      // per edge: its two corners
    std::vector<i32> user_count; // per edge
    std::vector<int> reflex;     // per edge: reflex tag
    std::vector<int> blocked;    // per edge: reflex tag or both ends reflex vertices
    int reflex_count = 0;
    // The island uses few of the world's vertices: each it meets gets a slot.
    key_map vertex_slot;
    std::vector<int> vtag;                // per slot: reflex vertex
    std::vector<std::vector<i32>> vpolys; // per slot: polygons using the vertex, ascending
    key_map edge_of;                      // vertex pair -> edge

    std::vector<i32> owner;   // per polygon: seed of its candidate, -1 when none
    std::vector<i32> cand_of; // per polygon: slot of the candidate it seeds, -1
    std::vector<candidate> cands;
    std::vector<i32> free_slots;
    std::set<border_rank, rank_order> complete; // complete borders, the winner first
    int err_count = 0;                          // candidates whose border walk got lost
    int grown_count = 0;                        // candidates that make the step worth taking
    box_index boxes;

    std::priority_queue<i32, std::vector<i32>, std::greater<i32>> queue; // polygons to look at, in order
    std::vector<i32> solid, previous, trace_buffer;
    std::vector<u32> mark;
    u32 stamp = 0;

    cut_state() = default;
    cut_state(const cut_state&) = delete;
    cut_state& operator=(const cut_state&) = delete;
    ~cut_state()
    {
        if (mesh)
            zeb_free_mesh(mesh);
        zeb_edge_grid_free(grid);
    }
};

using state_ptr = std::unique_ptr<cut_state>;

const zeb_loop* corner(const zeb_mesh* m, const zeb_polygon* p, int k) { return &m->loops[p->loop_start + k]; }

i32 next_vertex(const zeb_mesh* m, const zeb_polygon* p, int k)
{
    return corner(m, p, k + 1 < p->loop_total ? k + 1 : 0)->index;
}

bool live(const cut_state& s, i32 p) { return p >= 0 && s.mesh->polys[p].loop_total > 0; }

void grow_polys(cut_state& s)
{
    const size_t n = s.mesh->abpolys.count;
    s.owner.resize(n, -1);
    s.cand_of.resize(n, -1);
    s.mark.resize(n, 0);
    s.solid.resize(n + 1);
    s.previous.resize(n + 1);
}

i32 vertex_slot(cut_state& s, i32 v)
{
    const i32 slot = s.vertex_slot.at((u32)v, (i32)s.vtag.size());
    if (slot == (i32)s.vtag.size()) {
        s.vtag.push_back(0);
        s.vpolys.emplace_back();
    }
    return slot;
}

void dirty(cut_state& s, i32 seed)
{
    if (seed < 0)
        return;
    const i32 slot = s.cand_of[seed];
    if (slot >= 0 && !s.cands[slot].dirty) {
        s.cands[slot].dirty = true;
        s.queue.push(seed);
    }
}

// Polygon y changed hands: every later candidate next to it read its claim.
void pass_on(cut_state& s, i32 y, i32 after)
{
    const zeb_polygon* poly = &s.mesh->polys[y];
    for (int k = 0; k < poly->loop_total; k++) {
        const i32 r = corner(s.mesh, poly, k)->poly_right;
        if (r >= 0 && s.owner[r] > after)
            dirty(s, s.owner[r]);
    }
}

void unscore(cut_state& s, const candidate& c)
{
    if (zeb_candidate_grown((int)c.members.size()))
        s.grown_count--;
    if (!c.traced)
        return;
    if (c.status == k_manifold_err)
        s.err_count--;
    else if (c.status == k_manifold_complete)
        s.complete.erase({c.splits, c.seed});
}

// The border walk of the scoring; it may trim, so it works on a copy.
temp_manifold trace(cut_state& s, const candidate& c, csolid* cs)
{
    s.trace_buffer.assign(c.members.begin(), c.members.end());
    *cs = {0, (i32)c.members.size(), c.edge_count};
    temp_manifold m;
    zeb_link_manifold(s.mesh, cs, s.trace_buffer.data(), &m);
    return m;
}

void score(cut_state& s, candidate& c)
{
    c.traced = 0;
    if (zeb_candidate_grown((int)c.members.size()))
        s.grown_count++;
    if (!zeb_candidate_traced((int)c.members.size()))
        return;
    csolid cs;
    const temp_manifold m = trace(s, c, &cs);
    c.traced = 1;
    c.status = m.status;
    c.splits = m.split_count;
    if (c.status == k_manifold_err)
        s.err_count++;
    else if (c.status == k_manifold_complete)
        s.complete.insert({c.splits, c.seed});
}

int corner_count(const cut_state& s, const candidate& c)
{
    int n = 0;
    for (i32 m : c.members)
        n += s.mesh->polys[m].loop_total;
    return n;
}

// Cells of a box, clamped so that far-out boxes share the edge cells
// instead of overflowing the key.
cell_span box_cells(const box_index& b, const double* box)
{
    constexpr int64_t limit = 1 << 20;
    constexpr double origin[3] = {0, 0, 0};
    constexpr cell_span keyed = {{-limit, -limit, -limit}, {limit, limit, limit}};
    return box_span(box, origin, b.scale, keyed);
}

uint64_t cell_key(int64_t x, int64_t y, int64_t z)
{
    return ((uint64_t)(x & 0x1fffff) << 42) | ((uint64_t)(y & 0x1fffff) << 21) | (uint64_t)(z & 0x1fffff);
}

void erase_value(std::vector<i32>& list, i32 value)
{
    auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) {
        *it = list.back();
        list.pop_back();
    }
}

void index_box(cut_state& s, i32 slot, bool insert)
{
    candidate& c = s.cands[slot];
    // A growth that ran no overlap test read no edge.
    if (c.indexed == insert || (insert && !(c.box[0] <= c.box[3])))
        return;
    c.indexed = insert;
    const cell_span span = box_cells(s.boxes, c.box);
    if (span_is_big(span)) {
        if (insert)
            s.boxes.big.push_back(slot);
        else
            erase_value(s.boxes.big, slot);
        return;
    }
    box_index& b = s.boxes;
    for_cells(span, [&](int64_t x, int64_t y, int64_t z) {
        i32& head = b.heads.at(cell_key(x, y, z), -1);
        if (insert) {
            i32 entry = b.free_entry;
            if (entry >= 0) {
                b.free_entry = b.entry_next[entry];
            } else {
                entry = (i32)b.entry_slot.size();
                b.entry_slot.push_back(0);
                b.entry_next.push_back(0);
            }
            b.entry_slot[entry] = slot;
            b.entry_next[entry] = head;
            head = entry;
            return;
        }
        for (i32* link = &head; *link >= 0; link = &b.entry_next[*link])
            if (b.entry_slot[*link] == slot) {
                const i32 entry = *link;
                *link = b.entry_next[entry];
                b.entry_next[entry] = b.free_entry;
                b.free_entry = entry;
                return;
            }
    });
}

// Marks every candidate whose box meets box.
void dirty_near(cut_state& s, const double* box)
{
    box_index& b = s.boxes;
    b.marks.start(s.cands.size());
    auto visit = [&](i32 slot) {
        if (b.marks.first((size_t)slot) && boxes_touch(s.cands[slot].box, box))
            dirty(s, s.cands[slot].seed);
    };
    for (i32 slot : b.big)
        visit(slot);
    const cell_span span = box_cells(b, box);
    if (span_is_big(span)) {
        for (size_t slot = 0; slot < s.cands.size(); slot++)
            if (s.cands[slot].indexed)
                visit((i32)slot);
        return;
    }
    for_cells(span, [&](int64_t x, int64_t y, int64_t z) {
        for (i32 entry = b.heads.get(cell_key(x, y, z)); entry >= 0; entry = b.entry_next[entry])
            visit(b.entry_slot[entry]);
    });
}

i32 new_slot(cut_state& s, i32 seed)
{
    i32 slot;
    if (!s.free_slots.empty()) {
        slot = s.free_slots.back();
        s.free_slots.pop_back();
    } else {
        slot = (i32)s.cands.size();
        s.cands.emplace_back();
    }
    s.cands[slot].seed = seed;
    s.cands[slot].members.clear();
    s.cands[slot].dirty = false;
    s.cands[slot].traced = 0;
    s.cand_of[seed] = slot;
    return slot;
}

// Drops seed's candidate; members it still holds are free again.
void dissolve(cut_state& s, i32 seed, i32 after)
{
    const i32 slot = s.cand_of[seed];
    candidate& c = s.cands[slot];
    unscore(s, c);
    index_box(s, slot, false);
    for (i32 m : c.members)
        if (s.owner[m] == seed) {
            s.owner[m] = -1;
            if (live(s, m)) {
                s.queue.push(m);
                pass_on(s, m, after);
            }
        }
    c.members.clear();
    s.cand_of[seed] = -1;
    s.free_slots.push_back(slot);
}

// Grows x's candidate again with the claims of the candidates before it.
void regrow(cut_state& s, i32 x)
{
    const i32 slot = s.cand_of[x] >= 0 ? s.cand_of[x] : new_slot(s, x);
    const u32 before = ++s.stamp;
    for (i32 m : s.cands[slot].members)
        if (s.owner[m] == x) {
            s.owner[m] = -1;
            s.mark[m] = before;
        }
    s.owner[x] = x;
    double tested[6] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    const int len =
        zeb_buildsolid(s.mesh, s.grid, x, s.solid.data(), s.blocked.data(), s.owner.data(), s.previous.data(), tested);
    const u32 now = ++s.stamp;
    for (int i = 0; i < len; i++) {
        const i32 m = s.solid[i];
        if (s.mark[m] != before) {
            if (i > 0)
                dirty(s, s.previous[i]); // taken from a later candidate
            pass_on(s, m, x);
        }
        s.mark[m] = now;
    }
    candidate& c = s.cands[slot];
    for (i32 m : c.members)
        if (s.mark[m] == before && s.owner[m] == -1) {
            s.queue.push(m);
            pass_on(s, m, x);
        }
    index_box(s, slot, false);
    c.dirty = false;
    std::memcpy(c.box, tested, sizeof tested);
    // The border trace reads the members, in order, and whether each
    // neighbour is one; the same members give the same trace.
    const bool same = (int)c.members.size() == len && std::equal(c.members.begin(), c.members.end(), s.solid.begin());
    if (!same) {
        unscore(s, c);
        c.members.assign(s.solid.begin(), s.solid.begin() + len);
        c.edge_count = corner_count(s, c);
    }
    index_box(s, slot, true);
    if (!same)
        score(s, c);
}

// Brings every queued candidate up to date, in seed order. A polygon is a
// seed when no earlier candidate holds it; changes only ever reach later
// seeds, so each polygon is looked at once.
void sweep(cut_state& s)
{
    i32 last = -1;
    while (!s.queue.empty()) {
        const i32 x = s.queue.top();
        s.queue.pop();
        if (x == last || !live(s, x))
            continue;
        last = x;
        const i32 o = s.owner[x];
        if (o != -1 && o < x) {
            if (s.cand_of[x] >= 0)
                dissolve(s, x, x);
            continue;
        }
        if (s.cand_of[x] >= 0 && !s.cands[s.cand_of[x]].dirty)
            continue;
        regrow(s, x);
    }
}

void link_edge(cut_state& s, i32 e)
{
    zeb_loop* a = &s.mesh->loops[s.users[2 * e]];
    zeb_loop* b = &s.mesh->loops[s.users[2 * e + 1]];
    a->poly_right = b->poly_left;
    b->poly_right = a->poly_left;
}

int edge_reflex(cut_state& s, i32 e)
{
    const i32 p0 = s.mesh->loops[s.users[2 * e]].poly_left;
    const i32 p1 = s.mesh->loops[s.users[2 * e + 1]].poly_left;
    return zeb_edge_reflex(s.mesh, &s.mesh->polys[zeb_min(p0, p1)], &s.mesh->polys[zeb_max(p0, p1)]);
}

// The cutter takes first attempts only, which keep no edge open; a second
// attempt is the full step's.
int edge_blocked(cut_state& s, i32 e)
{
    const zeb_edge* edge = &s.mesh->edges[e];
    const i32 a = vertex_slot(s, edge->i0), b = vertex_slot(s, edge->i1);
    return zeb_edge_blocks(s.reflex[e], s.vtag[a], s.vtag[b], 0);
}

void add_user(cut_state& s, i32 e, i32 loop)
{
    if (s.user_count[e] < 2)
        s.users[2 * e + s.user_count[e]] = loop;
    s.user_count[e]++;
}

void remove_user(cut_state& s, i32 e, i32 loop)
{
    if (s.user_count[e] <= 2) {
        if (s.users[2 * e] == loop)
            s.users[2 * e] = s.users[2 * e + 1];
    }
    s.user_count[e]--;
}

i32 add_edge(cut_state& s, i32 a, i32 b)
{
    const i32 e = (i32)s.mesh->abedges.count;
    const zeb_edge edge = {zeb_min(a, b), zeb_max(a, b), 0, 0};
    zeb_ab_push(&s.mesh->abedges, &edge);
    zeb_mesh_update(s.mesh);
    s.users.resize(2 * (size_t)e + 2, -1);
    s.user_count.push_back(0);
    s.reflex.push_back(0);
    s.blocked.push_back(0);
    s.edge_of.at(pair_key(a, b), e);
    return e;
}

void vertex_add(cut_state& s, i32 v, i32 p)
{
    const i32 slot = vertex_slot(s, v);
    std::vector<i32>& list = s.vpolys[slot];
    if (list.empty() || list.back() != p)
        list.push_back(p);
}

void vertex_remove(cut_state& s, i32 v, i32 p)
{
    const i32 slot = vertex_slot(s, v);
    std::vector<i32>& list = s.vpolys[slot];
    auto it = std::lower_bound(list.begin(), list.end(), p);
    if (it != list.end() && *it == p)
        list.erase(it);
}

// About two typical polygons wide, so that most candidates' boxes span a
// few cells; the median keeps a few large faces from making every cell
// crowded.
double box_cell_size(zeb_mesh* m)
{
    std::vector<double> extents(m->abpolys.count);
    for (u32 p = 0; p < m->abpolys.count; p++) {
        double box[6] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        zeb_poly_grow_box(m, &m->polys[p], box);
        extents[p] = zeb_maxf(box[3] - box[0], zeb_maxf(box[4] - box[1], box[5] - box[2]));
    }
    if (extents.empty())
        return 1;
    std::nth_element(extents.begin(), extents.begin() + extents.size() / 2, extents.end());
    const double cell = 2 * extents[extents.size() / 2];
    return cell > 1e-6 ? cell : 1;
}

// The mesh as the full step leaves it must hold one record for each side
// its polygons use, naming exactly that side, with two users each;
// otherwise the full step runs first, and its cleaning makes it so.
bool usable(const zeb_mesh* mesh)
{
    key_map seen;
    seen.init(mesh->abedges.count);
    for (u32 e = 0; e < mesh->abedges.count; e++)
        if (seen.at(pair_key(mesh->edges[e].i0, mesh->edges[e].i1), (i32)e) != (i32)e)
            return false;
    for (u32 p = 0; p < mesh->abpolys.count; p++)
        if (mesh->polys[p].loop_total < 3)
            return false;
    std::vector<edge_use> uses;
    if (!zeb_mesh_edge_uses(mesh, uses))
        return false;
    for (const edge_use& u : uses)
        if (u.users() != 2)
            return false;
    return mesh->abpolys.count > 0;
}

// The kept state of a mesh as the full step leaves it; null when the mesh
// is not one the kept state can follow.
state_ptr build(zeb_mesh* src)
{
    if (!usable(src))
        return nullptr;
    state_ptr kept = std::make_unique<cut_state>();
    cut_state& s = *kept;
    const u32 edges = src->abedges.count, loops = src->abloops.count, polys = src->abpolys.count;
    // Room for the caps appended until the next compaction, which comes
    // when a fifth of the polygons are pulled ones; a pull appends fewer
    // cap polygons than it pulls, so the buffers rarely double.
    s.mesh = zeb_alloc_mesh((int)(edges + edges / 4 + 64), (int)(loops + loops / 4 + 256),
                            (int)(polys + polys / 4 + 64), src->p_abverts);
    zeb_mesh* m = s.mesh;
    std::memcpy(m->abedges.arr, src->abedges.arr, (size_t)edges * sizeof(zeb_edge));
    std::memcpy(m->abloops.arr, src->abloops.arr, (size_t)loops * sizeof(zeb_loop));
    std::memcpy(m->abpolys.arr, src->abpolys.arr, (size_t)polys * sizeof(zeb_polygon));
    m->abedges.count = edges;
    m->abloops.count = loops;
    m->abpolys.count = polys;
    zeb_mesh_update(m);
    s.grid = zeb_edge_grid_new();
    s.boxes.scale = 1 / box_cell_size(m);
    s.boxes.heads.init(polys);
    s.first_cap = polys;

    s.users.assign(2 * (size_t)edges, -1);
    s.user_count.assign(edges, 0);
    s.edge_of.init(edges);
    for (u32 e = 0; e < edges; e++)
        s.edge_of.at(pair_key(m->edges[e].i0, m->edges[e].i1), (i32)e);
    grow_polys(s);
    s.vertex_slot.init(loops / 2);
    for (u32 p = 0; p < polys; p++) {
        const zeb_polygon* poly = &m->polys[p];
        for (int k = 0; k < poly->loop_total; k++) {
            zeb_loop* lp = &m->loops[poly->loop_start + k];
            lp->poly_left = (i32)p;
            add_user(s, lp->edge_index, poly->loop_start + k);
            vertex_add(s, lp->index, (i32)p);
        }
    }
    s.reflex.assign(edges, 0);
    s.blocked.assign(edges, 0);
    for (u32 e = 0; e < edges; e++) {
        link_edge(s, (i32)e);
        s.reflex[e] = edge_reflex(s, (i32)e);
        s.reflex_count += s.reflex[e];
    }
    for (size_t v = 0; v < s.vpolys.size(); v++)
        if (!s.vpolys[v].empty())
            s.vtag[v] = zeb_vertex_reflex(m, s.vpolys[v].data(), (int)s.vpolys[v].size());
    for (u32 e = 0; e < edges; e++)
        s.blocked[e] = edge_blocked(s, (i32)e);
    zeb_edge_grid_track(s.grid, m);
    for (u32 p = 0; p < polys; p++)
        if (s.owner[p] == -1)
            regrow(s, (i32)p);
    return kept;
}

// Empties the mesh's buffers and gives them the capacities.
void release_buffers(zeb_mesh* mesh, u32 polys, u32 loops, u32 edges)
{
    zeb_ab_free(&mesh->abpolys);
    zeb_ab_free(&mesh->abloops);
    zeb_ab_free(&mesh->abedges);
    zeb_ab_init(&mesh->abpolys, sizeof(zeb_polygon), polys);
    zeb_ab_init(&mesh->abloops, sizeof(zeb_loop), loops);
    zeb_ab_init(&mesh->abedges, sizeof(zeb_edge), edges);
    zeb_mesh_update(mesh);
}

// Writes the compacted mesh into out as the full steps leave it: polygons
// in order, corners packed, edges numbered by first use with the flags they
// would have carried, and the links still unset on the latest caps (the
// rest are stale until the next linking, as after compaction).
void write_out(cut_state& s, zeb_mesh* out)
{
    zeb_mesh* m = s.mesh;
    std::vector<i32> index(m->abpolys.count, -1);
    u32 polys = 0, loops = 0;
    for (u32 p = 0; p < m->abpolys.count; p++)
        if (m->polys[p].loop_total > 0) {
            index[p] = (i32)polys++;
            loops += (u32)m->polys[p].loop_total;
        }
    release_buffers(out, polys, loops, loops / 2 + 1);
    std::vector<i32> renumber(m->abedges.count, -1);
    for (u32 p = 0; p < m->abpolys.count; p++) {
        const zeb_polygon* poly = &m->polys[p];
        if (poly->loop_total <= 0)
            continue;
        zeb_polygon* dst = &out->polys[out->abpolys.count++];
        *dst = *poly;
        dst->loop_start = (i32)out->abloops.count;
        for (int k = 0; k < poly->loop_total; k++) {
            const zeb_loop* in = corner(m, poly, k);
            zeb_loop* lp = &out->loops[out->abloops.count++];
            *lp = *in;
            lp->poly_left = index[p];
            lp->poly_right = p >= s.first_cap ? -1 : (in->poly_right >= 0 ? zeb_max(index[in->poly_right], 0) : 0);
            i32& e = renumber[in->edge_index];
            if (e == -1) {
                e = (i32)out->abedges.count;
                zeb_edge edge = m->edges[in->edge_index];
                edge.i0 = zeb_min(m->edges[in->edge_index].i0, m->edges[in->edge_index].i1);
                edge.i1 = zeb_max(m->edges[in->edge_index].i0, m->edges[in->edge_index].i1);
                zeb_ab_push(&out->abedges, &edge);
            }
            lp->edge_index = e;
        }
    }
    zeb_mesh_update(out);
}

// Drops the pulled polygons, their corners and the edges nobody uses,
// keeping the order of the rest. The partition depends on that order
// alone, so every candidate stays as it is under the new numbers.
void compact(cut_state& s)
{
    zeb_mesh* m = s.mesh;
    const u32 old_polys = m->abpolys.count, old_edges = m->abedges.count;
    std::vector<i32> poly_id(old_polys, -1), loop_id(m->abloops.count, -1), edge_id(old_edges, -1);
    u32 polys = 0, loops = 0, edges = 0;
    for (u32 e = 0; e < old_edges; e++)
        if (s.user_count[e] > 0)
            edge_id[e] = (i32)edges++;
    // Corner ranges rise with the polygon number, so packing downwards in
    // place never overwrites what is still to be read.
    for (u32 p = 0; p < old_polys; p++) {
        const zeb_polygon poly = m->polys[p];
        if (poly.loop_total <= 0)
            continue;
        poly_id[p] = (i32)polys;
        for (int k = 0; k < poly.loop_total; k++) {
            loop_id[poly.loop_start + k] = (i32)(loops + k);
            m->loops[loops + k] = m->loops[poly.loop_start + k];
        }
        m->polys[polys] = poly;
        m->polys[polys].loop_start = (i32)loops;
        s.owner[polys] = s.owner[p];
        s.cand_of[polys] = s.cand_of[p];
        loops += (u32)poly.loop_total;
        polys++;
    }
    for (u32 l = 0; l < loops; l++) {
        zeb_loop* lp = &m->loops[l];
        lp->poly_left = poly_id[lp->poly_left];
        lp->poly_right = poly_id[lp->poly_right];
        lp->edge_index = edge_id[lp->edge_index];
    }
    s.edge_of.init(edges);
    for (u32 e = 0; e < old_edges; e++) {
        const i32 n = edge_id[e];
        if (n < 0)
            continue;
        m->edges[n] = m->edges[e];
        s.users[2 * n] = loop_id[s.users[2 * e]];
        s.users[2 * n + 1] = loop_id[s.users[2 * e + 1]];
        s.user_count[n] = s.user_count[e];
        s.reflex[n] = s.reflex[e];
        s.blocked[n] = s.blocked[e];
        s.edge_of.at(pair_key(m->edges[n].i0, m->edges[n].i1), n);
    }
    m->abpolys.count = polys;
    m->abloops.count = loops;
    m->abedges.count = edges;
    // The same headroom as a fresh build, so the mesh shrinks as it is cut.
    zeb_ab_fit(&m->abpolys, polys / 4 + 64);
    zeb_ab_fit(&m->abloops, loops / 4 + 256);
    zeb_ab_fit(&m->abedges, edges / 4 + 64);
    zeb_mesh_update(m);
    s.users.resize(2 * (size_t)edges);
    s.user_count.resize(edges);
    s.reflex.resize(edges);
    s.blocked.resize(edges);
    s.owner.resize(polys);
    s.cand_of.resize(polys);
    for (i32& o : s.owner)
        if (o >= 0)
            o = poly_id[o];
    s.mark.assign(polys, 0);
    s.complete.clear();
    for (size_t slot = 0; slot < s.cands.size(); slot++) {
        candidate& c = s.cands[slot];
        if (c.seed < 0 || c.members.empty()) {
            c.seed = -1;
            continue;
        }
        c.seed = poly_id[c.seed];
        for (i32& member : c.members)
            member = poly_id[member];
        if (c.traced && c.status == k_manifold_complete)
            s.complete.insert({c.splits, c.seed});
    }
    for (std::vector<i32>& list : s.vpolys)
        for (i32& p : list)
            p = poly_id[p];
    std::vector<i32> queued;
    for (; !s.queue.empty(); s.queue.pop())
        if ((u32)s.queue.top() < old_polys && poly_id[s.queue.top()] >= 0)
            queued.push_back(poly_id[s.queue.top()]);
    for (i32 p : queued)
        s.queue.push(p);
    u32 first_cap = s.first_cap;
    while (first_cap < old_polys && poly_id[first_cap] < 0)
        first_cap++;
    s.first_cap = first_cap < old_polys ? (u32)poly_id[first_cap] : polys;
    s.dead = 0;
}

// Follows one step: pulled lists the removed polygons with their corner
// ranges, the caps start at first_cap, and every side that appeared or
// disappeared lies in box.
void follow_step(cut_state& s, i32 seed, const std::vector<std::pair<i32, i32>>& pulled, u32 first_cap,
                 const double* box)
{
    zeb_mesh* m = s.mesh;
    grow_polys(s);
    std::vector<i32> touched, vertices;

    // The pulled candidate goes, and with it every claim it made.
    dissolve(s, seed, -1);
    for (const auto& [start, total] : pulled) {
        for (int k = 0; k < total; k++) {
            const zeb_loop* lp = &m->loops[start + k];
            if (live(s, lp->poly_right))
                dirty(s, s.owner[lp->poly_right]);
            remove_user(s, lp->edge_index, start + k);
            touched.push_back(lp->edge_index);
            vertex_remove(s, lp->index, lp->poly_left);
            vertices.push_back(lp->index);
        }
        s.dead++;
    }
    for (u32 p = first_cap; p < m->abpolys.count; p++) {
        const zeb_polygon* poly = &m->polys[p];
        for (int k = 0; k < poly->loop_total; k++) {
            zeb_loop* lp = &m->loops[poly->loop_start + k];
            const i32 a = lp->index, b = next_vertex(m, poly, k);
            const i32 found = s.edge_of.get(pair_key(a, b));
            const i32 e = found >= 0 ? found : add_edge(s, a, b);
            if (s.user_count[e] == 0) {
                // First met on a cap, the cleaning makes it a new edge.
                s.mesh->edges[e].freestyle = 0;
                s.mesh->edges[e].sharp = 0;
            }
            add_user(s, e, poly->loop_start + k);
            lp->edge_index = e;
            touched.push_back(e);
            vertex_add(s, a, (i32)p);
            vertices.push_back(a);
        }
        s.queue.push((i32)p);
    }
    s.first_cap = first_cap;
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (i32 e : touched) {
        if (s.user_count[e] == 0) {
            s.reflex_count -= s.reflex[e];
            s.reflex[e] = 0;
            s.blocked[e] = 0;
        } else if (s.user_count[e] == 2) {
            link_edge(s, e);
        } else {
            s.broken = 1;
        }
    }
    s.pulls++;
    // A broken mesh is left to the full step, which reports it.
    if (s.broken) {
        s.queue = {};
        return;
    }

    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    for (i32 v : vertices) {
        const i32 slot = vertex_slot(s, v);
        const std::vector<i32>& list = s.vpolys[slot];
        const int tag = list.empty() ? 0 : zeb_vertex_reflex(m, list.data(), (int)list.size());
        if (tag == s.vtag[slot])
            continue;
        s.vtag[slot] = tag;
        for (i32 p : list) {
            const zeb_polygon* poly = &m->polys[p];
            for (int k = 0; k < poly->loop_total; k++)
                if (corner(m, poly, k)->index == v) {
                    touched.push_back(corner(m, poly, k)->edge_index);
                    touched.push_back(corner(m, poly, k > 0 ? k - 1 : poly->loop_total - 1)->edge_index);
                }
        }
    }
    for (i32 e : touched) {
        if (s.user_count[e] != 2)
            continue;
        const int r = edge_reflex(s, e);
        s.reflex_count += r - s.reflex[e];
        s.reflex[e] = r;
        const int b = edge_blocked(s, e);
        if (b != s.blocked[e]) {
            s.blocked[e] = b;
            dirty(s, s.owner[m->loops[s.users[2 * e]].poly_left]);
            dirty(s, s.owner[m->loops[s.users[2 * e + 1]].poly_left]);
        }
    }
    dirty_near(s, box);
    // The grid must be whole for the growth: one that stopped following is
    // built again, over the compacted mesh.
    const bool follows = zeb_edge_grid_follows(s.grid, m);
    if (!follows || s.dead > (m->abpolys.count - s.dead) / 4 + 256)
        compact(s);
    if (!follows)
        zeb_edge_grid_track(s.grid, m);
    sweep(s);
}

enum step_result { k_step_pulled, k_step_convex, k_step_full, k_step_failed };

// One step on the kept state: the cut the full step would make, or what it
// would end in. k_step_full leaves the step to zeb_pull_best_solid.
step_result step(cut_state& s, mesh_ptr* out, zeb_soliderr* err)
{
    out->reset();
    *err = k_soliderr_none;
    if (s.broken || s.err_count || !s.grown_count)
        return k_step_full;
    if (s.complete.empty())
        return s.reflex_count ? k_step_full : k_step_convex;
    zeb_mesh* m = s.mesh;
    const i32 seed = s.complete.begin()->seed;
    csolid cs;
    temp_manifold manifold = trace(s, s.cands[s.cand_of[seed]], &cs);
    std::vector<std::pair<i32, i32>> pulled;
    for (int i = 0; i < cs.count; i++) {
        const zeb_polygon* p = &m->polys[s.trace_buffer[i]];
        pulled.emplace_back(p->loop_start, p->loop_total);
    }
    u32 first_cap;
    mesh_ptr pullmesh(zeb_cut_solid(m, &cs, s.trace_buffer.data(), &manifold, s.grid, 0, &first_cap, err));
    if (!pullmesh)
        return k_step_failed;
    double box[6] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (u32 p = 0; p < pullmesh->abpolys.count; p++)
        zeb_poly_grow_box(pullmesh.get(), &pullmesh->polys[p], box);
    for (int a = 0; a < 3; a++) {
        box[a] -= tol_near_margin();
        box[3 + a] += tol_near_margin();
    }
    follow_step(s, seed, pulled, first_cap, box);
    *out = std::move(pullmesh);
    return k_step_pulled;
}

} // namespace

// Nothing proves that pulling always ends, so an island may take at most
// max_pulls solids; in practice a cut island yields under half as many
// solids as it had polygons.
zeb_soliderr zeb_cut_island(zeb_world* world, u32 i, u32 max_pulls, int keep_state)
{
    zeb_mesh* mesh = solid_at(world, i)->pmesh;
    struct grid_owner {
        edge_grid* grid = zeb_edge_grid_new();
        ~grid_owner() { zeb_edge_grid_free(grid); }
    } full; // follows the island through the full steps
    state_ptr kept;
    bool try_build = keep_state != 0;
    for (u32 pulls = 0;; pulls++) {
        if (pulls == max_pulls) {
            zeb_log("Stopped cutting island %u after %u solids\n", i, pulls);
            return k_soliderr_bad_result;
        }
        if (!kept && try_build)
            kept = build(mesh);
        try_build = false;
        if (kept) {
            mesh_ptr pulled;
            zeb_soliderr code;
            const step_result r = step(*kept, &pulled, &code);
            if (r == k_step_pulled) {
                push_solid(world, std::move(pulled));
                // From now on the island is written out from the kept
                // state before anyone looks at it.
                if (kept->pulls == 1)
                    release_buffers(mesh, 1, 1, 1);
                continue;
            }
            if (r == k_step_failed)
                return code;
            if (kept->pulls) {
                write_out(*kept, mesh);
                zeb_edge_grid_forget(full.grid);
            }
            kept.reset();
            if (r == k_step_convex) {
                // The last step links the island and finds it convex.
                zeb_mesh_link_loops(mesh);
                return k_soliderr_none;
            }
        }
        zeb_soliderr code;
        mesh_ptr pulled(zeb_pull_best_solid(mesh, 0, &code, full.grid));
        if (!pulled && code == k_soliderr_no_solids)
            pulled.reset(zeb_pull_best_solid(mesh, 1, &code, full.grid));
        if (!pulled)
            return code;
        push_solid(world, std::move(pulled));
        try_build = keep_state != 0;
    }
}
