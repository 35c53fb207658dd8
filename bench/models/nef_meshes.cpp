// Boundary meshes of exact solids for the model sets: OpenSCAD's exact
// export read back as polygons, and unions of a level's brushes. Reads
// commands on standard input, writes polygon meshes on standard output:
//
//   nef3 PATH                  one mesh: the boundary of the Nef polyhedron in PATH
//   region NAME BRUSHES        one mesh: the union of the brushes that follow,
//   brush SIDES                each the intersection of its sides' half-spaces
//   a b c d TAG                a x + b y + c z <= d; TAG is copied to the faces on it
//
// Each mesh is written as "mesh NAME", "points N" and N lines "x y z",
// "polys M" and M lines "n i0 ... i(n-1) TAG", then "end"; a mesh that cannot
// be built is "failed NAME REASON". Faces keep their polygons; a face with
// holes is cut into triangles, which one outline per face cannot avoid.
// Points that are one exact point are one vertex, so solids that touch along
// an edge share its vertices, as they do in a modeller after a union.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/IO/Nef_polyhedron_iostream_3.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/convert_nef_polyhedron_to_polygon_mesh.h>
#include <CGAL/convex_hull_3.h>

namespace {

using kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using point = kernel::Point_3;
using plane = kernel::Plane_3;
using nef_polyhedron = CGAL::Nef_polyhedron_3<kernel>;
using surface_mesh = CGAL::Surface_mesh<point>;
using vec3 = std::array<double, 3>;

struct side {
    double a, b, c, d;
    long tag;
};

struct polygon_mesh {
    std::vector<vec3> points;
    std::vector<std::vector<size_t>> polys;
};

// The boundary of every bounded volume the polyhedron marks, with exact
// duplicates of a point merged. CGAL walks the faces in an order that varies
// with memory addresses, and its quick conversion to doubles rounds a point
// by whatever its lazy number has computed so far; so every coordinate is
// rounded from its exact value, points are numbered in coordinate order and
// polygons sorted, starting at their least corner, and the same solid
// always gives the same file.
polygon_mesh boundary(const nef_polyhedron& nef)
{
    std::vector<point> points;
    std::vector<std::vector<size_t>> polys;
    CGAL::convert_nef_polyhedron_to_polygon_soup(nef, points, polys, false);
    std::vector<vec3> rounded;
    for (const point& p : points)
        rounded.push_back({CGAL::to_double(CGAL::exact(p.x())), CGAL::to_double(CGAL::exact(p.y())),
                           CGAL::to_double(CGAL::exact(p.z()))});
    std::map<vec3, size_t> index;
    for (const vec3& p : rounded)
        index.emplace(p, 0);
    polygon_mesh out;
    for (auto& [p, i] : index) {
        i = out.points.size();
        out.points.push_back(p);
    }
    for (const std::vector<size_t>& poly : polys) {
        std::vector<size_t> face;
        for (size_t v : poly)
            if (face.empty() || face.back() != index.at(rounded[v]))
                face.push_back(index.at(rounded[v]));
        while (face.size() > 1 && face.front() == face.back())
            face.pop_back();
        if (face.size() < 3)
            continue;
        std::rotate(face.begin(), std::min_element(face.begin(), face.end()), face.end());
        out.polys.push_back(face);
    }
    std::sort(out.polys.begin(), out.polys.end());
    return out;
}

// Corners of the intersection of the half-spaces, exactly: every point where
// three side planes meet and that no side has outside it.
nef_polyhedron brush_solid(const std::vector<side>& sides)
{
    std::vector<plane> planes;
    for (const side& s : sides)
        planes.emplace_back(s.a, s.b, s.c, -s.d);
    std::vector<point> corners;
    for (size_t i = 0; i < planes.size(); i++)
        for (size_t j = i + 1; j < planes.size(); j++)
            for (size_t k = j + 1; k < planes.size(); k++) {
                const auto hit = CGAL::intersection(planes[i], planes[j], planes[k]);
                if (!hit)
                    continue;
                const point* p = boost::get<point>(&*hit);
                if (!p)
                    continue;
                bool inside = true;
                for (const plane& q : planes)
                    inside = inside && q.oriented_side(*p) != CGAL::ON_POSITIVE_SIDE;
                if (inside)
                    corners.push_back(*p);
            }
    if (corners.size() < 4)
        return nef_polyhedron();
    surface_mesh hull;
    CGAL::convex_hull_3(corners.begin(), corners.end(), hull);
    if (!CGAL::is_closed(hull) || num_faces(hull) < 4)
        return nef_polyhedron();
    return nef_polyhedron(hull);
}

// Joins pairwise, so that each join meets solids of like size.
nef_polyhedron union_of(std::vector<nef_polyhedron> solids)
{
    if (solids.empty())
        return nef_polyhedron();
    while (solids.size() > 1) {
        std::vector<nef_polyhedron> next;
        for (size_t i = 0; i + 1 < solids.size(); i += 2)
            next.push_back(solids[i] + solids[i + 1]);
        if (solids.size() % 2)
            next.push_back(solids.back());
        solids.swap(next);
    }
    return solids[0];
}

// The side whose plane a face lies on: the most nearly parallel among those
// through the face's centre.
long face_tag(const polygon_mesh& m, const std::vector<size_t>& poly, const std::vector<side>& sides)
{
    vec3 n = {0, 0, 0}, c = {0, 0, 0};
    for (size_t k = 0; k < poly.size(); k++) {
        const vec3& p = m.points[poly[k]];
        const vec3& q = m.points[poly[(k + 1) % poly.size()]];
        n[0] += (p[1] - q[1]) * (p[2] + q[2]);
        n[1] += (p[2] - q[2]) * (p[0] + q[0]);
        n[2] += (p[0] - q[0]) * (p[1] + q[1]);
        for (int i = 0; i < 3; i++)
            c[i] += p[i] / (double)poly.size();
    }
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    long best = -1;
    double best_dot = 0.999;
    for (const side& s : sides) {
        const double sl = std::sqrt(s.a * s.a + s.b * s.b + s.c * s.c);
        const double dot = (n[0] * s.a + n[1] * s.b + n[2] * s.c) / (len * sl);
        const double off = std::fabs((c[0] * s.a + c[1] * s.b + c[2] * s.c - s.d) / sl);
        if (dot > best_dot && off < 0.05) {
            best_dot = dot;
            best = s.tag;
        }
    }
    return best;
}

void write_mesh(const std::string& name, const polygon_mesh& m, const std::vector<side>& sides)
{
    std::printf("mesh %s\npoints %zu\n", name.c_str(), m.points.size());
    for (const vec3& p : m.points)
        std::printf("%.17g %.17g %.17g\n", p[0], p[1], p[2]);
    std::printf("polys %zu\n", m.polys.size());
    for (const std::vector<size_t>& poly : m.polys) {
        std::printf("%zu", poly.size());
        for (size_t v : poly)
            std::printf(" %zu", v);
        std::printf(" %ld\n", sides.empty() ? -1L : face_tag(m, poly, sides));
    }
    std::printf("end\n");
    std::fflush(stdout);
}

void failed(const std::string& name, const std::string& why)
{
    std::printf("failed %s %s\n", name.c_str(), why.c_str());
    std::fflush(stdout);
}

void read_nef3(const std::string& path)
{
    std::ifstream in(path);
    nef_polyhedron nef;
    try {
        in >> nef;
    } catch (const std::exception& e) {
        return failed(path, std::string("unreadable: ") + e.what());
    }
    if (!in && !in.eof())
        return failed(path, "unreadable");
    const polygon_mesh m = boundary(nef);
    if (m.polys.empty())
        return failed(path, "empty");
    write_mesh(path, m, {});
}

void union_region(const std::string& name, int brushes)
{
    std::vector<side> all;
    std::vector<nef_polyhedron> solids;
    for (int b = 0; b < brushes; b++) {
        std::string word;
        int count = 0;
        std::cin >> word >> count;
        std::vector<side> sides((size_t)count);
        for (side& s : sides)
            std::cin >> s.a >> s.b >> s.c >> s.d >> s.tag;
        all.insert(all.end(), sides.begin(), sides.end());
        try {
            nef_polyhedron solid = brush_solid(sides);
            if (!solid.is_empty())
                solids.push_back(std::move(solid));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: brush %d left out: %s\n", name.c_str(), b, e.what());
        }
    }
    try {
        const polygon_mesh m = boundary(union_of(std::move(solids)));
        if (m.polys.empty())
            return failed(name, "empty");
        write_mesh(name, m, all);
    } catch (const std::exception& e) {
        failed(name, e.what());
    }
}

} // namespace

int main()
{
    std::string command;
    while (std::cin >> command) {
        if (command == "nef3") {
            std::string path;
            std::cin >> path;
            read_nef3(path);
        } else if (command == "region") {
            std::string name;
            int brushes = 0;
            std::cin >> name >> brushes;
            union_region(name, brushes);
        } else {
            std::fprintf(stderr, "bench_models_nef: unknown command '%s'\n", command.c_str());
            return 2;
        }
    }
    return 0;
}
