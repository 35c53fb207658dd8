// zeb-mesh2vmf: turns the objects of a Wavefront OBJ file into convex brushes
// and displacements with libzeb and writes them into one VMF map.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fnmatch.h>

#include "atomic_file.h"
#include "hidden_stdout.h"
#include "host_mesh.h"
#include "mesh2vmf_args.h"
#include "obj_reader.h"
#include "partial_cleanup.h"
#include "preview_ply.h"
#include "zeb.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPlayerSize = 64;
constexpr double kGridLimit = 16384;
// The library's own bound on input coordinates: past it the texture solve
// loses its precision and, further out, its products overflow to inf or nan.
constexpr double kMapLimit = 1e12;

// Names and advice come from the library's table; a code it does not know
// is still reported.
const char* error_name(int code)
{
    const char* name = zeb_error_name(code);
    return name ? name : "unknown error";
}

std::string error_advice(int code)
{
    // Both texts have to be present for the library's own wording to be used. Code 0 also takes
    // the general text, because a failed call that reported no code has nothing specific to
    // explain.
    const char* message = zeb_error_message(code);
    const char* advice = zeb_error_advice(code);
    if (code == 0 || !message || !advice)
        return "report this error with the OBJ file";
    return std::string(message) + ": " + advice;
}

// The library prints every message it logs to standard output as well; the
// tool reports failures in its own words from zeb_last_error, so the
// messages show only with --verbose.
template <class F> auto run_quietly(bool verbose, F&& call)
{
    if (verbose)
        return call();
    return with_hidden_stdout(call);
}

std::string format_point(const Point& p)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g %g %g", p[0], p[1], p[2]);
    return buf;
}

struct ObjectResult {
    std::string name;
    zeb_world* world = nullptr;
    HostMesh host;
    int polygons = 0;
    int solids = 0;
    // Counted within solids, so the number of plain brushes is solids minus displacements.
    int displacements = 0;
    int unmerged = 0;
    double ms = 0;
};

const zeb_solid* world_solids(const zeb_world* world)
{
    // The world stores its solids in an untyped array; absolids.count gives the valid range of
    // indices.
    return reinterpret_cast<const zeb_solid*>(world->absolids.arr);
}

const double* world_vertex(const zeb_world* world, int i)
{
    // Vertices are packed as three doubles each, so vertex i starts 3 * i doubles into the array.
    // They are still in unscaled coordinates and have to go through to_map before they are
    // compared with map positions.
    return reinterpret_cast<const double*>(world->abverts.arr) + 3 * i;
}

Point to_map(const double* p, const Options& opt)
{
    // Scales first and then adds the offset, so the offset is in map units. With scale 52.49 and
    // offset 10, a coordinate of 2 becomes 104.98 + 10 = 114.98.
    return {p[0] * opt.scale + opt.offset[0], p[1] * opt.scale + opt.offset[1], p[2] * opt.scale + opt.offset[2]};
}

// Box of every solid's corners, displacements included, in map units.
bool map_bounds(const std::vector<ObjectResult>& results, const Options& opt, Point& lo, Point& hi)
{
    lo = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    hi = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const ObjectResult& r : results)
        for (u32 i = 0; i < r.world->absolids.count; ++i) {
            const zeb_mesh* m = world_solids(r.world)[i].pmesh;
            for (u32 l = 0; l < m->abloops.count; ++l) {
                const Point v = to_map(world_vertex(r.world, m->loops[l].index), opt);
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], v[a]);
                    hi[a] = std::max(hi[a], v[a]);
                }
            }
        }
    // False means that no corner was seen and the limits are still the infinities set above. One
    // axis is enough to tell, since the three are updated together.
    return lo[0] <= hi[0];
}

void warn_about_size(const Point& lo, const Point& hi, const Options& opt)
{
    const Point size = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const std::string scale_hint =
        opt.scale_given || opt.blender ? "check --scale" : "set --scale (or --blender for metres)";
    // All three sizes have to be small. A flat but wide floor is not reported, while a map of 40 x
    // 40 x 60 units is, which is typical of a file in metres that was not scaled.
    if (size[0] < kPlayerSize && size[1] < kPlayerSize && size[2] < kPlayerSize)
        std::fprintf(stderr,
                     "zeb-mesh2vmf: warning: the whole map is only %g x %g x %g units, smaller than a "
                     "player (%g units); %s\n",
                     size[0], size[1], size[2], kPlayerSize, scale_hint.c_str());
    for (int a = 0; a < 3; ++a)
        if (lo[a] < -kGridLimit || hi[a] > kGridLimit) {
            std::fprintf(stderr,
                         "zeb-mesh2vmf: warning: the map reaches from (%s) to (%s), beyond the engine's "
                         "grid of +-%g units; %s or --offset\n",
                         format_point(lo).c_str(), format_point(hi).c_str(), kGridLimit, scale_hint.c_str());
            // The message shows the limits on all axes, so one warning is enough even if several
            // axes are out of range.
            break;
        }
}

