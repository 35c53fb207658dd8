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
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_cgal.h"
#include "decompose_golden.h"

namespace {

const std::string digest_file = std::string(ZEB_GOLDEN_DIR) + "/decompose_digests_bench.txt";

struct run_result {
    double seconds = 0;
    int solids = 0;
    int err = 0;
    long peak_kb = 0; // resident memory gained during the call
};

long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The working mesh the library builds from the input: vertices, edges,
// corners and polygons.
double working_mesh_kb(const test_mesh& m)
{
    return ((double)m.vertices.size() * sizeof(v3f) + (double)m.edges.size() * sizeof(zeb_edge) +
            (double)m.loops.size() * sizeof(zeb_loop) + (double)m.polys.size() * sizeof(zeb_polygon)) /
           1024;
}

// Runs work in a child with its standard output, where the library echoes
// every log line, sent to /dev/null. Returns null with the child's report in
// out, or why there is none.
template <class R, class F> const char* in_child(double limit, R& out, F work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return "no fork";
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // no orphaned run outlives the table
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const R r = work();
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

run_result decompose_once(test_mesh& mesh)
{
    run_result r;
    const long before = resident_kb();
    i32 err = 0;
    const auto t0 = std::chrono::steady_clock::now();
    zeb_world* world = zeb_decompose(mesh.get(), &err);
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

void table(double limit)
{
    printf("run limit %.0f s per run; CGAL: %s\n\n", limit, bench_cgal_available() ? "yes" : "not built");
    printf("%-11s %6s %6s %9s %9s %8s %6s %9s %22s %8s\n", "family", "size", "faces", "solids", "ours s",
           "us/face", "mem x", "cgal pcs", "cgal s", "ratio");
    for (const golden::family& f : golden::families()) {
        bool ours_on = true, cgal_on = bench_cgal_available();
        for (int size : f.sizes) {
            if (!ours_on && !cgal_on)
                break;
            const test_mesh_desc desc = f.make(size);
            test_mesh mesh = make_test_mesh(desc);
            const int faces = (int)mesh.polys.size();
            std::string solids = "-", ours = "-", per_face = "-", mem = "-", pieces = "-", theirs = "-",
                        ratio = "-";
            run_result r;
            char text[64];
            if (ours_on) {
                if (const char* why = in_child(limit, r, [&] { return decompose_once(mesh); })) {
                    ours = timeout_text(why, limit);
                    ours_on = false;
                } else {
                    solids = r.err ? "error " + std::to_string(r.err) : std::to_string(r.solids);
                    std::snprintf(text, sizeof text, "%.3f", r.seconds);
                    ours = text;
                    std::snprintf(text, sizeof text, "%.1f", r.seconds * 1e6 / faces);
                    per_face = text;
                    std::snprintf(text, sizeof text, "%.2f", r.peak_kb / working_mesh_kb(mesh));
                    mem = text;
                }
            }
            bench_cgal_result c;
            if (cgal_on) {
                if (const char* why = in_child(limit, c, [&] { return bench_cgal_decompose(desc); })) {
                    theirs = timeout_text(why, limit);
                    cgal_on = false;
                } else if (c.pieces < 0) {
                    theirs = "failed";
                } else {
                    pieces = std::to_string(c.pieces);
                    std::snprintf(text, sizeof text, "%.3f", c.seconds);
                    theirs = text;
                    if (ours != "-" && ours_on) {
                        std::snprintf(text, sizeof text, "%.4f", r.seconds / c.seconds);
                        ratio = text;
                    }
                }
            }
            printf("%-11s %6d %6d %9s %9s %8s %6s %9s %22s %8s\n", f.name, size, faces, solids.c_str(),
                   ours.c_str(), per_face.c_str(), mem.c_str(), pieces.c_str(), theirs.c_str(), ratio.c_str());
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
        if (const char* why = in_child(limit, r, [&] { return decompose_once(mesh); })) {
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
    if (argc > 2 || limit <= 0) {
        fprintf(stderr, "usage: bench_decompose [SECONDS_PER_RUN]   the table, with the CGAL peer when built\n"
                        "       bench_decompose --time NAME...      time listed meshes\n"
                        "       bench_decompose --check             compare with the recorded digests\n"
                        "       bench_decompose --digest NAME...    print digests\n"
                        "       bench_decompose --list              list mesh names\n");
        return 2;
    }
    table(limit);
    return 0;
}
