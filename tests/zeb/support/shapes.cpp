/*
 * Builds the test meshes as plain vertex and polygon lists, in three ways: index tables written by
 * hand, outlines extruded by prism_shape, and cell grids whose boundary voxel_shape extracts.
 * Polygons refer to vertices by index, so merging two descriptions means shifting indices, which
 * append_shape does. A grid that may hold edge or corner contacts has to pass through
 * make_voxels_manifold before voxel_shape, as random_voxel_blob does. Some shapes are bent, opened
 * or made to touch on purpose, and several depend on the polygon and vertex order of the builder
 * they start from.
 */
#include "shapes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>

// Gives polygons [uvs.size(), end) of d uv (0, 0) at every corner.
static void pad_uvs(test_mesh_desc& d, size_t end)
{
    // Starting at the current size leaves existing entries alone and does nothing when the list
    // already reaches end. The polygons up to end must already be in d, because their corner
    // counts are read here.
    for (size_t p = d.uvs.size(); p < end; p++)
        d.uvs.emplace_back(d.polys[p].size(), std::array<double, 2>{0, 0});
}

void append_shape(test_mesh_desc& a, const test_mesh_desc& b)
{
    // Both counts are taken before a grows: base is the shift for b's vertex indices and first is
    // where b's polygons begin. If a is a cube with 8 vertices, b's vertex 0 becomes 8.
    const int base = (int)a.vertices.size();
    const size_t first = a.polys.size();
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (std::vector<int> poly : b.polys) {
        for (int& v : poly)
            v += base;
        a.polys.push_back(poly);
    }
    // The optional per-polygon lists stay aligned with the polygons, with
    // defaults where one side had none.
    if (!a.material_ids.empty() || !b.material_ids.empty()) {
        // The first resize gives a's own polygons -1 if they had no ids, so b's ids land at index
        // first. The last one covers b having none. Six plain polygons plus six with ids give six
        // times -1, then b's ids.
        a.material_ids.resize(first, -1);
        a.material_ids.insert(a.material_ids.end(), b.material_ids.begin(), b.material_ids.end());
        a.material_ids.resize(a.polys.size(), -1);
    }
    if (!a.uvs.empty() || !b.uvs.empty()) {
        // This must pad to first and not to the new polygon count, or b's uvs would end up behind
        // b's polygons instead of beside them.
        pad_uvs(a, first);
        a.uvs.insert(a.uvs.end(), b.uvs.begin(), b.uvs.end());
        pad_uvs(a, a.polys.size());
    }
    // Freestyle marks are pairs of vertex indices, so they need the same shift as the polygon
    // corners.
    for (auto [i, j] : b.freestyle)
        a.freestyle.push_back({i + base, j + base});
}

// d is taken by value, so the caller's description keeps its place. Polygons hold indices, so
// moving the vertices is enough.
test_mesh_desc translated(test_mesh_desc d, vec3 by)
{
    for (vec3& v : d.vertices)
        for (int c = 0; c < 3; c++)
            v[c] += by[c];
    return d;
}

// Outline point i becomes vertex i at z0 and vertex n + i at z1. Polygons come out as the top
// pieces, then the bottom pieces, then the sides in outline order, so polygon 0 belongs to the
// top.
test_mesh_desc prism_shape(const std::vector<vec2>& outline, double z0, double z1,
                           const std::vector<std::vector<int>>& cap_pieces)
{
    const int n = (int)outline.size();
    test_mesh_desc d;
    for (double z : {z0, z1})
        for (const vec2& p : outline)
            d.vertices.push_back({p[0], p[1], z});

    std::vector<std::vector<int>> pieces = cap_pieces;
    if (pieces.empty()) {
        pieces.emplace_back();
        for (int i = 0; i < n; i++)
            pieces[0].push_back(i);
    }
    for (const std::vector<int>& piece : pieces) {
        std::vector<int> top;
        for (int i : piece)
            top.push_back(n + i);
        d.polys.push_back(top);
    }
    // Reading a piece backwards turns it to face down: {0, 1, 2, 3} on top becomes {3, 2, 1, 0} at
    // the bottom.
    for (const std::vector<int>& piece : pieces)
        d.polys.emplace_back(piece.rbegin(), piece.rend());
    for (int i = 0; i < n; i++) {
        // The modulo joins the last outline point to the first. With n = 4 and i = 3 the side is
        // {3, 0, 4, 7}.
        const int j = (i + 1) % n;
        d.polys.push_back({i, j, n + j, n + i});
    }
    return d;
}

