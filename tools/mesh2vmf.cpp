// zeb-mesh2vmf: turns the objects of a Wavefront OBJ file into convex brushes
// and displacements with libzeb and writes them into one VMF map.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fnmatch.h>

#include <stb_image.h>
#include <tiny_obj_loader.h>

#include "atomic_file.h"
#include "hidden_stdout.h"
#include "obj_patches.h"
#include "obj_player.h"
#include "partial_cleanup.h"
#include "zeb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailedObjects = 1;
constexpr int kExitUsage = 2;
// The engine's world scale: units per metre.
constexpr double kUnitsPerMetre = 52.49;
constexpr double kPlayerSize = 64;
constexpr double kGridLimit = 16384;
// The library's own bound on input coordinates: past it the texture solve
// loses its precision and, further out, its products overflow to inf or nan.
constexpr double kMapLimit = 1e12;

struct Options {
    std::string input;
    std::string output;
    std::string preview;
    std::string texture_dir;
    bool texture_dir_given = false;
    char up = 'z';
    bool up_given = false;
    bool blender = false;
    double scale = 1.0;
    bool scale_given = false;
    std::array<double, 3> offset{0, 0, 0};
    std::optional<std::array<double, 3>> player;
    int lightmap_scale = 16;
    int texture_size[2] = {512, 512};
    std::vector<std::string> disp_patterns;
    zeb_method method = k_method_fewest;
    bool merge_faces = true;
    bool merge_solids = true;
    bool visgroups = false;
    bool no_player = false;
    bool verbose = false;
    bool quiet = false;
};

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
                           "      --visgroups          put each object into a visgroup of its own\n"
                           "      --preview FILE.ply   write the decomposition as a vertex-coloured PLY\n"
                           "                           in map coordinates\n"
                           "  -q, --quiet              print nothing but warnings and failures\n"
                           "  -v, --verbose            show the library's messages as they come\n"
                           "  -h, --help               show this help\n";

// Names and advice come from the library's table; a code it does not know
// is still reported.
const char* error_name(int code)
{
    const char* name = zeb_error_name(code);
    return name ? name : "unknown error";
}

std::string error_advice(int code)
{
    const char* message = zeb_error_message(code);
    const char* advice = zeb_error_advice(code);
    if (code == 0 || !message || !advice)
        return "report this error with the OBJ file";
    return std::string(message) + ": " + advice;
}

// Messages the library logs while a call runs; the library prints each one to
// standard output as well, which run_quietly hides unless --verbose is given.
std::vector<std::string> g_messages;

void capture_log(const char* message) { g_messages.emplace_back(message); }

// The library draws what made a call fail in opaque red; the end of the first
// such line is the corner to look at.
std::optional<std::array<double, 3>> g_error_place;

void capture_line(double* /*p0*/, double* p1, double* colour)
{
    if (!g_error_place && colour[0] == 1.0 && colour[1] == 0.0 && colour[2] == 0.0 && colour[3] == 1.0)
        g_error_place = std::array<double, 3>{p1[0], p1[1], p1[2]};
}

template <class F> auto run_quietly(bool verbose, F&& call)
{
    g_messages.clear();
    g_error_place.reset();
    if (verbose)
        return call();
    return with_hidden_stdout(call);
}

std::string format_point(const std::array<double, 3>& p)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g %g %g", p[0], p[1], p[2]);
    return buf;
}

// The logged text, without the bare "Error N" line the code already tells.
std::string logged_reason()
{
    std::string out;
    for (const std::string& m : g_messages) {
        if (m.rfind("Error ", 0) == 0)
            continue;
        std::string line = m;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            out += (out.empty() ? "" : "; ") + line;
    }
    return out;
}

bool parse_number(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(out);
}

bool parse_int(const std::string& text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < -1000000 || v > 1000000)
        return false;
    out = (int)v;
    return true;
}

bool parse_triple(const std::string& text, std::array<double, 3>& out)
{
    std::stringstream ss(text);
    std::string part;
    int n = 0;
    while (std::getline(ss, part, ',')) {
        if (n == 3 || !parse_number(part, out[n]))
            return false;
        ++n;
    }
    return n == 3;
}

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
    bool Options::*field;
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

const Switch* find_switch(const std::string& arg)
{
    for (const Switch& sw : kSwitches)
        if (arg == sw.name || (sw.short_name && arg == sw.short_name))
            return &sw;
    return nullptr;
}

