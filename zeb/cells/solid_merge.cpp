// Merging of adjacent convex solids, whichever method cut them: two cells
// that share a whole face and whose union is convex become one, largest
// shared face first. For the fewest brushes, a cell that meets another on
// part of a face may then be cut to fit it, where the merges that opens
// leave fewer cells.
#include <algorithm>
#include <cstdint>
#include <queue>
#include <unordered_map>

#include "cells/plane_cutter.h"
#include "cells/plane_table.h"

namespace {

struct face_ref {
    u32 cell, face;
};

struct pair_candidate {
    double area;
    u32 a, b;
    i32 plane;
    bool operator<(const pair_candidate& o) const
    {
        if (area != o.area)
            return area < o.area;
        return a != o.a ? a > o.a : b > o.b;
    }
};

vec3d centroid(const std::vector<vec3d>& pts)
{
    vec3d c = {0, 0, 0};
    for (vec3d p : pts)
        c = c + p;
    return c * (1.0 / (double)pts.size());
}

struct merger {
    cell_set* set;
    std::vector<bool> live;
    // Faces by plane and side (the group) and centroid: a matching face is
    // in the same or a neighbouring bin.
    bin_map<3, face_ref> faces;
    std::priority_queue<pair_candidate> queue;
    double step; // the scale's face_bin

    bin_coords<3> bin(const cell_face& f) const
    {
        const vec3d c = centroid(f.points);
        return {bin_of(c.x, step), bin_of(c.y, step), bin_of(c.z, step)};
    }

    static uint64_t group(cell_bound b) { return (uint64_t)zeb_plane_side_key(b.plane, b.side); }

    void index(u32 cell)
    {
        const convex_cell& c = set->cells[cell];
        for (u32 f = 0; f < c.faces.size(); f++)
            faces.add(bin(c.faces[f]), {cell, f}, group(c.faces[f].bound));
    }

    bool same_face(const cell_face& a, const cell_face& b) const
    {
        if (a.points.size() != b.points.size())
            return false;
        for (vec3d p : a.points) {
            bool found = false;
            for (vec3d r : b.points)
                found |= v3_length(p - r) <= set->scale.corner;
            if (!found)
                return false;
        }
        return true;
    }

    // Calls fn(ref) for each face of a live cell other than skip_a and
    // skip_b that is face f seen from the other side, until fn returns
    // true; whether one did.
    template <class F> bool each_match(const cell_face& f, u32 skip_a, u32 skip_b, F fn) const
    {
        if (f.bound.plane < 0)
            return false;
        const cell_bound back = {f.bound.plane, -f.bound.side, -1};
        return faces.find_near(
            bin(f),
            [&](face_ref ref) {
                if (ref.cell == skip_a || ref.cell == skip_b || !live[ref.cell])
                    return false;
                const cell_face& g = set->cells[ref.cell].faces[ref.face];
                return g.bound.plane == back.plane && g.bound.side == back.side && same_face(f, g) && fn(ref);
            },
            group(back));
    }

    // Queues every live cell that shares a whole face with the cell.
    void pair_up(u32 cell)
    {
        for (const cell_face& f : set->cells[cell].faces)
            each_match(f, cell, cell, [&](face_ref ref) {
                queue.push({zeb_polygon_area(f.points, f.normal), std::min(cell, ref.cell), std::max(cell, ref.cell),
                            f.bound.plane});
                return false;
            });
    }

    const cell_face* face_on(const convex_cell& c, cell_bound b) const
    {
        for (const cell_face& f : c.faces)
            if (f.bound.plane == b.plane && f.bound.side == b.side)
                return &f;
        return nullptr;
    }

    // An inner face agrees with any: the part of a joined face that was
    // inner touches another solid and is never seen.
    bool looks_agree(const cell_face& a, const cell_face& b) const
    {
        if (a.bound.look < 0 || b.bound.look < 0)
            return true;
        const face_look& la = set->looks[(size_t)a.bound.look];
        const face_look& lb = set->looks[(size_t)b.bound.look];
        return zeb_same_look(la, lb, a.points) && zeb_same_look(la, lb, b.points);
    }

