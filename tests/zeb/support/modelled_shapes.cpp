/*
 * Generates closed test shapes as vertex lists and polygons of vertex indices. The generators
 * either write their corners in outward order directly or leave the order open and let
 * orient_outward settle it from a point known to be inside. Further functions take a finished
 * description and return a changed one: split into triangles, scaled and turned, or given texture
 * coordinates and materials. The catalogue at the end runs the generators with fixed sizes and
 * maps each result the same way.
 */
#include "modelled_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using std::numbers::pi;

vec3 sub(vec3 a, vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 crossv(vec3 a, vec3 b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dotv(vec3 a, vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The result is left unnormalised, with a length of twice the polygon's area. Callers here use
// only its sign against a direction or compare its components with each other, so the length does
// not matter.
vec3 newell(const test_mesh_desc& d, const std::vector<int>& poly)
{
    vec3 n = {0, 0, 0};
    for (size_t k = 0; k < poly.size(); k++) {
        const vec3 a = d.vertices[(size_t)poly[k]], b = d.vertices[(size_t)poly[(k + 1) % poly.size()]];
        n = {n[0] + (a[1] - b[1]) * (a[2] + b[2]), n[1] + (a[2] - b[2]) * (a[0] + b[0]),
             n[2] + (a[0] - b[0]) * (a[1] + b[1])};
    }
    return n;
}

vec3 mean(const test_mesh_desc& d, const std::vector<int>& poly)
{
    vec3 c = {0, 0, 0};
    for (int v : poly)
        for (int k = 0; k < 3; k++)
            c[k] += d.vertices[(size_t)v][k] / (double)poly.size();
    return c;
}

// Reverses every polygon whose normal points towards the centre that
// inside_of gives for its mean.
template <class F> void orient_outward(test_mesh_desc& d, F inside_of)
{
    // inside_of must return a point strictly behind the face. If it lies in the face's plane the
    // product is zero up to rounding, and the winding is then kept or reversed by chance.
    for (std::vector<int>& poly : d.polys) {
        const vec3 c = mean(d, poly);
        if (dotv(newell(d, poly), sub(c, inside_of(c))) < 0)
            std::reverse(poly.begin(), poly.end());
    }
}

int add_vertex(test_mesh_desc& d, vec3 v)
{
    d.vertices.push_back(v);
    return (int)d.vertices.size() - 1;
}

} // namespace

// Both loops must have the same number of points, run counter-clockwise and pair up by index, with
// z0 below z1. The windings below rely on this, as nothing reorients them afterwards.
test_mesh_desc ring_prism(const std::vector<vec2>& outer, const std::vector<vec2>& inner, double z0, double z1)
{
    const int n = (int)outer.size();
    test_mesh_desc d;
    for (double z : {z0, z1}) {
        for (const vec2& p : outer)
            d.vertices.push_back({p[0], p[1], z});
        for (const vec2& p : inner)
            d.vertices.push_back({p[0], p[1], z});
    }
    // Vertices are stored as outer bottom, inner bottom, outer top, inner top, n of each. With n =
    // 6, o(6, 1) wraps to 12 and in(0, 1) is 18.
    auto o = [&](int i, int top) { return top * 2 * n + (i % n); };
    auto in = [&](int i, int top) { return top * 2 * n + n + (i % n); };
    for (int i = 0; i < n; i++) {
        d.polys.push_back({o(i, 1), o(i + 1, 1), in(i + 1, 1), in(i, 1)});
        d.polys.push_back({in(i, 0), in(i + 1, 0), o(i + 1, 0), o(i, 0)});
        d.polys.push_back({o(i, 0), o(i + 1, 0), o(i + 1, 1), o(i, 1)});
        d.polys.push_back({in(i + 1, 0), in(i, 0), in(i, 1), in(i + 1, 1)});
    }
    return d;
}

// Points run counter-clockwise from angle turn, and the first is not repeated at the end, so users
// must close the loop themselves.
static std::vector<vec2> regular(int sides, double radius, double turn = 0)
{
    std::vector<vec2> out;
    for (int i = 0; i < sides; i++) {
        const double a = turn + 2 * pi * i / sides;
        out.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return out;
}

// The radius reaches the corners, so the solid lies inside the true cylinder: 32 sides at radius 1
// give a base area of about 3.121, not pi.
test_mesh_desc cylinder_shape(int sides, double radius, double height)
{
    return prism_shape(regular(sides, radius), 0, height);
}

test_mesh_desc uv_sphere_shape(int segments, int rings, double radius)
{
    test_mesh_desc d;
    const int south = add_vertex(d, {0, 0, -radius});
    for (int r = 1; r < rings; r++) {
        // Latitude runs from just above -pi/2 to just below pi/2. The poles are left out because
        // there all segments would collapse into one point, so each is a single vertex instead.
        const double t = pi * r / rings - pi / 2;
        for (int s = 0; s < segments; s++) {
            const double a = 2 * pi * s / segments;
            add_vertex(d,
                       {radius * std::cos(t) * std::cos(a), radius * std::cos(t) * std::sin(a), radius * std::sin(t)});
        }
    }
    const int north = add_vertex(d, {0, 0, radius});
    // Row r starts after the south pole. With 32 segments at(1, 31) is 32, at(1, 32) wraps back to
    // 1, and with 16 rings at(15, 0) is 449.
    auto at = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
    for (int s = 0; s < segments; s++) {
        d.polys.push_back({south, at(1, s + 1), at(1, s)});
        d.polys.push_back({north, at(rings - 1, s), at(rings - 1, s + 1)});
        // Quads join neighbouring rows, while the triangles above close the poles. With two rings
        // there is one row and this loop adds nothing.
        for (int r = 1; r + 1 < rings; r++)
            d.polys.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)});
    }
    orient_outward(d, [](vec3) { return vec3{0, 0, 0}; });
    return d;
}