// Returns an exit code when the program should stop right away.
std::optional<int> parse_args(int argc, char** argv, Options& opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zeb-mesh2vmf: %s needs a value; see --help\n", arg.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto bad = [&](const std::string& v, const char* expected) {
            std::fprintf(stderr, "zeb-mesh2vmf: %s '%s' is not %s\n", arg.c_str(), v.c_str(), expected);
            return kExitUsage;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (const Switch* sw = find_switch(arg)) {
            opt.*sw->field = sw->value;
        } else if (arg == "--up") {
            if (!value(v))
                return kExitUsage;
            if (v != "y" && v != "z")
                return bad(v, "y or z");
            opt.up = v[0];
            opt.up_given = true;
        } else if (arg == "--method") {
            if (!value(v))
                return kExitUsage;
            if (v == "pull")
                opt.method = k_method_pull;
            else if (v == "planes")
                opt.method = k_method_planes;
            else if (v == "fewest")
                opt.method = k_method_fewest;
            else
                return bad(v, "pull, planes or fewest");
        } else if (arg == "--disp") {
            if (!value(v))
                return kExitUsage;
            opt.disp_patterns.push_back(v);
        } else if (arg == "-o" || arg == "--output") {
            if (!value(opt.output))
                return kExitUsage;
        } else if (arg == "--preview") {
            if (!value(opt.preview))
                return kExitUsage;
        } else if (arg == "--textures") {
            if (!value(opt.texture_dir))
                return kExitUsage;
            opt.texture_dir_given = true;
        } else if (arg == "--scale") {
            if (!value(v))
                return kExitUsage;
            if (!parse_number(v, opt.scale) || opt.scale <= 0)
                return bad(v, "a positive number");
            opt.scale_given = true;
        } else if (arg == "--offset") {
            if (!value(v))
                return kExitUsage;
            if (!parse_triple(v, opt.offset))
                return bad(v, "three numbers X,Y,Z");
        } else if (arg == "--player") {
            if (!value(v))
                return kExitUsage;
            std::array<double, 3> p{};
            if (!parse_triple(v, p))
                return bad(v, "three numbers X,Y,Z");
            opt.player = p;
        } else if (arg == "--lightmap-scale") {
            if (!value(v))
                return kExitUsage;
            if (!parse_int(v, opt.lightmap_scale) || opt.lightmap_scale <= 0)
                return bad(v, "a positive whole number");
        } else if (arg == "--texture-size") {
            if (!value(v))
                return kExitUsage;
            if (!parse_size(v, opt.texture_size))
                return bad(v, "a size WxH such as 512x512");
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
    if (opt.blender) {
        if (!opt.up_given)
            opt.up = 'y';
        if (!opt.scale_given)
            opt.scale = kUnitsPerMetre;
    }
    const std::string map_name = fs::path(opt.input).filename().replace_extension(".vmf").string();
    std::error_code ec;
    if (opt.output.empty())
        opt.output = fs::path(opt.input).replace_extension(".vmf").string();
    else if (opt.output.back() == '/' || fs::is_directory(opt.output, ec))
        opt.output = (fs::path(opt.output) / map_name).string();
    if (opt.texture_dir.empty())
        opt.texture_dir = fs::path(opt.input).parent_path().string();
    return std::nullopt;
}

// The parser ends a material name at its first blank, where a .mtl file and
// the user take the whole rest of the line. Names reach it with blanks (and
// '%') written as %XX, and are decoded once it is done.
std::string encode_material(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", (unsigned char)c);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string decode_material(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size()) {
            out += (char)std::stoi(name.substr(i + 1, 2), nullptr, 16);
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string trim_blanks(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Names every material the file uses, whether or not a .mtl file defines it,
// so that faces keep their material names; real .mtl files are still read.
// Names are in encode_material's form.
class UsedMaterials : public tinyobj::MaterialReader {
public:
    UsedMaterials(std::vector<std::string> names, std::string base) : names_(std::move(names)), files_(base) {}

    bool operator()(const std::string& id, std::vector<tinyobj::material_t>* materials, std::map<std::string, int>* map,
                    std::string* warn, std::string* err) override
    {
        if (id != kNamesOnly) {
            // A real definition replaces the bare name given before it.
            std::vector<tinyobj::material_t> loaded;
            std::map<std::string, int> loaded_map;
            files_(id, &loaded, &loaded_map, warn, err);
            for (tinyobj::material_t& m : loaded) {
                m.name = encode_material(trim_blanks(m.name));
                auto [it, added] = map->emplace(m.name, (int)materials->size());
                if (added)
                    materials->push_back(m);
                else
                    (*materials)[it->second] = m;
            }
        }
        for (const std::string& name : names_) {
            if (map->count(name))
                continue;
            tinyobj::material_t m{}; // zeroed: the loader copies every field, enums included
            m.name = name;
            (*map)[name] = (int)materials->size();
            materials->push_back(m);
        }
        return true;
    }

    static constexpr const char* kNamesOnly = "<materials-named-by-usemtl>";

private:
    std::vector<std::string> names_;
    tinyobj::MaterialFileReader files_;
};

// The parser counts the one line put in front of the file; its messages say
// the line numbers of the file itself.
std::string own_line_numbers(const std::string& message)
{
    static const std::regex line_number("(line:? )([0-9]+)");
    std::string out;
    auto it = std::sregex_iterator(message.begin(), message.end(), line_number);
    size_t last = 0;
    for (; it != std::sregex_iterator(); ++it) {
        out += message.substr(last, it->position() - last);
        out += (*it)[1].str() + std::to_string(std::stol((*it)[2].str()) - 1);
        last = it->position() + it->length();
    }
    return out + message.substr(last);
}

using Point = std::array<double, 3>;

// A 'v' or 'vt' line: where it is, and the first of the numbers the tool uses
// that is not a finite number, as written ("" when all are). The parser reads
// such a number (nan, inf, a word) as 0, so it is looked at here.
struct ElementLine {
    int line;
    std::string bad;
};

struct ObjFile {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::vector<ElementLine> vertex_lines; // one per 'v', in the parser's order
    std::vector<ElementLine> uv_lines;     // one per 'vt'
    std::string folder;                    // where relative .mtl texture paths start
    // Ends of the 'l' segments by position, smaller first: exporters write
    // loose edges over their own vertices, apart from the faces they outline.
    std::set<std::pair<Point, Point>> marked;
};

std::pair<int, int> ordered(int a, int b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

Point obj_point(const ObjFile& obj, int index)
{
    const double* p = &obj.attrib.vertices[3 * index];
    return {p[0], p[1], p[2]};
}

std::pair<Point, Point> ordered_points(const Point& a, const Point& b)
{
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// A line's tag as the parser knows one: its first word, when a blank follows.
std::string line_tag(const std::string& line)
{
    const size_t at = line.find_first_not_of(" \t");
    const size_t end = at == std::string::npos ? at : line.find_first_of(" \t", at);
    return end == std::string::npos ? "" : line.substr(at, end - at);
}

// The first of the line's `count` numbers after its tag that strtod does not
// read whole as a finite number; "" when there is none.
std::string non_finite_number(std::istringstream& tokens, int count)
{
    std::string token;
    for (int i = 0; i < count && tokens >> token; ++i) {
        char* end = nullptr;
        const double value = std::strtod(token.c_str(), &end);
        if (*end != '\0' || !std::isfinite(value))
            return token;
    }
    return "";
}

// An index part of an 'f' or 'l' corner ("12", "-3", "" in "1//2") that does
// not fit the parser's 32-bit ints, which would wrap it to another index.
bool index_overflows(const std::string& part)
{
    if (part.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(part.c_str(), &end, 10);
    return end != part.c_str() && (errno == ERANGE || value > INT_MAX || value < -INT_MAX);
}

// What the parser cannot see for itself: the line of every 'v' and 'vt' with
// its non-finite numbers, indices too large for it (an error text, naming
// the line and the number as written), and whole material names. Returns the
// text for the parser, with each 'usemtl' name in encode_material's form, and
// fills `materials` with those names.
std::string scan_obj(const std::string& body, ObjFile& obj, std::vector<std::string>& materials, std::string& error)
{
    std::string out, overflow;
    out.reserve(body.size());
    int overflow_line = 0, number = 0;
    // Lines end as the parser ends them: at "\n", "\r\n" or a lone "\r".
    for (size_t at = 0; at < body.size();) {
        const size_t end = std::min(body.find_first_of("\r\n", at), body.size());
        const std::string line = body.substr(at, end - at);
        at = end + (body.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++number;
        const std::string tag = line_tag(line);
        std::istringstream tokens(line);
        tokens >> std::ws;
        tokens.ignore((std::streamsize)tag.size());
        if (tag == "v" || tag == "vt") {
            (tag == "v" ? obj.vertex_lines : obj.uv_lines)
                .push_back({number, non_finite_number(tokens, tag == "v" ? 3 : 2)});
        } else if ((tag == "f" || tag == "l") && overflow.empty()) {
            std::string corner, part;
            while (overflow.empty() && tokens >> corner) {
                std::istringstream parts(corner);
                while (overflow.empty() && std::getline(parts, part, '/'))
                    if (index_overflows(part)) {
                        overflow = part;
                        overflow_line = number;
                    }
            }
        } else if (tag == "usemtl") {
            const std::string name = encode_material(trim_blanks(line.substr(line.find("usemtl") + 6)));
            if (!name.empty() && std::find(materials.begin(), materials.end(), name) == materials.end())
                materials.push_back(name);
            out += "usemtl " + name + "\n";
            continue;
        }
        out += line + "\n";
    }
    if (!overflow.empty())
        error = "line " + std::to_string(overflow_line) + ": index " + overflow + " names no element of the file (it " +
                "has " + std::to_string(obj.vertex_lines.size()) + " vertices and " +
                std::to_string(obj.uv_lines.size()) + " texture coordinates); fix the line's indices";
    return out;
}

bool has_line(const std::string& body, const char* tag)
{
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line))
        if (line_tag(line) == tag)
            return true;
    return false;
}

// Why element `index` (0-based) of a list of `arity` numbers each cannot be
// used ("vertex N, whose coordinate 'nan' on line L is not a finite number;
// fix the line"), or "" when it can. The parser's own number counts too: it
// overflows to inf on some long numbers that strtod still reads.
std::string non_finite_element(const char* what, const std::vector<ElementLine>& lines,
                               const std::vector<double>& values, int arity, int index)
{
    const std::string element = std::string(what) + " " + std::to_string(index + 1);
    const std::string line = std::to_string(lines[index].line);
    if (!lines[index].bad.empty())
        return element + ", whose coordinate '" + lines[index].bad + "' on line " + line +
               " is not a finite number; fix the line";
    for (int k = 0; k < arity; ++k)
        if (!std::isfinite(values[arity * index + k]))
            return element + ", whose coordinate on line " + line + " is too large to be read; fix the line";
    return "";
}

std::string non_finite_vertex(const ObjFile& obj, int index)
{
    return non_finite_element("vertex", obj.vertex_lines, obj.attrib.vertices, 3, index);
}

std::string non_finite_uv(const ObjFile& obj, int index)
{
    return non_finite_element("texture coordinate", obj.uv_lines, obj.attrib.texcoords, 2, index);
}

bool read_obj(const std::string& path, ObjFile& obj)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s is a folder, not an OBJ file; name the .obj file to convert\n",
                     path.c_str());
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "zeb-mesh2vmf: cannot open %s: %s; check the path\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string body = text.str();
    if (body.find('\0') != std::string::npos) {
        std::fprintf(stderr,
                     "zeb-mesh2vmf: %s is not an OBJ file (it holds binary data); export the mesh as "
                     "Wavefront OBJ text\n",
                     path.c_str());
        return false;
    }
    if (!has_line(body, "v") || !has_line(body, "f")) {
        std::fprintf(stderr,
                     "zeb-mesh2vmf: %s is not an OBJ file: it has no %s lines; export the mesh as "
                     "Wavefront OBJ with its faces\n",
                     path.c_str(), has_line(body, "v") ? "'f' (face)" : "'v' (vertex)");
        return false;
    }
    std::vector<std::string> used_materials;
    std::string scan_error;
    const std::string parser_text = scan_obj(body, obj, used_materials, scan_error);
    if (!scan_error.empty()) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s is not a valid OBJ file: %s\n", path.c_str(), scan_error.c_str());
        return false;
    }
    std::istringstream in(std::string("mtllib ") + UsedMaterials::kNamesOnly + "\n" + parser_text);
    const std::string base = fs::path(path).parent_path().string();
    obj.folder = base.empty() ? "." : base;
    UsedMaterials reader(used_materials, obj.folder + "/");
    std::string warn, err;
    const bool ok = tinyobj::LoadObj(&obj.attrib, &obj.shapes, &obj.materials, &warn, &err, &in, &reader, false, false);
    if (!warn.empty())
        std::fprintf(stderr, "zeb-mesh2vmf: %s: warning: %s", path.c_str(), own_line_numbers(warn).c_str());
    if (!ok) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s is not a valid OBJ file: %s", path.c_str(),
                     own_line_numbers(err).c_str());
        if (err.empty() || err.back() != '\n')
            std::fputc('\n', stderr);
        std::fprintf(stderr, "zeb-mesh2vmf: fix the file (faces are 'f' lines of 1-based vertex indices) "
                             "or export it again\n");
        return false;
    }
    for (tinyobj::material_t& m : obj.materials)
        m.name = decode_material(m.name);
    const int vertex_count = (int)obj.attrib.vertices.size() / 3;
    // The scan and the parser count the same lines; were they ever to differ,
    // a message would lack its line number rather than read past the list.
    obj.vertex_lines.resize(vertex_count, {0, ""});
    obj.uv_lines.resize(obj.attrib.texcoords.size() / 2, {0, ""});
    for (const auto& shape : obj.shapes) {
        size_t at = 0;
        for (int count : shape.lines.num_line_vertices) {
            for (int k = 0; k + 1 < count; ++k) {
                const int a = shape.lines.indices[at + k].vertex_index;
                const int b = shape.lines.indices[at + k + 1].vertex_index;
                if (a < 0 || b < 0 || a >= vertex_count || b >= vertex_count) {
                    std::fprintf(stderr,
                                 "zeb-mesh2vmf: %s: an 'l' element refers to a vertex the file does not "
                                 "have (it has %d); fix the line's indices\n",
                                 path.c_str(), vertex_count);
                    return false;
                }
                for (int v : {a, b})
                    if (const std::string why = non_finite_vertex(obj, v); !why.empty()) {
                        std::fprintf(stderr, "zeb-mesh2vmf: %s: an 'l' element uses %s\n", path.c_str(), why.c_str());
                        return false;
                    }
                obj.marked.insert(ordered_points(obj_point(obj, a), obj_point(obj, b)));
            }
            at += count;
        }
    }
    return true;
}

