// Shells behind an island's faces: each vertex moved behind the plane of
// every face around it by the distance (the point of least squares, which
// is the mitre where up to three planes meet), and the faces copied over
// the moved vertices, turned the other way and without material. Behind a
// room's faces the copy is the outside of its walls; behind an open
// island's faces it closes the island into a solid once quads join the two
// along the open sides.
#include <cmath>
#include <vector>

#include "core/key_map.h"
#include "repair/repair.h"

namespace {

// Eigenvalues and unit eigenvectors (columns of v) of the symmetric a, by
// Jacobi rotations.
void symmetric_eigen(double a[3][3], double value[3], double v[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            v[i][j] = i == j;
    for (int sweep = 0; sweep < 32; sweep++) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (off == 0.0)
            break;
        for (int p = 0; p < 2; p++)
            for (int q = p + 1; q < 3; q++) {
                if (a[p][q] == 0.0)
                    continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; k++) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; k++) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; k++) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    for (int i = 0; i < 3; i++)
        value[i] = a[i][i];
}

// Directions whose share of the planes' weight is below this are the
// planes' common line: no plane asks for a move along it.
constexpr double k_no_plane = 1e-9;

// Per vertex of the faces (-1 for the others), the index of its copy moved
// behind them; the copies are appended to the points.
std::vector<i32> moved_copies(repair_mesh& mesh, const std::vector<i32>& faces, double distance)
{
    const size_t n = mesh.points.size();
    std::vector<std::array<double, 9>> normal_sum(n, std::array<double, 9>{});
    std::vector<std::array<double, 3>> wanted(n, std::array<double, 3>{});
    std::vector<i32> copy(n, -1);
    for (i32 g : faces) {
        double normal[3];
        zeb_face_normal(mesh, mesh.faces[(size_t)g], normal);
        for (i32 v : mesh.faces[(size_t)g].corners) {
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++)
                    normal_sum[(size_t)v][(size_t)(3 * i + j)] += normal[i] * normal[j];
                wanted[(size_t)v][(size_t)i] -= distance * normal[i];
            }
            copy[(size_t)v] = 0;
        }
    }
    for (size_t v = 0; v < n; v++) {
        if (copy[v] == -1)
            continue;
        // The least squares move: normal_sum * move = wanted, within the
        // span of the normals.
        double a[3][3], value[3], basis[3][3];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                a[i][j] = normal_sum[v][(size_t)(3 * i + j)];
        symmetric_eigen(a, value, basis);
        const double largest = zeb_maxf(value[0], zeb_maxf(value[1], value[2]));
        double move[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            if (!(value[k] > k_no_plane * largest))
                continue;
            const double along[3] = {basis[0][k], basis[1][k], basis[2][k]};
            v3_muladds(move, along, v3_dot(along, wanted[v].data()) / value[k], move);
        }
        std::array<double, 3> p = mesh.points[v];
        v3_add(p.data(), move, p.data());
        copy[v] = (i32)mesh.points.size();
        mesh.points.push_back(p);
    }
    return copy;
}

// The copy of each face over the moved vertices, turned the other way.
void add_behind(repair_mesh& mesh, const std::vector<i32>& faces, const std::vector<i32>& copy)
{
    for (i32 g : faces) {
        repair_face back{.material_id = -1, .merged = 0, .tolerance = mesh.faces[(size_t)g].tolerance};
        const std::vector<i32>& corners = mesh.faces[(size_t)g].corners;
        for (size_t k = corners.size(); k-- > 0;)
            back.corners.push_back(copy[(size_t)corners[k]]);
        back.uvs.assign(back.corners.size(), {0, 0});
        mesh.faces.push_back(std::move(back));
    }
}

} // namespace

void zeb_wall_room(repair_mesh& mesh, const std::vector<i32>& faces, double distance)
{
    add_behind(mesh, faces, moved_copies(mesh, faces, distance));
}

void zeb_thicken_island(repair_mesh& mesh, const std::vector<i32>& faces, double distance)
{
    const std::vector<i32> copy = moved_copies(mesh, faces, distance);
    key_map users;
    users.init(4 * faces.size());
    for (i32 g : faces) {
        const std::vector<i32>& c = mesh.faces[(size_t)g].corners;
        for (size_t k = 0; k < c.size(); k++)
            users.at(pair_key(c[k], c[(k + 1) % c.size()]), 0)++;
    }
    add_behind(mesh, faces, copy);
    // Along each open side a -> b, the quad b, a, a', b' joins the face to
    // its copy.
    for (i32 g : faces) {
        const double tolerance = mesh.faces[(size_t)g].tolerance;
        const std::vector<i32> c = mesh.faces[(size_t)g].corners;
        for (size_t k = 0; k < c.size(); k++) {
            const i32 a = c[k], b = c[(k + 1) % c.size()];
            if (users.get(pair_key(a, b)) != 1)
                continue;
            repair_face rim{.material_id = -1, .merged = 0, .tolerance = tolerance};
            rim.corners = {b, a, copy[(size_t)a], copy[(size_t)b]};
            rim.uvs.assign(4, {0, 0});
            mesh.faces.push_back(std::move(rim));
        }
    }
}