    // Every corner of b on or behind every plane of a but the shared one.
    bool behind_all(const convex_cell& a, const convex_cell& b, i32 shared) const
    {
        for (const cell_face& f : a.faces) {
            if (f.bound.plane == shared)
                continue;
            const double d = v3_dot(f.normal, f.points[0]);
            for (const cell_face& g : b.faces)
                for (vec3d p : g.points)
                    if (v3_dot(f.normal, p) - d > set->scale.corner)
                        return false;
        }
        return true;
    }

    // Two faces of the cells' planes that nearly coincide would leave the
    // joined cell a sliver of a face beside a whole one.
    bool has_coplanar_faces(const convex_cell& cell) const
    {
        for (const cell_face& f : cell.faces)
            for (const cell_face& g : cell.faces) {
                if (&f == &g || v3_dot(f.normal, g.normal) < cell_scale::same_normal)
                    continue;
                const double d = v3_dot(f.normal, f.points[0]);
                bool on = true;
                for (vec3d p : g.points)
                    on &= std::fabs(v3_dot(f.normal, p) - d) <= set->scale.plane;
                if (on)
                    return true;
            }
        return false;
    }

    // The union of a and b, which meet on plane, as one cell; false when it
    // is not convex, would show two looks on one plane or has sides on
    // nearly one plane.
    bool join_cells(const convex_cell& a, const convex_cell& b, i32 plane, convex_cell* joined) const
    {
        if (!behind_all(a, b, plane) || !behind_all(b, a, plane))
            return false;
        std::vector<cell_bound> bounds;
        for (const convex_cell* c : {&a, &b})
            for (const cell_face& f : c->faces) {
                if (f.bound.plane == plane)
                    continue;
                if (f.bound.plane < 0)
                    return false;
                const cell_face* other = face_on(c == &a ? b : a, f.bound);
                if (other && !looks_agree(f, *other))
                    return false;
                bool seen = false;
                for (cell_bound k : bounds)
                    seen |= k.plane == f.bound.plane && k.side == f.bound.side;
                if (!seen)
                    bounds.push_back(f.bound);
            }
        *joined = zeb_build_cell(set->planes, bounds, set->box, set->scale, set->box_planes);
        const double va = zeb_cell_volume(a), vb = zeb_cell_volume(b);
        if (std::fabs(zeb_cell_volume(*joined) - (va + vb)) > cell_scale::measure * (va + vb) ||
            has_coplanar_faces(*joined))
            return false;
        for (cell_face& f : joined->faces) {
            const cell_face* fa = face_on(a, f.bound);
            const cell_face* fb = face_on(b, f.bound);
            if (!fa && !fb)
                return false;
            f.bound.look = fa && fa->bound.look >= 0 ? fa->bound.look : fb ? fb->bound.look : -1;
        }
        return true;
    }

    // Cells a move made and ended, so that it can be taken back.
    std::vector<u32> made, ended;

    void end_cell(u32 cell)
    {
        live[cell] = false;
        ended.push_back(cell);
    }

    void add_cell(convex_cell cell)
    {
        set->cells.push_back(std::move(cell));
        set->source.push_back(nullptr);
        live.push_back(true);
        const u32 id = (u32)set->cells.size() - 1;
        made.push_back(id);
        index(id);
        pair_up(id);
    }

    bool merge(const pair_candidate& pc)
    {
        convex_cell joined;
        if (!join_cells(set->cells[pc.a], set->cells[pc.b], pc.plane, &joined))
            return false;
        end_cell(pc.a);
        end_cell(pc.b);
        add_cell(std::move(joined));
        return true;
    }

    void drain()
    {
        while (!queue.empty()) {
            const pair_candidate pc = queue.top();
            queue.pop();
            if (live[pc.a] && live[pc.b])
                merge(pc);
        }
    }

