// Input repair for zeb_decompose_ex: the host's mesh as modellers export it
// becomes one the cutting accepts, or is refused with the fault and where it
// is. Each kind of repair is counted and logged in one line.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "core/last_error.h"
#include "core/key_map.h"
#include "core/parallel.h"
#include "repair/repair.h"

namespace {

// Relative to the mesh's size, to the precision of a six-decimal OBJ file,
// and never looser than the cutting's own planarity test.
constexpr double k_relative_tolerance = 1e-5;
constexpr double k_min_tolerance = 1e-6;
constexpr double k_max_tolerance = 0.001;

const double* position(const repair_mesh& mesh, i32 v) { return mesh.vertices[v]; }

// Height of b over the line a-c, and whether b lies between a and c.
bool straight_corner(const double* a, const double* b, const double* c, double tolerance)
{
    double ab[3], ac[3], cb[3], cross[3];
    v3_sub(b, a, ab);
    v3_sub(c, a, ac);
    v3_sub(c, b, cb);
    const double base = v3_length(ac);
    if (base == 0.0 || v3_dot(ab, ac) <= 0.0 || v3_dot(cb, ac) <= 0.0)
        return false;
    v3_cross(ab, ac, cross);
    return v3_length(cross) / base <= tolerance;
}

// A corner turning against the normal by more than the tolerance.
bool reflex_corner(const double* a, const double* b, const double* c, const double* normal, double tolerance)
{
    double e1[3], e2[3], turn[3];
    v3_sub(b, a, e1);
    v3_sub(c, b, e2);
    v3_cross(e1, e2, turn);
    return v3_dot(turn, normal) < 0.0 && !straight_corner(a, b, c, tolerance);
}

const double* corner_at(const repair_mesh& mesh, const repair_face& face, size_t k)
{
    return position(mesh, face.corners[k % face.corners.size()]);
}

bool face_convex(const repair_mesh& mesh, const repair_face& face, const double* normal)
{
    const size_t n = face.corners.size();
    for (size_t k = 0; k < n; k++)
        if (reflex_corner(corner_at(mesh, face, k + n - 1), corner_at(mesh, face, k), corner_at(mesh, face, k + 1),
                          normal, mesh.tolerance))
            return false;
    return true;
}

// Largest distance of a corner from the plane through the corners' mean.
double off_plane(const repair_mesh& mesh, const repair_face& face, const double* normal)
{
    double centre[3] = {0, 0, 0};
    for (i32 v : face.corners)
        v3_add(centre, position(mesh, v), centre);
    v3_divs(centre, (double)face.corners.size(), centre);
    const double w = v3_dot(normal, centre);
    double worst = 0.0;
    for (i32 v : face.corners)
        worst = zeb_maxf(worst, std::fabs(v3_dot(normal, position(mesh, v)) - w));
    return worst;
}

// --- Splitting: ears of the outline without its straight corners, joined
// back across diagonals while the union stays convex (and planar), then the
// straight corners put back on the outline edges they lie on.

struct split_state {
    const repair_mesh& mesh;
    const repair_face& face;
    double normal[3];
    double axis_u[3], axis_v[3];
    int planar;
    std::vector<std::array<double, 2>> flat; // each corner projected onto axis_u, axis_v
};

// Twice the signed area of a, b, c in the projection: positive when c lies
// left of a -> b.
double turn_2d(const split_state& s, int a, int b, int c)
{
    double e1[2], e2[2];
    v2_sub(s.flat[(size_t)b].data(), s.flat[(size_t)a].data(), e1);
    v2_sub(s.flat[(size_t)c].data(), s.flat[(size_t)b].data(), e2);
    return v2_cross(e1, e2);
}

bool inside_triangle(const split_state& s, int a, int b, int c, int p)
{
    return turn_2d(s, a, b, p) >= 0.0 && turn_2d(s, b, c, p) >= 0.0 && turn_2d(s, c, a, p) >= 0.0;
}

bool piece_acceptable(const split_state& s, const std::vector<int>& piece)
{
    const size_t n = piece.size();
    repair_face sub{{}, {}, s.face.material_id, 0};
    for (int k : piece)
        sub.corners.push_back(s.face.corners[(size_t)k]);
    for (size_t k = 0; k < n; k++) {
        const double* a = position(s.mesh, sub.corners[(k + n - 1) % n]);
        const double* b = position(s.mesh, sub.corners[k]);
        const double* c = position(s.mesh, sub.corners[(k + 1) % n]);
        if (turn_2d(s, piece[(k + n - 1) % n], piece[k], piece[(k + 1) % n]) < 0.0 &&
            !straight_corner(a, b, c, s.mesh.tolerance))
            return false;
    }
    if (!s.planar)
        return true;
    double normal[3];
    zeb_face_normal(s.mesh, sub, normal);
    return off_plane(s.mesh, sub, normal) <= s.mesh.tolerance;
}

// Whether the other corners of the ring lie behind the plane of triangle
// a, b, c (the face's outside is in front): cutting a bent face there makes a
// ridge, not a valley.
bool ridge_ear(const split_state& s, const std::vector<int>& ring, int a, int b, int c)
{
    const double* pa = corner_at(s.mesh, s.face, (size_t)a);
    double e1[3], e2[3], normal[3];
    v3_sub(corner_at(s.mesh, s.face, (size_t)b), pa, e1);
    v3_sub(corner_at(s.mesh, s.face, (size_t)c), pa, e2);
    v3_cross(e1, e2, normal);
    v3_normalize(normal);
    for (int p : ring) {
        double d[3];
        v3_sub(corner_at(s.mesh, s.face, (size_t)p), pa, d);
        if (v3_dot(d, normal) > s.mesh.tolerance)
            return false;
    }
    return true;
}

bool is_ear(const split_state& s, const std::vector<int>& ring, int a, int b, int c)
{
    if (turn_2d(s, a, b, c) <= 0.0 ||
        straight_corner(corner_at(s.mesh, s.face, (size_t)a), corner_at(s.mesh, s.face, (size_t)b),
                        corner_at(s.mesh, s.face, (size_t)c), s.mesh.tolerance))
        return false;
    for (int p : ring)
        if (p != a && p != b && p != c && inside_triangle(s, a, b, c, p))
            return false;
    return true;
}

// Position of corner k with its height along the normal taken out: the same
// for a face and its mirror image behind it, so that the two split alike.
std::array<double, 3> in_plane(const split_state& s, int k)
{
    const double* p = corner_at(s.mesh, s.face, (size_t)k);
    double q[3];
    v3_muladds(p, s.normal, -v3_dot(p, s.normal), q);
    return {q[0], q[1], q[2]};
}

double angle_at(const double* a, const double* b, const double* c)
{
    double u[3], v[3], cross[3];
    v3_sub(a, b, u);
    v3_sub(c, b, v);
    v3_cross(u, v, cross);
    return std::atan2(v3_length(cross), v3_dot(u, v));
}

// The smallest angle of triangle a, b, c.
double ear_quality(const split_state& s, int a, int b, int c)
{
    const double* pa = corner_at(s.mesh, s.face, (size_t)a);
    const double* pb = corner_at(s.mesh, s.face, (size_t)b);
    const double* pc = corner_at(s.mesh, s.face, (size_t)c);
    return zeb_minf(angle_at(pc, pa, pb), zeb_minf(angle_at(pa, pb, pc), angle_at(pb, pc, pa)));
}

// Ear clipping, roundest ear first, ties to the lower position; each ear's
// closing diagonal is recorded. Choosing by shape and position rather than by
// corner order lets a face and its mirror image (the two caps of a prism, the
// two sides of a wall) split the same way, which the cutting depends on. A
// bent face is cut at ridges where it has one. False when no ear is left, as
// for an outline that crosses itself in the projection.
bool ears(const split_state& s, std::vector<int> ring, std::vector<std::vector<int>>& pieces,
          std::vector<std::pair<int, int>>& diagonals)
{
    while (ring.size() > 3) {
        const size_t n = ring.size();
        size_t found = n;
        double best = -1.0;
        for (int pass = s.planar ? 0 : 1; pass < 2 && found == n; pass++)
            for (size_t at = 0; at < n; at++) {
                const int a = ring[(at + n - 1) % n], b = ring[at], c = ring[(at + 1) % n];
                if (!is_ear(s, ring, a, b, c) || (pass == 0 && !ridge_ear(s, ring, a, b, c)))
                    continue;
                const double q = ear_quality(s, a, b, c);
                if (found == n || q > best + 1e-12 || (q > best - 1e-12 && in_plane(s, b) < in_plane(s, ring[found]))) {
                    found = at;
                    best = q;
                }
            }
        if (found == n)
            return false;
        const int a = ring[(found + n - 1) % n], b = ring[found], c = ring[(found + 1) % n];
        pieces.push_back({a, b, c});
        diagonals.push_back({a, c});
        ring.erase(ring.begin() + (long)found);
    }
    pieces.push_back(ring);
    return true;
}

// Position of the directed edge a -> b in piece, or -1.
int edge_in(const std::vector<int>& piece, int a, int b)
{
    const size_t n = piece.size();
    for (size_t k = 0; k < n; k++)
        if (piece[k] == a && piece[(k + 1) % n] == b)
            return (int)k;
    return -1;
}

int piece_with_edge(const std::vector<std::vector<int>>& pieces, int a, int b)
{
    for (size_t i = 0; i < pieces.size(); i++)
        if (edge_in(pieces[i], a, b) != -1)
            return (int)i;
    return -1;
}

// p holds a -> b, q holds b -> a; their union walks p from b round to a and
// then q past a round to just before b.
std::vector<int> join_pieces(const std::vector<int>& p, const std::vector<int>& q, int a, int b)
{
    std::vector<int> out;
    const size_t np = p.size(), nq = q.size();
    const size_t ip = (size_t)edge_in(p, a, b), iq = (size_t)edge_in(q, b, a);
    for (size_t k = 1; k <= np; k++)
        out.push_back(p[(ip + k) % np]);
    for (size_t k = 2; k < nq; k++)
        out.push_back(q[(iq + k) % nq]);
    return out;
}

// Starts a piece at a corner that is not straight, so that its first three
// corners span its plane.
void rotate_to_corner(const split_state& s, std::vector<int>& piece)
{
    const size_t n = piece.size();
    for (size_t k = 0; k < n; k++)
        if (!straight_corner(corner_at(s.mesh, s.face, (size_t)piece[k]),
                             corner_at(s.mesh, s.face, (size_t)piece[(k + 1) % n]),
                             corner_at(s.mesh, s.face, (size_t)piece[(k + 2) % n]), s.mesh.tolerance)) {
            std::rotate(piece.begin(), piece.begin() + (long)((k + 1) % n), piece.end());
            return;
        }
}

// Triangles from the ears, joined back across their diagonals while the
// union stays convex (and planar).
bool ear_pieces(const split_state& s, const std::vector<int>& ring, std::vector<std::vector<int>>& pieces)
{
    std::vector<std::pair<int, int>> diagonals;
    if (!ears(s, ring, pieces, diagonals))
        return false;
    // Diagonals between corners that turn the face's way always go; of those
    // at a reflex corner, the longest go first; ties by position, for the
    // same reason as the ears.
    std::vector<char> reflex(s.face.corners.size(), 0);
    for (size_t k = 0; k < ring.size(); k++)
        reflex[(size_t)ring[k]] =
            turn_2d(s, ring[(k + ring.size() - 1) % ring.size()], ring[k], ring[(k + 1) % ring.size()]) < 0.0;
    std::vector<std::tuple<int, double, std::array<double, 6>>> order;
    for (const auto& [a, c] : diagonals) {
        std::array<double, 3> pa = in_plane(s, a), pc = in_plane(s, c);
        if (pc < pa)
            std::swap(pa, pc);
        order.push_back({reflex[(size_t)a] || reflex[(size_t)c],
                         -v3_dist(corner_at(s.mesh, s.face, (size_t)a), corner_at(s.mesh, s.face, (size_t)c)),
                         {pa[0], pa[1], pa[2], pc[0], pc[1], pc[2]}});
    }
    std::vector<size_t> by_length(diagonals.size());
    std::iota(by_length.begin(), by_length.end(), 0);
    std::sort(by_length.begin(), by_length.end(), [&](size_t x, size_t y) { return order[x] < order[y]; });
    for (size_t d : by_length) {
        const int a = diagonals[d].first, c = diagonals[d].second;
        const int p = piece_with_edge(pieces, a, c), q = piece_with_edge(pieces, c, a);
        if (p == -1 || q == -1 || p == q)
            continue;
        std::vector<int> joined = join_pieces(pieces[(size_t)p], pieces[(size_t)q], a, c);
        if (!piece_acceptable(s, joined))
            continue;
        pieces[(size_t)p] = std::move(joined);
        pieces.erase(pieces.begin() + q);
    }

    return true;
}

// The arguments of the arc tangent that gives the interior angle at b of a
// counter-clockwise outline running a, b, c: its sine and cosine, each times
// both sides' lengths.
void angle_parts(const split_state& s, int a, int b, int c, double* sine, double* cosine)
{
    const double* pa = corner_at(s.mesh, s.face, (size_t)a);
    const double* pb = corner_at(s.mesh, s.face, (size_t)b);
    const double* pc = corner_at(s.mesh, s.face, (size_t)c);
    double u[3], v[3], cross[3];
    v3_sub(pc, pb, u);
    v3_sub(pa, pb, v);
    v3_cross(u, v, cross);
    *sine = v3_dot(cross, s.normal);
    *cosine = v3_dot(u, v);
}

double interior_angle(const split_state& s, int a, int b, int c)
{
    double sine, cosine;
    angle_parts(s, a, b, c, &sine, &cosine);
    const double angle = std::atan2(sine, cosine);
    return angle < 0.0 ? angle + 2 * M_PI : angle;
}

// Whether the interior angle at b lies strictly between 0 and pi; an angle
// outside never passes the cut's margins, and this says so without the arc
// tangent.
bool opens_left(const split_state& s, int a, int b, int c)
{
    double sine, cosine;
    angle_parts(s, a, b, c, &sine, &cosine);
    return sine > 0.0;
}

bool segments_meet(const split_state& s, int a, int b, int c, int d)
{
    auto side = [&](int o, int e, int q) {
        const double t = turn_2d(s, o, e, q);
        return (t > 0.0) - (t < 0.0);
    };
    return side(a, b, c) * side(a, b, d) <= 0 && side(c, d, a) * side(c, d, b) <= 0;
}

constexpr double k_angle_margin = 1e-9;

// How well the diagonal from piece[i] to piece[j] cuts the piece: whether it
// resolves a reflex piece[j] too, and the least margin below a straight angle
// of the four angles it leaves there. False when it leaves piece[i] reflex,
// leaves the piece or crosses its outline. whole holds the piece's interior
// angles.
bool cut_score(const split_state& s, const std::vector<int>& piece, const std::vector<double>& whole, size_t i,
               size_t j, std::pair<int, double>* score)
{
    const size_t n = piece.size();
    auto at = [&](size_t k) { return piece[k % n]; };
    const double limit = M_PI - k_angle_margin;
    if (!opens_left(s, at(j), at(i), at(i + 1)) || !opens_left(s, at(i + n - 1), at(i), at(j)))
        return false;
    const double i1 = interior_angle(s, at(j), at(i), at(i + 1)), i2 = interior_angle(s, at(i + n - 1), at(i), at(j));
    if (!(i1 < limit && i2 < limit) || std::fabs(i1 + i2 - whole[i]) > 1e-6 || i1 < k_angle_margin ||
        i2 < k_angle_margin)
        return false;
    const double j1 = interior_angle(s, at(i), at(j), at(j + 1)), j2 = interior_angle(s, at(j + n - 1), at(j), at(i));
    if (std::fabs(j1 + j2 - whole[j]) > 1e-6 || j1 < k_angle_margin || j2 < k_angle_margin)
        return false;
    for (size_t k = 0; k < n; k++) {
        const size_t l = (k + 1) % n;
        if (k == i || l == i || k == j || l == j)
            continue;
        if (segments_meet(s, at(i), at(j), at(k), at(l)))
            return false;
    }
    *score = {whole[j] > M_PI + k_angle_margin && j1 < limit && j2 < limit,
              zeb_minf(zeb_minf(M_PI - i1, M_PI - i2), zeb_minf(M_PI - j1, M_PI - j2))};
    return true;
}

// Above this many corners only the lowest-placed reflex corner is tried for
// each cut, which keeps a large face's split quadratic.
constexpr size_t k_all_reflex_corners = 64;

std::array<double, 6> cut_place(const split_state& s, int a, int b)
{
    const std::array<double, 3> pa = in_plane(s, a), pb = in_plane(s, b);
    return pa < pb ? std::array<double, 6>{pa[0], pa[1], pa[2], pb[0], pb[1], pb[2]}
                   : std::array<double, 6>{pb[0], pb[1], pb[2], pa[0], pa[1], pa[2]};
}

// Cuts along diagonals that leave a reflex corner convex until every piece is
// convex, the best cut first: one that resolves two reflex corners, then the
// one leaving the roundest angles, ties to the lowest place. Like the ears,
// the choices depend on shape and position only. False when some reflex
// corner cannot be resolved by a diagonal.
bool reflex_cuts(const split_state& s, const std::vector<int>& ring, std::vector<std::vector<int>>& pieces)
{
    std::vector<std::vector<int>> todo{ring};
    while (!todo.empty()) {
        std::vector<int> piece = std::move(todo.back());
        todo.pop_back();
        const size_t n = piece.size();
        std::vector<size_t> reflex;
        std::vector<double> whole(n);
        for (size_t k = 0; k < n; k++) {
            whole[k] = interior_angle(s, piece[(k + n - 1) % n], piece[k], piece[(k + 1) % n]);
            if (whole[k] > M_PI + k_angle_margin)
                reflex.push_back(k);
        }
        if (reflex.empty()) {
            pieces.push_back(std::move(piece));
            continue;
        }
        if (n > k_all_reflex_corners) {
            const size_t lowest = *std::min_element(reflex.begin(), reflex.end(), [&](size_t a, size_t b) {
                return in_plane(s, piece[a]) < in_plane(s, piece[b]);
            });
            reflex.assign(1, lowest);
        }
        size_t best_i = n, best_j = n;
        std::pair<int, double> best_score{0, 0.0}, score;
        for (size_t i : reflex)
            for (size_t j = 0; j < n; j++) {
                if (j == i || j == (i + 1) % n || (j + 1) % n == i || !cut_score(s, piece, whole, i, j, &score))
                    continue;
                if (best_i == n || score > best_score ||
                    (score == best_score &&
                     cut_place(s, piece[i], piece[j]) < cut_place(s, piece[best_i], piece[best_j]))) {
                    best_i = i;
                    best_j = j;
                    best_score = score;
                }
            }
        if (best_i == n)
            return false;
        const size_t lo = zeb_min((int)best_i, (int)best_j), hi = zeb_max((int)best_i, (int)best_j);
        todo.push_back(std::vector<int>(piece.begin() + (long)lo, piece.begin() + (long)hi + 1));
        std::vector<int> rest(piece.begin() + (long)hi, piece.end());
        rest.insert(rest.end(), piece.begin(), piece.begin() + (long)lo + 1);
        todo.push_back(std::move(rest));
    }
    return true;
}

} // namespace