// Texts go into the map unescaped; a quote or a line break would end the
// value early and corrupt the rest of the file.
bool vmf_safe(const std::string& s)
{
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c == '"' || c < 0x20; });
}

std::string vmf_clean(std::string s)
{
    for (char& c : s)
        if (c == '"' || (unsigned char)c < 0x20)
            c = '_';
    return s;
}

// Width and height from the file's header only: a VTF texture or any image
// stb_image knows.
std::optional<std::pair<int, int>> image_size(const fs::path& p)
{
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return std::nullopt;
    int w = 0, h = 0;
    std::ifstream f(p, std::ios::binary);
    unsigned char header[20] = {};
    if (f.read(reinterpret_cast<char*>(header), sizeof header) && std::memcmp(header, "VTF", 4) == 0) {
        w = header[16] | header[17] << 8;
        h = header[18] | header[19] << 8;
    } else {
        int channels = 0;
        if (!stbi_info(p.string().c_str(), &w, &h, &channels))
            w = h = 0;
    }
    if (w > 0 && h > 0)
        return std::make_pair(w, h);
    return std::nullopt;
}

// Looks only inside dir: a material name cannot lead the lookup elsewhere.
std::optional<std::pair<int, int>> texture_size(const std::string& dir, const std::string& material)
{
    const fs::path rel(material);
    if (rel.is_absolute() || material.empty())
        return std::nullopt;
    for (const auto& part : rel)
        if (part == "..")
            return std::nullopt;
    for (const char* ext : {".vtf", ".png", ".tga", ".jpg", ".jpeg", ".bmp"})
        if (auto size = image_size(fs::path(dir.empty() ? "." : dir) / (material + ext)))
            return size;
    return std::nullopt;
}

