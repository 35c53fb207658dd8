// zeb_decompose on meshes decoded from the fuzz bytes. The first byte picks
// the form:
// - even: a closed surface, the outside of a set of unit cells in a grid of
//   up to 3 x 3 x 3, with its corners moved by small amounts, quads
//   optionally split into triangles or turned over, normals from the corners
//   or from the unmoved faces; it is also cut with a full recomputation at
//   every step, which must give the same world and the same log and debug
//   lines;
// - odd: raw host records with arbitrary counts, indices and coordinates,
//   which must be refused with k_soliderr_invalid_input exactly when they
//   break the input rules.
// Every world returned is previewed, written to a map file and freed. A
// cell surface that is a closed, consistently oriented 2-manifold whose
// corners moved too little for it to pass through itself must decompose by
// every method of zeb_decompose_ex, and by zeb_decompose too where no corner
// moved; each result is checked for closed convex
// brushes that add up to the input, and the fewest-brushes method for never
// making more brushes than either other method.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../tests/zeb/golden/world_digest.h"
#include "host_mesh.h"
#include "world_checks.h"
#include "decompose/decompose.h"

namespace {

struct cell_face {
    int axis;
    int side; // 0: towards -axis, 1: towards +axis
};

// Corners of the unit square on the face, counter-clockwise seen from outside.
void face_corners(int x, int y, int z, cell_face f, int out[4][3])
{
    const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
    static const int square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int base[3] = {x, y, z};
    for (int k = 0; k < 4; k++) {
        const int j = f.side ? k : 3 - k;
        int* c = out[k];
        c[0] = base[0];
        c[1] = base[1];
        c[2] = base[2];
        c[f.axis] += f.side;
        c[u] += square[j][0];
        c[v] += square[j][1];
    }
}

// What the generator made, for judging whether it must decompose.
struct surface_kind {
    bool flipped;
    bool untangled; // corners moved by at most an eighth of a cell: the surface cannot pass through itself
    bool unmoved;   // zeb_decompose's rounded cells are held to unmoved corners only
    // How much the cut may change the enclosed volume, relative to it: the
    // tetrahedra of the bent faces' corners, which a split may add or take,
    // and where corners moved, their faces taken as lying on the planes of
    // nearly coplanar neighbours, by the repair's and the cutter's
    // tolerances (each 1e-5 of the size).
    double slack;
};

// Every side used by exactly two polygons, once each way. Cells that meet
// at a corner only still qualify: the plane cutter takes such contact.
bool closed_two_manifold(const fuzz::host_mesh& m)
{
    std::map<std::pair<int, int>, int> uses;
    for (const std::vector<int>& poly : m.polys)
        for (size_t k = 0; k < poly.size(); k++)
            uses[{poly[k], poly[(k + 1) % poly.size()]}]++;
    for (const auto& [e, n] : uses) {
        const auto back = uses.find({e.second, e.first});
        if (n != 1 || back == uses.end() || back->second != 1)
            return false;
    }
    return !uses.empty();
}

fuzz::host_mesh cell_surface(fuzz::reader& in, surface_kind* kind)
{
    const int nx = 1 + in.byte() % 3, ny = 1 + in.byte() % 3, nz = 1 + in.byte() % 3;
    const uint32_t fill = in.take<uint32_t>();
    auto filled = [&](int x, int y, int z) {
        if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz)
            return false;
        return ((fill >> ((z * ny + y) * nx + x)) & 1) != 0;
    };
    const uint8_t options = in.byte();
    const bool triangulate = options & 1;
    const bool axis_normals = options & 2;
    const uint32_t flips = (options & 4) ? in.take<uint32_t>() : 0;
    const uint8_t materials = (options >> 3) % 4;
    static const double scales[] = {0.0, 1e-7, 1e-5, 1e-4, 5e-4, 1e-3, 4e-3, 0.05};
    const double jitter = scales[(options >> 5) % 8];
    // Moves of up to an eighth of a cell keep the surface from passing
    // through itself.
    kind->flipped = flips != 0;
    kind->untangled = jitter * 128 <= 0.125;
    kind->unmoved = jitter == 0;

