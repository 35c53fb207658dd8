/*
 * Turns the command line into an Options record, or into an exit status when the run should stop
 * there. parse_args walks the arguments once, from left to right, and looks each one up in two
 * tables: switches, which store a fixed value through a member pointer, and options whose setter
 * parses and checks the argument that follows. A setter reports a bad value by returning the
 * wording of what it expected, which parse_args puts into its message. Defaults that depend on
 * other options wait until the walk is over, so the order of options does not affect them.
 */
#include "mesh2vmf_args.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The engine's world scale: units per metre.
constexpr double kUnitsPerMetre = 52.49;

// Printed to standard output for --help and to standard error when no input is named. The text is
// not built from the tables or constants, so a new option, a changed default or another value of
// kUnitsPerMetre has to be edited here as well.
const char* const kUsage = "usage: zeb-mesh2vmf [options] INPUT.obj\n"
                           "\n"
                           "Cuts every object of INPUT.obj into convex brushes (displacements for quad\n"
                           "patches outlined by 'l' elements or named by --disp) and writes them into\n"
                           "one VMF map.\n"
                           "\n"
                           "  Axis and units first: a wrong one lays the map on its side or shrinks it.\n"
                           "      --up y|z             the OBJ's up axis (default z); y stands a Y-up file\n"
                           "                           upright: (x, y, z) becomes (x, -z, y)\n"
                           "      --blender            Blender's default OBJ export: --up y, and metres\n"
                           "                           at 1 m = 52.49 units (--scale, --up still override)\n"
                           "      --scale S            multiply every position by S (default 1)\n"
                           "\n"
                           "  -o, --output FILE.vmf    map to write (default: INPUT with .vmf); DIR/\n"
                           "                           writes DIR/INPUT.vmf\n"
                           "      --offset X,Y,Z       add to every position after scaling (default 0,0,0)\n"
                           "      --lightmap-scale N   lightmap scale of every side (default 16)\n"
                           "      --texture-size WxH   size of materials without a texture file (default 512x512)\n"
                           "      --textures DIR       where MATERIAL.vtf/.png/.tga/.jpg/.bmp are looked up\n"
                           "                           for their size (default: the OBJ's folder), else\n"
                           "                           the image the .mtl file names with map_Kd\n"
                           "      --disp PATTERN       objects whose name matches the glob PATTERN are\n"
                           "                           4x4 quad patches of displacements, outlined\n"
                           "                           automatically (repeatable)\n"
                           "      --player X,Y,Z       origin of the info_player_start, in map units\n"
                           "                           (default: on the lowest floor inside the largest\n"
                           "                           space the geometry encloses, else in front of it)\n"
                           "      --no-player          write no info_player_start\n"
                           "      --method M           fewest (default: per object part the fewer brushes\n"
                           "                           of the two cutters), pull or planes\n"
                           "      --no-merge-faces     cut along every polygon, also coplanar neighbours\n"
                           "      --no-merge-solids    keep the brushes as cut, unjoined\n"
                           "      --thicken T          close every open surface (a floor plane, a wall\n"
                           "                           quad) into a solid T thick behind its faces, in\n"
                           "                           OBJ units before --scale; the new faces are nodraw\n"
                           "      --rooms T            a closed part whose faces all point inwards is a\n"
                           "                           room: walls T thick (OBJ units) around it, their\n"
                           "                           outer faces nodraw (default: it is flipped into a\n"
                           "                           solid, with a warning)\n"
                           "      --visgroups          put each object into a visgroup of its own\n"
                           "      --preview FILE.ply   write the decomposition as a vertex-coloured PLY\n"
                           "                           in map coordinates\n"
                           "  -q, --quiet              print nothing but warnings and failures\n"
                           "  -v, --verbose            show the library's messages as they come\n"
                           "  -h, --help               show this help\n";

// Reads a whole decimal number between -1000000 and 1000000; out keeps its old value when the text
// is refused.
bool parse_int(const std::string& text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test, because strtol then stops at the terminator just as it
    // does after a full number. "12x" leaves end on the x and is refused. A number too large for
    // long comes back as the nearest limit of long, which the range test catches, and the same
    // range makes the cast to int lossless.
    if (text.empty() || *end != '\0' || v < -1000000 || v > 1000000)
        return false;
    out = (int)v;
    return true;
}