// The .mtl file's diffuse image, relative to the OBJ's folder unless absolute;
// exporters on Windows write backslashes.
std::optional<std::pair<int, int>> diffuse_size(const ObjFile& obj, const tinyobj::material_t& material)
{
    std::string name = material.diffuse_texname;
    if (name.empty())
        return std::nullopt;
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path p(name);
    return image_size(p.is_absolute() ? p : fs::path(obj.folder) / p);
}

// The map's axes from the OBJ's: with Y up, (x, y, z) becomes (x, -z, y), a
// rotation, so faces keep their winding. Adding 0 turns -0 into 0.
Point to_map_axes(const Point& p, char up) { return up == 'y' ? Point{p[0], -p[2] + 0.0, p[1]} : p; }

Point to_obj_axes(const Point& p, char up) { return up == 'y' ? Point{p[0], p[2], -p[1] + 0.0} : p; }

// The host's mesh records for one object, with storage that outlives the
// zeb_static_mesh pointing into it.
struct HostMesh {
    std::vector<Point> verts;
    std::vector<zeb_edge> edges;
    std::vector<zeb_static_loop> loops;
    std::vector<zeb_polygon> polys;
    std::vector<std::vector<int>> faces; // corner vertex indices of each polygon
    std::vector<std::string> material_names;
    std::vector<zeb_material> materials;
    zeb_static_mesh mesh{};
};

std::pair<int, int> material_size(const ObjFile& obj, const tinyobj::material_t& material, const Options& opt)
{
    if (auto size = texture_size(opt.texture_dir, material.name))
        return *size;
    if (auto size = diffuse_size(obj, material))
        return *size;
    return {opt.texture_size[0], opt.texture_size[1]};
}

// A displacement takes its size in texture space from the faces' texture
// coordinates; without any there is nothing to size it by.
bool has_uv_area(const HostMesh& h, const std::vector<int>& faces)
{
    double area = 0;
    for (int f : faces) {
        const zeb_static_loop* l = &h.loops[h.polys[f].loop_start];
        for (int k = 1; k + 1 < h.polys[f].loop_total; ++k)
            area += std::fabs((l[k].uv[0] - l[0].uv[0]) * (l[k + 1].uv[1] - l[0].uv[1]) -
                              (l[k].uv[1] - l[0].uv[1]) * (l[k + 1].uv[0] - l[0].uv[0]));
    }
    return area > 0;
}