    // Whether every corner of inner lies inside the polygon of outer, on
    // the same plane.
    bool face_within(const cell_face& inner, const cell_face& outer) const
    {
        const size_t n = outer.points.size();
        for (size_t k = 0; k < n; k++) {
            const vec3d a = outer.points[k], e = outer.points[(k + 1) % n] - a;
            const vec3d in = v3_cross(outer.normal, e);
            for (vec3d p : inner.points)
                if (v3_dot(in, p - a) < -set->scale.corner * v3_length(e))
                    return false;
        }
        return true;
    }

    bool reaches_beyond(const convex_cell& cell, cell_bound b) const
    {
        for (const cell_face& f : cell.faces)
            for (vec3d p : f.points)
                if (zeb_bound_distance(set->planes, b, p) > set->scale.corner)
                    return true;
        return false;
    }

    // A face of piece that is smaller than the face of whole it came from
    // shows what covers it now: a look that covered only the rest goes
    // (the face touches another solid). False when two looks cover a face;
    // changed tells whether any look changed.
    bool surface_looks(const convex_cell& whole, convex_cell& piece, bool* changed) const
    {
        for (cell_face& f : piece.faces) {
            const cell_face* from = face_on(whole, f.bound);
            if (!from || f.bound.look < 0)
                continue;
            const double area = zeb_polygon_area(f.points, f.normal);
            if (area >= zeb_polygon_area(from->points, from->normal) * (1 - cell_scale::measure))
                continue;
            i32 look;
            if (!zeb_surface_look(*set, f, &look))
                return false;
            *changed |= look != f.bound.look;
            f.bound.look = look;
        }
        return true;
    }

    // Whether a live cell other than skip_a and skip_b shares a whole face
    // with cell: the start of any merge that cell could take part in.
    bool has_partner(const convex_cell& cell, u32 skip_a, u32 skip_b) const
    {
        for (const cell_face& f : cell.faces)
            if (each_match(f, skip_a, skip_b, [](face_ref) { return true; }))
                return true;
        return false;
    }

    // Puts the pieces in place of cells ia and ib, piece 0 joined with ib,
    // and runs the merges that opens; keeps the result when it leaves fewer
    // cells than before, and takes it back otherwise. Where no new cell
    // shares a whole face with a cell around, the move is not made: merges
    // among the new cells alone at best give back the cells it started from.
    bool try_move(u32 ia, u32 ib, i32 plane, const std::vector<convex_cell>& pieces)
    {
        convex_cell joined;
        if (!join_cells(pieces[0], set->cells[ib], plane, &joined))
            return false;
        bool partner = has_partner(joined, ia, ib);
        for (size_t k = 1; k < pieces.size() && !partner; k++)
            partner = has_partner(pieces[k], ia, ib);
        if (!partner)
            return false;
        made.clear();
        ended.clear();
        end_cell(ia);
        end_cell(ib);
        add_cell(std::move(joined));
        for (size_t k = 1; k < pieces.size(); k++)
            add_cell(pieces[k]);
        drain();
        if (made.size() < ended.size())
            return true;
        take_back();
        return false;
    }

    void take_back()
    {
        for (u32 c : ended)
            live[c] = true;
        for (u32 c : made)
            live[c] = false;
    }

    // Moves that leave more than this many pieces besides the one joined
    // never paid on voxel unions, and cost the most to try.
    static constexpr size_t k_max_rest = 2;

