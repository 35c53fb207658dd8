// Times zeb_decompose on families of closed meshes of growing size and prints
// one table row per mesh: faces in, solids out (or the error code), time.
//
//   bench_decompose [run_limit_seconds]
//
// Each run happens in a child process, so a run that outlives the limit
// (default 60 s) is stopped and a crash is reported instead of ending the
// table; either ends its family. A family also stops before a size that
// would likely outlive the limit, and after a run slower than slow_run.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shapes.h"

namespace {

struct family {
    const char* name;
    const char* size_is;
    std::vector<int> sizes;
    std::function<test_mesh_desc(int)> make;
};

// Pillars of random height 1 to 4 on every other cell of a size x size slab.
test_mesh_desc pillars_on_slab(int size)
{
    std::mt19937 rng(1000u + (unsigned)size);
    voxel_grid g(size, size, 5);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            g.set(x, y, 0);
            if (x % 2 == 0 && y % 2 == 0)
                for (int z = 1, h = 1 + (int)(rng() % 4); z <= h; z++)
                    g.set(x, y, z);
        }
    make_voxels_manifold(g);
    return voxel_shape(g);
}

test_mesh_desc blob(int cells)
{
    int size = 4;
    while (size * size * size < 8 * cells)
        size++;
    return voxel_shape(random_voxel_blob(size, cells, 2000u + (unsigned)cells));
}

const family families[] = {
    {"staircase", "steps", {12, 16, 24, 32, 48, 64, 96, 128}, [](int n) { return staircase_shape(n); }},
    {"pillars", "slab side", {7, 9, 13, 17, 25, 33, 49, 65}, pillars_on_slab},
    {"comb", "teeth", {16, 32, 64, 128, 256, 512, 1024, 2048}, [](int n) { return comb_shape(n, 6); }},
    {"voxel blob", "cells grown", {50, 100, 200, 400, 800, 1600, 3200, 6400}, blob},
};

// A family's larger sizes are skipped once a run takes longer than this.
constexpr double slow_run = 20;

struct run_result {
    double seconds = 0;
    int solids = 0;
    int err = 0;
};

// Decomposes in a child with its standard output, where the library echoes
// every log line, sent to /dev/null. Returns null with the child's report in
// out, or why there is none.
const char* run(test_mesh& mesh, double limit, run_result& out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return "no fork";
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // no orphaned run outlives the table
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        run_result r;
        i32 err = 0;
        const auto t0 = std::chrono::steady_clock::now();
        zeb_world* world = zeb_decompose(mesh.get(), &err);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.solids = world ? (int)world->absolids.count : 0;
        r.err = world ? 0 : err;
        zeb_free_world(world);
        const bool sent = write(fds[1], &r, sizeof r) == (ssize_t)sizeof r;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const char* why = nullptr;
    if (poll(&p, 1, (int)(limit * 1000)) <= 0) {
        kill(pid, SIGKILL);
        why = "timeout";
    } else if (read(fds[0], &out, sizeof out) != (ssize_t)sizeof out) {
        why = "crash";
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return why;
}

} // namespace

int main(int argc, char** argv)
{
    const double limit = argc > 1 ? atof(argv[1]) : 60;
    printf("run limit %.0f s; a family stops after a run over %.0f s\nsize:", limit, slow_run);
    for (const family& f : families)
        printf(" %s %s%s", f.name, f.size_is, &f == &families[std::size(families) - 1] ? "\n\n" : ",");
    printf("%-11s %6s %7s %12s %10s %14s\n", "family", "size", "faces", "solids", "time s", "us per face");
    for (const family& f : families) {
        double last_seconds = 0;
        int last_faces = 0;
        for (int size : f.sizes) {
            test_mesh mesh = make_test_mesh(f.make(size));
            const int faces = (int)mesh.polys.size();
            // The cost grows about with the cube of the face count.
            const double growth = last_faces ? (double)faces / last_faces : 0;
            if (last_seconds > slow_run || last_seconds * growth * growth * growth > limit) {
                printf("%-11s %6d %7d %12s\n", f.name, size, faces, "skipped");
                break;
            }
            run_result r;
            if (const char* why = run(mesh, limit, r)) {
                printf("%-11s %6d %7d %12s\n", f.name, size, faces, why);
                break;
            }
            const std::string solids = r.err ? "error " + std::to_string(r.err) : std::to_string(r.solids);
            printf("%-11s %6d %7d %12s %10.3f %14.1f\n", f.name, size, faces, solids.c_str(), r.seconds,
                   r.seconds * 1e6 / faces);
            last_seconds = r.seconds;
            last_faces = faces;
        }
    }
    return 0;
}