const char* const kNoUvs = "its faces have no texture coordinates, from which a displacement takes its size; give "
                           "the object a UV map";

// Builds the object's records; returns an error text for input the library
// must not see (indices outside the file, unsafe material names) and for an
// object named as displacement patches that are not a grid of them.
std::string build_host_mesh(const ObjFile& obj, const tinyobj::shape_t& shape, const Options& opt, bool patches,
                            HostMesh& h)
{
    const int vertex_count = (int)obj.attrib.vertices.size() / 3;
    const int uv_count = (int)obj.attrib.texcoords.size() / 2;
    std::map<int, int> local_vertex; // OBJ index -> object index; distinct OBJ vertices stay distinct
    std::map<int, int> local_material;
    std::vector<int> material_source;
    std::map<std::pair<int, int>, int> edge_ids;
    std::vector<int> obj_index;
    size_t at = 0;
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
        const int n = shape.mesh.num_face_vertices[f];
        std::vector<int> corners;
        for (int k = 0; k < n; ++k) {
            const tinyobj::index_t& idx = shape.mesh.indices[at + k];
            if (idx.vertex_index < 0 || idx.vertex_index >= vertex_count)
                return "face " + std::to_string(f + 1) + " refers to vertex " + std::to_string(idx.vertex_index + 1) +
                       " but the file has " + std::to_string(vertex_count) + "; fix the face's indices";
            if (idx.texcoord_index >= uv_count)
                return "face " + std::to_string(f + 1) + " refers to texture coordinate " +
                       std::to_string(idx.texcoord_index + 1) + " but the file has " + std::to_string(uv_count) +
                       "; fix the face's indices";
            std::string why = non_finite_vertex(obj, idx.vertex_index);
            if (why.empty() && idx.texcoord_index >= 0)
                why = non_finite_uv(obj, idx.texcoord_index);
            if (!why.empty())
                return "face " + std::to_string(f + 1) + " uses " + why;
            auto [it, added] = local_vertex.emplace(idx.vertex_index, (int)h.verts.size());
            if (added) {
                h.verts.push_back(to_map_axes(obj_point(obj, idx.vertex_index), opt.up));
                obj_index.push_back(idx.vertex_index);
            }
            corners.push_back(it->second);
        }

        zeb_polygon poly{};
        poly.loop_start = (i32)h.loops.size();
        poly.loop_total = n;
        poly.material_id = -1;
        const int mat = shape.mesh.material_ids[f];
        if (mat >= 0 && mat < (int)obj.materials.size()) {
            auto [it, added] = local_material.emplace(mat, (int)h.material_names.size());
            if (added) {
                if (!vmf_safe(obj.materials[mat].name))
                    return "material name '" + vmf_clean(obj.materials[mat].name) +
                           "' holds a quote or a control character; rename the material";
                h.material_names.push_back(obj.materials[mat].name);
                material_source.push_back(mat);
            }
            poly.material_id = it->second;
        }
        double nrm[3] = {0, 0, 0}, c[3] = {0, 0, 0};
        for (int k = 0; k < n; ++k) {
            const int a = corners[k], b = corners[(k + 1) % n];
            const double* p = h.verts[a].data();
            const double* q = h.verts[b].data();
            // Newell's method: the area-weighted normal, exact for planar polygons.
            nrm[0] += (p[1] - q[1]) * (p[2] + q[2]);
            nrm[1] += (p[2] - q[2]) * (p[0] + q[0]);
            nrm[2] += (p[0] - q[0]) * (p[1] + q[1]);
            for (int i = 0; i < 3; ++i)
                c[i] += p[i] / n;
            const auto key = ordered(a, b);
            auto [it, added] = edge_ids.emplace(key, (int)h.edges.size());
            if (added) {
                const auto ends = ordered_points(obj_point(obj, obj_index[a]), obj_point(obj, obj_index[b]));
                h.edges.push_back({key.first, key.second, obj.marked.count(ends) ? 1 : 0, 0});
            }
            zeb_static_loop loop{};
            loop.index = a;
            loop.edge_index = it->second;
            const int t = shape.mesh.indices[at + k].texcoord_index;
            if (t >= 0) {
                loop.uv[0] = obj.attrib.texcoords[2 * t];
                loop.uv[1] = obj.attrib.texcoords[2 * t + 1];
            }
            h.loops.push_back(loop);
        }
        const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        for (int i = 0; i < 3; ++i) {
            poly.normal[i] = len > 0 ? nrm[i] / len : 0.0;
            poly.center[i] = c[i];
        }
        h.polys.push_back(poly);
        h.faces.push_back(std::move(corners));
        at += n;
    }
    if (at != shape.mesh.indices.size())
        return "a face has more than 255 corners; split it";
    if (patches) {
        const PatchLayout layout = find_patches(h.faces, (int)h.verts.size());
        if (!layout.problem.empty())
            return "cannot be displacement patches: " + layout.problem +
                   "; model it as a grid of 4x4 quads per patch, or leave it out of --disp";
        std::vector<int> all(h.faces.size());
        for (size_t f = 0; f < all.size(); ++f)
            all[f] = (int)f;
        if (!has_uv_area(h, all))
            return std::string("cannot be displacement patches: ") + kNoUvs;
        for (const auto& e : layout.outline)
            h.edges[edge_ids.at(e)].freestyle = 1;
    }
    for (size_t i = 0; i < h.material_names.size(); ++i) {
        const auto [w, hgt] = material_size(obj, obj.materials[material_source[i]], opt);
        h.materials.push_back({{w, hgt}, h.material_names[i].c_str()});
    }
    h.mesh.vertices = reinterpret_cast<v3f*>(h.verts.data());
    h.mesh.edges = h.edges.data();
    h.mesh.loops = h.loops.data();
    h.mesh.polys = h.polys.data();
    h.mesh.materials = h.materials.empty() ? nullptr : h.materials.data();
    h.mesh.poly_count = (i32)h.polys.size();
    h.mesh.vertex_count = (i32)h.verts.size();
    h.mesh.edge_count = (i32)h.edges.size();
    h.mesh.loop_count = (i32)h.loops.size();
    h.mesh.material_count = (i32)h.materials.size();
    return "";
}