int voxel_grid::filled() const
{
    int count = 0;
    for (uint8_t c : cells)
        count += c != 0;
    return count;
}

// A cell side is exposed when the neighbour across it is empty. Since at() answers false beyond
// the grid, sides on the grid's border are emitted without a special case.
test_mesh_desc voxel_shape(const voxel_grid& g, vec3 cell)
{
    test_mesh_desc d;
    std::map<std::array<int, 3>, int> vertex_of;
    auto vertex = [&](std::array<int, 3> p) {
        // emplace leaves an existing entry alone and returns its index, so cells meeting at a
        // corner share one vertex. Keys are integer grid positions, which keeps the match exact
        // whatever the cell size.
        auto [it, added] = vertex_of.emplace(p, (int)d.vertices.size());
        if (added)
            d.vertices.push_back({p[0] * cell[0], p[1] * cell[1], p[2] * cell[2]});
        return it->second;
    };

    // Corners of a unit square in the two axes after the face's axis, in
    // counter-clockwise order seen from the positive side of that axis.
    static constexpr int square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int z = 0; z < g.nz; z++)
        for (int y = 0; y < g.ny; y++)
            for (int x = 0; x < g.nx; x++) {
                if (!g.at(x, y, z))
                    continue;
                for (int axis : {2, 1, 0})
                    for (int side : {-1, 1}) {
                        std::array<int, 3> c{x, y, z};
                        std::array<int, 3> nb = c;
                        nb[axis] += side;
                        if (g.at(nb[0], nb[1], nb[2]))
                            continue;
                        // c names the cell's low corner, so the positive side lies one step
                        // further along the axis. For cell (0, 0, 0) the top quad starts at (0, 0,
                        // 1) and the bottom one at (0, 0, 0).
                        if (side > 0)
                            c[axis]++;
                        // Taking the axes in cyclic order keeps u cross v pointing along +axis;
                        // for axis 1 they are z and x. Swapping them would turn the quads inside
                        // out.
                        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                        std::vector<int> quad;
                        for (int k = 0; k < 4; k++) {
                            // For a negative side k runs 0, 3, 2, 1, which reverses the corner
                            // order but keeps the first corner, so the quad faces the other way.
                            const int* s = square[side > 0 ? k : (4 - k) % 4];
                            std::array<int, 3> p = c;
                            p[u] += s[0];
                            p[v] += s[1];
                            quad.push_back(vertex(p));
                        }
                        d.polys.push_back(quad);
                    }
            }
    return d;
}

// Two filled cells diagonal around a grid edge with the other two empty make
// an edge with four users; fill one of the empty ones.
static bool fix_edge_contacts(voxel_grid& g)
{
    bool changed = false;
    // Each grid edge parallel to axis is visited, with i and j running one past the last cell so
    // that border edges are included. The four cells around it are at i - 1 or i and j - 1 or j.
    for (int axis = 0; axis < 3; axis++) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const int n[3] = {g.nx, g.ny, g.nz};
        for (int a = 0; a < n[axis]; a++)
            for (int i = 0; i <= n[u]; i++)
                for (int j = 0; j <= n[v]; j++) {
                    auto cell = [&](int du, int dv, int* out) {
                        out[axis] = a;
                        out[u] = i - 1 + du;
                        out[v] = j - 1 + dv;
                        return g.at(out[0], out[1], out[2]);
                    };
                    int c00[3], c10[3], c01[3], c11[3];
                    const bool f00 = cell(0, 0, c00), f10 = cell(1, 0, c10);
                    const bool f01 = cell(0, 1, c01), f11 = cell(1, 1, c11);
                    // Each diagonal pattern needs a filled cell on both sides of the edge in u and
                    // in v, so all four cells lie inside the grid. That matters because set() does
                    // no range check. With three cells filled, the edge is left with two users.
                    if (f00 && f11 && !f10 && !f01) {
                        g.set(c10[0], c10[1], c10[2]);
                        changed = true;
                    } else if (f10 && f01 && !f00 && !f11) {
                        g.set(c00[0], c00[1], c00[2]);
                        changed = true;
                    }
                }
    }
    return changed;
}

