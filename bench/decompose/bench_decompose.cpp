// Times zeb_decompose on families of closed meshes of growing size and, when
// built with CGAL, its exact convex decomposition on the same meshes in the
// same run. One table row per mesh: faces in, our solids (or error code), our
// time and peak memory, CGAL's convex pieces and time, and the time ratio.
//
//   bench_decompose [run_limit_seconds]   the table
//   bench_decompose --list                names of the golden-checked sizes
//   bench_decompose --digest [NAME...]    their digest rows (all when none named)
//   bench_decompose --check               compare them with the recorded rows
//   bench_decompose --time NAME...        time just those sizes (limit 600 s)
//
// Each timed run happens in a child process, so a run that outlives the limit
// (default 60 s) is stopped and a crash is reported instead of ending the
// table; either ends that column of its family.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_cgal.h"
#include "bench_child.h"
#include "decompose_golden.h"
#include "modelled_shapes.h"

namespace {

using bench::in_child;
using bench::resident_kb;

const std::string digest_file = std::string(ZEB_GOLDEN_DIR) + "/decompose_digests_bench.txt";

struct run_result {
    double seconds = 0;
    int solids = 0;
    int err = 0;
    long peak_kb = 0; // resident memory gained during the call
};

// The working mesh the library builds from the input: vertices, edges,
// corners and polygons.
double working_mesh_kb(const test_mesh& m)
{
    return ((double)m.vertices.size() * sizeof(v3f) + (double)m.edges.size() * sizeof(zeb_edge) +
            (double)m.loops.size() * sizeof(zeb_loop) + (double)m.polys.size() * sizeof(zeb_polygon)) /
           1024;
}

// The fastest of up to three runs in one child, with the first run's other
// figures (its peak memory): a single run also pays for a fresh process's
// first touches of its pages, which a host calling the library again does
// not. The runs stop once they have taken a second together, so a long run
// is timed once.
template <class R, class F> R best_of(F work)
{
    R best = work();
    double spent = best.seconds;
    for (int run = 1; run < 3 && spent < 1.0; run++) {
        const R r = work();
        spent += r.seconds;
        best.seconds = std::min(best.seconds, r.seconds);
        if constexpr (requires { r.whole_seconds; })
            best.whole_seconds = std::min(best.whole_seconds, r.whole_seconds);
    }
    return best;
}

// method -1: zeb_decompose; else zeb_decompose_ex with that method and the
// other options at their defaults.
run_result decompose_once(test_mesh& mesh, int method)
{
    run_result r;
    const long before = resident_kb();
    i32 err = 0;
    zeb_decompose_options options;
    zeb_default_options(&options);
    options.method = method;
    const auto t0 = std::chrono::steady_clock::now();
    zeb_world* world = method < 0 ? zeb_decompose(mesh.get(), &err) : zeb_decompose_ex(mesh.get(), &options, &err);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    r.peak_kb = usage.ru_maxrss - before;
    r.solids = world ? (int)world->absolids.count : 0;
    r.err = world ? 0 : err;
    zeb_free_world(world);
    return r;
}

std::string timeout_text(const char* why, double limit)
{
    if (std::strcmp(why, "timeout") == 0)
        return "timeout after " + std::to_string((int)limit) + " s";
    return why;
}

struct bench_family {
    std::string name;
    std::vector<int> sizes;
    std::function<test_mesh_desc(int)> make;
};

// Every square ring of side n with a hole of side n - 2, one cell high.
test_mesh_desc square_frame(int n)
{
    voxel_grid g(n, n, 1);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            g.set(x, y, 0, x == 0 || y == 0 || x == n - 1 || y == n - 1);
    return voxel_shape(g);
}

// The library's own families, then the shapes the pull alone used to fail
// on: rings, triangulated meshes, the modelled set.
std::vector<bench_family> bench_families()
{
    std::vector<bench_family> out;
    for (const golden::family& f : golden::families())
        out.push_back({f.name, f.sizes, f.make});
    out.push_back({"ring", {3, 5, 9, 17, 33}, square_frame});
    out.push_back({"tri_stairs", {12, 32, 128}, [](int n) { return triangulated(staircase_shape(n)); }});
    out.push_back({"tri_blob", {100, 400, 1600}, [](int n) { return triangulated(golden::random_blob(n)); }});
    out.push_back({"subdiv_box", {2, 4, 8}, subdivided_box});
    out.push_back({"tri_box", {1, 4}, [](int n) { return triangulated(subdivided_box(n)); }});
    const std::vector<named_shape> modelled = modelled_shapes();
    for (size_t i = 0; i < modelled.size(); i++) {
        out.push_back({modelled[i].name, {0}, [modelled, i](int) { return modelled[i].desc; }});
        out.push_back({"tri_" + modelled[i].name, {0}, [modelled, i](int) { return triangulated(modelled[i].desc); }});
    }
    return out;
}

std::string solids_text(const run_result& r)
{
    return r.err ? "error " + std::to_string(r.err) : std::to_string(r.solids);
}

std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

void table(double limit, const std::vector<std::string>& only)
{
    printf("run limit %.0f s per run; CGAL: %s\n", limit, bench_cgal_available() ? "yes" : "not built");
    printf("pull: zeb_decompose; fewest: zeb_decompose_ex with its defaults (brushes after merging);\n"
           "mem x: fewest's peak memory over the working mesh's size; cgal s: its decomposition of the Nef\n"
           "polyhedron, from mesh: with the building of that from the mesh; ratio: fewest's time over cgal s,\n"
           "over all: over from mesh\n\n");
    printf("%-22s %6s %6s %9s %9s %9s %9s %8s %6s %9s %22s %8s %9s %8s\n", "family", "size", "faces", "pull", "pull s",
           "fewest", "fewest s", "us/face", "mem x", "cgal pcs", "cgal s", "ratio", "from mesh", "over all");
    for (const bench_family& f : bench_families()) {
        if (!only.empty() && std::find(only.begin(), only.end(), f.name) == only.end())
            continue;
        bool on[2] = {true, true}, cgal_on = bench_cgal_available();
        for (int size : f.sizes) {
            if (!on[0] && !on[1] && !cgal_on)
                break;
            const test_mesh_desc desc = f.make(size);
            test_mesh mesh = make_test_mesh(desc);
            const int faces = (int)mesh.polys.size();
            std::string solids[2] = {"-", "-"}, ours[2] = {"-", "-"}, per_face = "-", mem = "-", pieces = "-",
                        theirs = "-", ratio = "-", whole = "-", whole_ratio = "-";
            run_result r[2];
            for (int m = 0; m < 2; m++) {
                if (!on[m])
                    continue;
                const int method = m == 0 ? -1 : k_method_fewest;
                if (const char* why = in_child(limit, r[m], [&] {
                        return best_of<run_result>([&] { return decompose_once(mesh, method); });
                    })) {
                    ours[m] = timeout_text(why, limit);
                    on[m] = false;
                } else {
                    solids[m] = solids_text(r[m]);
                    ours[m] = seconds_text(r[m].seconds);
                }
            }
            if (on[1]) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", r[1].seconds * 1e6 / faces);
                per_face = text;
                std::snprintf(text, sizeof text, "%.2f", r[1].peak_kb / working_mesh_kb(mesh));
                mem = text;
            }
            bench_cgal_result c;
            if (cgal_on) {
                if (const char* why = in_child(limit, c, [&] {
                        return best_of<bench_cgal_result>([&] { return bench_cgal_decompose(desc); });
                    })) {
                    theirs = timeout_text(why, limit);
                    cgal_on = false;
                } else if (c.pieces < 0) {
                    theirs = "failed";
                } else {
                    pieces = std::to_string(c.pieces);
                    theirs = seconds_text(c.seconds);
                    whole = seconds_text(c.whole_seconds);
                    if (on[1]) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%.4f", r[1].seconds / c.seconds);
                        ratio = text;
                        std::snprintf(text, sizeof text, "%.4f", r[1].seconds / c.whole_seconds);
                        whole_ratio = text;
                    }
                }
            }
            printf("%-22s %6d %6d %9s %9s %9s %9s %8s %6s %9s %22s %8s %9s %8s\n", f.name.c_str(), size, faces,
                   solids[0].c_str(), ours[0].c_str(), solids[1].c_str(), ours[1].c_str(), per_face.c_str(),
                   mem.c_str(), pieces.c_str(), theirs.c_str(), ratio.c_str(), whole.c_str(), whole_ratio.c_str());
            std::fflush(stdout);
        }
    }
}

