// Runs zeb_decompose and zeb_decompose_ex (default options: fewest brushes)
// over the sets of real models that generate.py writes (see README.md), each
// model at scales 1/64, 1 and 64 and in two orders: as read, and with its
// vertices and faces renumbered by a fixed pseudo-random permutation. Prints
// per set how many decompose and how they fail, whether the brush count
// stays the same across scales and orders, our brushes against the level
// designers' for the level regions, CGAL's convex decomposition beside ours
// on the larger models when CGAL is built in, and the failing models.
//
//   bench_models [quick] [SET...]
//
// quick takes a few models of each set at an even stride among those under
// 1,000 faces, and runs CGAL beside every one of them. The sets are read
// from ZEB_MODELS_DIR (the environment's, else the build's). Every call runs
// in a child process with a time limit, so a model that crashes or hangs is
// reported and the run goes on.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_cgal.h"
#include "ear_clip.h"
#include "obj_model.h"

namespace {

namespace fs = std::filesystem;

// Each name is both a word the command line accepts and the folder under the root that holds the
// set. Their order here is the order they run in when none is named.
const std::vector<std::string> kSets = {"cad_polygons", "cad_triangles", "levels", "blender"};
// Powers of two, so scaling a double changes only its exponent and adds no rounding, short of
// overflow or underflow. Index 1 must stay scale 1: the timing, designer and CGAL tables read
// calls[fn][1][0] for it.
constexpr double kScales[3] = {1.0 / 64, 1, 64};
const char* const kScaleNames[3] = {"1/64", "1", "64"};
// Indexed like orders in run_model and the last index of calls: 0 is as read, 1 is renumbered.
const char* const kOrderNames[2] = {"read", "renumbered"};
// zeb_decompose, zeb_decompose_ex
const char* const kFnNames[2] = {"pull", "ex"};
// Seconds per decomposition call, and for CGAL's from the mesh.
constexpr double kCallLimit = 60;
constexpr double kCgalLimit = 300;
// Shorter than the full limit because quick runs CGAL beside each readable model, not just the
// large ones.
constexpr double kQuickCgalLimit = 20;
// Models at least this large are run beside CGAL.
constexpr int kCgalFaces = 2000;
constexpr int kQuickPerSet = 4;
constexpr int kQuickFaces = 1000;

// k_failed is a call that came back without a world, or a model file that could not be read.
// k_timeout and k_crash are decided by the parent when no full report arrives.
enum call_status { k_ok, k_failed, k_timeout, k_crash };

// The child sends this through a pipe as raw bytes, so it must stay trivially copyable. That is
// why the text is a fixed array: a std::string would carry a pointer into the child's memory,
// meaningless in the parent.
struct call_result {
    // A result that nobody filled reads as a crash, so it cannot be counted as a success.
    int status = k_crash;
    int err = 0;
    int brushes = 0;
    double seconds = 0;
    char text[400] = {}; // zeb_last_error() of a failed call
};

// Everything measured for one model. It is kept in the parent and never crosses the pipe whole, so
// it may hold strings; only its call_result and bench_cgal_result parts are filled from a child.
struct model_result {
    std::string set;
    std::string name;
    int faces = 0;
    // Zero means the model has no designer's count to compare with, and print_designer leaves it
    // out.
    int designer = 0;
    call_result calls[2][3][2]; // function, scale, order
    bool cgal_run = false;
    std::string cgal_note; // why CGAL gave no figures
    // Its figures are meaningful only when cgal_run is set and cgal_note is empty; the printing
    // code checks both first.
    bench_cgal_result cgal;
};

// Runs work in a child with its standard output, where the library echoes
// its log lines, sent to /dev/null. Fills out from the child's report;
// without one, status says whether the child hung or died.
template <class R, class F> int run_in_child(double limit, R& out, F work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return k_crash;
    // Empties the buffer before the fork, so the child starts without a copy of pending text and
    // the output so far is visible while a long call runs.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return k_crash;
    }
    if (pid == 0) {
        // Has the kernel kill the child if the parent goes away first, so stopping the bench does
        // not leave a long decomposition running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const R r = work();
        // _exit skips the exit handlers, static destructors and stdio flushing the child inherited
        // from the parent. The report is small enough for the pipe to take it in one write, so the
        // child need not wait for the parent to read.
        _exit(write(fds[1], &r, sizeof r) == (ssize_t)sizeof r ? 0 : 1);
    }
    // The parent has to give up its own write end. While it stayed open, a child that died would
    // cause no hang-up on the pipe, and poll would sit out the whole limit instead of noticing at
    // once.
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    int status = k_ok;
    // The limit is in seconds and poll wants milliseconds, so 60 becomes 60000. A child that dies
    // without reporting wakes poll through the hang-up; the read then returns 0 bytes and the
    // status becomes k_crash.
    if (poll(&p, 1, (int)(limit * 1000)) <= 0) {
        kill(pid, SIGKILL);
        status = k_timeout;
    } else if (read(fds[0], &out, sizeof out) != (ssize_t)sizeof out) {
        status = k_crash;
    }
    close(fds[0]);
    int wstatus = 0;
    // Reaps the child so that the many calls of a run leave no zombies behind. The exit status is
    // not looked at: what came through the pipe has already decided the result.
    waitpid(pid, &wstatus, 0);
    return status;
}

