// Face splitting: a non-convex face is cut along diagonals from its reflex
// corners, and a non-planar one (or one those cuts cannot resolve) is cut
// into ears that are joined back while their union stays convex and planar.
// The choices depend on shape and position only, so that a face and its
// mirror image split alike.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "repair/repair.h"

namespace {

// A corner turning against the normal by more than the tolerance.
bool reflex_corner(const double* a, const double* b, const double* c, const double* normal, double tolerance)
{
    double e1[3], e2[3], turn[3];
    v3_sub(b, a, e1);
    v3_sub(c, b, e2);
    v3_cross(e1, e2, turn);
    return v3_dot(turn, normal) < 0.0 && !zeb_corner_on_segment(a, b, c, tolerance);
}

bool face_convex(const repair_mesh& mesh, const repair_face& face, const double* normal)
{
    const size_t n = face.corners.size();
    for (size_t k = 0; k < n; k++)
        if (reflex_corner(corner_at(mesh, face, k + n - 1), corner_at(mesh, face, k), corner_at(mesh, face, k + 1),
                          normal, face.tolerance))
            return false;
    return true;
}

// Largest distance of a corner from the plane through the corners' mean.
double off_plane(const repair_mesh& mesh, const repair_face& face, const double* normal)
{
    double centre[3];
    zeb_face_centre(mesh, face, centre);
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
    double normal[3] = {};
    double axis_u[3] = {}, axis_v[3] = {};
    int planar;
    std::vector<std::array<double, 2>> flat{}; // each corner projected onto axis_u, axis_v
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
    repair_face sub{.material_id = s.face.material_id, .merged = 0};
    for (int k : piece)
        sub.corners.push_back(s.face.corners[(size_t)k]);
    for (size_t k = 0; k < n; k++) {
        const double* a = position(s.mesh, sub.corners[(k + n - 1) % n]);
        const double* b = position(s.mesh, sub.corners[k]);
        const double* c = position(s.mesh, sub.corners[(k + 1) % n]);
        if (turn_2d(s, piece[(k + n - 1) % n], piece[k], piece[(k + 1) % n]) < 0.0 &&
            !zeb_corner_on_segment(a, b, c, s.face.tolerance))
            return false;
    }
    if (!s.planar)
        return true;
    double normal[3];
    zeb_face_normal(s.mesh, sub, normal);
    return off_plane(s.mesh, sub, normal) <= s.face.tolerance;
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
        if (v3_dot(d, normal) > s.face.tolerance)
            return false;
    }
    return true;
}