// s counts around the z axis and k around the tube. Both directions wrap in the index function, so
// no seam vertices are duplicated.
test_mesh_desc torus_shape(int segments, int sides, double major, double minor)
{
    test_mesh_desc d;
    for (int s = 0; s < segments; s++)
        for (int k = 0; k < sides; k++) {
            const double a = 2 * pi * s / segments, b = 2 * pi * k / sides;
            const double r = major + minor * std::cos(b);
            add_vertex(d, {r * std::cos(a), r * std::sin(a), minor * std::sin(b)});
        }
    auto at = [&](int s, int k) { return (s % segments) * sides + (k % sides); };
    for (int s = 0; s < segments; s++)
        for (int k = 0; k < sides; k++)
            d.polys.push_back({at(s, k), at(s + 1, k), at(s + 1, k + 1), at(s, k + 1)});
    // The reference point is the nearest one on the tube's centre circle. The origin would not do:
    // with major 3 and minor 1, a face near (2, 0, 0) must point towards the axis, and measured
    // from (3, 0, 0) it does. The tube must stay clear of the axis, or r could become zero.
    orient_outward(d, [major](vec3 c) {
        const double r = std::hypot(c[0], c[1]);
        return vec3{c[0] * major / r, c[1] * major / r, 0};
    });
    return d;
}