// Inside the largest space the brushes enclose, else in front of the
// geometry (low y side) on its floor; in map units.
Point default_player(const std::vector<ObjectResult>& results, const Options& opt)
{
    std::vector<zeb_world*> worlds;
    for (const ObjectResult& r : results)
        worlds.push_back(r.world);
    // The command line let through only a positive finite scale and a finite
    // offset, so the library places the player whatever the worlds hold.
    Point at;
    zeb_player_start(worlds.data(), (i32)worlds.size(), opt.scale, opt.offset.data(), at.data());
    return at;
}

// Two names of one file: the same file already (also through a hard link),
// or one path once links, "." and ".." are resolved, for files not yet made.
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    if (ec)
        return false;
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && ca == cb;
}

// Where the map bounds every position: the scale and offset must keep each
// vertex a face uses inside kMapLimit. An error text naming the first vertex
// outside, or "".
std::string placement_problem(const ObjFile& obj, const Options& opt)
{
    const int vertex_count = (int)obj.attrib.vertices.size() / 3;
    for (const tinyobj::shape_t& shape : obj.shapes)
        for (const tinyobj::index_t& idx : shape.mesh.indices) {
            if (idx.vertex_index < 0 || idx.vertex_index >= vertex_count ||
                !non_finite_vertex(obj, idx.vertex_index).empty())
                continue;
            const Point p = to_map_axes(obj_point(obj, idx.vertex_index), opt.mesh.up);
            const Point m = {p[0] * opt.scale + opt.offset[0], p[1] * opt.scale + opt.offset[1],
                             p[2] * opt.scale + opt.offset[2]};
            if (std::all_of(m.begin(), m.end(), [](double c) { return std::fabs(c) <= kMapLimit; }))
                continue;
            char buf[512];
            std::snprintf(buf, sizeof buf,
                          "--scale %g and --offset %g,%g,%g put vertex %d (line %d) at (%s), beyond +-%g units, "
                          "where a map's numbers lose their precision; choose a smaller --scale or --offset",
                          opt.scale, opt.offset[0], opt.offset[1], opt.offset[2], idx.vertex_index + 1,
                          obj.vertex_lines[idx.vertex_index].line, format_point(m).c_str(), kMapLimit);
            return buf;
        }
    return "";
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name)
{
    // The pattern has to cover the whole name: "hill*" matches "hill_01" but not "big_hill".
    // Without flags a star also matches slashes. With no patterns the result is false, and no
    // object is treated as patches by name.
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return fnmatch(p.c_str(), name.c_str(), 0) == 0; });
}

zeb_decompose_options decompose_options(const Options& opt)
{
    zeb_decompose_options o;
    zeb_default_options_sized(&o, sizeof o);
    o.method = opt.method;
    o.merge_faces = opt.merge_faces;
    o.merge_solids = opt.merge_solids;
    o.thicken = opt.thicken;
    o.room_walls = opt.room_walls;
    return o;
}

// The library names places in the coordinates it was given, "(x, y, z)" or
// "(x y z)"; the user knows the file's own.
std::string in_obj_axes(const std::string& text, char up)
{
    // The second group is the separator and has to appear again between the last two numbers, so
    // "(1, 2, 3)" and "(1 2 3)" match but a mixture does not. The numbers are therefore in groups
    // 1, 3 and 4, which the index below accounts for.
    static const std::regex place(R"(\(([-+.0-9eE]+)(, | )([-+.0-9eE]+)\2([-+.0-9eE]+)\))");
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), place); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        Point p{};
        bool numbers = true;
        for (int k = 0; k < 3; ++k)
            numbers = numbers && parse_number(m[k == 0 ? 1 : k + 2].str(), p[k]);
        out += text.substr(last, m.position() - last);
        // The pattern also accepts strings of signs, dots and letters e that are no numbers; those
        // are copied as they stand. With Y up, "(1, -3, 2)" is rewritten as "(1, 2, 3)", keeping
        // its separator.
        if (numbers) {
            const Point q = to_obj_axes(p, up);
            const std::string sep = m[2].str();
            char buf[128];
            std::snprintf(buf, sizeof buf, "(%g%s%g%s%g)", q[0], sep.c_str(), q[1], sep.c_str(), q[2]);
            out += buf;
        } else {
            out += m.str();
        }
        last = m.position() + m.length();
    }
    return out + text.substr(last);
}