    // Cell ia meets cell ib on plane, where ib's face lies inside ia's and
    // is smaller. Cuts ia along ib's other planes into the piece right
    // against ib's face, which joins ib, and the rest, when the merges that
    // opens leave fewer cells. No piece is thinner than the thinner of the
    // two cells.
    bool recut(u32 ia, u32 ib, i32 plane)
    {
        // A cell of rounded points is cut as the exact cell of its bounds
        // where the set's cells are exact.
        const convex_cell& given = set->cells[ia];
        const convex_cell a =
            set->box_planes >= 0 && !given.exact ? zeb_exact_cell(set->planes, given, set->box_planes) : given;
        const convex_cell b = set->cells[ib];
        if (a.faces.empty())
            return false;
        const double thinnest = std::min(zeb_cell_thickness(a), zeb_cell_thickness(b)) * (1 - cell_scale::measure);
        std::vector<convex_cell> pieces = {a};
        for (const cell_face& g : b.faces) {
            if (g.bound.plane == plane)
                continue;
            if (g.bound.plane < 0)
                return false;
            const cell_bound inside = {g.bound.plane, g.bound.side, -1};
            if (!reaches_beyond(pieces[0], inside))
                continue;
            if (pieces.size() > k_max_rest)
                return false;
            convex_cell beyond = pieces[0];
            zeb_clip_cell(beyond, set->planes, {g.bound.plane, -g.bound.side, -1}, set->scale);
            zeb_clip_cell(pieces[0], set->planes, inside, set->scale);
            zeb_tidy_cell(beyond, set->scale);
            if (beyond.faces.empty() || zeb_cell_thickness(beyond) < thinnest)
                return false;
            pieces.push_back(std::move(beyond));
        }
        zeb_tidy_cell(pieces[0], set->scale);
        if (pieces.size() < 2 || pieces[0].faces.empty())
            return false;
        double volume = 0;
        for (const convex_cell& p : pieces)
            volume += zeb_cell_volume(p);
        const double va = zeb_cell_volume(a);
        if (std::fabs(volume - va) > cell_scale::measure * va)
            return false;
        // The looks of divided faces are measured against the surface only
        // for a move that pays: most are taken back. Where a look changes,
        // the move is tried again with the looks it really has.
        if (!try_move(ia, ib, plane, pieces))
            return false;
        bool changed = false;
        for (convex_cell& p : pieces)
            if (!surface_looks(a, p, &changed)) {
                take_back();
                return false;
            }
        if (!changed)
            return true;
        take_back();
        return try_move(ia, ib, plane, pieces);
    }

    // Passes over the pairs of cells that meet on part of a face, until a
    // pass moves nothing or the passes run out. After the first, a pass
    // tries only pairs with a cell the pass before made: the others failed
    // then among much the same neighbours.
    void recut_all()
    {
        constexpr int k_passes = 4;
        u32 fresh = 0;
        for (int pass = 0; pass < k_passes; pass++) {
            std::unordered_map<int64_t, std::vector<face_ref>> on_plane;
            const u32 count = (u32)set->cells.size();
            for (u32 c = 0; c < count; c++)
                if (live[c])
                    for (u32 f = 0; f < set->cells[c].faces.size(); f++) {
                        const cell_bound b = set->cells[c].faces[f].bound;
                        if (b.plane >= 0)
                            on_plane[zeb_plane_side_key(b.plane, b.side)].push_back({c, f});
                    }
            bool moved = false;
            for (u32 a = 0; a < count; a++)
                for (u32 f = 0; live[a] && f < set->cells[a].faces.size(); f++) {
                    const cell_face outer = set->cells[a].faces[f];
                    if (outer.bound.plane < 0)
                        continue;
                    const auto found = on_plane.find(zeb_plane_side_key(outer.bound.plane, -outer.bound.side));
                    if (found == on_plane.end())
                        continue;
                    for (face_ref r : found->second) {
                        if (!live[r.cell] || !live[a] || (a < fresh && r.cell < fresh))
                            continue;
                        const cell_face& inner = set->cells[r.cell].faces[r.face];
                        if (!same_face(inner, outer) && face_within(inner, outer) &&
                            recut(a, r.cell, outer.bound.plane))
                            moved = true;
                    }
                }
            if (!moved)
                break;
            fresh = count;
        }
    }
};

} // namespace