int find_root(std::vector<int>& parent, int i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

// Why the marked patches of an object could not all become displacements,
// as far as the tool can tell from the faces around the marked edges.
std::string patch_problem(const HostMesh& h)
{
    std::vector<int> parent(h.faces.size());
    for (size_t f = 0; f < parent.size(); ++f)
        parent[f] = (int)f;
    std::vector<int> edge_face(h.edges.size(), -1);
    for (size_t f = 0; f < h.polys.size(); ++f)
        for (int k = 0; k < h.polys[f].loop_total; ++k) {
            int& other = edge_face[h.loops[h.polys[f].loop_start + k].edge_index];
            if (other < 0)
                other = (int)f;
            else
                parent[find_root(parent, (int)f)] = find_root(parent, other);
        }
    std::set<int> marked_pieces;
    for (size_t e = 0; e < h.edges.size(); ++e)
        if (h.edges[e].freestyle && edge_face[e] >= 0)
            marked_pieces.insert(find_root(parent, edge_face[e]));
    std::vector<std::vector<int>> faces;
    std::vector<int> face_ids;
    std::set<std::pair<int, int>> marked;
    for (size_t f = 0; f < h.faces.size(); ++f) {
        if (!marked_pieces.count(find_root(parent, (int)f)))
            continue;
        faces.push_back(h.faces[f]);
        face_ids.push_back((int)f);
        for (int k = 0; k < h.polys[f].loop_total; ++k) {
            const zeb_edge& e = h.edges[h.loops[h.polys[f].loop_start + k].edge_index];
            if (e.freestyle)
                marked.insert(ordered(e.i0, e.i1));
        }
    }
    const PatchLayout layout = find_patches(faces, (int)h.verts.size());
    if (!layout.problem.empty())
        return layout.problem;
    if (!has_uv_area(h, face_ids))
        return kNoUvs;
    if (std::set<std::pair<int, int>>(layout.outline.begin(), layout.outline.end()) != marked)
        return "the marked edges are not the outlines of its 4x4 patches: mark all 16 outline edges of each patch "
               "and none inside one";
    return "the patch outlines could not be followed; mark all 16 outline edges of each 4x4 patch";
}

struct ObjectResult {
    std::string name;
    zeb_world* world = nullptr;
    std::string patch_problem; // why marked patches may fail, worked out when they do
    HostMesh host;
    int polygons = 0;
    int solids = 0;
    int displacements = 0;
    int unmerged = 0;
    double ms = 0;
};

const zeb_solid* world_solids(const zeb_world* world)
{
    return reinterpret_cast<const zeb_solid*>(world->absolids.arr);
}

const double* world_vertex(const zeb_world* world, int i)
{
    return reinterpret_cast<const double*>(world->abverts.arr) + 3 * i;
}

Point to_map(const double* p, const Options& opt)
{
    return {p[0] * opt.scale + opt.offset[0], p[1] * opt.scale + opt.offset[1], p[2] * opt.scale + opt.offset[2]};
}

// The brushes of every world as planes in map units; displacements bound no
// space and are left out.
std::vector<BrushPlanes> map_brushes(const std::vector<ObjectResult>& results, const Options& opt)
{
    std::vector<BrushPlanes> out;
    for (const ObjectResult& r : results)
        for (u32 i = 0; i < r.world->absolids.count; ++i) {
            const zeb_solid& solid = world_solids(r.world)[i];
            if (solid.displacement)
                continue;
            BrushPlanes b;
            b.lo = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
            b.hi = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            const zeb_mesh* m = solid.pmesh;
            for (u32 p = 0; p < m->abpolys.count; ++p) {
                const zeb_polygon& poly = m->polys[p];
                if (poly.loop_total < 3)
                    continue;
                const Point c = to_map(poly.center, opt);
                b.planes.push_back({poly.normal[0], poly.normal[1], poly.normal[2],
                                    poly.normal[0] * c[0] + poly.normal[1] * c[1] + poly.normal[2] * c[2]});
                for (int k = 0; k < poly.loop_total; ++k) {
                    const Point v = to_map(world_vertex(r.world, m->loops[poly.loop_start + k].index), opt);
                    for (int a = 0; a < 3; ++a) {
                        b.lo[a] = std::min(b.lo[a], v[a]);
                        b.hi[a] = std::max(b.hi[a], v[a]);
                    }
                }
            }
            if (!b.planes.empty())
                out.push_back(std::move(b));
        }
    return out;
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
    return lo[0] <= hi[0];
}

void warn_about_size(const Point& lo, const Point& hi, const Options& opt)
{
    const Point size = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const std::string scale_hint =
        opt.scale_given || opt.blender ? "check --scale" : "set --scale (or --blender for metres)";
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
            break;
        }
}

unsigned char colour_byte(double c) { return (unsigned char)std::lround(std::clamp(c, 0.0, 1.0) * 255.0); }

// Colour of the n-th solid of the whole map: hues a golden angle apart stay
// distinct however many objects the map has.
std::array<double, 4> solid_colour(int n)
{
    const double hue = std::fmod(n * 0.618033988749895, 1.0) * 6.0;
    const double x = 1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0);
    static const int kSextant[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    const double level[3] = {1.0, x, 0.15};
    const int* pick = kSextant[(int)hue % 6];
    return {level[pick[0]] * 0.85 + 0.1, level[pick[1]] * 0.85 + 0.1, level[pick[2]] * 0.85 + 0.1, 200.0 / 255.0};
}