// Why the library refused an object, in the OBJ's own axes: its reason,
// unless that only repeats the code's message, and where it first marked
// the fault.
std::string failure_reason(int code, char up)
{
    std::string reason = zeb_last_error();
    const char* message = zeb_error_message(code);
    if (message && reason == message)
        reason.clear();
    reason = in_obj_axes(reason, up);
    double at[3];
    if (zeb_last_error_point(at))
        reason += (reason.empty() ? "" : "; ") + std::string("first marked near (") +
                  format_point(to_obj_axes({at[0], at[1], at[2]}, up)) + ") in OBJ units";
    return reason;
}

// A room modelled with its faces inwards reads as a solid turned outside
// out, and is flipped into a block that fills the room: the user who meant
// a room learns where, and how to keep it one.
void warn_flipped(const ObjectResult& r, char up)
{
    const i32 count = zeb_world_flipped_islands(r.world, nullptr, 0);
    std::vector<double> boxes(6 * (size_t)count);
    zeb_world_flipped_islands(r.world, boxes.data(), count);
    for (i32 i = 0; i < count; ++i) {
        const double* b = &boxes[6 * (size_t)i];
        const Point p = to_obj_axes({b[0], b[1], b[2]}, up), q = to_obj_axes({b[3], b[4], b[5]}, up);
        const Point lo{std::min(p[0], q[0]), std::min(p[1], q[1]), std::min(p[2], q[2])};
        const Point hi{std::max(p[0], q[0]), std::max(p[1], q[1]), std::max(p[2], q[2])};
        std::fprintf(stderr,
                     "object \"%s\": warning: the part from (%s) to (%s) in OBJ units has all its faces pointing "
                     "inwards and was flipped into a solid; if it is a room, give --rooms T for walls T thick "
                     "around it\n",
                     r.name.c_str(), format_point(lo).c_str(), format_point(hi).c_str());
    }
}

// Cuts one object; prints why when it fails.
bool convert_object(const ObjFile& obj, const tinyobj::shape_t& shape, const std::string& fallback_name,
                    const Options& opt, ObjectResult& r)
{
    const std::string& name = shape.name.empty() ? fallback_name : shape.name;
    r.name = map_text(name);
    const std::string problem = build_host_mesh(obj, shape, opt.mesh, matches_any(opt.disp_patterns, name), r.host);
    if (!problem.empty()) {
        std::fprintf(stderr, "object \"%s\": not converted: %s\n", r.name.c_str(), problem.c_str());
        return false;
    }
    r.polygons = r.host.mesh.poly_count;
    i32 code = 0;
    const zeb_decompose_options options = decompose_options(opt);
    const auto start = std::chrono::steady_clock::now();
    r.world = run_quietly(opt.verbose, [&] { return zeb_decompose_ex(&r.host.mesh, &options, &code); });
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!r.world) {
        const std::string reason = failure_reason(code, opt.mesh.up);
        std::fprintf(stderr, "object \"%s\": decomposition failed with %s (%d)%s%s: %s\n", r.name.c_str(),
                     error_name(code), code, reason.empty() ? "" : ": ", reason.c_str(), error_advice(code).c_str());
        return false;
    }
    r.solids = (int)r.world->absolids.count;
    for (int i = 0; i < r.solids; ++i)
        r.displacements += world_solids(r.world)[i].displacement != 0;
    r.unmerged = zeb_world_unmerged_count(r.world);
    warn_flipped(r, opt.mesh.up);
    return true;
}

void write_player(zeb_vmf_context& ctx, zeb_vdf* vdf, const Point& player)
{
    // Raises the counter before using it, so the id follows the last one given out; main sets the
    // counter to the number of the last brush beforehand. The position is already in map units and
    // is written without further scaling.
    const std::string id = std::to_string(++ctx.entity_count);
    const std::string origin = format_point(player);
    zeb_vdf_node(vdf, "entity");
    zeb_vdf_kv(vdf, "id", id.c_str());
    zeb_vdf_kv(vdf, "classname", "info_player_start");
    zeb_vdf_kv(vdf, "angles", "0 90 0");
    zeb_vdf_kv(vdf, "origin", origin.c_str());
    zeb_vdf_edon(vdf);
}