test_mesh_desc bevelled_cube_shape(double size, double bevel)
{
    // a is the distance of the main faces from the centre and b that of their inset borders. Size
    // 2 and bevel 0.25 give a = 1 and b = 0.75, so corner(1, 1, 1, 0) is (1, 0.75, 0.75).
    const double a = size / 2, b = size / 2 - bevel;
    test_mesh_desc d;
    // Corner (sx, sy, sz) has one vertex inset on each of its three faces.
    auto corner = [&](int sx, int sy, int sz, int axis) {
        vec3 v = {sx * b, sy * b, sz * b};
        v[(size_t)axis] = (axis == 0 ? sx : axis == 1 ? sy : sz) * a;
        return v;
    };
    // Faces are collected as loose positions in no useful order: 6 main quads, 12 edge quads and 8
    // corner triangles. The loop at the end sorts them and merges their corners into 24 shared
    // vertices.
    std::vector<std::vector<vec3>> faces;
    for (int axis = 0; axis < 3; axis++)
        for (int s : {-1, 1}) {
            std::vector<vec3> f;
            for (int u : {-1, 1})
                for (int v : {-1, 1}) {
                    int sg[3];
                    sg[axis] = s;
                    sg[(axis + 1) % 3] = u;
                    sg[(axis + 2) % 3] = v;
                    f.push_back(corner(sg[0], sg[1], sg[2], axis));
                }
            faces.push_back(f);
        }
    for (int axis = 0; axis < 3; axis++) // the edges along axis
        for (int u : {-1, 1})
            for (int v : {-1, 1}) {
                // An edge face takes two vertices at each end of the edge, one from each of the
                // two main faces that meet there.
                std::vector<vec3> f;
                for (int w : {-1, 1}) {
                    int sg[3];
                    sg[axis] = w;
                    sg[(axis + 1) % 3] = u;
                    sg[(axis + 2) % 3] = v;
                    f.push_back(corner(sg[0], sg[1], sg[2], (axis + 1) % 3));
                    f.push_back(corner(sg[0], sg[1], sg[2], (axis + 2) % 3));
                }
                faces.push_back(f);
            }
    for (int sx : {-1, 1})
        for (int sy : {-1, 1})
            for (int sz : {-1, 1})
                faces.push_back({corner(sx, sy, sz, 0), corner(sx, sy, sz, 1), corner(sx, sy, sz, 2)});
    // Each face's corners in order around its mean, shared corners once.
    for (std::vector<vec3>& f : faces) {
        vec3 c = {0, 0, 0};
        for (vec3 p : f)
            for (int k = 0; k < 3; k++)
                c[k] += p[k] / (double)f.size();
        const vec3 u = sub(f[0], c);
        // By symmetry each face's mean lies along its normal, so c can stand in for the normal and
        // w falls in the face's plane at right angles to u. w is not scaled to match u, which
        // distorts the angles but not their order.
        const vec3 w = crossv(c, u);
        // In a quad the corner opposite f[0] sits at an angle of pi or -pi depending on rounding.
        // It then sorts last or first, which is the same cycle either way.
        std::sort(f.begin(), f.end(), [&](vec3 p, vec3 q) {
            return std::atan2(dotv(sub(p, c), w), dotv(sub(p, c), u)) <
                   std::atan2(dotv(sub(q, c), w), dotv(sub(q, c), u));
        });
        std::vector<int> poly;
        for (vec3 p : f) {
            int id = -1;
            // Exact comparison is enough, because a shared corner comes from the same corner()
            // arguments each time and so has identical coordinates.
            for (size_t v = 0; v < d.vertices.size() && id < 0; v++)
                if (d.vertices[v] == p)
                    id = (int)v;
            poly.push_back(id >= 0 ? id : add_vertex(d, p));
        }
        d.polys.push_back(poly);
    }
    orient_outward(d, [](vec3) { return vec3{0, 0, 0}; });
    return d;
}