// Whether the cells of a 2 x 2 x 2 block selected by mask (bit x + 2y + 4z)
// are connected through shared faces.
static bool block_connected(int mask)
{
    if (mask == 0)
        return true;
    // The search starts from the lowest set bit and grows until a round adds nothing. Flipping one
    // bit of a cell number steps to its face neighbour along x, y or z. Mask 9 (cells 0 and 3)
    // stops at 1 and is not connected; mask 11 reaches 3 through 1 and is.
    int seen = mask & -mask;
    for (int grown = 0; grown != seen;) {
        grown = seen;
        for (int b = 0; b < 8; b++)
            if (seen & (1 << b))
                for (int flip : {1, 2, 4})
                    seen |= mask & (1 << (b ^ flip));
    }
    return seen == mask;
}

// At a grid vertex, the filled and the empty cells around it must each be
// face-connected, or the surface is pinched there; fill the block.
static bool fix_vertex_contacts(voxel_grid& g)
{
    bool changed = false;
    // Loops run over grid vertices, one more per axis than cells, so blocks at the border reach
    // outside the grid. Those outer cells count as empty.
    for (int z = 0; z <= g.nz; z++)
        for (int y = 0; y <= g.ny; y++)
            for (int x = 0; x <= g.nx; x++) {
                int mask = 0;
                for (int b = 0; b < 8; b++)
                    if (g.at(x - 1 + (b & 1), y - 1 + ((b >> 1) & 1), z - 1 + (b >> 2)))
                        mask |= 1 << b;
                // Cells 0 and 7 alone give mask 129, which fails the first test. Its complement,
                // cells 1 and 6 empty in an otherwise filled block, passes for the filled cells
                // and fails for the empty ones, so both tests are needed.
                if (mask == 0 || mask == 255 || (block_connected(mask) && block_connected(~mask & 255)))
                    continue;
                for (int b = 0; b < 8; b++) {
                    const int cx = x - 1 + (b & 1), cy = y - 1 + ((b >> 1) & 1), cz = z - 1 + (b >> 2);
                    // The block may stick out of the grid, and set() must not be given a cell out
                    // there. Such cells stay empty.
                    if (g.inside(cx, cy, cz) && !g.at(cx, cy, cz)) {
                        g.set(cx, cy, cz);
                        changed = true;
                    }
                }
            }
    return changed;
}

// Empty cells that cannot reach the grid's border would give an inner,
// inside-out surface of their own; fill them.
static bool fill_sealed_pockets(voxel_grid& g)
{
    // Marks the empty cells that a flood fill from the border reaches. It has the same dimensions
    // as g, so the two cells arrays can be compared index by index at the end.
    voxel_grid outside(g.nx, g.ny, g.nz);
    std::vector<std::array<int, 3>> stack;
    auto reach = [&](int x, int y, int z) {
        if (g.inside(x, y, z) && !g.at(x, y, z) && !outside.at(x, y, z)) {
            // Marking before pushing means a cell enters the stack at most once, which also ends
            // the fill.
            outside.set(x, y, z);
            stack.push_back({x, y, z});
        }
    };
    for (int z = 0; z < g.nz; z++)
        for (int y = 0; y < g.ny; y++)
            for (int x = 0; x < g.nx; x++)
                if (x == 0 || y == 0 || z == 0 || x == g.nx - 1 || y == g.ny - 1 || z == g.nz - 1)
                    reach(x, y, z);
    while (!stack.empty()) {
        // The triple is copied out before the pop, since the calls to reach may push and move the
        // stack's storage.
        auto [x, y, z] = stack.back();
        stack.pop_back();
        reach(x - 1, y, z);
        reach(x + 1, y, z);
        reach(x, y - 1, z);
        reach(x, y + 1, z);
        reach(x, y, z - 1);
        reach(x, y, z + 1);
    }
    bool changed = false;
    // What is neither filled nor reached is sealed in. In a 3 x 3 x 3 grid with just the centre
    // empty, no border cell starts the fill, so the centre is filled here.
    for (size_t i = 0; i < g.cells.size(); i++)
        if (!g.cells[i] && !outside.cells[i]) {
            g.cells[i] = 1;
            changed = true;
        }
    return changed;
}

