// One object made of n separate unit cubes against n objects of one cube
// each, cut by zeb_decompose and by zeb_decompose_ex with its defaults. A
// host cuts both the same way, so the two should cost about the same per
// cube at every n, and the cost per cube should not grow with n.
//
//   bench_islands [SECONDS_PER_RUN [MEGABYTES_PER_RUN [N...]]]
//
// Each measurement happens in a child process under the time and memory
// limits (defaults 120 s and 4096 MB), so a run that grows too fast is
// stopped and reported instead of taking the machine's memory; its time is
// the best of up to three runs. The objects are built
// before the child starts; a run's peak memory is what the child gained
// while cutting, with every world it made held until the end, as a host
// holds them until the map is written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench_child.h"
#include "mesh_builder.h"
#include "shapes.h"

namespace {

using bench::in_child;
using bench::resident_kb;

struct run_result {
    double seconds = 0;
    long peak_kb = 0;
    long solids = 0;
    int err = 0;
};

// Cubes of side 1 on a square grid, 2 apart: never touching, so every cube
// is an island of its own.
std::array<double, 3> grid_place(int i, int n)
{
    int side = 1;
    while (side * side < n)
        side++;
    return {2.0 * (i % side), 2.0 * (i / side), 0};
}

test_mesh_desc one_object(int n)
{
    test_mesh_desc d;
    for (int i = 0; i < n; i++)
        append_shape(d, cube_shape(grid_place(i, n)));
    return d;
}

// extended: zeb_decompose_ex with its defaults; else zeb_decompose.
zeb_world* cut(test_mesh& mesh, bool extended, i32* err)
{
    return extended ? zeb_decompose_ex(mesh.get(), nullptr, err) : zeb_decompose(mesh.get(), err);
}

run_result cut_all(std::vector<test_mesh>& meshes, bool extended)
{
    run_result r;
    const long before = resident_kb();
    std::vector<zeb_world*> worlds;
    worlds.reserve(meshes.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (test_mesh& m : meshes) {
        i32 err = 0;
        zeb_world* world = cut(m, extended, &err);
        if (!world) {
            r.err = err;
            break;
        }
        r.solids += world->absolids.count;
        worlds.push_back(world);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    r.peak_kb = usage.ru_maxrss - before;
    for (zeb_world* w : worlds)
        zeb_free_world(w);
    return r;
}

// The fastest of up to three runs, with the first run's peak memory: the
// machine is shared, and a later run also skips a fresh process's first
// touches of its pages. The runs stop once they have taken two seconds.
run_result best_of_runs(std::vector<test_mesh>& meshes, bool extended)
{
    run_result best = cut_all(meshes, extended);
    double spent = best.seconds;
    for (int run = 1; run < 3 && spent < 2.0 && !best.err; run++) {
        const run_result r = cut_all(meshes, extended);
        spent += r.seconds;
        best.seconds = std::min(best.seconds, r.seconds);
    }
    return best;
}

std::string run_text(const char* why, const run_result& r, long expected_solids)
{
    char text[64];
    if (why)
        std::snprintf(text, sizeof text, "%s", why);
    else if (r.err)
        std::snprintf(text, sizeof text, "error %d", r.err);
    else if (r.solids != expected_solids)
        std::snprintf(text, sizeof text, "%ld solids", r.solids);
    else
        std::snprintf(text, sizeof text, "%.3f s %7.1f MB", r.seconds, r.peak_kb / 1024.0);
    return text;
}

bool usable(const char* why, const run_result& r, long expected_solids)
{
    return !why && !r.err && r.solids == expected_solids;
}

std::string ratio_text(bool ok, double a, double b)
{
    if (!ok || b <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 120;
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 4096;
    std::vector<int> sizes = {1000, 4000, 16000, 64000};
    if (argc > 3) {
        sizes.clear();
        for (int a = 3; a < argc; a++)
            sizes.push_back(std::atoi(argv[a]));
    }
    if (seconds <= 0 || megabytes <= 0 || sizes.empty()) {
        std::fprintf(stderr, "usage: bench_islands [SECONDS_PER_RUN [MEGABYTES_PER_RUN [N...]]]\n");
        return 2;
    }
    std::printf("limits %.0f s and %ld MB per run\n"
                "one: one object of n cubes; many: n objects of one cube; time and memory ratios one / many;\n"
                "us/cube: one's time per cube, and its growth over the first size's\n\n",
                seconds, megabytes);
    std::printf("%-17s %7s %20s %20s %7s %7s %8s %7s\n", "export", "n", "one", "many", "time x", "mem x", "us/cube",
                "growth");
    for (bool extended : {false, true}) {
        double first_per_cube = 0;
        bool one_on = true, many_on = true;
        for (int n : sizes) {
            std::vector<test_mesh> one(1), many;
            one[0] = make_test_mesh(one_object(n));
            many.reserve((size_t)n);
            for (int i = 0; i < n; i++)
                many.push_back(make_test_mesh(cube_shape(grid_place(i, n))));
            run_result r_one, r_many;
            const char* why_one = one_on ? in_child(
                                               seconds, r_one, [&] { return best_of_runs(one, extended); }, megabytes)
                                         : "skipped";
            const char* why_many = many_on
                                       ? in_child(
                                             seconds, r_many, [&] { return best_of_runs(many, extended); }, megabytes)
                                       : "skipped";
            const bool ok_one = usable(why_one, r_one, n), ok_many = usable(why_many, r_many, n);
            one_on = ok_one;
            many_on = ok_many;
            std::string per_cube = "-", growth = "-";
            if (ok_one) {
                const double us = r_one.seconds * 1e6 / n;
                if (first_per_cube == 0)
                    first_per_cube = us;
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", us);
                per_cube = text;
                growth = ratio_text(true, us, first_per_cube);
            }
            const bool both = ok_one && ok_many;
            std::printf("%-17s %7d %20s %20s %7s %7s %8s %7s\n", extended ? "zeb_decompose_ex" : "zeb_decompose", n,
                        run_text(why_one, r_one, n).c_str(), run_text(why_many, r_many, n).c_str(),
                        ratio_text(both, r_one.seconds, r_many.seconds).c_str(),
                        ratio_text(both, (double)r_one.peak_kb, (double)r_many.peak_kb).c_str(), per_cube.c_str(),
                        growth.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