// Splits at commas and parses each part straight into out, so a refused text may leave the first
// coordinates changed: "1,2,x" has already stored 1 and 2.
bool parse_triple(const std::string& text, Point& out)
{
    std::stringstream ss(text);
    std::string part;
    int n = 0;
    while (std::getline(ss, part, ',')) {
        // The count is tested first, so a fourth part as in "1,2,3,4" is refused before it could
        // be written past the end of the point. An empty part, as in "1,,3", fails in
        // parse_number.
        if (n == 3 || !parse_number(part, out[n]))
            return false;
        ++n;
    }
    // Too few parts end up here: "1,2" leaves n at 2.
    return n == 3;
}

// Splits at the first x of either case: "512x256" gives 512 and 256. In "512x256x3" the second
// half is "256x3", which parse_int refuses, and "512x" fails on its empty half. The search result
// is tested before the substr calls, which rely on a found position.
bool parse_size(const std::string& text, int size[2])
{
    const size_t x = text.find_first_of("xX");
    return x != std::string::npos && parse_int(text.substr(0, x), size[0]) && parse_int(text.substr(x + 1), size[1]) &&
           size[0] > 0 && size[1] > 0;
}

// Options without a value, each setting one field.
struct Switch {
    const char* name;
    const char* short_name;
    // Pointer to the bool member to set, so that one line in parse_args serves every row of the
    // table.
    bool Options::*field;
    // What the field becomes when the switch is given; false for the --no-merge rows, whose fields
    // are turned off.
    bool value;
};

const Switch kSwitches[] = {
    {"--verbose", "-v", &Options::verbose, true},
    {"--quiet", "-q", &Options::quiet, true},
    {"--visgroups", nullptr, &Options::visgroups, true},
    {"--no-player", nullptr, &Options::no_player, true},
    {"--no-merge-faces", nullptr, &Options::merge_faces, false},
    {"--no-merge-solids", nullptr, &Options::merge_solids, false},
    {"--blender", nullptr, &Options::blender, true},
};

// Options with a value: set stores it, or returns what a value must be.
struct ValueOption {
    const char* name;
    const char* short_name;
    // Returns nullptr on success, else a phrase that completes "--scale 'abc' is not ...". The
    // lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
    const char* (*set)(Options& opt, const std::string& v);
};

const ValueOption kValueOptions[] = {
    {"--up", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         if (v != "y" && v != "z")
             return "y or z";
         o.mesh.up = v[0];
         // Remembered apart from the value, so that --blender leaves an explicit --up z alone,
         // whichever of the two comes first.
         o.up_given = true;
         return nullptr;
     }},
    {"--method", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         static const std::pair<const char*, zeb_method> methods[] = {
             {"pull", k_method_pull}, {"planes", k_method_planes}, {"fewest", k_method_fewest}};
         for (const auto& [name, method] : methods)
             if (v == name) {
                 o.method = method;
                 return nullptr;
             }
         return "pull, planes or fewest";
     }},
    {"--disp", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         // Appends, where the other setters overwrite: a repeated --disp adds a pattern, while a
         // repeated --scale keeps the last value.
         o.disp_patterns.push_back(v);
         return nullptr;
     }},
    {"--output", "-o",
     [](Options& o, const std::string& v) -> const char* {
         o.output = v;
         return nullptr;
     }},
    {"--preview", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         o.preview = v;
         return nullptr;
     }},
    {"--textures", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         o.mesh.texture_dir = v;
         o.texture_dir_given = true;
         return nullptr;
     }},
    {"--scale", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         o.scale_given = true;
         // Zero and negative factors are refused here, infinities and NaN already in parse_number;
         // default_player in the main program relies on a positive finite scale.
         return parse_number(v, o.scale) && o.scale > 0 ? nullptr : "a positive number";
     }},
    {"--offset", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         return parse_triple(v, o.offset) ? nullptr : "three numbers X,Y,Z";
     }},
    {"--player", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         // Parsed into a local first, so opt.player is set only from a complete triple.
         Point p{};
         if (!parse_triple(v, p))
             return "three numbers X,Y,Z";
         o.player = p;
         return nullptr;
     }},
    {"--thicken", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         // Zero is accepted here, unlike for --scale.
         return parse_number(v, o.thicken) && o.thicken >= 0 ? nullptr : "a distance of 0 or more";
     }},
    {"--rooms", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         return parse_number(v, o.room_walls) && o.room_walls >= 0 ? nullptr : "a distance of 0 or more";
     }},
    {"--lightmap-scale", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         return parse_int(v, o.lightmap_scale) && o.lightmap_scale > 0 ? nullptr : "a positive whole number";
     }},
    {"--texture-size", nullptr,
     [](Options& o, const std::string& v) -> const char* {
         return parse_size(v, o.mesh.texture_size) ? nullptr : "a size WxH such as 512x512";
     }},
};

