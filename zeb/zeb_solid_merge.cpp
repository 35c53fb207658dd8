// Merging of adjacent convex solids, whichever method cut them: two cells
// that share a whole face and whose union is convex become one, largest
// shared face first.
#include <algorithm>
#include <cstdint>
#include <queue>
#include <unordered_map>

#include "zeb_plane_cutter.h"
#include "zeb_plane_table.h"

namespace {

// Names a face by index, not by pointer, because merging appends to the cell array and may move
// it.
struct face_ref {
    u32 cell, face;
};

// Two cells sharing a face on plane, with a the lower index. The queue pops the greatest element,
// so the comparison puts the larger area on top and settles ties by lower a, then lower b: with
// equal areas, (1, 9) comes before (2, 5).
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

// The mean of the corners, which must not be empty. It does not depend on winding or starting
// corner beyond rounding, so both sides of a shared face give nearly the same point.
vec3d centroid(const std::vector<vec3d>& pts)
{
    vec3d c = {0, 0, 0};
    for (vec3d p : pts)
        c = c + p;
    return c * (1.0 / (double)pts.size());
}

// Working state of one run. Cells are appended and marked dead but not removed, so the indices in
// faces and queue stay valid until zeb_merge_cells compacts the set. live runs parallel to
// set->cells.
struct merger {
    cell_set* set;
    std::vector<bool> live;
    // Faces by plane, side and centroid cell: a matching face is in the
    // same or a neighbouring bin.
    std::unordered_map<uint64_t, std::vector<face_ref>> faces;
    std::priority_queue<pair_candidate> queue;
    double step;

    uint64_t key(i32 plane, i32 side, const int64_t* q) const
    {
        // Plane and side make one number: plane 3 gives 7 for side 1 and 6 for side -1. Different
        // faces may still share a key, so pair_up compares the real values.
        uint64_t h = 1469598103934665603ull ^ (uint64_t)(plane * 2 + (side > 0));
        for (int k = 0; k < 3; k++)
            h = (h * 1099511628211ull) ^ (uint64_t)q[k];
        return h;
    }

    // Floor keeps the bins equally wide across zero: with a step of 0.001, 0.0025 falls in bin 2
    // and -0.0005 in bin -1, where truncation would put it in bin 0.
    void quantize(vec3d c, int64_t* q) const
    {
        q[0] = (int64_t)std::floor(c.x / step);
        q[1] = (int64_t)std::floor(c.y / step);
        q[2] = (int64_t)std::floor(c.z / step);
    }

    void index(u32 cell)
    {
        const convex_cell& c = set->cells[cell];
        for (u32 f = 0; f < c.faces.size(); f++) {
            int64_t q[3];
            quantize(centroid(c.faces[f].points), q);
            faces[key(c.faces[f].bound.plane, c.faces[f].bound.side, q)].push_back({cell, f});
        }
    }

    // Ignores corner order, since the two sides of a shared face are wound in opposite directions.
    bool same_face(const cell_face& a, const cell_face& b) const
    {
        if (a.points.size() != b.points.size())
            return false;
        for (vec3d p : a.points) {
            bool found = false;
            for (vec3d r : b.points)
                found |= length(p - r) <= set->scale.point * 16;
            if (!found)
                return false;
        }
        return true;
    }

    // Queues every live cell that shares a whole face with the cell.
    void pair_up(u32 cell)
    {
        const convex_cell& c = set->cells[cell];
        for (const cell_face& f : c.faces) {
            if (f.bound.plane < 0)
                continue;
            int64_t q[3];
            quantize(centroid(f.points), q);
            // The base-3 digits of i choose an offset of -1, 0 or 1 on each axis: 13 is the bin
            // itself and 5 is (+1, 0, -1). Rounding can push two matching centroids across a bin
            // wall, so one bin is not enough.
            for (int i = 0; i < 27; i++) {
                int64_t r[3];
                for (int k = 0, m = i; k < 3; k++, m /= 3)
                    r[k] = q[k] + m % 3 - 1;
                // Solids that touch lie on opposite sides of their common plane, hence the negated
                // side.
                const auto found = faces.find(key(f.bound.plane, -f.bound.side, r));
                if (found == faces.end())
                    continue;
                for (face_ref ref : found->second) {
                    // Bins keep the faces of merged cells, so dead ones are filtered out here.
                    if (ref.cell == cell || !live[ref.cell])
                        continue;
                    const cell_face& g = set->cells[ref.cell].faces[ref.face];
                    if (g.bound.plane == f.bound.plane && g.bound.side == -f.bound.side && same_face(f, g))
                        queue.push({zeb_polygon_area(f.points, f.normal), std::min(cell, ref.cell),
                                    std::max(cell, ref.cell), f.bound.plane});
                }
            }
        }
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
            // The other cell lies wholly in front of the shared plane, so testing it would refuse
            // every pair.
            if (f.bound.plane == shared)
                continue;
            const double d = dot(f.normal, f.points[0]);
            for (const cell_face& g : b.faces)
                for (vec3d p : g.points)
                    if (dot(f.normal, p) - d > set->scale.point * 16)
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
                // Needs unit normals. The limit lets through only directions within about 0.00004
                // radians of each other.
                if (&f == &g || dot(f.normal, g.normal) < 1 - 1e-9)
                    continue;
                const double d = dot(f.normal, f.points[0]);
                bool on = true;
                for (vec3d p : g.points)
                    on &= std::fabs(dot(f.normal, p) - d) <= set->scale.plane;
                if (on)
                    return true;
            }
        return false;
    }