    fuzz::host_mesh m;
    std::map<std::array<int, 3>, int> vertex_of;
    auto vertex = [&](const int c[3]) {
        const std::array<int, 3> key{c[0], c[1], c[2]};
        auto [it, added] = vertex_of.emplace(key, int(m.vertices.size()));
        if (added)
            m.vertices.push_back({double(c[0]), double(c[1]), double(c[2])});
        return it->second;
    };
    std::vector<std::array<double, 3>> face_normals;
    for (int z = 0; z < nz; z++)
        for (int y = 0; y < ny; y++)
            for (int x = 0; x < nx; x++) {
                if (!filled(x, y, z))
                    continue;
                for (int axis = 0; axis < 3; axis++)
                    for (int side = 0; side < 2; side++) {
                        int n[3] = {x, y, z};
                        n[axis] += side ? 1 : -1;
                        if (filled(n[0], n[1], n[2]))
                            continue;
                        int corners[4][3];
                        face_corners(x, y, z, {axis, side}, corners);
                        int ids[4];
                        for (int k = 0; k < 4; k++)
                            ids[k] = vertex(corners[k]);
                        std::array<double, 3> normal{};
                        normal[axis] = side ? 1 : -1;
                        if (triangulate) {
                            m.polys.push_back({ids[0], ids[1], ids[2]});
                            m.polys.push_back({ids[0], ids[2], ids[3]});
                            face_normals.push_back(normal);
                            face_normals.push_back(normal);
                        } else {
                            m.polys.push_back({ids[0], ids[1], ids[2], ids[3]});
                            face_normals.push_back(normal);
                        }
                    }
            }

    for (size_t p = 0; p < m.polys.size() && p < 32; p++)
        if ((flips >> p) & 1)
            std::reverse(m.polys[p].begin(), m.polys[p].end());
    for (auto& v : m.vertices)
        for (double& c : v)
            c += in.take<int8_t>() * jitter;
    for (int i = 0; i < materials; i++) {
        m.material_names.push_back("fuzz/material" + std::to_string(i));
        m.material_res.push_back({int(in.byte()) * 4, int(in.byte()) * 4});
    }
    for (size_t p = 0; p < m.polys.size(); p++) {
        m.material_ids.push_back(materials ? int(in.byte() % (materials + 1)) - 1 : -1);
        std::vector<std::array<double, 2>> uv;
        for (int id : m.polys[p]) {
            const auto& v = m.vertices[id];
            uv.push_back({v[0] * 0.25 + v[2] * 0.5, v[1] * 0.25 - v[2] * 0.125});
        }
        m.uvs.push_back(uv);
    }
    m.build();
    if (axis_normals)
        for (size_t p = 0; p < m.built.polys.size(); p++)
            std::memcpy(m.built.polys[p].normal, face_normals[p].data(), sizeof(v3f));
    double bend = 0, area = 0;
    for (const zeb_polygon& poly : m.built.polys) {
        area += poly.loop_total == 4 ? 1 : 0.5;
        if (poly.loop_total == 4) {
            const auto& a = m.vertices[m.built.loops[size_t(poly.loop_start)].index];
            double e[3][3];
            for (int k = 0; k < 3; k++)
                for (int c = 0; c < 3; c++)
                    e[k][c] = m.vertices[m.built.loops[size_t(poly.loop_start + 1 + k)].index][c] - a[c];
            bend += std::fabs(e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                              e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                              e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) /
                    6;
        }
    }
    const double volume = fuzz::input_volume(&m.built.mesh);
    const double shift = jitter > 0 ? 4e-5 * fuzz::input_size(&m.built.mesh) * area : 0;
    kind->slack = volume > 0 ? (bend + shift) / volume : 0;
    return m;
}

// A count in -8..56, mostly small and non-negative.
int32_t raw_count(fuzz::reader& in) { return int32_t(in.byte() % 65) - 8; }

// An index that is usually in range for count, sometimes just outside, and
// sometimes any value.
int32_t raw_index(fuzz::reader& in, int32_t count)
{
    const uint8_t mode = in.byte();
    if (mode < 200)
        return count > 0 ? mode % count : mode % 4;
    if (mode < 240)
        return (mode & 1) ? -1 : count;
    return in.take<int32_t>();
}

struct raw_mesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<zeb_edge> edges;
    std::vector<zeb_static_loop> loops;
    std::vector<zeb_polygon> polys;
    std::vector<zeb_material> materials;
    zeb_static_mesh mesh{};
    bool valid = true;
};

bool in_range(int64_t v, int64_t count) { return v >= 0 && v < count; }