void make_voxels_manifold(voxel_grid& g)
{
    // Each repair can create contacts or pockets for the others, so rounds repeat until one
    // changes nothing. Cells are filled and never emptied, so this ends, at the latest with a full
    // grid. The |= runs all three repairs in every round.
    for (bool changed = true; changed;) {
        changed = fix_edge_contacts(g);
        changed |= fix_vertex_contacts(g);
        changed |= fill_sealed_pockets(g);
    }
}

// Grows from the centre cell, (2, 2, 2) for size 5, by stepping from a random filled cell to a
// face neighbour, which keeps the blob connected. size must be at least 1 for the centre to exist.
voxel_grid random_voxel_blob(int size, int count, uint32_t seed)
{
    voxel_grid g(size, size, size);
    std::mt19937 rng(seed);
    std::vector<std::array<int, 3>> cells{{size / 2, size / 2, size / 2}};
    g.set(size / 2, size / 2, size / 2);
    static constexpr int step[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Growth is capped so that a blob larger than the grid allows still ends.
    for (long tries = 0; (int)cells.size() < count && tries < 100L * count; tries++) {
        // The generator's raw output is used with a modulo because the standard fixes the numbers
        // mt19937 gives but not those of its distributions. Changing the number or order of draws
        // changes the blob for a given seed.
        const std::array<int, 3> c = cells[rng() % cells.size()];
        const int* s = step[rng() % 6];
        const int x = c[0] + s[0], y = c[1] + s[1], z = c[2] + s[2];
        if (g.inside(x, y, z) && !g.at(x, y, z)) {
            g.set(x, y, z);
            cells.push_back({x, y, z});
        }
    }
    // The repairs may add cells, so the result can hold more than count.
    make_voxels_manifold(g);
    return g;
}

// Extrudes a flat pattern one cell high. The listed cells must lie within nx by ny, since set()
// does not check.
static test_mesh_desc layer_shape(int nx, int ny, std::initializer_list<std::array<int, 2>> cells)
{
    voxel_grid g(nx, ny, 1);
    for (auto [x, y] : cells)
        g.set(x, y, 0);
    return voxel_shape(g);
}

test_mesh_desc cube_shape(vec3 lo, double size) { return box_desc(lo, {lo[0] + size, lo[1] + size, lo[2] + size}); }

test_mesh_desc two_cubes_shape()
{
    test_mesh_desc d = cube_shape();
    append_shape(d, cube_shape({3, 0, 0}));
    return d;
}

test_mesh_desc v_groove_box_shape()
{
    test_mesh_desc d;
    d.vertices = {
        {0, 0, 0},   {1, 0, 0},   {2, 0, 0},   {0, 1, 0},   {1, 1, 0}, {2, 1, 0}, // 0-5 bottom
        {0, 0, 1.5}, {0, 1, 1.5}, {2, 0, 1.5}, {2, 1, 1.5},                       // 6-9 rims
        {1, 0, 1},   {1, 1, 1},                                                   // 10-11 valley
    };
    // Front, back and bottom are all split at x = 1. The front as one face would be a non-convex
    // pentagon with its notch at the valley, and an unsplit bottom would have vertices 1 and 4 in
    // the middle of its long sides.
    d.polys = {
        {0, 3, 4, 1},   {1, 4, 5, 2},   // bottom halves
        {0, 1, 10, 6},  {1, 2, 8, 10},  // front halves
        {3, 7, 11, 4},  {4, 11, 9, 5},  // back halves
        {0, 6, 7, 3},   {2, 5, 9, 8},   // end walls
        {6, 10, 11, 7}, {10, 8, 9, 11}, // sloped top faces
    };
    return d;
}

test_mesh_desc l_prism_shape() { return layer_shape(2, 2, {{0, 0}, {1, 0}, {0, 1}}); }

test_mesh_desc corner_block_shape()
{
    voxel_grid g(2, 2, 2);
    for (uint8_t& c : g.cells)
        c = 1;
    // Eight cells show three sides each, which gives the 24 quads; sides between two filled cells
    // are left out.
    return voxel_shape(g);
}

test_mesh_desc staircase_shape(int steps, int depth)
{
    voxel_grid g(steps, depth, steps);
    // Column x is filled from the floor up to z = x, so three steps make columns of 1, 2 and 3
    // cells in each row of depth.
    for (int x = 0; x < steps; x++)
        for (int y = 0; y < depth; y++)
            for (int z = 0; z <= x; z++)
                g.set(x, y, z);
    return voxel_shape(g);
}

test_mesh_desc u_prism_shape() { return layer_shape(3, 3, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {2, 2}}); }