    // Replaces two cells by their union, or returns false with both still live. No cell is retired
    // until the last test has passed.
    bool merge(const pair_candidate& pc)
    {
        // Both references point into set->cells and may dangle once the joined cell is pushed, so
        // they must not be used after that.
        const convex_cell& a = set->cells[pc.a];
        const convex_cell& b = set->cells[pc.b];
        if (!behind_all(a, b, pc.plane) || !behind_all(b, a, pc.plane))
            return false;
        std::vector<cell_bound> bounds;
        for (const convex_cell* c : {&a, &b})
            for (const cell_face& f : c->faces) {
                if (f.bound.plane == pc.plane)
                    continue;
                if (f.bound.plane < 0)
                    return false;
                // Coplanar faces of the two cells become one face, which can carry only one look.
                const cell_face* other = face_on(c == &a ? b : a, f.bound);
                if (other && !looks_agree(f, *other))
                    return false;
                // Planes common to both cells go in once. Two equal cubes side by side offer ten
                // faces besides the shared pair, and four coincide, leaving six bounds.
                bool seen = false;
                for (cell_bound k : bounds)
                    seen |= k.plane == f.bound.plane && k.side == f.bound.side;
                if (!seen)
                    bounds.push_back(f.bound);
            }
        convex_cell joined = zeb_build_cell(set->planes, bounds, set->box, set->scale);
        // The union must fill exactly the space of its parts: two cells of volume 1 need a joined
        // volume of 2, within 2e-9.
        const double va = zeb_cell_volume(a), vb = zeb_cell_volume(b);
        if (std::fabs(zeb_cell_volume(joined) - (va + vb)) > 1e-9 * (va + vb) || has_coplanar_faces(joined))
            return false;
        for (cell_face& f : joined.faces) {
            const cell_face* fa = face_on(a, f.bound);
            const cell_face* fb = face_on(b, f.bound);
            // A face that neither cell had offers no look to inherit.
            if (!fa && !fb)
                return false;
            // A visible look wins over an inner one: with -1 from a and 7 from b the joined face
            // gets 7.
            f.bound.look = fa && fa->bound.look >= 0 ? fa->bound.look : fb ? fb->bound.look : -1;
        }
        // Retired before pair_up runs, which would otherwise pair the new cell with its own parts
        // if they matched. cells, source and live then grow together to stay parallel.
        live[pc.a] = live[pc.b] = false;
        set->cells.push_back(std::move(joined));
        // Null tells zeb_cells_to_meshes that no existing mesh matches this cell and one must be
        // built.
        set->source.push_back(nullptr);
        live.push_back(true);
        const u32 id = (u32)set->cells.size() - 1;
        index(id);
        // The union may fit cells its parts could not, so merging continues from it.
        pair_up(id);
        return true;
    }
};

} // namespace

// Merges until no queued pair is left, then closes the gaps in cells and source. It ends because
// each merge lowers the number of live cells by one.
void zeb_merge_cells(cell_set* set)
{
    merger m;
    m.set = set;
    m.step = set->scale.size * 1e-6;
    m.live.assign(set->cells.size(), true);
    for (u32 c = 0; c < set->cells.size(); c++)
        m.index(c);
    // Starts only after all cells are indexed. A pair found from both ends is queued twice, which
    // is harmless: after a merge the second entry fails the live test.
    for (u32 c = 0; c < set->cells.size(); c++)
        m.pair_up(c);
    while (!m.queue.empty()) {
        const pair_candidate pc = m.queue.top();
        m.queue.pop();
        if (m.live[pc.a] && m.live[pc.b])
            m.merge(pc);
    }
    size_t kept = 0;
    for (size_t c = 0; c < set->cells.size(); c++)
        if (m.live[c]) {
            // kept never passes c, so cells only move down; the test avoids moving a cell onto
            // itself. With cells 0, 2 and 3 live, 2 and 3 move to 1 and 2.
            if (kept != c) {
                set->cells[kept] = std::move(set->cells[c]);
                set->source[kept] = set->source[c];
            }
            kept++;
        }
    set->cells.resize(kept);
    set->source.resize(kept);
}