// Runs inside the child. fn picks the function by its index in kFnNames, 0 for zeb_decompose and 1
// for zeb_decompose_ex. The clock covers the library call alone, neither the building of the mesh
// nor the freeing of the world.
call_result decompose(test_mesh& mesh, int fn)
{
    call_result r;
    i32 err = 0;
    const auto t0 = std::chrono::steady_clock::now();
    zeb_world* world = fn == 0 ? zeb_decompose(mesh.get(), &err) : zeb_decompose_ex(mesh.get(), nullptr, &err);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = world ? k_ok : k_failed;
    r.err = world ? 0 : err;
    r.brushes = world ? (int)world->absolids.count : 0;
    if (!world)
        std::snprintf(r.text, sizeof r.text, "%s", zeb_last_error());
    zeb_free_world(world);
    return r;
}

// The same mesh with vertices and faces renumbered by a fixed permutation
// (each face keeps its corners' cyclic order and first corner). The draws
// are std::mt19937's, whose sequence the standard fixes.
test_mesh_desc renumbered(const test_mesh_desc& d)
{
    // The generator starts from the same seed for each model, so the renumbering depends only on
    // the numbers of vertices and faces, and brush counts can be compared from run to run.
    std::mt19937 rng(26);
    auto permutation = [&](size_t n) {
        std::vector<int> p(n);
        for (size_t i = 0; i < n; i++)
            p[i] = (int)i;
        // A Fisher-Yates shuffle from the end: step i swaps slot i - 1 with one of slots 0 to i -
        // 1, so each index stays in the list exactly once. The plain remainder is used because the
        // results of std::shuffle and the standard distributions may differ between libraries.
        for (size_t i = n; i > 1; i--)
            std::swap(p[i - 1], p[rng() % i]);
        return p;
    };
    // The two lists run in opposite directions. vertex_to goes from old to new: {2, 0, 1} moves
    // old vertex 0 to slot 2. face_from goes from new to old: {2, 0, 1} puts old face 2 first.
    // Both draw from one generator, so swapping these two lines would change both permutations.
    const std::vector<int> vertex_to = permutation(d.vertices.size());
    const std::vector<int> face_from = permutation(d.polys.size());
    test_mesh_desc r;
    r.materials = d.materials;
    r.vertices.resize(d.vertices.size());
    for (size_t v = 0; v < d.vertices.size(); v++)
        r.vertices[(size_t)vertex_to[v]] = d.vertices[v];
    // What belongs to a face moves along with it: its UVs and its material id are taken from the
    // same old index. The corners are renamed but not reordered, so a face's UV entry still
    // matches them one by one.
    for (int f : face_from) {
        std::vector<int> poly;
        for (int v : d.polys[(size_t)f])
            poly.push_back(vertex_to[(size_t)v]);
        r.polys.push_back(std::move(poly));
        if (!d.uvs.empty())
            r.uvs.push_back(d.uvs[(size_t)f]);
        if (!d.material_ids.empty())
            r.material_ids.push_back(d.material_ids[(size_t)f]);
    }
    // These pairs are vertex indices too, so they need the same renaming to go on naming the same
    // edges.
    for (const auto& [a, b] : d.freestyle)
        r.freestyle.emplace_back(vertex_to[(size_t)a], vertex_to[(size_t)b]);
    return r;
}