// Refused before any work: an output that would overwrite the input or the
// other output, and a device, FIFO, folder or read-only file, which is never
// replaced by a file.
std::optional<int> refuse_outputs(const Options& opt)
{
    if (same_file(opt.input, opt.output) || (!opt.preview.empty() && same_file(opt.input, opt.preview))) {
        std::fprintf(stderr,
                     "zeb-mesh2vmf: the output would overwrite the input %s; choose another -o or "
                     "--preview path\n",
                     opt.input.c_str());
        return kExitUsage;
    }
    if (!opt.preview.empty() && same_file(opt.output, opt.preview)) {
        std::fprintf(stderr, "zeb-mesh2vmf: --preview %s is the map -o %s itself; choose another --preview path\n",
                     opt.preview.c_str(), opt.output.c_str());
        return kExitUsage;
    }
    for (const auto& [path, option] : {std::pair{&opt.output, "-o"}, std::pair{&opt.preview, "--preview"}}) {
        const std::string refusal = path->empty() ? "" : atomic_io::target_refusal(path->c_str());
        if (!refusal.empty()) {
            std::fprintf(stderr, "zeb-mesh2vmf: %s; choose another %s path\n", refusal.c_str(), option);
            return kExitUsage;
        }
    }
    std::error_code ec;
    if (opt.texture_dir_given && !fs::is_directory(opt.mesh.texture_dir, ec))
        std::fprintf(stderr,
                     "zeb-mesh2vmf: warning: the --textures folder %s does not exist; material sizes come "
                     "from the .mtl file's map_Kd images or --texture-size\n",
                     opt.mesh.texture_dir.c_str());
    return std::nullopt;
}

// Cuts every object with faces; returns how many failed.
int convert_objects(const ObjFile& obj, const Options& opt, std::vector<ObjectResult>& results)
{
    const std::string stem = fs::path(opt.input).stem().string();
    int failed = 0;
    for (const tinyobj::shape_t& shape : obj.shapes) {
        if (shape.mesh.num_face_vertices.empty())
            continue;
        ObjectResult r;
        if (convert_object(obj, shape, stem, opt, r))
            results.push_back(std::move(r));
        else
            ++failed;
    }
    return failed;
}

void free_worlds(std::vector<ObjectResult>& results)
{
    for (ObjectResult& r : results) {
        zeb_free_world(r.world);
        r.world = nullptr;
    }
}

zeb_vmf_context map_context(const Options& opt, const std::vector<zeb_visgroup>& groups)
{
    zeb_vmf_context ctx{};
    ctx.mapversion = 1;
    ctx.skyname = "sky_day01_01";
    ctx.detailvbsp = "detail.vbsp";
    ctx.detailmaterial = "detail/detailsprites";
    ctx.visgroups = groups.empty() ? nullptr : const_cast<zeb_visgroup*>(groups.data());
    ctx.visgroup_count = (i32)groups.size();
    ctx.scale = opt.scale;
    for (int k = 0; k < 3; ++k)
        ctx.offset[k] = opt.offset[k];
    ctx.lightmap_scale = opt.lightmap_scale;
    ctx.brush_count = 1; // the world block itself is id 1
    return ctx;
}

// Previews come before the map: writing a world's displacements consumes
// their polygons.
std::vector<zeb_tri_mesh*> make_previews(const std::vector<ObjectResult>& results, const Options& opt)
{
    std::vector<zeb_tri_mesh*> previews;
    if (opt.preview.empty())
        return previews;
    int solids_before = 0;
    for (const ObjectResult& r : results) {
        previews.push_back(zeb_world_preview(r.world));
        place_preview(previews.back(), r.world, solids_before, opt.scale, opt.offset);
        solids_before += r.solids;
    }
    return previews;
}

// Writes every world into the open map, each reported on its own line, and
// frees it; returns how many lost marked patches.
int push_worlds(std::vector<ObjectResult>& results, const Options& opt, zeb_vmf_context& ctx, zeb_vdf* vdf)
{
    int lost = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        ObjectResult& r = results[i];
        ctx.visgroupid = opt.visgroups ? (i32)i + 1 : 0;
        const i32 before = ctx.brush_count;
        const i32 pushed = run_quietly(opt.verbose, [&] { return zeb_push_world_vmf(r.world, &ctx, vdf); });
        const int written = ctx.brush_count - before;
        if (!opt.quiet)
            std::printf("object \"%s\": %d polygons in, %d solids out (%d displacement), %d brushes before merging, "
                        "%d after, %d brushes written, %.1f ms\n",
                        r.name.c_str(), r.polygons, r.solids, r.displacements, r.unmerged, r.solids - r.displacements,
                        written, r.ms);
        // A failed document (-1) is told once, when it is closed.
        if (pushed == 0) {
            std::fprintf(stderr,
                         "object \"%s\": marked patches could not all become displacements (%d written): "
                         "%s\n",
                         r.name.c_str(), written - (r.solids - r.displacements), patch_problem(r.host).c_str());
            ++lost;
        }
        zeb_free_world(r.world);
        r.world = nullptr;
    }
    return lost;
}