void zeb_merge_cells(cell_set* set, bool recut)
{
    merger m;
    m.set = set;
    m.step = set->scale.face_bin;
    m.live.assign(set->cells.size(), true);
    for (u32 c = 0; c < set->cells.size(); c++)
        m.index(c);
    for (u32 c = 0; c < set->cells.size(); c++)
        m.pair_up(c);
    m.drain();
    if (recut)
        m.recut_all();
    size_t kept = 0;
    for (size_t c = 0; c < set->cells.size(); c++)
        if (m.live[c]) {
            if (kept != c) {
                set->cells[kept] = std::move(set->cells[c]);
                set->source[kept] = set->source[c];
            }
            kept++;
        }
    set->cells.resize(kept);
    set->source.resize(kept);
}

void zeb_cells_of_solids(zeb_mesh* const* solids, size_t count, cell_set* out, bool exact)
{
    double* box = out->box;
    for (int a = 0; a < 3; a++) {
        box[a] = INFINITY;
        box[3 + a] = -INFINITY;
    }
    for (size_t s = 0; s < count; s++)
        for (u32 l = 0; l < solids[s]->abloops.count; l++)
            zeb_grow_box(box, v3_load(zeb_mesh_vert(solids[s], solids[s]->loops[l].index)));
    out->scale = zeb_cell_scale(box);
    out->corners.init(out->scale);
    for (size_t s = 0; s < count; s++)
        for (u32 l = 0; l < solids[s]->abloops.count; l++)
            out->corners.add(v3_load(zeb_mesh_vert(solids[s], solids[s]->loops[l].index)));
    plane_table table;
    table.init(&out->planes, box, out->scale);
    for (size_t s = 0; s < count; s++) {
        zeb_mesh* mesh = solids[s];
        convex_cell cell;
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            const zeb_polygon* poly = &mesh->polys[p];
            cell_face f;
            std::vector<std::array<double, 2>> uvs;
            bool textured = poly->material_id >= 0;
            for (int k = 0; k < poly->loop_total; k++) {
                const zeb_loop* lp = &mesh->loops[poly->loop_start + k];
                f.points.push_back(v3_load(zeb_mesh_vert(mesh, lp->index)));
                uvs.push_back({lp->uv[0], lp->uv[1]});
                textured |= lp->uv[0] != 0 || lp->uv[1] != 0;
            }
            const cut_plane plane = zeb_polygon_plane(f.points);
            f.normal = plane.n;
            f.bound.plane = table.find_or_add(plane.n, plane.d, f.points, &f.bound.side);
            // Caps have no material and no texture coordinates.
            f.bound.look = -1;
            if (textured) {
                f.bound.look = (i32)out->looks.size();
                out->looks.push_back(zeb_look_of(f.points, uvs, poly->material_id));
                surface_poly sp{
                    f.points, f.bound.look, {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY}};
                for (vec3d q : f.points)
                    zeb_grow_box(sp.box, q);
                out->surface[zeb_plane_side_key(f.bound.plane, f.bound.side)].push_back(std::move(sp));
            }
            cell.faces.push_back(std::move(f));
        }
        out->cells.push_back(std::move(cell));
        out->source.push_back(mesh);
    }
    if (exact)
        out->box_planes = zeb_add_box_planes(out->planes, box, out->scale);
}

double zeb_thinnest_cell(const cell_set& set)
{
    double thinnest = INFINITY;
    for (const convex_cell& c : set.cells)
        thinnest = std::min(thinnest, zeb_cell_thickness(c));
    return thinnest;
}

cell_meshes zeb_cells_to_meshes(cell_set* set, zeb_abuffer* abverts, double merge)
{
    cell_meshes out;
    out.meshes.reserve(set->cells.size());
    out.made.reserve(set->cells.size());
    for (size_t c = 0; c < set->cells.size(); c++) {
        if (!set->source[c]) {
            out.made.emplace_back(
                zeb_cell_to_mesh(set->planes, set->looks, set->cells[c], set->scale, set->corners, merge, abverts));
            out.meshes.push_back(out.made.back().get());
        } else {
            out.meshes.push_back(set->source[c]);
        }
    }
    return out;
}