test_mesh_desc scaled(test_mesh_desc d, double s)
{
    for (auto& v : d.vertices)
        for (double& c : v)
            c *= s;
    return d;
}

// Polygons of an OBJ file, counted without reading it into a mesh.
int face_lines(const fs::path& file)
{
    int n = 0;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        char line[256];
        // True when the next piece read begins a line. The buffer holds 255 characters, so a
        // longer line arrives in several pieces; without this, a later piece that happened to
        // begin with "f " would be counted as another face.
        bool start = true;
        while (std::fgets(line, sizeof line, f)) {
            n += start && line[0] == 'f' && line[1] == ' ';
            start = std::strchr(line, '\n') != nullptr;
        }
        std::fclose(f);
    }
    return n;
}

// The models of a set in name order; quick keeps kQuickPerSet of those under
// kQuickFaces faces, at an even stride.
std::vector<fs::path> model_files(const fs::path& dir, bool quick)
{
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".obj" && (!quick || face_lines(e.path()) < kQuickFaces))
                files.push_back(e.path());
    // A directory is listed in no particular order. Sorting makes the run order, and the models
    // quick picks by position, the same each time.
    std::sort(files.begin(), files.end());
    if (!quick || files.size() <= (size_t)kQuickPerSet)
        return files;
    std::vector<fs::path> some;
    // Multiplying before dividing spreads the picks over the list: of 10 files it takes numbers 0,
    // 2, 5 and 7. There are more files than picks here, so no file is taken twice.
    for (int i = 0; i < kQuickPerSet; i++)
        some.push_back(files[files.size() * (size_t)i / kQuickPerSet]);
    return some;
}

// Makes a message fit one table line: newlines become spaces, trailing spaces go, and a longer
// text is cut so that the dots fit within max. With max 150 that is 147 characters and three dots.
// max must be at least 3, or the subtraction wraps around.
std::string one_line(const char* text, size_t max)
{
    std::string s(text);
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s.size() > max ? s.substr(0, max - 3) + "..." : s;
}

// Takes one model through its twelve decomposition calls, two functions at three scales in two
// orders, then through CGAL where that applies. Each call has a child of its own, so a crash or a
// timeout costs one cell of the table and the remaining calls still run.
model_result run_model(const std::string& set, const fs::path& file, bool quick)
{
    model_result m;
    m.set = set;
    m.name = file.stem().string();
    obj_model model;
    const std::string problem = read_obj_model(file.string(), model);
    // An unreadable file is recorded as a failure of all twelve calls, with code 0 and the
    // reader's message as the text, so it shows up in the failure tables instead of vanishing. Its
    // face count stays 0 and CGAL is not tried.
    if (!problem.empty()) {
        for (auto& fn : m.calls)
            for (auto& sc : fn)
                for (call_result& c : sc) {
                    c.status = k_failed;
                    std::snprintf(c.text, sizeof c.text, "unreadable: %s", problem.c_str());
                }
        return m;
    }
    m.faces = (int)model.mesh.polys.size();
    m.designer = model.designer_brushes;
    const test_mesh_desc orders[2] = {model.mesh, renumbered(model.mesh)};
    for (int o = 0; o < 2; o++)
        for (int s = 0; s < 3; s++) {
            // Built once in the parent for both functions. Each child works on its own copy of the
            // parent's memory, so nothing one call does to the mesh can reach the next.
            test_mesh mesh = make_test_mesh(scaled(orders[o], kScales[s]));
            for (int fn = 0; fn < 2; fn++) {
                call_result& c = m.calls[fn][s][o];
                const int status = run_in_child(kCallLimit, c, [&] { return decompose(mesh, fn); });
                // Without a full report, c may hold part of one. Starting over with just the
                // status keeps stray figures out of the tables and leaves the text empty.
                if (status != k_ok)
                    c = call_result{status};
            }
        }
    if (bench_cgal_available() && (quick || m.faces >= kCgalFaces)) {
        m.cgal_run = true;
        // CGAL reports a failed precondition or assertion by throwing.
        const test_mesh_desc triangles = ear_clipped(model.mesh);
        // CGAL gets the mesh as read, at scale 1. An exception is turned into a piece count of -2
        // inside the child, because an uncaught one would end the child and be taken for a crash.
        // The other negative counts are left to mean that no mesh could be built.
        const int status = run_in_child(quick ? kQuickCgalLimit : kCgalLimit, m.cgal, [&] {
            try {
                return bench_cgal_decompose(triangles);
            } catch (const std::exception&) {
                return bench_cgal_result{-2};
            }
        });
        // The status has to be tested before the piece count, since m.cgal holds no report when
        // the child hung or died.
        if (status == k_timeout)
            m.cgal_note = "timeout";
        else if (status != k_ok)
            m.cgal_note = "crash";
        else if (m.cgal.pieces == -2)
            m.cgal_note = "assert";
        else if (m.cgal.pieces < 0)
            m.cgal_note = "no mesh"; // CGAL could not build its surface mesh: the input is not a closed manifold
    }
    return m;
}