// Moves a world's preview into map units and gives its solids colours that
// go on counting from `first_solid`. The preview holds each solid's polygons
// in order, three vertices per corner, and fills them in the colour of the
// solid's first vertex.
void place_preview(zeb_tri_mesh* m, const zeb_world* world, int first_solid, const Options& opt)
{
    int at = 0;
    for (u32 i = 0; i < world->absolids.count && at < m->vertex_count; ++i) {
        const zeb_mesh* mesh = world_solids(world)[i].pmesh;
        int count = 0;
        for (u32 p = 0; p < mesh->abpolys.count; ++p)
            if (mesh->polys[p].loop_total >= 3)
                count += 3 * mesh->polys[p].loop_total;
        count = std::min(count, m->vertex_count - at);
        if (count == 0)
            continue;
        const std::array<double, 4> fill = {m->colours[at][0], m->colours[at][1], m->colours[at][2], m->colours[at][3]};
        const std::array<double, 4> colour = solid_colour(first_solid + (int)i);
        for (int v = at; v < at + count; ++v)
            if (std::equal(fill.begin(), fill.end(), m->colours[v]))
                std::copy(colour.begin(), colour.end(), m->colours[v]);
        at += count;
    }
    for (int v = 0; v < m->vertex_count; ++v) {
        const Point p = to_map(m->vertices[v], opt);
        std::copy(p.begin(), p.end(), m->vertices[v]);
    }
}

// Written like the map: beside its target, renamed over it only when whole.
// False with the reason when anything failed; the old file then stays.
bool write_ply(const std::vector<zeb_tri_mesh*>& meshes, const std::string& path, std::string& reason)
{
    int verts = 0, tris = 0;
    for (const zeb_tri_mesh* m : meshes) {
        verts += m->vertex_count;
        tris += m->indices_count / 3;
    }
    atomic_io::atomic_file f;
    if (!f.open(path.c_str(), "zeb")) {
        reason = f.reason();
        return false;
    }
    f.print("ply\nformat ascii 1.0\ncomment preview of a convex decomposition\n");
    f.print("element vertex %d\nproperty double x\nproperty double y\nproperty double z\n", verts);
    f.print("property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n");
    f.print("element face %d\nproperty list uchar int vertex_indices\nend_header\n", tris);
    for (const zeb_tri_mesh* m : meshes) {
        for (int i = 0; i < m->vertex_count; ++i) {
            const double* p = m->vertices[i];
            const double* c = m->colours[i];
            f.print("%.9g %.9g %.9g %d %d %d %d\n", p[0], p[1], p[2], colour_byte(c[0]), colour_byte(c[1]),
                    colour_byte(c[2]), colour_byte(c[3]));
        }
    }
    int base = 0;
    for (const zeb_tri_mesh* m : meshes) {
        for (int i = 0; i + 2 < m->indices_count; i += 3)
            f.print("3 %d %d %d\n", base + m->indices[i], base + m->indices[i + 1], base + m->indices[i + 2]);
        base += m->vertex_count;
    }
    if (f.commit())
        return true;
    reason = f.reason();
    return false;
}

// Inside the largest space the brushes enclose, else in front of the
// geometry (low y side) on its floor; in map units.
Point default_player(const std::vector<ObjectResult>& results, const Options& opt)
{
    if (auto inside = enclosed_start(map_brushes(results, opt)))
        return *inside;
    Point lo, hi;
    if (!map_bounds(results, opt, lo, hi))
        return {opt.offset[0], opt.offset[1], opt.offset[2] + 16};
    return {(lo[0] + hi[0]) / 2, lo[1] - 64, lo[2] + 16};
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
            const Point p = to_map_axes(obj_point(obj, idx.vertex_index), opt.up);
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
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return fnmatch(p.c_str(), name.c_str(), 0) == 0; });
}

zeb_decompose_options decompose_options(const Options& opt)
{
    zeb_decompose_options o{};
    zeb_default_options(&o);
    o.size = sizeof o;
    o.method = opt.method;
    o.merge_faces = opt.merge_faces;
    o.merge_solids = opt.merge_solids;
    return o;
}

// The library names places in the coordinates it was given, "(x, y, z)" or
// "(x y z)"; the user knows the file's own.
std::string in_obj_axes(const std::string& text, char up)
{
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

// Cuts one object; prints why when it fails.
bool convert_object(const ObjFile& obj, const tinyobj::shape_t& shape, const std::string& fallback_name,
                    const Options& opt, ObjectResult& r)
{
    const std::string& name = shape.name.empty() ? fallback_name : shape.name;
    r.name = vmf_clean(name);
    const std::string problem = build_host_mesh(obj, shape, opt, matches_any(opt.disp_patterns, name), r.host);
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
        std::string reason = in_obj_axes(logged_reason(), opt.up);
        if (g_error_place)
            reason += (reason.empty() ? "" : "; ") + std::string("first marked near (") +
                      format_point(to_obj_axes(*g_error_place, opt.up)) + ") in OBJ units";
        std::fprintf(stderr, "object \"%s\": decomposition failed with %s (%d)%s%s: %s\n", r.name.c_str(),
                     error_name(code), code, reason.empty() ? "" : ": ", reason.c_str(), error_advice(code).c_str());
        return false;
    }
    r.solids = (int)r.world->absolids.count;
    for (int i = 0; i < r.solids; ++i)
        r.displacements += world_solids(r.world)[i].displacement != 0;
    r.unmerged = zeb_world_unmerged_count(r.world);
    return true;
}

void write_player(zeb_vmf_context& ctx, zeb_vdf* vdf, const Point& player)
{
    const std::string id = std::to_string(++ctx.entity_count);
    const std::string origin = format_point(player);
    zeb_vdf_node(vdf, "entity");
    zeb_vdf_kv(vdf, "id", id.c_str());
    zeb_vdf_kv(vdf, "classname", "info_player_start");
    zeb_vdf_kv(vdf, "angles", "0 90 0");
    zeb_vdf_kv(vdf, "origin", origin.c_str());
    zeb_vdf_edon(vdf);
}

} // namespace