bool is_ear(const split_state& s, const std::vector<int>& ring, int a, int b, int c)
{
    if (turn_2d(s, a, b, c) <= 0.0 ||
        zeb_corner_on_segment(corner_at(s.mesh, s.face, (size_t)a), corner_at(s.mesh, s.face, (size_t)b),
                              corner_at(s.mesh, s.face, (size_t)c), s.face.tolerance))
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
        if (!zeb_corner_on_segment(corner_at(s.mesh, s.face, (size_t)piece[k]),
                                   corner_at(s.mesh, s.face, (size_t)piece[(k + 1) % n]),
                                   corner_at(s.mesh, s.face, (size_t)piece[(k + 2) % n]), s.face.tolerance)) {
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

namespace {

// The face's normal, and its corners projected onto its plane along axes
// built from that normal.
void project(split_state& s)
{
    zeb_face_normal(s.mesh, s.face, s.normal);
    const double helper[3] = {std::fabs(s.normal[0]) < 0.6 ? 1.0 : 0.0, std::fabs(s.normal[0]) < 0.6 ? 0.0 : 1.0, 0.0};
    v3_cross(s.normal, helper, s.axis_u);
    v3_normalize(s.axis_u);
    v3_cross(s.normal, s.axis_u, s.axis_v);
    s.flat.resize(s.face.corners.size());
    for (size_t k = 0; k < s.face.corners.size(); k++) {
        const double* q = position(s.mesh, s.face.corners[k]);
        s.flat[k] = {v3_dot(q, s.axis_u), v3_dot(q, s.axis_v)};
    }
}

// The face's outline without its straight corners, as positions into
// face.corners; at least three are left.
std::vector<int> outline_without_straight(const repair_mesh& mesh, const repair_face& face)
{
    std::vector<int> ring(face.corners.size());
    std::iota(ring.begin(), ring.end(), 0);
    for (bool dropped = true; dropped && ring.size() > 3;) {
        dropped = false;
        for (size_t k = 0; k < ring.size() && ring.size() > 3; k++) {
            const size_t m = ring.size();
            if (zeb_corner_on_segment(corner_at(mesh, face, (size_t)ring[(k + m - 1) % m]),
                                      corner_at(mesh, face, (size_t)ring[k]),
                                      corner_at(mesh, face, (size_t)ring[(k + 1) % m]), face.tolerance)) {
                ring.erase(ring.begin() + (long)k);
                dropped = true;
            }
        }
    }
    return ring;
}

// Straight corners go back between the outline corners around them; n is
// the face's number of corners.
void restore_straight(const std::vector<int>& outline, int n, std::vector<std::vector<int>>& pieces)
{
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
}

} // namespace

std::vector<std::vector<int>> zeb_split_face(const repair_mesh& mesh, const repair_face& face, int planar)
{
    split_state s{.mesh = mesh, .face = face, .planar = planar};
    project(s);
    const std::vector<int> outline = outline_without_straight(mesh, face);
    std::vector<std::vector<int>> pieces;
    if (planar || !reflex_cuts(s, outline, pieces)) {
        pieces.clear();
        if (!ear_pieces(s, outline, pieces))
            return {};
    }
    restore_straight(outline, (int)face.corners.size(), pieces);
    for (std::vector<int>& piece : pieces)
        rotate_to_corner(s, piece);
    return pieces;
}

namespace {

// The face's pieces go into out as faces of their own, counted by why the
// face was split.
void append_pieces(repair_face& f, bool planar, const std::vector<std::vector<int>>& pieces,
                   std::vector<repair_face>& out, repair_counts& counts)
{
    if (f.merged) {
        counts.merged_pieces += (int)pieces.size();
    } else if (!planar) {
        counts.non_planar++;
        counts.non_planar_pieces += (int)pieces.size();
    } else {
        counts.non_convex++;
        counts.non_convex_pieces += (int)pieces.size();
    }
    for (const std::vector<int>& piece : pieces) {
        repair_face g{.material_id = f.material_id, .merged = 0, .tolerance = f.tolerance};
        g.corners.reserve(piece.size());
        g.uvs.reserve(piece.size());
        for (int k : piece) {
            g.corners.push_back(f.corners[(size_t)k]);
            g.uvs.push_back(f.uvs[(size_t)k]);
        }
        out.push_back(std::move(g));
    }
}

} // namespace

void zeb_split_into_convex(repair_mesh& mesh, const zeb_decompose_options* options, repair_counts& counts)
{
    // The faces split side by side; the pieces go in in face order.
    std::vector<char> planar(mesh.faces.size());
    std::vector<std::vector<std::vector<int>>> split(mesh.faces.size());
    zeb_parallel_for(mesh.faces.size(), 32, [&](size_t i) {
        const repair_face& f = mesh.faces[i];
        double normal[3];
        zeb_face_normal(mesh, f, normal);
        planar[i] = off_plane(mesh, f, normal) <= f.tolerance;
        if (!planar[i] && options->split_non_planar)
            split[i] = zeb_split_face(mesh, f, 1);
        else if (planar[i] && (options->split_non_convex || f.merged) && !face_convex(mesh, f, normal))
            split[i] = zeb_split_face(mesh, f, 0);
    });
    std::vector<repair_face> out;
    out.reserve(mesh.faces.size());
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        repair_face& f = mesh.faces[i];
        if (split[i].empty()) {
            counts.merged_pieces += f.merged;
            out.push_back(std::move(f));
        } else {
            append_pieces(f, planar[i], split[i], out, counts);
        }
    }
    mesh.faces = std::move(out);
}