// Newell's sum: along the normal, twice the face's area.
static void newell_sum(const repair_mesh& mesh, const repair_face& face, double* sum)
{
    v3_zero(sum);
    for (size_t k = 0; k < face.corners.size(); k++) {
        const double* a = corner_at(mesh, face, k);
        const double* b = corner_at(mesh, face, k + 1);
        sum[0] += (a[1] - b[1]) * (a[2] + b[2]);
        sum[1] += (a[2] - b[2]) * (a[0] + b[0]);
        sum[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
}

void zeb_face_normal(const repair_mesh& mesh, const repair_face& face, double* normal)
{
    newell_sum(mesh, face, normal);
    const double length = v3_length(normal);
    if (length > 0.0)
        v3_divs(normal, length, normal);
}

std::vector<std::vector<int>> zeb_split_face(const repair_mesh& mesh, const repair_face& face, int planar)
{
    split_state s{mesh, face, {}, {}, {}, planar, {}};
    zeb_face_normal(mesh, face, s.normal);
    const double helper[3] = {std::fabs(s.normal[0]) < 0.6 ? 1.0 : 0.0, std::fabs(s.normal[0]) < 0.6 ? 0.0 : 1.0, 0.0};
    v3_cross(s.normal, helper, s.axis_u);
    v3_normalize(s.axis_u);
    v3_cross(s.normal, s.axis_u, s.axis_v);

    const int n = (int)face.corners.size();
    s.flat.resize((size_t)n);
    for (size_t k = 0; k < (size_t)n; k++) {
        const double* q = position(mesh, face.corners[k]);
        s.flat[k] = {v3_dot(q, s.axis_u), v3_dot(q, s.axis_v)};
    }
    std::vector<int> ring(n);
    std::iota(ring.begin(), ring.end(), 0);
    for (bool dropped = true; dropped && ring.size() > 3;) {
        dropped = false;
        for (size_t k = 0; k < ring.size() && ring.size() > 3; k++) {
            const size_t m = ring.size();
            if (straight_corner(corner_at(mesh, face, (size_t)ring[(k + m - 1) % m]),
                                corner_at(mesh, face, (size_t)ring[k]),
                                corner_at(mesh, face, (size_t)ring[(k + 1) % m]), mesh.tolerance)) {
                ring.erase(ring.begin() + (long)k);
                dropped = true;
            }
        }
    }
    const std::vector<int> outline = ring;

    std::vector<std::vector<int>> pieces;
    if (planar || !reflex_cuts(s, ring, pieces)) {
        pieces.clear();
        if (!ear_pieces(s, ring, pieces))
            return {};
    }

    // Straight corners go back between the outline corners around them.
    for (size_t k = 0; k < outline.size(); k++) {
        const int a = outline[k], b = outline[(k + 1) % outline.size()];
        if ((a + 1) % n == b)
            continue;
        const int p = piece_with_edge(pieces, a, b);
        std::vector<int>& piece = pieces[(size_t)p];
        const int at = edge_in(piece, a, b);
        std::vector<int> between;
        for (int c = (a + 1) % n; c != b; c = (c + 1) % n)
            between.push_back(c);
        piece.insert(piece.begin() + at + 1, between.begin(), between.end());
    }
    for (std::vector<int>& piece : pieces)
        rotate_to_corner(s, piece);
    return pieces;
}

namespace {

struct union_find {
    std::vector<i32> parent;
    explicit union_find(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    i32 find(i32 x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    // The smaller index stays the root, so a welded vertex keeps the first index.
    void unite(i32 a, i32 b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
};

struct repair_counts {
    int welded = 0, repeated = 0, zero_area = 0, flipped_islands = 0, flipped_faces = 0;
    int merged = 0, merged_into = 0, merged_pieces = 0, dissolved = 0;
    int non_convex = 0, non_convex_pieces = 0, non_planar = 0, non_planar_pieces = 0;
};

// Every vertex an input polygon uses, mapped to the first of the vertices
// within the tolerance of it (found through cells of the tolerance's size).
void weld(repair_mesh& mesh, const std::vector<char>& used, repair_counts& counts)
{
    const double cell = mesh.tolerance;
    std::vector<std::tuple<int64_t, int64_t, int64_t, i32>> cells;
    for (size_t v = 0; v < used.size(); v++)
        if (used[v]) {
            const double* p = mesh.vertices[v];
            cells.emplace_back((int64_t)std::floor(p[0] / cell), (int64_t)std::floor(p[1] / cell),
                               (int64_t)std::floor(p[2] / cell), (i32)v);
        }
    std::sort(cells.begin(), cells.end());
    union_find sets(used.size());
    // Each pair of neighbouring cells is visited once, from the one that
    // sorts first: the rest of its own cell and the cell above it in z, then
    // the nine cells of the next y row and the next x slice that follow.
    constexpr int64_t k_after[5][2] = {{0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    for (auto at = cells.begin(); at != cells.end(); ++at) {
        const auto& [x, y, z, v] = *at;
        for (const auto& [dx, dy] : k_after) {
            auto it = dx == 0 && dy == 0 ? at + 1
                                         : std::lower_bound(cells.begin(), cells.end(),
                                                            std::make_tuple(x + dx, y + dy, z - 1, i32(0)));
            for (; it != cells.end() && std::get<0>(*it) == x + dx && std::get<1>(*it) == y + dy &&
                   std::get<2>(*it) <= z + 1;
                 ++it) {
                const i32 w = std::get<3>(*it);
                if (v3_dist(mesh.vertices[v], mesh.vertices[w]) <= mesh.tolerance)
                    sets.unite(v, w);
            }
        }
    }
    std::vector<i32> remap(used.size());
    for (size_t v = 0; v < used.size(); v++) {
        remap[v] = sets.find((i32)v);
        counts.welded += used[v] && remap[v] != (i32)v;
    }
    for (repair_face& f : mesh.faces)
        for (i32& c : f.corners)
            c = remap[c];
}

bool degenerate(const repair_mesh& mesh, const repair_face& f)
{
    if (f.corners.size() < 3)
        return true;
    double normal[3];
    newell_sum(mesh, f, normal);
    double longest = 0.0;
    for (size_t k = 0; k < f.corners.size(); k++)
        longest = zeb_maxf(longest, v3_dist(corner_at(mesh, f, k), corner_at(mesh, f, k + 1)));
    // Twice the area over the longest side: the face's height.
    return v3_length(normal) <= mesh.tolerance * longest;
}

// A dropped face whose corners lie along its longest side leaves that side's
// neighbour without the corners between; they go into the neighbour's edge
// so that the faces around still close.
void hand_on_corners(repair_mesh& mesh, size_t dropped, const key_map& owner, const std::vector<char>& gone)
{
    const repair_face& f = mesh.faces[dropped];
    const size_t n = f.corners.size();
    if (n < 3)
        return;
    size_t longest = 0;
    double best = -1.0;
    for (size_t k = 0; k < n; k++) {
        const double d = v3_dist(corner_at(mesh, f, k), corner_at(mesh, f, k + 1));
        if (d > best) {
            best = d;
            longest = k;
        }
    }
    const i32 x = f.corners[longest], y = f.corners[(longest + 1) % n];
    const i32 across = owner.get(directed_key(y, x));
    if (across == -1 || gone[(size_t)across])
        return;
    repair_face& g = mesh.faces[(size_t)across];
    for (size_t k = 0; k < g.corners.size(); k++) {
        if (g.corners[k] != y || g.corners[(k + 1) % g.corners.size()] != x)
            continue;
        for (size_t j = 2; j < n; j++) {
            const size_t at = k + j - 1;
            g.corners.insert(g.corners.begin() + (long)at, f.corners[(longest + j) % n]);
            g.uvs.insert(g.uvs.begin() + (long)at, f.uvs[(longest + j) % n]);
        }
        return;
    }
}

// Repeated corners (one after the other) and faces without area go.
void drop_degenerate(repair_mesh& mesh, repair_counts& counts)
{
    for (repair_face& f : mesh.faces) {
        const size_t n = f.corners.size();
        size_t out = 0;
        for (size_t k = 0; k < n; k++)
            if (f.corners[k] != f.corners[(k + 1) % n]) {
                f.corners[out] = f.corners[k];
                f.uvs[out++] = f.uvs[k];
            }
        counts.repeated += (int)(n - out);
        f.corners.resize(out);
        f.uvs.resize(out);
    }
    std::vector<char> gone(mesh.faces.size());
    size_t dropped = 0;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        gone[i] = degenerate(mesh, mesh.faces[i]);
        dropped += gone[i];
    }
    if (!dropped)
        return;
    key_map owner;
    owner.init(4 * mesh.faces.size());
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        const repair_face& f = mesh.faces[i];
        for (size_t k = 0; k < f.corners.size(); k++)
            owner.at(directed_key(f.corners[k], f.corners[(k + 1) % f.corners.size()]), (i32)i);
    }
    for (size_t i = 0; i < mesh.faces.size(); i++)
        if (gone[i])
            hand_on_corners(mesh, i, owner, gone);
    std::vector<repair_face> kept;
    kept.reserve(mesh.faces.size() - dropped);
    for (size_t i = 0; i < mesh.faces.size(); i++)
        if (!gone[i])
            kept.push_back(std::move(mesh.faces[i]));
    counts.zero_area += (int)dropped;
    mesh.faces = std::move(kept);
}

struct edge_use {
    i32 users = 0;
    i32 face[2] = {-1, -1};
    i32 forward[2] = {0, 0}; // corner runs from the lower vertex to the higher
    i32 i0 = 0, i1 = 0;
};

__attribute__((format(printf, 3, 4))) zeb_static_mesh* refuse(zeb_soliderr* code, zeb_soliderr value, const char* fmt,
                                                              ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    zeb_log("%s", text);
    zeb_set_last_error("%s", text);
    *code = value;
    return nullptr;
}

void midpoint(const repair_mesh& mesh, const edge_use& e, double* p)
{
    v3_lerp(mesh.vertices[e.i0], mesh.vertices[e.i1], 0.5, p);
}

void face_centre(const repair_mesh& mesh, const repair_face& f, double* p)
{
    v3_zero(p);
    for (i32 v : f.corners)
        v3_add(p, mesh.vertices[v], p);
    v3_divs(p, (double)f.corners.size(), p);
}

double face_volume(const repair_mesh& mesh, const repair_face& f)
{
    double sum = 0.0;
    const double* p0 = corner_at(mesh, f, 0);
    for (size_t k = 1; k + 1 < f.corners.size(); k++) {
        double c[3];
        v3_cross(corner_at(mesh, f, k), corner_at(mesh, f, k + 1), c);
        sum += v3_dot(p0, c);
    }
    return sum / 6.0;
}

// Winding number of the faces outside island skip around p: how often a
// fixed, oddly tilted ray from p leaves them, less how often it enters.
int winding_around(const repair_mesh& mesh, const std::vector<i32>& island, i32 skip, const double* p)
{
    const double dir[3] = {0.5773452, 0.5773619, 0.5773431};
    int winding = 0;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        if (island[i] == skip)
            continue;
        const repair_face& f = mesh.faces[i];
        const double* a = mesh.vertices[f.corners[0]];
        for (size_t k = 1; k + 1 < f.corners.size(); k++) {
            const double* b = mesh.vertices[f.corners[k]];
            const double* c = mesh.vertices[f.corners[k + 1]];
            double e1[3], e2[3], h[3], s[3], q[3];
            v3_sub(b, a, e1);
            v3_sub(c, a, e2);
            v3_cross(dir, e2, h);
            const double det = v3_dot(e1, h);
            if (det == 0.0)
                continue;
            v3_sub(p, a, s);
            const double u = v3_dot(s, h) / det;
            v3_cross(s, e1, q);
            const double v = v3_dot(dir, q) / det;
            const double t = v3_dot(e2, q) / det;
            if (u < 0.0 || v < 0.0 || u + v > 1.0 || t <= 0.0)
                continue;
            // det is minus the triangle normal along the ray: its sign says
            // whether the ray leaves or enters.
            winding += det > 0.0 ? 1 : -1;
        }
    }
    return winding;
}

void flip(repair_face& f)
{
    std::reverse(f.corners.begin(), f.corners.end());
    std::reverse(f.uvs.begin(), f.uvs.end());
}

// Refuses an edge with more than two faces, an open edge or faces oriented
// against their neighbours; flips islands that enclose negative volume.
bool check_topology(repair_mesh& mesh, int flip_inside_out, repair_counts& counts, zeb_soliderr* code)
{
    key_map index;
    index.init(2 * mesh.faces.size());
    std::vector<edge_use> edges;
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        const repair_face& f = mesh.faces[i];
        for (size_t k = 0; k < f.corners.size(); k++) {
            const i32 a = f.corners[k], b = f.corners[(k + 1) % f.corners.size()];
            i32& slot = index.at(pair_key(a, b), (i32)edges.size());
            if (slot == (i32)edges.size())
                edges.push_back({0, {-1, -1}, {0, 0}, zeb_min(a, b), zeb_max(a, b)});
            edge_use& e = edges[(size_t)slot];
            if (e.users < 2) {
                e.face[e.users] = (i32)i;
                e.forward[e.users] = a < b;
            }
            e.users++;
        }
    }
    double at[3] = {0, 0, 0};
    for (const edge_use& e : edges)
        if (e.users > 2) {
            midpoint(mesh, e, at);
            refuse(code, k_soliderr_non_manifold,
                   "the mesh has an edge with %d faces, at (%g, %g, %g); an edge of a solid joins exactly two\n",
                   e.users, at[0], at[1], at[2]);
            return false;
        }
    int open = 0;
    const edge_use* first_open = nullptr;
    for (const edge_use& e : edges)
        if (e.users == 1 && !open++)
            first_open = &e;
    if (open) {
        midpoint(mesh, *first_open, at);
        refuse(code, k_soliderr_non_manifold,
               "the mesh is open: %d edges have a face on one side only, one at (%g, %g, %g)\n", open, at[0], at[1],
               at[2]);
        return false;
    }

    // Orientation relative to each island's first face, spread across edges.
    const size_t face_count = mesh.faces.size();
    // Each face's links (neighbour, 1 when it must be flipped) in edge order,
    // face by face in one array.
    std::vector<i32> link_start(face_count + 1, 0);
    for (const edge_use& e : edges) {
        link_start[(size_t)e.face[0] + 1]++;
        link_start[(size_t)e.face[1] + 1]++;
    }
    std::partial_sum(link_start.begin(), link_start.end(), link_start.begin());
    std::vector<std::pair<i32, i32>> links((size_t)link_start[face_count]);
    {
        std::vector<i32> fill(link_start.begin(), link_start.end() - 1);
        for (const edge_use& e : edges) {
            const i32 same = e.forward[0] == e.forward[1];
            links[(size_t)fill[(size_t)e.face[0]]++] = {e.face[1], same};
            links[(size_t)fill[(size_t)e.face[1]]++] = {e.face[0], same};
        }
    }
    std::vector<i32> island(face_count, -1), parity(face_count, 0);
    std::vector<i32> order;
    std::vector<std::vector<i32>> inside_out;
    for (size_t seed = 0; seed < face_count; seed++) {
        if (island[seed] != -1)
            continue;
        order.assign(1, (i32)seed);
        island[seed] = (i32)seed;
        for (size_t q = 0; q < order.size(); q++)
            for (i32 l = link_start[(size_t)order[q]]; l < link_start[(size_t)order[q] + 1]; l++)
                if (const auto [g, swap] = links[(size_t)l]; island[(size_t)g] == -1) {
                    island[(size_t)g] = (i32)seed;
                    parity[(size_t)g] = parity[(size_t)order[q]] ^ swap;
                    order.push_back(g);
                }
        // Faces against the island's first one are the fewer side, whichever it is.
        int odd = 0;
        for (i32 g : order)
            odd += parity[(size_t)g];
        if (odd) {
            const i32 minority = 2 * odd <= (int)order.size() ? 1 : 0;
            for (i32 g : order)
                if (parity[(size_t)g] == minority) {
                    face_centre(mesh, mesh.faces[(size_t)g], at);
                    break;
                }
            refuse(code, k_soliderr_bad_manifold,
                   "the mesh has faces flipped against their neighbours: %d of an island's %d faces, one at "
                   "(%g, %g, %g)\n",
                   minority ? odd : (int)order.size() - odd, (int)order.size(), at[0], at[1], at[2]);
            return false;
        }
        double volume = 0.0;
        for (i32 g : order)
            volume += face_volume(mesh, mesh.faces[(size_t)g]);
        if (volume < 0.0 && flip_inside_out)
            inside_out.push_back(order);
    }
    // An island of negative volume inside another is that one's cavity (a
    // room's inner walls) and stays as it is.
    for (const std::vector<i32>& faces : inside_out) {
        const double* probe = mesh.vertices[mesh.faces[(size_t)faces[0]].corners[0]];
        if (winding_around(mesh, island, island[(size_t)faces[0]], probe) != 0)
            continue;
        for (i32 g : faces)
            flip(mesh.faces[(size_t)g]);
        counts.flipped_islands++;
        counts.flipped_faces += (int)faces.size();
    }
    return true;
}

} // namespace

namespace {

// Corners where only two edges meet and which lie on the line between their
// two neighbours go from both faces that have them. Neighbouring corners wait
// for the next pass, so each test sees the corners that stay.
void dissolve_straight(repair_mesh& mesh, repair_counts& counts)
{
    i32 vertex_end = 0;
    for (const repair_face& f : mesh.faces)
        for (i32 v : f.corners)
            vertex_end = zeb_max(vertex_end, v + 1);
    for (;;) {
        std::vector<std::array<i32, 2>> next_to((size_t)vertex_end, {-1, -1});
        std::vector<char> crowded((size_t)vertex_end, 0);
        auto meet = [&](i32 v, i32 w) {
            std::array<i32, 2>& nb = next_to[(size_t)v];
            if (nb[0] == -1 || nb[0] == w)
                nb[0] = w;
            else if (nb[1] == -1 || nb[1] == w)
                nb[1] = w;
            else
                crowded[(size_t)v] = 1;
        };
        for (const repair_face& f : mesh.faces) {
            const size_t n = f.corners.size();
            for (size_t k = 0; k < n; k++) {
                meet(f.corners[k], f.corners[(k + 1) % n]);
                meet(f.corners[(k + 1) % n], f.corners[k]);
            }
        }
        std::vector<char> drop((size_t)vertex_end, 0);
        for (i32 v = 0; v < vertex_end; v++) {
            const std::array<i32, 2>& nb = next_to[(size_t)v];
            if (crowded[(size_t)v] || nb[1] == -1 || drop[(size_t)nb[0]] || drop[(size_t)nb[1]])
                continue;
            drop[(size_t)v] =
                straight_corner(mesh.vertices[nb[0]], mesh.vertices[v], mesh.vertices[nb[1]], mesh.tolerance);
        }
        // A face left with fewer than three corners keeps them all.
        for (const repair_face& f : mesh.faces) {
            size_t left = 0;
            for (i32 v : f.corners)
                left += !drop[(size_t)v];
            if (left < 3)
                for (i32 v : f.corners)
                    drop[(size_t)v] = 0;
        }
        int dropped = 0;
        for (char d : drop)
            dropped += d;
        if (!dropped)
            return;
        counts.dissolved += dropped;
        for (repair_face& f : mesh.faces) {
            size_t out = 0;
            for (size_t k = 0; k < f.corners.size(); k++)
                if (!drop[(size_t)f.corners[k]]) {
                    f.corners[out] = f.corners[k];
                    f.uvs[out++] = f.uvs[k];
                }
            f.corners.resize(out);
            f.uvs.resize(out);
        }
    }
}

void split_faces(repair_mesh& mesh, const zeb_decompose_options* options, repair_counts& counts)
{
    // The faces split side by side; the pieces go in in face order.
    std::vector<char> planar(mesh.faces.size());
    std::vector<std::vector<std::vector<int>>> split(mesh.faces.size());
    zeb_parallel_for(mesh.faces.size(), 32, [&](size_t i) {
        const repair_face& f = mesh.faces[i];
        double normal[3];
        zeb_face_normal(mesh, f, normal);
        planar[i] = off_plane(mesh, f, normal) <= mesh.tolerance;
        if (!planar[i] && options->split_non_planar)
            split[i] = zeb_split_face(mesh, f, 1);
        else if (planar[i] && (options->split_non_convex || f.merged) && !face_convex(mesh, f, normal))
            split[i] = zeb_split_face(mesh, f, 0);
    });
    std::vector<repair_face> out;
    out.reserve(mesh.faces.size());
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        repair_face& f = mesh.faces[i];
        const std::vector<std::vector<int>>& pieces = split[i];
        if (pieces.empty()) {
            counts.merged_pieces += f.merged;
            out.push_back(std::move(f));
            continue;
        }
        if (f.merged) {
            counts.merged_pieces += (int)pieces.size();
        } else if (!planar[i]) {
            counts.non_planar++;
            counts.non_planar_pieces += (int)pieces.size();
        } else {
            counts.non_convex++;
            counts.non_convex_pieces += (int)pieces.size();
        }
        for (const std::vector<int>& piece : pieces) {
            repair_face g{{}, {}, f.material_id, 0};
            g.corners.reserve(piece.size());
            g.uvs.reserve(piece.size());
            for (int k : piece) {
                g.corners.push_back(f.corners[(size_t)k]);
                g.uvs.push_back(f.uvs[(size_t)k]);
            }
            out.push_back(std::move(g));
        }
    }
    mesh.faces = std::move(out);
}

void log_counts(const repair_counts& c)
{
    if (c.welded)
        zeb_log("welded %d vertices\n", c.welded);
    if (c.repeated)
        zeb_log("dropped %d repeated corners\n", c.repeated);
    if (c.zero_area)
        zeb_log("dropped %d zero-area faces\n", c.zero_area);
    if (c.flipped_islands)
        zeb_log("warning: flipped %d inside-out islands (%d faces) whose faces pointed inwards\n", c.flipped_islands,
                c.flipped_faces);
    if (c.merged)
        zeb_log("merged %d coplanar faces into %d, %d after convex splits\n", c.merged, c.merged_into, c.merged_pieces);
    if (c.dissolved)
        zeb_log("dissolved %d straight corners\n", c.dissolved);
    if (c.non_planar)
        zeb_log("split %d non-planar faces into %d\n", c.non_planar, c.non_planar_pieces);
    if (c.non_convex)
        zeb_log("split %d non-convex faces into %d\n", c.non_convex, c.non_convex_pieces);
}

template <typename T> T* heap_copy(const std::vector<T>& items)
{
    T* out = (T*)zeb_malloc((items.empty() ? 1 : items.size()) * sizeof(T));
    if (!items.empty())
        std::memcpy(out, items.data(), items.size() * sizeof(T));
    return out;
}

// The mesh being written; its corner and polygon counts are known ahead,
// so those two lists are written straight into the blocks handed out.
struct mesh_writer {
    std::vector<zeb_edge> edges;
    zeb_block<zeb_static_loop> loops;
    zeb_block<zeb_polygon> polys;
    i32 loop_count = 0;
    i32 poly_count = 0;
    key_map edge_of;

    mesh_writer(size_t loop_total, size_t poly_total)
        : loops(zeb_alloc_block<zeb_static_loop>(std::max<size_t>(loop_total, 1))),
          polys(zeb_alloc_block<zeb_polygon>(std::max<size_t>(poly_total, 1)))
    {
    }

    i32 edge(i32 a, i32 b, const zeb_edge* flags)
    {
        const i32 e = edge_of.at(pair_key(a, b), (i32)edges.size());
        if (e == (i32)edges.size())
            edges.push_back({zeb_min(a, b), zeb_max(a, b), 0, 0});
        if (flags) {
            edges[(size_t)e].freestyle |= flags->freestyle;
            edges[(size_t)e].sharp |= flags->sharp;
        }
        return e;
    }
};

// The repaired faces after the displacement polygons, which keep their
// corners, planes and edge flags as the host gave them.
zeb_static_mesh* write_mesh(const zeb_static_mesh* src, const repair_mesh& mesh, const std::vector<i32>& kept)
{
    size_t loop_total = 0;
    for (i32 p : kept)
        loop_total += (size_t)src->polys[p].loop_total;
    for (const repair_face& f : mesh.faces)
        loop_total += f.corners.size();
    mesh_writer w(loop_total, kept.size() + mesh.faces.size());
    w.edge_of.init((size_t)src->edge_count + 4 * mesh.faces.size());
    for (i32 p : kept) {
        zeb_polygon poly = src->polys[p];
        poly.loop_start = w.loop_count;
        for (i32 k = 0; k < poly.loop_total; k++) {
            const zeb_static_loop& lp = src->loops[src->polys[p].loop_start + k];
            const i32 next = src->loops[src->polys[p].loop_start + (k + 1) % poly.loop_total].index;
            zeb_static_loop out = lp;
            out.edge_index = w.edge(lp.index, next, &src->edges[lp.edge_index]);
            w.loops[w.loop_count++] = out;
        }
        w.polys[w.poly_count++] = poly;
    }
    for (const repair_face& f : mesh.faces) {
        zeb_polygon poly{w.loop_count, (i32)f.corners.size(), {0, 0, 0}, {0, 0, 0}, f.material_id};
        zeb_face_normal(mesh, f, poly.normal);
        face_centre(mesh, f, poly.center);
        for (size_t k = 0; k < f.corners.size(); k++) {
            zeb_static_loop lp{f.corners[k],
                               w.edge(f.corners[k], f.corners[(k + 1) % f.corners.size()], nullptr),
                               {f.uvs[k][0], f.uvs[k][1]}};
            w.loops[w.loop_count++] = lp;
        }
        w.polys[w.poly_count++] = poly;
    }
    w.edge_of = key_map();
    prepared_ptr out((zeb_static_mesh*)zeb_calloc(1, sizeof(zeb_static_mesh)));
    out->vertices = (v3f*)zeb_malloc((size_t)zeb_max(src->vertex_count, 1) * sizeof(v3f));
    std::memcpy(out->vertices, src->vertices, (size_t)src->vertex_count * sizeof(v3f));
    out->edges = heap_copy(w.edges);
    out->loops = w.loops.release();
    out->polys = w.polys.release();
    out->materials = src->materials;
    out->vertex_count = src->vertex_count;
    out->edge_count = (i32)w.edges.size();
    out->loop_count = w.loop_count;
    out->poly_count = w.poly_count;
    out->material_count = src->material_count;
    return out.release();
}

bool repairs_asked(const zeb_decompose_options* o)
{
    return o->merge_faces || o->split_non_convex || o->split_non_planar || o->dissolve_straight || o->weld_vertices ||
           o->flip_inside_out;
}

double mesh_tolerance(const zeb_static_mesh* src, const std::vector<char>& used)
{
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (size_t v = 0; v < used.size(); v++)
        if (used[v]) {
            v3_minv(lo, src->vertices[v], lo);
            v3_maxv(hi, src->vertices[v], hi);
        }
    const double size = hi[0] >= lo[0] ? v3_dist(lo, hi) : 0.0;
    return zeb_clampf(k_relative_tolerance * size, k_min_tolerance, k_max_tolerance);
}

} // namespace

double zeb_repair_tolerance(const zeb_static_mesh* mesh)
{
    return mesh_tolerance(mesh, std::vector<char>((size_t)mesh->vertex_count, 1));
}

zeb_static_mesh* zeb_prepare_input(zeb_static_mesh* src, const zeb_decompose_options* options, zeb_soliderr* code)
{
    char reason[256];
    if (!repairs_asked(options) || !src || !src->edge_count || !src->loop_count || !src->poly_count ||
        !zeb_check_input(src, reason, sizeof(reason)))
        return src;

    // Islands by shared vertex pairs; those with a marked edge are displacements.
    union_find islands((size_t)src->poly_count);
    {
        key_map first_user;
        first_user.init((size_t)src->loop_count);
        for (i32 p = 0; p < src->poly_count; p++) {
            const zeb_polygon& poly = src->polys[p];
            for (i32 k = 0; k < poly.loop_total; k++) {
                const i32 a = src->loops[poly.loop_start + k].index;
                const i32 b = src->loops[poly.loop_start + (k + 1) % poly.loop_total].index;
                islands.unite(first_user.at(pair_key(a, b), p), p);
            }
        }
    }
    std::vector<char> displacement((size_t)src->poly_count, 0);
    for (i32 p = 0; p < src->poly_count; p++)
        for (i32 k = 0; k < src->polys[p].loop_total; k++)
            if (src->edges[src->loops[src->polys[p].loop_start + k].edge_index].freestyle)
                displacement[(size_t)islands.find(p)] = 1;

    repair_mesh mesh{src->vertices, {}, 0.0};
    mesh.faces.reserve((size_t)src->poly_count);
    std::vector<i32> kept;
    std::vector<char> used((size_t)src->vertex_count, 0);
    for (i32 p = 0; p < src->poly_count; p++) {
        if (displacement[(size_t)islands.find(p)]) {
            kept.push_back(p);
            continue;
        }
        repair_face f{{}, {}, src->polys[p].material_id, 0};
        f.corners.reserve((size_t)src->polys[p].loop_total);
        f.uvs.reserve((size_t)src->polys[p].loop_total);
        for (i32 k = 0; k < src->polys[p].loop_total; k++) {
            const zeb_static_loop& lp = src->loops[src->polys[p].loop_start + k];
            f.corners.push_back(lp.index);
            f.uvs.push_back({lp.uv[0], lp.uv[1]});
            used[(size_t)lp.index] = 1;
        }
        mesh.faces.push_back(std::move(f));
    }
    if (mesh.faces.empty())
        return src;
    mesh.tolerance = mesh_tolerance(src, used);

    repair_counts counts;
    if (options->weld_vertices)
        weld(mesh, used, counts);
    drop_degenerate(mesh, counts);
    if (mesh.faces.empty())
        return refuse(code, k_soliderr_invalid_input, "no faces are left: all %d have no area\n", counts.zero_area);
    if (!check_topology(mesh, options->flip_inside_out, counts, code))
        return nullptr;
    if (options->merge_faces)
        counts.merged = zeb_merge_coplanar_faces(mesh, &counts.merged_into);
    if (options->dissolve_straight)
        dissolve_straight(mesh, counts);
    split_faces(mesh, options, counts);
    log_counts(counts);
    return write_mesh(src, mesh, kept);
}

void zeb_free_repaired(zeb_static_mesh* copy)
{
    if (!copy)
        return;
    std::free(copy->vertices);
    std::free(copy->edges);
    std::free(copy->loops);
    std::free(copy->polys);
    std::free(copy);
}