test_mesh_desc t_prism_shape() { return layer_shape(3, 3, {{1, 0}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}); }

test_mesh_desc plus_prism_shape() { return layer_shape(3, 3, {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}}); }

test_mesh_desc hexagon_prism_shape()
{
    // Six points of the unit circle, 60 degrees apart from (1, 0) on, in the counter-clockwise
    // order prism_shape needs.
    std::vector<vec2> outline;
    for (int i = 0; i < 6; i++)
        outline.push_back({std::cos(i * std::numbers::pi / 3), std::sin(i * std::numbers::pi / 3)});
    return prism_shape(outline, 0, 1);
}

// Walks the outline once counter-clockwise, then names the cap pieces by their corner positions.
// teeth must be at least 1, as xs.back() is read. Two teeth give xs = 0, 1, 2, 3, an outline of 12
// points and 5 cap pieces.
test_mesh_desc comb_shape(int teeth, double length, double height)
{
    const double spine = 1, width = 1, gap = 1;
    std::vector<double> xs; // tooth sides along the spine
    for (int i = 0; i < teeth; i++) {
        xs.push_back(i * (width + gap));
        xs.push_back(i * (width + gap) + width);
    }
    const double top = spine + length;

    std::vector<vec2> outline;
    // Looks points up by exact coordinates. That works because the pieces pass the very values of
    // xs, spine and top that the outline was added with; a value computed another way could miss,
    // and at() would throw.
    std::map<vec2, int> point_of;
    auto add = [&](double x, double y) {
        point_of[{x, y}] = (int)outline.size();
        outline.push_back({x, y});
    };
    // The spine's lower side gets a point at every tooth side, so the spine's cap pieces and the
    // walls below them share whole edges.
    for (double x : xs)
        add(x, 0);
    add(xs.back(), spine);
    add(xs.back(), top);
    // Goes back from the last tooth to the first: along the tooth's end, down its left side,
    // across the gap and up the next tooth. The first tooth has no gap to its left.
    for (int i = teeth - 1; i >= 0; i--) {
        add(xs[2 * i], top);
        add(xs[2 * i], spine);
        if (i > 0) {
            add(xs[2 * i - 1], spine);
            add(xs[2 * i - 1], top);
        }
    }

    std::vector<std::vector<int>> pieces;
    auto piece = [&](double x0, double x1, double y0, double y1) {
        pieces.push_back({point_of.at({x0, y0}), point_of.at({x1, y0}), point_of.at({x1, y1}), point_of.at({x0, y1})});
    };
    // The spine is cut under teeth and gaps alike, into 2 * teeth - 1 segments, so that each tooth
    // piece meets exactly one segment.
    for (size_t j = 0; j + 1 < xs.size(); j++)
        piece(xs[j], xs[j + 1], 0, spine);
    for (int i = 0; i < teeth; i++)
        piece(xs[2 * i], xs[2 * i + 1], spine, top);
    return prism_shape(outline, 0, height, pieces);
}

test_mesh_desc edge_touching_boxes_shape()
{
    test_mesh_desc d = cube_shape();
    // append_shape does not merge vertices, so the ends of the shared edge, (1, 1, 0) and (1, 1,
    // 1), exist once for each cube.
    append_shape(d, cube_shape({1, 1, 0}));
    return d;
}

test_mesh_desc corner_touching_boxes_shape()
{
    test_mesh_desc d = cube_shape();
    append_shape(d, cube_shape({1, 1, 1}));
    return d;
}