test_mesh_desc arch_shape(int wedges, double inner, double outer, double depth)
{
    test_mesh_desc d;
    // The arch is open, so i runs up to and including wedges; the final pair of vertices at angle
    // pi is separate from the first.
    for (double y : {0.0, depth})
        for (int i = 0; i <= wedges; i++) {
            const double a = pi * i / wedges;
            add_vertex(d, {inner * std::cos(a), y, inner * std::sin(a)});
            add_vertex(d, {outer * std::cos(a), y, outer * std::sin(a)});
        }
    // Each y row alternates inner and outer vertices. With 8 wedges a row has 18, so in(3, 1) is
    // 24 and out(3, 1) is 25.
    const int row = 2 * (wedges + 1);
    auto in = [&](int i, int back) { return back * row + 2 * i; };
    auto out = [&](int i, int back) { return back * row + 2 * i + 1; };
    for (int i = 0; i < wedges; i++) {
        d.polys.push_back({in(i, 0), out(i, 0), out(i + 1, 0), in(i + 1, 0)});
        d.polys.push_back({in(i, 1), out(i, 1), out(i + 1, 1), in(i + 1, 1)});
        d.polys.push_back({out(i, 0), out(i, 1), out(i + 1, 1), out(i + 1, 0)});
        d.polys.push_back({in(i, 0), in(i, 1), in(i + 1, 1), in(i + 1, 0)});
    }
    // These two caps close the ends at angles 0 and pi, where the arch stands on z = 0.
    d.polys.push_back({in(0, 0), out(0, 0), out(0, 1), in(0, 1)});
    d.polys.push_back({in(wedges, 0), out(wedges, 0), out(wedges, 1), in(wedges, 1)});
    // Inside the wedge: halfway between the circles, at the face's angle.
    orient_outward(d, [&](vec3 c) {
        // Off the end faces, which lie on the ground.
        const double a = std::clamp(std::atan2(c[2], c[0]), pi / (4 * wedges), pi - pi / (4 * wedges));
        const double r = (inner + outer) / 2;
        return vec3{r * std::cos(a), depth / 2, r * std::sin(a)};
    });
    return d;
}

test_mesh_desc voxel_picture(const std::vector<std::vector<std::string>>& layers, vec3 cell)
{
    // Indexed as layers[z][y][x], with the sizes read from the first layer and row. There must be
    // at least one of each, and all others must be as large, since the loops do not check lengths.
    const int nz = (int)layers.size(), ny = (int)layers[0].size(), nx = (int)layers[0][0].size();
    voxel_grid g(nx, ny, nz);
    for (int z = 0; z < nz; z++)
        for (int y = 0; y < ny; y++)
            for (int x = 0; x < nx; x++)
                if (layers[(size_t)z][(size_t)y][(size_t)x] == '#')
                    g.set(x, y, z);
    return voxel_shape(g, cell);
}

test_mesh_desc subdivided_box(int n)
{
    voxel_grid g(n, n, n);
    for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                g.set(x, y, z);
    return voxel_shape(g);
}

test_mesh_desc triangulated(const test_mesh_desc& d)
{
    // The copy keeps vertices, the material list and freestyle pairs; only the per-polygon lists
    // are rebuilt.
    test_mesh_desc t = d;
    t.polys.clear();
    t.uvs.clear();
    t.material_ids.clear();
    // Each polygon becomes a fan around its first corner, so a quad 0 1 2 3 gives 0 1 2 and 0 2 3.
    // This suits convex polygons; a concave one may get triangles outside its outline.
    for (size_t p = 0; p < d.polys.size(); p++)
        for (size_t k = 1; k + 1 < d.polys[p].size(); k++) {
            t.polys.push_back({d.polys[p][0], d.polys[p][k], d.polys[p][k + 1]});
            if (!d.uvs.empty())
                t.uvs.push_back({d.uvs[p][0], d.uvs[p][k], d.uvs[p][k + 1]});
            if (!d.material_ids.empty())
                t.material_ids.push_back(d.material_ids[p]);
        }
    return t;
}

// Scales about the origin first and then rotates by angle, in radians. The axis may have any
// length except zero. Texture coordinates already present are left as they are.
test_mesh_desc transformed(test_mesh_desc d, double scale, vec3 axis, double angle)
{
    const double len = std::sqrt(dotv(axis, axis));
    const vec3 k = {axis[0] / len, axis[1] / len, axis[2] / len};
    const double c = std::cos(angle), s = std::sin(angle);
    for (vec3& v : d.vertices) {
        const vec3 p = {v[0] * scale, v[1] * scale, v[2] * scale};
        const vec3 kxp = crossv(k, p);
        const double kp = dotv(k, p);
        // Rodrigues' rotation: with k = (0, 0, 1), p = (1, 0, 0) and a quarter turn, the kxp term
        // alone remains and gives (0, 1, 0) up to rounding.
        for (int i = 0; i < 3; i++)
            v[(size_t)i] = p[(size_t)i] * c + kxp[(size_t)i] * s + k[(size_t)i] * kp * (1 - c);
    }
    return d;
}