// Turns solids into cells for merging, appending to out without clearing it. The order is fixed:
// the box gives the scale, and the scale gives the tolerances for corners and planes.
void zeb_cells_of_solids(zeb_mesh* const* solids, size_t count, cell_set* out)
{
    double* box = out->box;
    for (int a = 0; a < 3; a++) {
        box[a] = INFINITY;
        box[3 + a] = -INFINITY;
    }
    // Goes through the loops because the vertex buffer can also hold points these solids do not
    // use.
    for (size_t s = 0; s < count; s++)
        for (u32 l = 0; l < solids[s]->abloops.count; l++) {
            const double* v = zeb_mesh_vert(solids[s], solids[s]->loops[l].index);
            for (int a = 0; a < 3; a++) {
                box[a] = std::min(box[a], v[a]);
                box[3 + a] = std::max(box[3 + a], v[a]);
            }
        }
    out->scale = zeb_cell_scale(box);
    out->corners.init(out->scale.point);
    for (size_t s = 0; s < count; s++)
        for (u32 l = 0; l < solids[s]->abloops.count; l++)
            out->corners.add(load3(zeb_mesh_vert(solids[s], solids[s]->loops[l].index)));
    // One table serves all solids, so that touching faces get the same plane index, which pair_up
    // relies on.
    plane_table table;
    table.init(&out->planes, box, out->scale.plane);
    for (size_t s = 0; s < count; s++) {
        zeb_mesh* mesh = solids[s];
        convex_cell cell;
        for (u32 p = 0; p < mesh->abpolys.count; p++) {
            const zeb_polygon* poly = &mesh->polys[p];
            cell_face f;
            std::vector<std::array<double, 2>> uvs;
            bool textured = poly->material_id >= 0;
            vec3d n = {0, 0, 0}, centre = {0, 0, 0};
            for (int k = 0; k < poly->loop_total; k++) {
                const zeb_loop* lp = &mesh->loops[poly->loop_start + k];
                f.points.push_back(load3(zeb_mesh_vert(mesh, lp->index)));
                uvs.push_back({lp->uv[0], lp->uv[1]});
                textured |= lp->uv[0] != 0 || lp->uv[1] != 0;
                centre = centre + f.points.back();
            }
            // Summing over all corners gives a normal twice the polygon's area long, even where
            // some corners are collinear. A unit square gives length 2. The area must not be zero,
            // as the sum is divided by its length.
            for (size_t k = 0; k < f.points.size(); k++)
                n = n + cross(f.points[k], f.points[(k + 1) % f.points.size()]);
            n = n * (1.0 / length(n));
            centre = centre * (1.0 / (double)f.points.size());
            f.normal = n;
            f.bound.plane = table.find_or_add(n, dot(n, centre), f.points, &f.bound.side);
            // Caps have no material and no texture coordinates.
            f.bound.look = -1;
            if (textured) {
                f.bound.look = (i32)out->looks.size();
                out->looks.push_back(zeb_look_of(f.points, uvs, poly->material_id));
            }
            cell.faces.push_back(std::move(f));
        }
        out->cells.push_back(std::move(cell));
        out->source.push_back(mesh);
    }
}

// An empty set yields infinity.
double zeb_thinnest_cell(const cell_set& set)
{
    double thinnest = INFINITY;
    for (const convex_cell& c : set.cells)
        thinnest = std::min(thinnest, zeb_cell_thickness(c));
    return thinnest;
}

// One mesh per cell, in cell order. An unmerged cell hands back its original mesh, not a copy. The
// originals of merged cells are absent from the result and are not freed here.
std::vector<zeb_mesh*> zeb_cells_to_meshes(cell_set* set, zeb_abuffer* abverts, double merge)
{
    std::vector<zeb_mesh*> out;
    for (size_t c = 0; c < set->cells.size(); c++)
        out.push_back(set->source[c]
                          ? set->source[c]
                          : zeb_cell_to_mesh(set->looks, set->cells[c], set->scale, set->corners, merge, abverts));
    return out;
}