test_mesh_desc slit_top_block_shape()
{
    const double slit = 1e-6;
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}, {0, 0, 1},    {3, 0, 1},
                  {3, 1, 1}, {0, 1, 1}, {1, 0, 1}, {2, 0, 1}, {2, 1, 1},    {1, 1, 1},
                  {1, 0, 2}, {2, 0, 2}, {2, 1, 2}, {1, 1, 2}, {1, slit, 1}, {2, slit, 1}};
    // The top, the sixth polygon, uses vertices 16 and 17, while the box walls use 8 and 9 just
    // 1e-6 away. The top's edge from 16 to 11 therefore pairs with the wall's edge from 11 to 8
    // only after those vertices are merged.
    d.polys = {{0, 3, 2, 1},
               {0, 1, 5, 9, 13, 12, 8, 4},
               {3, 7, 11, 15, 14, 10, 6, 2},
               {0, 4, 7, 3},
               {1, 2, 6, 5},
               {4, 5, 6, 10, 17, 16, 11, 7},
               {8, 12, 15, 11},
               {9, 10, 14, 13},
               {12, 13, 14, 15}};
    return d;
}

// Each face of a convex shape from first_poly on turned to face away from
// centre.
static void orient_outwards(test_mesh_desc& d, size_t first_poly, const vec3& centre)
{
    for (size_t i = first_poly; i < d.polys.size(); i++) {
        std::vector<int>& poly = d.polys[i];
        // n is summed over all edges by Newell's method, not taken from one corner, because a face
        // may have corners in a straight line, such as 5, 11, 1 in the cavity block's wall.
        double n[3] = {0, 0, 0}, mid[3] = {0, 0, 0};
        for (size_t k = 0; k < poly.size(); k++) {
            const vec3& a = d.vertices[(size_t)poly[k]];
            const vec3& b = d.vertices[(size_t)poly[(k + 1) % poly.size()]];
            n[0] += (a[1] - b[1]) * (a[2] + b[2]);
            n[1] += (a[2] - b[2]) * (a[0] + b[0]);
            n[2] += (a[0] - b[0]) * (a[1] + b[1]);
            for (int c = 0; c < 3; c++)
                mid[c] += a[c] / (double)poly.size();
        }
        // A negative product means the face looks towards centre. For the floor {0, 1, 2, 3} of
        // the 4-cube, n is (0, 0, 32) and mid - centre is (0, 0, -2), giving -64, so it is
        // reversed.
        if (n[0] * (mid[0] - centre[0]) + n[1] * (mid[1] - centre[1]) + n[2] * (mid[2] - centre[2]) < 0)
            std::reverse(poly.begin(), poly.end());
    }
}

test_mesh_desc cavity_touching_wall_shape()
{
    test_mesh_desc d;
    d.vertices = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 4}, {4, 0, 4}, {4, 4, 4}, {0, 4, 4},
                  {0, 0, 2}, {1, 0, 2}, {3, 0, 2}, {4, 0, 2}, {1, 2, 1}, {3, 2, 1}, {1, 2, 3}, {3, 2, 3}};
    // The front wall is split at z = 2. Vertices 8 and 11, where the split meets the side walls,
    // are listed in those walls too, so that the edges match. Edge 9-10 ends up with four users:
    // two front faces and two cavity faces.
    d.polys = {{0, 1, 2, 3},     {4, 5, 6, 7},         {3, 2, 6, 7},        {0, 8, 4, 7, 3},
               {1, 2, 6, 5, 11}, {0, 1, 11, 10, 9, 8}, {8, 9, 10, 11, 5, 4}};
    orient_outwards(d, 0, {2, 2, 2});
    const size_t cavity = d.polys.size();
    d.polys.insert(d.polys.end(), {{9, 10, 13, 12}, {9, 14, 15, 10}, {12, 13, 15, 14}, {9, 12, 14}, {10, 15, 13}});
    // The centre is the mean of the cavity's triangular section, whose corners have y = 0, 2 and
    // 2.
    orient_outwards(d, cavity, {2, 4.0 / 3, 2});
    // The cavity's faces now point away from its middle, into the solid. Reversing them makes them
    // face the hollow, which is outside the solid.
    for (size_t i = cavity; i < d.polys.size(); i++)
        std::reverse(d.polys[i].begin(), d.polys[i].end());
    return d;
}

test_mesh_desc open_box_shape()
{
    test_mesh_desc d = cube_shape();
    d.polys.erase(d.polys.begin() + 1); // +z
    return d;
}