test_mesh_desc box_mapped(test_mesh_desc d)
{
    d.uvs.clear();
    d.material_ids.clear();
    d.materials = {{"test/x", 256, 256}, {"test/y", 256, 256}, {"test/z", 256, 256}};
    for (const std::vector<int>& poly : d.polys) {
        const vec3 n = newell(d, poly);
        int axis = 0;
        // The strict comparison gives an exact tie to the lower axis, so a normal of (1, 1, 0)
        // counts as x.
        for (int a = 1; a < 3; a++)
            if (std::fabs(n[(size_t)a]) > std::fabs(n[(size_t)axis]))
                axis = a;
        std::vector<std::array<double, 2>> uv;
        for (int v : poly) {
            const vec3 p = d.vertices[(size_t)v];
            // The dominant coordinate is dropped and the other two follow in cyclic order: y z for
            // x, z x for y, x y for z. The mapping is thus affine in position and agrees across
            // neighbouring faces of the same axis.
            uv.push_back({p[(size_t)(axis + 1) % 3], p[(size_t)(axis + 2) % 3]});
        }
        d.uvs.push_back(uv);
        // The axis doubles as an index into the three materials set above, so their order matters.
        d.material_ids.push_back(axis);
    }
    return d;
}

std::vector<named_shape> modelled_shapes()
{
    // Pictures list layers by rising z, then rows by y. The doorway wall is four layers of a
    // single row, hence 5 wide, 1 deep and 4 high, with the opening at x = 2 in the lower two
    // layers.
    std::vector<named_shape> out = {
        {"square_ring", voxel_picture({{"###", "#.#", "###"}})},
        {"thin_frame", voxel_picture({{"####", "#..#", "#..#", "####"}}, {1, 1, 0.1})},
        {"box_with_recess", voxel_picture({{"###", "###", "###"}, {"###", "#.#", "###"}})},
        {"wall_with_doorway", voxel_picture({{"##.##"}, {"##.##"}, {"#####"}, {"#####"}})},
        {"window_with_cross", voxel_picture({{"#####"}, {"#.#.#"}, {"#####"}, {"#.#.#"}, {"#####"}})},
        {"courtyard_with_gate",
         voxel_picture({{"#######", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "###.###"},
                        {"#######", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#######"}})},
        {"hexagonal_ring", ring_prism(regular(6, 3), regular(6, 2), 0, 1)},
        {"arch_of_wedges", arch_shape(8, 2, 3, 1)},
        {"cross_corridor",
         voxel_picture({{"..###..", "..###..", "#######", "#######", "#######", "..###..", "..###.."},
                        {"..#.#..", "..#.#..", "###.###", ".......", "###.###", "..#.#..", "..#.#.."},
                        {"..###..", "..###..", "#######", "#######", "#######", "..###..", "..###.."}})},
        // A closed room: its inner walls are a second, inward-facing surface.
        {"room", voxel_picture({{"#####", "#####", "#####", "#####"},
                                {"#####", "#...#", "#...#", "#####"},
                                {"#####", "#...#", "#...#", "#####"},
                                {"#####", "#####", "#####", "#####"}})},
        {"voxel_union_300", voxel_shape(random_voxel_blob(8, 60, 7))},
        {"voxel_union_2000", voxel_shape(random_voxel_blob(14, 500, 11))},
        {"cylinder_32_r1", cylinder_shape(32, 1, 2)},
        {"cylinder_256_r1", cylinder_shape(256, 1, 2)},
        {"cylinder_32_r1000", cylinder_shape(32, 1000, 500)},
        {"cylinder_256_r1000", cylinder_shape(256, 1000, 500)},
        {"uv_sphere", uv_sphere_shape(32, 16, 2)},
        {"torus", torus_shape(24, 12, 3, 1)},
        {"bevelled_cube", bevelled_cube_shape(2, 0.25)},
    };
    // Mapping comes last so that it sees the final polygons and their windings.
    for (named_shape& s : out)
        s.desc = box_mapped(s.desc);
    return out;
}