// Fills the arrays to the declared counts (empty for a negative count) and
// judges the records by the input rules independently of the library.
void raw_records(fuzz::reader& in, raw_mesh& r)
{
    zeb_static_mesh& m = r.mesh;
    m.vertex_count = raw_count(in);
    m.edge_count = raw_count(in);
    m.loop_count = raw_count(in);
    m.poly_count = raw_count(in);
    m.material_count = raw_count(in) / 8;
    const uint8_t nulls = in.byte();
    r.valid = m.vertex_count >= 0 && m.edge_count > 0 && m.loop_count > 0 && m.poly_count > 0 && m.material_count >= 0;

    // Coordinates are small steps, or any double; beyond 1e12 (or not a
    // number) they break the rules.
    auto coordinate = [&](double step) {
        const double c = in.byte() == 255 ? in.take<double>() : in.take<int8_t>() * step;
        r.valid &= std::fabs(c) <= 1e12;
        return c;
    };
    r.vertices.resize(size_t(std::max(m.vertex_count, 0)));
    for (auto& v : r.vertices)
        for (double& c : v)
            c = coordinate(0.5);
    r.edges.resize(size_t(std::max(m.edge_count, 0)));
    for (auto& e : r.edges) {
        e.i0 = raw_index(in, m.vertex_count);
        e.i1 = raw_index(in, m.vertex_count);
        e.freestyle = in.byte() < 16;
        r.valid &= in_range(e.i0, m.vertex_count) && in_range(e.i1, m.vertex_count);
    }
    r.loops.resize(size_t(std::max(m.loop_count, 0)));
    for (auto& lp : r.loops) {
        lp.index = raw_index(in, m.vertex_count);
        lp.edge_index = raw_index(in, m.edge_count);
        lp.uv[0] = in.take<int8_t>() / 16.0;
        lp.uv[1] = in.take<int8_t>() / 16.0;
        r.valid &= in_range(lp.index, m.vertex_count) && in_range(lp.edge_index, m.edge_count);
    }
    r.polys.resize(size_t(std::max(m.poly_count, 0)));
    for (auto& p : r.polys) {
        p.loop_start = raw_index(in, m.loop_count);
        p.loop_total = in.byte() < 240 ? 3 + in.byte() % 4 : raw_index(in, m.loop_count);
        for (double& c : p.normal)
            c = coordinate(1 / 64.0);
        for (double& c : p.center)
            c = coordinate(0.5);
        p.material_id = raw_index(in, m.material_count);
        r.valid &= p.loop_total >= 3 && p.loop_start >= 0 && int64_t(p.loop_start) + p.loop_total <= m.loop_count;
        r.valid &= p.material_id == -1 || in_range(p.material_id, m.material_count);
    }
    static const char* const names[] = {"fuzz/a", "fuzz/b", nullptr};
    r.materials.resize(size_t(std::max(m.material_count, 0)));
    for (auto& mat : r.materials) {
        mat.res[0] = in.take<int16_t>();
        mat.res[1] = in.take<int16_t>();
        mat.name = names[in.byte() % 8 == 7 ? 2 : in.byte() & 1];
        r.valid &= mat.name != nullptr;
    }

    // A null array is refused unless its count is 0.
    m.vertices = (nulls & 1) ? nullptr : reinterpret_cast<v3f*>(r.vertices.data());
    m.edges = (nulls & 2) ? nullptr : r.edges.data();
    m.loops = (nulls & 4) ? nullptr : r.loops.data();
    m.polys = (nulls & 8) ? nullptr : r.polys.data();
    m.materials = (nulls & 16) ? nullptr : r.materials.data();
    r.valid &= !(m.vertex_count > 0 && !m.vertices) && !(m.edge_count > 0 && !m.edges) &&
               !(m.loop_count > 0 && !m.loops) && !(m.poly_count > 0 && !m.polys) &&
               !(m.material_count > 0 && !m.materials);
}

struct digested {
    zeb_world* world;
    int32_t err;
    uint64_t world_digest; // 0 on failure
    uint64_t diag;         // every log and debug line
};

// Decomposes with the digesting callbacks installed; keep_state 1 goes
// through the exported call.
digested decompose_digested(zeb_static_mesh* mesh, int32_t untouched, int keep_state)
{
    golden::diag_digest = {};
    zeb_set_log_function(golden::hash_log);
    zeb_set_line_function(golden::hash_line);
    digested d{nullptr, untouched, 0, 0};
    d.world = keep_state ? zeb_decompose(mesh, &d.err) : zeb_decompose_with(mesh, &d.err, 0);
    zeb_set_log_function(fuzz::quiet_log);
    zeb_set_line_function(fuzz::quiet_line);
    d.diag = golden::diag_digest.h;
    if (d.world)
        d.world_digest = golden::world_digest(d.world);
    return d;
}