test_mesh_desc finned_cube_shape()
{
    test_mesh_desc d = cube_shape();
    // The fin leans out of the top edge at x = 1 (vertices 5 and 7).
    d.vertices.push_back({2, 0, 2});
    d.vertices.push_back({2, 1, 2});
    // The cube has vertices 0 to 7, so the two new ones are 8 and 9. Edge 5-7 now has three users.
    d.polys.push_back({5, 8, 9, 7});
    return d;
}

test_mesh_desc non_convex_cap_shape() { return prism_shape({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 0, 1); }

test_mesh_desc collinear_corner_shape() { return prism_shape({{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 1); }

test_mesh_desc lifted_corner_cube_desc(double lift)
{
    test_mesh_desc d = cube_shape();
    // Moving the corner along z keeps it in the planes x = 1 and y = 1, so the top is the one face
    // that bends.
    d.vertices[7][2] += lift;
    std::swap(d.polys[0], d.polys[1]); // top first
    return d;
}

test_mesh lifted_corner_cube(double lift)
{
    test_mesh m = make_test_mesh(lifted_corner_cube_desc(lift));
    // Relies on the description having put the top at polygon 0.
    set_plane(m, 0, {0, 0, 1}, {0.5, 0.5, 1});
    return m;
}

// Changes just the stored normal and center, not the vertices. The normal is stored as given,
// without normalising.
void set_plane(test_mesh& m, int poly, vec3 normal, vec3 center)
{
    for (int c = 0; c < 3; c++) {
        m.polys[poly].normal[c] = normal[c];
        m.polys[poly].center[c] = center[c];
    }
}

test_mesh_desc displacement_patch_shape(int n)
{
    test_mesh_desc d;
    auto id = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++)
            d.vertices.push_back({(double)i, (double)j, 0.25 * std::sin(i * 1.3 + j * 0.7)});
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            d.polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    // Each k marks one edge on each of the four borders, 4 * n in all. k stops at n - 1 because
    // the marks reach to k + 1.
    for (int k = 0; k < n; k++) {
        d.freestyle.push_back({id(k, 0), id(k + 1, 0)});
        d.freestyle.push_back({id(k, n), id(k + 1, n)});
        d.freestyle.push_back({id(0, k), id(0, k + 1)});
        d.freestyle.push_back({id(n, k), id(n, k + 1)});
    }
    return d;
}

// Both splits keep the quad's counter-clockwise order, so the triangles face the same way as the
// quad did.
std::vector<std::vector<int>> split_quad(quad_split split)
{
    switch (split) {
    case quad_split::ac:
        return {{0, 1, 2}, {0, 2, 3}};
    case quad_split::bd:
        return {{0, 1, 3}, {1, 2, 3}};
    default:
        return {{0, 1, 2, 3}};
    }
}

test_mesh_desc terrain_shape(const terrain_desc& t)
{
    test_mesh_desc d;
    auto id = [&](int x, int y) { return y * (t.nx + 1) + x; };
    for (int y = 0; y <= t.ny; y++)
        for (int x = 0; x <= t.nx; x++)
            d.vertices.push_back({(double)x, (double)y, t.lift(x, y)});
    for (int y = 0; y < t.ny; y++)
        for (int x = 0; x < t.nx; x++) {
            // Corners in the order a, b, c, d that split_quad's positions refer to.
            const int quad[4] = {id(x, y), id(x + 1, y), id(x + 1, y + 1), id(x, y + 1)};
            for (const std::vector<int>& piece : split_quad(t.split(x, y))) {
                std::vector<int> poly;
                std::vector<std::array<double, 2>> uvs;
                for (int k : piece) {
                    poly.push_back(quad[k]);
                    // The coordinates come from the vertex position and not from the quad, so
                    // neighbouring quads agree along shared edges. A vertex at x = 5 gets 1.25.
                    uvs.push_back({d.vertices[(size_t)quad[k]][0] / 4, d.vertices[(size_t)quad[k]][1] / 4});
                }
                // Polygon and uvs are pushed together to stay aligned, also where a split quad
                // yields two of each.
                d.polys.push_back(poly);
                d.uvs.push_back(uvs);
            }
        }
    return d;
}