// Takes a copy because it sorts. With an even count it averages the middle two: {1, 2, 4, 9} gives
// 3. An empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The short form for table cells, also the key under which print_failures groups reasons. Any
// status not listed prints the library's error code.
std::string code_text(const call_result& c)
{
    switch (c.status) {
    case k_ok:
        return "-";
    case k_timeout:
        return "T";
    case k_crash:
        return "C";
    default:
        return std::to_string(c.err);
    }
}

// A cell of the CGAL table: the brush count, or what stopped the call.
std::string brushes_text(const call_result& c)
{
    return c.status == k_ok ? std::to_string(c.brushes) : c.status == k_failed ? "err " + code_text(c) : code_text(c);
}

// For calls that did not succeed: k_ok has no case here and would come out as code 0, so callers
// test the status first.
std::string failure_name(const call_result& c)
{
    switch (c.status) {
    case k_timeout:
        return "timeout";
    case k_crash:
        return "crash";
    default:
        return "code " + std::to_string(c.err) + " " + zeb_error_name(c.err);
    }
}

// For example, 3 of 8 gives "3/8 (37.5%)". A total of 0 gives 0.0% instead of dividing by zero.
std::string percent(int n, int of)
{
    char text[48];
    std::snprintf(text, sizeof text, "%d/%d (%.1f%%)", n, of, of ? 100.0 * n / of : 0.0);
    return text;
}

bool decomposed_in_all(const model_result& m, int fn)
{
    for (const auto& sc : m.calls[fn])
        for (const call_result& c : sc)
            if (c.status != k_ok)
                return false;
    return true;
}

// How many of the models give one brush count in every listed variant
// (scale, order), all of which must succeed.
int same_count(const std::vector<const model_result*>& ms, int fn, const std::vector<std::pair<int, int>>& variants)
{
    // Each variant is compared with the first in the list, which must therefore not be empty. A
    // failed first variant already clears same on its own turn, so its brush count of 0 can never
    // pass for a match. Counts of 5, 5 and 6 do not qualify.
    int n = 0;
    for (const model_result* m : ms) {
        bool same = true;
        for (const auto& [s, o] : variants)
            same = same && m->calls[fn][s][o].status == k_ok &&
                   m->calls[fn][s][o].brushes == m->calls[fn][variants[0].first][variants[0].second].brushes;
        n += same;
    }
    return n;
}