// Works on either table, since both row types have name and short_name; the array size is deduced.
// Only an exact match counts, so "--scale=2" or "-qv" finds nothing and ends as an unknown option.
// The null test has to come before the comparison, because a std::string must not be compared with
// a null pointer.
template <class T, size_t N> const T* find_option(const T (&table)[N], const std::string& arg)
{
    for (const T& option : table)
        if (arg == option.name || (option.short_name && arg == option.short_name))
            return &option;
    return nullptr;
}

// What follows from the options given: the --blender preset where --up and
// --scale leave it room, and the paths left out.
void settle_defaults(Options& opt)
{
    // Fills only what was not given: "--blender --scale 10" keeps the scale of 10 but still sets
    // the up axis to y.
    if (opt.blender) {
        if (!opt.up_given)
            opt.mesh.up = 'y';
        if (!opt.scale_given)
            opt.scale = kUnitsPerMetre;
    }
    const std::string map_name = fs::path(opt.input).filename().replace_extension(".vmf").string();
    std::error_code ec;
    // For the input models/house.obj, no -o gives models/house.vmf, and "-o out/" gives
    // out/house.vmf, as does "-o out" when out is an existing folder. The empty case must come
    // first, since back() needs at least one character. With ec, a path that cannot be examined
    // counts as no folder instead of throwing, and is kept as a file name.
    if (opt.output.empty())
        opt.output = fs::path(opt.input).replace_extension(".vmf").string();
    else if (opt.output.back() == '/' || fs::is_directory(opt.output, ec))
        opt.output = (fs::path(opt.output) / map_name).string();
    if (opt.mesh.texture_dir.empty())
        opt.mesh.texture_dir = fs::path(opt.input).parent_path().string();
}

} // namespace

// Accepts text that strtod consumes to its end and that gives a finite value. "1e400" overflows to
// infinity and is refused, as are "inf" and "nan", which strtod itself would take. out is
// overwritten even on failure, so callers must go by the result.
bool parse_number(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(out);
}

// An empty result means the run goes on with opt complete; a number is the exit status to return
// at once, 0 after --help. On an error opt may be partly filled, and its defaults are not settled.
std::optional<int> parse_args(int argc, char** argv, Options& opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (const Switch* sw = find_option(kSwitches, arg)) {
            opt.*sw->field = sw->value;
        } else if (const ValueOption* option = find_option(kValueOptions, arg)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zeb-mesh2vmf: %s needs a value; see --help\n", arg.c_str());
                return kExitUsage;
            }
            // The next argument is taken whatever it looks like, so negative values work:
            // "--offset -5,0,0" is not mistaken for an option. Advancing i keeps the loop from
            // reading the value again as an argument.
            const std::string v = argv[++i];
            if (const char* expected = option->set(opt, v)) {
                std::fprintf(stderr, "zeb-mesh2vmf: %s '%s' is not %s\n", arg.c_str(), v.c_str(), expected);
                return kExitUsage;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "zeb-mesh2vmf: unknown option %s; see --help\n", arg.c_str());
            return kExitUsage;
        } else if (opt.input.empty()) {
            opt.input = arg;
        } else {
            std::fprintf(stderr, "zeb-mesh2vmf: one OBJ file at a time (got '%s' and '%s')\n", opt.input.c_str(),
                         arg.c_str());
            return kExitUsage;
        }
    }
    if (opt.input.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Must follow the loop, because it needs the input path and the given flags in their final
    // state.
    settle_defaults(opt);
    return std::nullopt;
}