// Any family size by its case name, for timing one mesh at a time.
bool find_case(const std::string& name, test_mesh_desc* desc)
{
    for (const golden::family& f : golden::families())
        for (int size : f.sizes)
            if (golden::case_name(f, size) == name) {
                *desc = f.make(size);
                return true;
            }
    return false;
}

int time_cases(const std::vector<std::string>& names)
{
    const double limit = 600;
    int failures = 0;
    for (const std::string& name : names) {
        test_mesh_desc desc;
        if (!find_case(name, &desc)) {
            printf("%-22s unknown\n", name.c_str());
            failures++;
            continue;
        }
        test_mesh mesh = make_test_mesh(desc);
        run_result r;
        if (const char* why = in_child(limit, r, [&] { return decompose_once(mesh, -1); })) {
            printf("%-22s %6d faces  %s\n", name.c_str(), (int)mesh.polys.size(), timeout_text(why, limit).c_str());
            failures++;
        } else {
            printf("%-22s %6d faces  %6d solids  code %d  %9.3f s\n", name.c_str(), (int)mesh.polys.size(), r.solids,
                   r.err, r.seconds);
        }
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}

// Rows go to the real standard output; the library's echo of its log lines
// goes to /dev/null.
int digest(const std::vector<std::string>& names)
{
    std::fflush(stdout);
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    for (const golden::mesh_case& c : golden::bench_cases()) {
        bool wanted = names.empty();
        for (const std::string& n : names)
            wanted |= n == c.name;
        if (!wanted)
            continue;
        std::fprintf(out, "%s\n", golden::format(golden::compute(c.name, c.make())).c_str());
        std::fflush(out);
    }
    std::fclose(out);
    return 0;
}

int check()
{
    const std::map<std::string, golden::row> recorded = golden::read_rows(digest_file);
    std::fflush(stdout);
    const int keep = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    int failures = 0;
    for (const golden::mesh_case& c : golden::bench_cases()) {
        const auto it = recorded.find(c.name);
        if (it == recorded.end()) {
            printf("%-22s not recorded\n", c.name.c_str());
            continue;
        }
        std::fflush(stdout);
        dup2(null, STDOUT_FILENO);
        const golden::row now = golden::compute(c.name, c.make());
        std::fflush(stdout);
        dup2(keep, STDOUT_FILENO);
        const bool same = now == it->second;
        failures += !same;
        printf("%-22s %s\n", c.name.c_str(), same ? "same" : ("DIFFERS: " + golden::format(now)).c_str());
        std::fflush(stdout);
    }
    printf("%s\n", failures ? "golden check FAILED" : "golden check passed");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        for (const golden::mesh_case& c : golden::bench_cases())
            printf("%s\n", c.name.c_str());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--digest") == 0)
        return digest(std::vector<std::string>(argv + 2, argv + argc));
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0)
        return check();
    if (argc > 1 && std::strcmp(argv[1], "--time") == 0)
        return time_cases(std::vector<std::string>(argv + 2, argv + argc));
    const double limit = argc > 1 ? std::atof(argv[1]) : 60;
    if (limit <= 0) {
        fprintf(stderr,
                "usage: bench_decompose [SECONDS_PER_RUN [FAMILY...]]   the table, with the CGAL peer when built\n"
                "       bench_decompose --time NAME...      time listed meshes\n"
                "       bench_decompose --check             compare with the recorded digests\n"
                "       bench_decompose --digest NAME...    print digests\n"
                "       bench_decompose --list              list mesh names\n");
        return 2;
    }
    table(limit, std::vector<std::string>(argv + (argc > 2 ? 2 : argc), argv + argc));
    return 0;
}