// Opens, fills and closes the map; false, with the reason printed, when it
// could not be written. Frees every world.
bool write_map(std::vector<ObjectResult>& results, int failed, const Options& opt, std::vector<zeb_tri_mesh*>& previews,
               int& lost)
{
    std::error_code ec;
    // Opened only now that something will be written: a run that converts
    // nothing leaves no document to throw away.
    zeb_vdf* vdf = zeb_vdf_open(opt.output.c_str());
    if (!vdf) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s; check that its folder exists and is writable\n", zeb_last_error());
        free_worlds(results);
        return false;
    }
    std::vector<zeb_visgroup> groups;
    if (opt.visgroups)
        for (const ObjectResult& r : results)
            groups.push_back({r.name.c_str()});
    zeb_vmf_context ctx = map_context(opt, groups);
    previews = make_previews(results, opt);
    const std::optional<Point> player = opt.no_player ? std::nullopt
                                        : opt.player  ? opt.player
                                                      : std::optional<Point>(default_player(results, opt));
    zeb_begin_vmf(&ctx, vdf);
    lost = push_worlds(results, opt, ctx, vdf);
    zeb_vmf_begin_entities(&ctx, vdf);
    // Entities and brushes share one id space in the editor.
    ctx.entity_count = ctx.brush_count;
    if (player)
        write_player(ctx, vdf, *player);
    zeb_end_vmf(&ctx, vdf);
    const bool had_map = fs::exists(opt.output, ec);
    if (!zeb_vdf_close(vdf)) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s; %s\n", zeb_last_error(),
                     had_map ? "the old map is unchanged" : "no map was written");
        return false;
    }
    if (!opt.quiet)
        std::printf("wrote %s (%zu of %zu objects, %s)\n", opt.output.c_str(), results.size(), results.size() + failed,
                    player ? ("info_player_start at " + format_point(*player)).c_str() : "no info_player_start");
    return true;
}

// Writes the preview file, if one was asked for, and frees the previews;
// false when it could not be written.
bool write_preview(std::vector<zeb_tri_mesh*>& previews, const Options& opt)
{
    bool written = true;
    if (!opt.preview.empty()) {
        std::error_code ec;
        const bool had_preview = fs::exists(opt.preview, ec);
        std::string reason;
        written = write_ply(previews, opt.preview, reason);
        if (written && !opt.quiet)
            std::printf("wrote %s\n", opt.preview.c_str());
        else if (!written)
            std::fprintf(stderr, "zeb-mesh2vmf: %s; %s\n", reason.c_str(),
                         had_preview ? "the old preview is unchanged" : "no preview was written");
    }
    for (zeb_tri_mesh* m : previews)
        zeb_free_tri_mesh(m);
    previews.clear();
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    partial_cleanup::remove_on_signals({zeb_remove_partial_files, atomic_io::remove_partial_files});
    Options opt;
    if (auto code = parse_args(argc, argv, opt))
        return *code;
    if (auto code = refuse_outputs(opt))
        return *code;
    ObjFile obj;
    if (!read_obj(opt.input, obj))
        return kExitUsage;
    if (const std::string problem = placement_problem(obj, opt); !problem.empty()) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s\n", problem.c_str());
        return kExitUsage;
    }

    std::vector<ObjectResult> results;
    const int failed = convert_objects(obj, opt, results);
    if (results.empty()) {
        std::error_code ec;
        std::fprintf(stderr, "zeb-mesh2vmf: no object was converted, so %s was not written%s\n", opt.output.c_str(),
                     fs::exists(opt.output, ec) ? " (the old map is unchanged)" : "");
        return kExitFailedObjects;
    }
    Point lo, hi;
    if (map_bounds(results, opt, lo, hi))
        warn_about_size(lo, hi, opt);

    std::vector<zeb_tri_mesh*> previews;
    int lost = 0;
    if (!write_map(results, failed, opt, previews, lost)) {
        for (zeb_tri_mesh* m : previews)
            zeb_free_tri_mesh(m);
        return kExitFailedObjects;
    }
    const bool preview_ok = write_preview(previews, opt);
    if (failed)
        std::fprintf(stderr, "zeb-mesh2vmf: %d object(s) failed and are not in the map; fix them as told above\n",
                     failed);
    if (lost)
        std::fprintf(stderr,
                     "zeb-mesh2vmf: %d object(s) are in the map without some of their displacements; fix "
                     "them as told above\n",
                     lost);
    return failed || lost || !preview_ok ? kExitFailedObjects : 0;
}