void expect_same_cut(const digested& kept, const digested& full)
{
    if (kept.err == full.err && kept.world_digest == full.world_digest && kept.diag == full.diag)
        return;
    std::fprintf(stderr,
                 "kept state and full steps differ:\n"
                 "  kept: code %d world %016" PRIx64 " diag %016" PRIx64 "\n"
                 "  full: code %d world %016" PRIx64 " diag %016" PRIx64 "\n",
                 kept.err, kept.world_digest, kept.diag, full.err, full.world_digest, full.diag);
    __builtin_trap();
}

// Set when a call fell back: a cut solid was dropped for the pull's, or the
// repaired mesh was cut as given. Each method then takes its own way round,
// and their counts are not comparable.
bool fell_back = false;

void note_fallback(const char* line)
{
    fell_back |=
        std::strstr(line, "is not closed") || std::strstr(line, "could not be cut") || std::strstr(line, "do not fill");
}

// Every method of zeb_decompose_ex on a mesh that must decompose: each
// result checked, and fewest brushes never more than either other method.
void check_methods(zeb_static_mesh* mesh, double volume_tolerance)
{
    fell_back = false;
    zeb_set_log_function(note_fallback);
    int brushes[3] = {0, 0, 0};
    for (int method : {k_method_pull, k_method_planes, k_method_fewest}) {
        zeb_decompose_options options;
        zeb_default_options(&options);
        options.method = method;
        i32 err = 0;
        zeb_world* world = zeb_decompose_ex(mesh, &options, &err);
        fuzz::check(world != nullptr, "a closed surface with convex faces was refused by a method");
        // The pull's implicit corners may sit off their planes by its own
        // tolerances; the plane cutter's cover is exact.
        const bool pull_solids = method != k_method_planes;
        brushes[method] =
            fuzz::check_world(world, mesh, std::max(pull_solids ? 1e-6 : 0.0, volume_tolerance), pull_solids);
        zeb_free_world(world);
    }
    zeb_set_log_function(fuzz::quiet_log);
    fuzz::check(fell_back || (brushes[k_method_fewest] <= brushes[k_method_pull] &&
                              brushes[k_method_fewest] <= brushes[k_method_planes]),
                "fewest brushes made more brushes than another method");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zeb_set_log_function(fuzz::quiet_log);
    zeb_set_line_function(fuzz::quiet_line);
    fuzz::reader in{data, size};
    const std::string& map_path = fuzz::scratch_path("vmf");
    const int32_t untouched = 0x5eed;
    int32_t err = untouched;

    if ((in.byte() & 1) == 0) {
        surface_kind kind;
        fuzz::host_mesh m = cell_surface(in, &kind);
        const digested kept = decompose_digested(&m.built.mesh, untouched, 1);
        const digested full = decompose_digested(&m.built.mesh, untouched, 0);
        zeb_free_world(full.world);
        expect_same_cut(kept, full);
        zeb_world* world = kept.world;
        err = kept.err;
        fuzz::check((world != nullptr) == (err == untouched), "error code written on success or missing on failure");
        const bool whole =
            !kind.flipped && kind.untangled && closed_two_manifold(m) && fuzz::input_volume(&m.built.mesh) > 0;
        if (whole && kind.unmoved) {
            fuzz::check(world != nullptr, "a closed surface with planar convex faces was refused");
            fuzz::check_world(world, &m.built.mesh, 1e-6 + kind.slack, true);
        }
        if (whole)
            check_methods(&m.built.mesh, 1e-9 + kind.slack);
        if (world)
            fuzz::use_world(world, in, map_path, false);
        else
            fuzz::check(err >= 1 && err <= k_soliderr_out_of_memory, "failure code outside the enumeration");
        return 0;
    }

    raw_mesh r;
    raw_records(in, r);
    zeb_world* world = zeb_decompose(&r.mesh, (in.byte() & 1) ? &err : nullptr);
    if (!r.valid) {
        fuzz::check(world == nullptr, "input breaking the rules was accepted");
        fuzz::check(err == untouched || err == k_soliderr_invalid_input, "input breaking the rules gave another code");
        return 0;
    }
    fuzz::check(err != k_soliderr_invalid_input, "input within the rules was refused");
    if (world)
        fuzz::use_world(world, in, map_path, false);
    return 0;
}