int main(int argc, char** argv)
{
    partial_cleanup::remove_on_signals({zeb_remove_partial_files, atomic_io::remove_partial_files});
    Options opt;
    if (auto code = parse_args(argc, argv, opt))
        return *code;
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
    // Refused before any work: a device, FIFO or folder is never replaced by
    // a file, nor a read-only file.
    for (const auto& [path, option] : {std::pair{&opt.output, "-o"}, std::pair{&opt.preview, "--preview"}}) {
        const std::string refusal = path->empty() ? "" : atomic_io::target_refusal(path->c_str());
        if (!refusal.empty()) {
            std::fprintf(stderr, "zeb-mesh2vmf: %s; choose another %s path\n", refusal.c_str(), option);
            return kExitUsage;
        }
    }
    std::error_code ec;
    if (opt.texture_dir_given && !fs::is_directory(opt.texture_dir, ec))
        std::fprintf(stderr,
                     "zeb-mesh2vmf: warning: the --textures folder %s does not exist; material sizes come "
                     "from the .mtl file's map_Kd images or --texture-size\n",
                     opt.texture_dir.c_str());

    ObjFile obj;
    if (!read_obj(opt.input, obj))
        return kExitUsage;
    if (const std::string problem = placement_problem(obj, opt); !problem.empty()) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s\n", problem.c_str());
        return kExitUsage;
    }
    zeb_set_log_function(capture_log);
    zeb_set_line_function(capture_line);

    const std::string stem = fs::path(opt.input).stem().string();
    std::vector<ObjectResult> results;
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
    if (results.empty()) {
        std::fprintf(stderr, "zeb-mesh2vmf: no object was converted, so %s was not written%s\n", opt.output.c_str(),
                     fs::exists(opt.output, ec) ? " (the old map is unchanged)" : "");
        return kExitFailedObjects;
    }

    Point lo, hi;
    if (map_bounds(results, opt, lo, hi))
        warn_about_size(lo, hi, opt);
    // Opened only now that something will be written: a run that converts
    // nothing leaves no document to throw away.
    zeb_vdf* vdf = zeb_vdf_open(opt.output.c_str());
    if (!vdf) {
        std::fprintf(stderr, "zeb-mesh2vmf: %s; check that its folder exists and is writable\n", zeb_last_error());
        for (ObjectResult& r : results)
            zeb_free_world(r.world);
        return kExitFailedObjects;
    }
    std::vector<zeb_visgroup> groups;
    if (opt.visgroups)
        for (const ObjectResult& r : results)
            groups.push_back({r.name.c_str()});
    zeb_vmf_context ctx{};
    ctx.mapversion = 1;
    ctx.skyname = "sky_day01_01";
    ctx.detailvbsp = "detail.vbsp";
    ctx.detailmaterial = "detail/detailsprites";
    ctx.visgroups = groups.empty() ? nullptr : groups.data();
    ctx.visgroup_count = (i32)groups.size();
    ctx.scale = opt.scale;
    for (int k = 0; k < 3; ++k)
        ctx.offset[k] = opt.offset[k];
    ctx.lightmap_scale = opt.lightmap_scale;
    ctx.brush_count = 1; // the world block itself is id 1

    std::vector<zeb_tri_mesh*> previews;
    int solids_before = 0;
    if (!opt.preview.empty())
        for (const ObjectResult& r : results) {
            previews.push_back(zeb_world_preview(r.world));
            place_preview(previews.back(), r.world, solids_before, opt);
            solids_before += r.solids;
        }

    const std::optional<Point> player = opt.no_player ? std::nullopt
                                        : opt.player  ? opt.player
                                                      : std::optional<Point>(default_player(results, opt));
    zeb_begin_vmf(&ctx, vdf);
    int lost = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        ObjectResult& r = results[i];
        ctx.visgroupid = opt.visgroups ? (i32)i + 1 : 0;
        const i32 before = ctx.brush_count;
        run_quietly(opt.verbose, [&] {
            zeb_push_world_vmf(r.world, &ctx, vdf);
            return 0;
        });
        const int written = ctx.brush_count - before;
        const bool lost_patches = std::any_of(g_messages.begin(), g_messages.end(), [](const std::string& m) {
            return m.find("Invalid displacement") != std::string::npos;
        });
        if (!opt.quiet)
            std::printf("object \"%s\": %d polygons in, %d solids out (%d displacement), %d brushes before merging, "
                        "%d after, %d brushes written, %.1f ms\n",
                        r.name.c_str(), r.polygons, r.solids, r.displacements, r.unmerged, r.solids - r.displacements,
                        written, r.ms);
        if (lost_patches) {
            std::fprintf(stderr,
                         "object \"%s\": marked patches could not all become displacements (%d written): "
                         "%s\n",
                         r.name.c_str(), written - (r.solids - r.displacements), patch_problem(r.host).c_str());
            ++lost;
        }
        zeb_free_world(r.world);
    }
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
        for (zeb_tri_mesh* m : previews)
            zeb_free_tri_mesh(m);
        return kExitFailedObjects;
    }
    if (!opt.quiet)
        std::printf("wrote %s (%zu of %zu objects, %s)\n", opt.output.c_str(), results.size(), results.size() + failed,
                    player ? ("info_player_start at " + format_point(*player)).c_str() : "no info_player_start");

    bool preview_ok = true;
    if (!opt.preview.empty()) {
        const bool had_preview = fs::exists(opt.preview, ec);
        std::string reason;
        preview_ok = write_ply(previews, opt.preview, reason);
        if (preview_ok && !opt.quiet)
            std::printf("wrote %s\n", opt.preview.c_str());
        else if (!preview_ok)
            std::fprintf(stderr, "zeb-mesh2vmf: %s; %s\n", reason.c_str(),
                         had_preview ? "the old preview is unchanged" : "no preview was written");
        for (zeb_tri_mesh* m : previews)
            zeb_free_tri_mesh(m);
    }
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