void print_summary(const std::string& title, const std::vector<const model_result*>& ms)
{
    const int n = (int)ms.size();
    printf("\n== %s: %d models\n", title.c_str(), n);
    // Leaving here also protects the failure rates below, which divide by n.
    if (!n)
        return;
    printf("  decomposed       ");
    for (int s = 0; s < 3; s++)
        for (int o = 0; o < 2; o++)
            printf(" %13s", (std::string(kScaleNames[s]) + " " + (o ? "renum" : "read")).c_str());
    printf(" %13s\n", "all six");
    for (int fn = 0; fn < 2; fn++) {
        printf("  %-16s", kFnNames[fn]);
        // Models that came through all six variants, which can be fewer than the smallest count in
        // the row when different models fail in different columns.
        int all = 0;
        for (const model_result* m : ms)
            all += decomposed_in_all(*m, fn);
        for (int s = 0; s < 3; s++)
            for (int o = 0; o < 2; o++) {
                int ok = 0;
                for (const model_result* m : ms)
                    ok += m->calls[fn][s][o].status == k_ok;
                printf(" %13s", (std::to_string(ok) + "/" + std::to_string(n)).c_str());
            }
        printf(" %13s\n", (std::to_string(all) + "/" + std::to_string(n)).c_str());
    }
    for (int fn = 0; fn < 2; fn++) {
        printf("  failure rate %-4s", kFnNames[fn]);
        for (int s = 0; s < 3; s++)
            for (int o = 0; o < 2; o++) {
                int bad = 0;
                for (const model_result* m : ms)
                    bad += m->calls[fn][s][o].status != k_ok;
                char text[16];
                std::snprintf(text, sizeof text, "%.1f%%", 100.0 * bad / n);
                printf(" %13s", text);
            }
        printf("\n");
    }
    for (int fn = 0; fn < 2; fn++) {
        std::map<std::string, std::pair<int, int>> codes; // calls, models
        for (const model_result* m : ms) {
            std::map<std::string, bool> seen;
            for (const auto& sc : m->calls[fn])
                for (const call_result& c : sc)
                    if (c.status != k_ok) {
                        // A new entry starts at zero for both counts. seen lets a model add to the
                        // second count once per kind of failure: one that fails three times with
                        // the same code and once by timeout adds 3 calls and 1 model to the code,
                        // and 1 and 1 to the timeout.
                        auto& [calls, models] = codes[failure_name(c)];
                        calls++;
                        models += !seen[failure_name(c)];
                        seen[failure_name(c)] = true;
                    }
        }
        printf("  %s failures (calls, models):", kFnNames[fn]);
        if (codes.empty())
            printf(" none");
        for (const auto& [name, count] : codes)
            printf("  %s x%d in %d", name.c_str(), count.first, count.second);
        printf("\n");
    }
    for (int fn = 0; fn < 2; fn++) {
        std::vector<double> times;
        const model_result* slowest = nullptr;
        for (const model_result* m : ms) {
            // Index 1, 0 is scale 1 in the order as read. Failed calls are left out, so the median
            // and maximum describe successful calls only.
            const call_result& c = m->calls[fn][1][0];
            if (c.status != k_ok)
                continue;
            times.push_back(c.seconds);
            if (!slowest || c.seconds > slowest->calls[fn][1][0].seconds)
                slowest = m;
        }
        if (slowest)
            printf("  %s time at scale 1, read: median %.4f s, max %.4f s (%s, %d faces), over %zu models\n",
                   kFnNames[fn], median(times), slowest->calls[fn][1][0].seconds, slowest->name.c_str(), slowest->faces,
                   times.size());
    }
    for (int fn = 0; fn < 2; fn++) {
        int every = 0;
        for (const model_result* m : ms)
            every += decomposed_in_all(*m, fn);
        // The variants are pairs of scale index and order index. Each percentage is taken of all n
        // models, so a model that fails in a listed variant counts against it just as a changed
        // brush count does.
        printf("  %s same brush count: all three scales (read) %s; both orders (scale 1) %s; all six %s, of %d "
               "decomposed in all six\n",
               kFnNames[fn], percent(same_count(ms, fn, {{0, 0}, {1, 0}, {2, 0}}), n).c_str(),
               percent(same_count(ms, fn, {{1, 0}, {1, 1}}), n).c_str(),
               percent(same_count(ms, fn, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}), n).c_str(), every);
    }
}

void print_designer(const std::vector<const model_result*>& ms)
{
    std::vector<const model_result*> regions;
    for (const model_result* m : ms)
        if (m->designer > 0)
            regions.push_back(m);
    if (regions.empty())
        return;
    printf("\n== level regions: our brushes / the designer's (scale 1, read), %zu regions\n", regions.size());
    for (int fn = 0; fn < 2; fn++) {
        std::vector<std::pair<double, const model_result*>> ratios;
        // Both totals take in only the regions that decomposed, so the overall ratio compares the
        // same regions on both sides.
        long ours = 0, theirs = 0;
        for (const model_result* m : regions) {
            const call_result& c = m->calls[fn][1][0];
            if (c.status != k_ok)
                continue;
            ratios.emplace_back((double)c.brushes / m->designer, m);
            ours += c.brushes;
            theirs += m->designer;
        }
        // Largest ratio first: the line below takes the maximum and its model from ratios[0], and
        // the list of those above 1.5 starts with the worst.
        std::sort(ratios.begin(), ratios.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<double> values;
        int above = 0, within = 0;
        for (const auto& [r, m] : ratios) {
            values.push_back(r);
            // Nine brushes against the designer's five is 1.8 and counts as above; nine against
            // ten is 0.9 and counts as within. Ratios between the two limits appear in neither
            // count.
            above += r > 1.5;
            within += r <= 0.9;
        }
        printf("  %-4s decomposed %zu/%zu; ratio median %.3f, max %.3f%s; above 1.5: %d; at most 0.9: %d; "
               "all brushes %ld / %ld = %.3f\n",
               kFnNames[fn], ratios.size(), regions.size(), median(values), ratios.empty() ? 0.0 : ratios[0].first,
               ratios.empty() ? "" : (" (" + ratios[0].second->name + ")").c_str(), above, within, ours, theirs,
               theirs ? (double)ours / theirs : 0.0);
        if (above) {
            printf("       above 1.5:");
            for (const auto& [r, m] : ratios)
                if (r > 1.5)
                    printf(" %s %d/%d", m->name.c_str(), m->calls[fn][1][0].brushes, m->designer);
            printf("\n");
        }
    }
}

void print_cgal(const std::vector<const model_result*>& ms, bool quick)
{
    std::vector<const model_result*> run;
    for (const model_result* m : ms)
        if (m->cgal_run)
            run.push_back(m);
    if (!bench_cgal_available()) {
        printf("\n== CGAL: not built (bash bench/models/setup.sh, then reconfigure)\n");
        return;
    }
    printf("\n== beside CGAL (its convex decomposition, from the mesh: building its Nef polyhedron included, from the "
           "polygons cut into triangles so that every face is exactly planar; one run each), %s: %zu models\n",
           quick ? "every model of the quick subset" : "models of 2,000 faces and more", run.size());
    printf("  %-34s %6s %7s %7s %7s %9s %9s %9s %8s %8s\n", "model", "faces", "pull", "ex", "cgal", "cgal s", "pull s",
           "ex s", "pull/cg", "ex/cg");
    std::vector<double> ex_ratios;
    double worst = 0;
    for (const model_result* m : run) {
        const call_result& p = m->calls[0][1][0];
        const call_result& e = m->calls[1][1][0];
        const bool cg = m->cgal_note.empty();
        // The dashes stay wherever a figure is missing. A ratio needs both CGAL and our call to
        // have succeeded; our own times, filled in further down, need only our call.
        char pr[16] = "-", er[16] = "-", cs[16] = "-", cp[16] = "-";
        if (cg) {
            std::snprintf(cs, sizeof cs, "%.3f", m->cgal.whole_seconds);
            std::snprintf(cp, sizeof cp, "%d", m->cgal.pieces);
            if (p.status == k_ok)
                std::snprintf(pr, sizeof pr, "%.4f", p.seconds / m->cgal.whole_seconds);
            if (e.status == k_ok) {
                const double r = e.seconds / m->cgal.whole_seconds;
                std::snprintf(er, sizeof er, "%.4f", r);
                ex_ratios.push_back(r);
                worst = std::max(worst, r);
            }
        }
        char ps[16] = "-", es[16] = "-";
        if (p.status == k_ok)
            std::snprintf(ps, sizeof ps, "%.4f", p.seconds);
        if (e.status == k_ok)
            std::snprintf(es, sizeof es, "%.4f", e.seconds);
        // The name is cut to 34 characters to keep the columns aligned. Where CGAL gave no
        // figures, the note takes the place of its piece count.
        printf("  %-34s %6d %7s %7s %7s %9s %9s %9s %8s %8s\n", (m->set + "/" + m->name).substr(0, 34).c_str(),
               m->faces, brushes_text(p).c_str(), brushes_text(e).c_str(), cg ? cp : m->cgal_note.c_str(), cs, ps, es,
               pr, er);
    }
    if (!ex_ratios.empty())
        printf("  ex time / CGAL's: median %.4f, max %.4f, over %zu models both decomposed\n", median(ex_ratios), worst,
               ex_ratios.size());
}

void print_failures(const std::vector<const model_result*>& ms)
{
    printf("\n== failing models (per call: scale 1/64, 1, 64, each read | renumbered; - ok, T timeout, C crash, else "
           "the code; then the reason of the first call failing with each code)\n");
    int shown = 0;
    for (const model_result* m : ms)
        for (int fn = 0; fn < 2; fn++) {
            // One cell per call, with a bar between the two orders and two spaces between scales.
            // "-|-  7|T  -|-" means that only scale 1 failed, with code 7 as read and a timeout
            // when renumbered.
            std::string pattern;
            std::map<std::string, std::string> reasons;
            bool failed = false;
            for (int s = 0; s < 3; s++)
                for (int o = 0; o < 2; o++) {
                    const call_result& c = m->calls[fn][s][o];
                    pattern += (o ? "|" : s ? "  " : "") + code_text(c);
                    if (c.status == k_ok)
                        continue;
                    failed = true;
                    const std::string key = code_text(c);
                    // Only the first call with a given code gives its reason, along with the scale
                    // and order it happened at. Timeouts and crashes carry no text, so for them
                    // just the scale and order are shown.
                    if (!reasons.count(key))
                        reasons[key] =
                            std::string(kScaleNames[s]) + " " + kOrderNames[o] + ": " + one_line(c.text, 150);
                }
            if (!failed)
                continue;
            shown++;
            printf("  %-34s %-4s %-18s", (m->set + "/" + m->name).substr(0, 34).c_str(), kFnNames[fn], pattern.c_str());
            // The first reason follows the pattern on the same line; any further ones start lines
            // of their own, indented.
            const char* sep = " ";
            for (const auto& [code, why] : reasons) {
                printf("%s[%s] %s\n", sep, code.c_str(), why.c_str());
                sep = "      ";
            }
        }
    if (!shown)
        printf("  none\n");
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "quick")
            quick = true;
        else if (std::find(kSets.begin(), kSets.end(), a) != kSets.end())
            sets.push_back(a);
        else {
            fprintf(stderr, "usage: bench_models [quick] [SET...]   SET: cad_polygons cad_triangles levels blender\n");
            return 2;
        }
    }
    if (sets.empty())
        sets = kSets;
    const char* env = std::getenv("ZEB_MODELS_DIR");
    // An empty variable counts as unset, so the build's folder is used then too.
    const fs::path root = env && *env ? env : ZEB_MODELS_DIR;
    printf("bench_models%s: sets in %s; limit %.0f s per call; CGAL: %s\n", quick ? " quick" : "", root.c_str(),
           kCallLimit, bench_cgal_available() ? "yes" : "not built");
    printf("pull: zeb_decompose; ex: zeb_decompose_ex with its default options (fewest brushes); every model at "
           "scales 1/64, 1, 64, with its vertices and faces as read and renumbered\n");
    std::vector<model_result> results;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& set : sets) {
        const std::vector<fs::path> files = model_files(root / set, quick);
        if (files.empty()) {
            printf("set %s: no models in %s (cmake --build BUILD --target bench_models_sets)\n", set.c_str(),
                   (root / set).c_str());
            // A set without models is reported and passed over; the other sets still run.
            continue;
        }
        for (const fs::path& f : files)
            results.push_back(run_model(set, f, quick));
        int skipped = 0;
        if (FILE* s = std::fopen((root / set / "SKIPPED.txt").c_str(), "r")) {
            // Counts the lines of the list by their newlines. If the file cannot be opened, the
            // count stays 0.
            for (int ch; (ch = std::fgetc(s)) != EOF;)
                skipped += ch == '\n';
            std::fclose(s);
        }
        printf("set %s: %zu models run, %d left out when generated (%s)\n", set.c_str(), files.size(), skipped,
               (root / set / "SKIPPED.txt").c_str());
        std::fflush(stdout);
    }
    // The tables work on pointers into results, so they are gathered only once every model has
    // run: a later push_back could move the elements and leave the pointers dangling.
    std::vector<const model_result*> all;
    for (const model_result& m : results)
        all.push_back(&m);
    for (const std::string& set : sets) {
        std::vector<const model_result*> in;
        for (const model_result* m : all)
            if (m->set == set)
                in.push_back(m);
        if (!in.empty())
            print_summary("set " + set, in);
    }
    print_summary("all sets", all);
    print_designer(all);
    print_cgal(all, quick);
    print_failures(all);
    printf("\nran in %.0f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
