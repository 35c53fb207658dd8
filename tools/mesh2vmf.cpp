// zeb-mesh2vmf: turns the objects of a Wavefront OBJ file into convex brushes
// and displacements with libzeb and writes them into one VMF map.
#include <algorithm>
#include <array>
#include <chrono>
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

#include <stb_image.h>
#include <tiny_obj_loader.h>

#include "hidden_stdout.h"
#include "zeb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailedObjects = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string input;
    std::string output;
    std::string preview;
    std::string texture_dir;
    double scale = 1.0;
    std::array<double, 3> offset{0, 0, 0};
    std::optional<std::array<double, 3>> player;
    int lightmap_scale = 16;
    int texture_size[2] = {512, 512};
    bool visgroups = false;
    bool verbose = false;
};

const char* const kUsage =
    "usage: zeb-mesh2vmf [options] INPUT.obj\n"
    "\n"
    "Cuts every object of INPUT.obj into convex brushes (displacements for quad\n"
    "patches outlined by 'l' elements) and writes them into one VMF map.\n"
    "\n"
    "  -o, --output FILE.vmf    map to write (default: INPUT with .vmf)\n"
    "      --scale S            multiply every position by S (default 1)\n"
    "      --offset X,Y,Z       add to every position after scaling (default 0,0,0)\n"
    "      --lightmap-scale N   lightmap scale of every side (default 16)\n"
    "      --texture-size WxH   size of materials without a texture file (default 512x512)\n"
    "      --textures DIR       where MATERIAL.vtf/.png/.tga/.jpg/.bmp are looked up\n"
    "                           for their size (default: the OBJ's folder)\n"
    "      --player X,Y,Z       origin of the info_player_start, in map units\n"
    "                           (default: in front of the geometry, on its floor)\n"
    "      --visgroups          put each object into a visgroup of its own\n"
    "      --preview FILE.ply   write the decomposition as a vertex-coloured PLY\n"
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

void capture_log(const char* message)
{
    g_messages.emplace_back(message);
}

// The library draws what made a call fail in opaque red; the end of the first
// such line is the corner to look at.
std::optional<std::array<double, 3>> g_error_place;

void capture_line(double* /*p0*/, double* p1, double* colour)
{
    if (!g_error_place && colour[0] == 1.0 && colour[1] == 0.0 && colour[2] == 0.0 && colour[3] == 1.0)
        g_error_place = std::array<double, 3>{p1[0], p1[1], p1[2]};
}

template <class F>
auto run_quietly(bool verbose, F&& call)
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
    return x != std::string::npos && parse_int(text.substr(0, x), size[0]) &&
           parse_int(text.substr(x + 1), size[1]) && size[0] > 0 && size[1] > 0;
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
        } else if (arg == "-v" || arg == "--verbose") {
            opt.verbose = true;
        } else if (arg == "--visgroups") {
            opt.visgroups = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(opt.output))
                return kExitUsage;
        } else if (arg == "--preview") {
            if (!value(opt.preview))
                return kExitUsage;
        } else if (arg == "--textures") {
            if (!value(opt.texture_dir))
                return kExitUsage;
        } else if (arg == "--scale") {
            if (!value(v))
                return kExitUsage;
            if (!parse_number(v, opt.scale) || opt.scale <= 0)
                return bad(v, "a positive number");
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
    if (opt.output.empty())
        opt.output = fs::path(opt.input).replace_extension(".vmf").string();
    if (opt.texture_dir.empty())
        opt.texture_dir = fs::path(opt.input).parent_path().string();
    return std::nullopt;
}

// Names every material the file uses, whether or not a .mtl file defines it,
// so that faces keep their material names; real .mtl files are still read.
class UsedMaterials : public tinyobj::MaterialReader {
public:
    UsedMaterials(std::vector<std::string> names, std::string base) : names_(std::move(names)), files_(base) {}

    bool operator()(const std::string& id, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* map, std::string* warn, std::string* err) override
    {
        if (id != kNamesOnly)
            files_(id, materials, map, warn, err);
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

std::vector<std::string> usemtl_names(const std::string& text)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag, name;
        ls >> tag >> name;
        if (tag == "usemtl" && !name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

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

struct ObjFile {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::set<std::pair<int, int>> marked; // OBJ vertex pairs, smaller index first
};

std::pair<int, int> ordered(int a, int b)
{
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

bool read_obj(const std::string& path, ObjFile& obj)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "zeb-mesh2vmf: cannot open %s: %s; check the path\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string body = text.str();
    std::istringstream in(std::string("mtllib ") + UsedMaterials::kNamesOnly + "\n" + body);
    std::string base = fs::path(path).parent_path().string();
    UsedMaterials reader(usemtl_names(body), base.empty() ? "." : base + "/");
    std::string warn, err;
    const bool ok = tinyobj::LoadObj(&obj.attrib, &obj.shapes, &obj.materials, &warn, &err, &in, &reader,
                                     false, false);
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
    const int vertex_count = (int)obj.attrib.vertices.size() / 3;
    for (const auto& shape : obj.shapes) {
        size_t at = 0;
        for (int count : shape.lines.num_line_vertices) {
            for (int k = 0; k + 1 < count; ++k) {
                const int a = shape.lines.indices[at + k].vertex_index;
                const int b = shape.lines.indices[at + k + 1].vertex_index;
                if (a < 0 || b < 0 || a >= vertex_count || b >= vertex_count) {
                    std::fprintf(stderr, "zeb-mesh2vmf: %s: an 'l' element refers to a vertex the file does not "
                                         "have (it has %d); fix the line's indices\n", path.c_str(), vertex_count);
                    return false;
                }
                obj.marked.insert(ordered(a, b));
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

// Looks only inside dir: a material name cannot lead the lookup elsewhere.
std::optional<std::pair<int, int>> texture_size(const std::string& dir, const std::string& material, std::string& found)
{
    const fs::path rel(material);
    if (rel.is_absolute() || material.empty())
        return std::nullopt;
    for (const auto& part : rel)
        if (part == "..")
            return std::nullopt;
    for (const char* ext : {".vtf", ".png", ".tga", ".jpg", ".jpeg", ".bmp"}) {
        const fs::path p = fs::path(dir.empty() ? "." : dir) / (material + ext);
        std::error_code ec;
        if (!fs::is_regular_file(p, ec))
            continue;
        int w = 0, h = 0;
        if (std::strcmp(ext, ".vtf") == 0) {
            std::ifstream f(p, std::ios::binary);
            unsigned char header[20] = {};
            if (f.read(reinterpret_cast<char*>(header), sizeof header) && std::memcmp(header, "VTF", 4) == 0) {
                w = header[16] | header[17] << 8;
                h = header[18] | header[19] << 8;
            }
        } else {
            int channels = 0;
            if (!stbi_info(p.string().c_str(), &w, &h, &channels))
                w = h = 0;
        }
        if (w > 0 && h > 0) {
            found = p.string();
            return std::make_pair(w, h);
        }
    }
    return std::nullopt;
}

// The host's mesh records for one object, with storage that outlives the
// zeb_static_mesh pointing into it.
struct HostMesh {
    std::vector<std::array<double, 3>> verts;
    std::vector<zeb_edge> edges;
    std::vector<zeb_static_loop> loops;
    std::vector<zeb_polygon> polys;
    std::vector<std::string> material_names;
    std::vector<zeb_material> materials;
    zeb_static_mesh mesh{};
};

// Builds the object's records; returns an error text for input the library
// must not see (indices outside the file, unsafe material names).
std::string build_host_mesh(const ObjFile& obj, const tinyobj::shape_t& shape, const Options& opt, HostMesh& h)
{
    const int vertex_count = (int)obj.attrib.vertices.size() / 3;
    const int uv_count = (int)obj.attrib.texcoords.size() / 2;
    std::map<int, int> local_vertex; // OBJ index -> object index; distinct OBJ vertices stay distinct
    std::map<int, int> local_material;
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
            auto [it, added] = local_vertex.emplace(idx.vertex_index, (int)h.verts.size());
            if (added) {
                const double* p = &obj.attrib.vertices[3 * idx.vertex_index];
                h.verts.push_back({p[0], p[1], p[2]});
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
                const bool marked = obj.marked.count(ordered(obj_index[a], obj_index[b])) != 0;
                h.edges.push_back({key.first, key.second, marked ? 1 : 0, 0});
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
        at += n;
    }
    if (at != shape.mesh.indices.size())
        return "a face has more than 255 corners; split it";
    for (const std::string& name : h.material_names) {
        zeb_material m{{opt.texture_size[0], opt.texture_size[1]}, name.c_str()};
        std::string found;
        if (auto size = texture_size(opt.texture_dir, name, found)) {
            m.res[0] = size->first;
            m.res[1] = size->second;
        }
        h.materials.push_back(m);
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

struct ObjectResult {
    std::string name;
    zeb_world* world = nullptr;
    int polygons = 0;
    int solids = 0;
    int displacements = 0;
    double ms = 0;
};

unsigned char colour_byte(double c)
{
    return (unsigned char)std::lround(std::clamp(c, 0.0, 1.0) * 255.0);
}

bool write_ply(const std::vector<zeb_tri_mesh*>& meshes, const std::string& path)
{
    int verts = 0, tris = 0;
    for (const zeb_tri_mesh* m : meshes) {
        verts += m->vertex_count;
        tris += m->indices_count / 3;
    }
    FILE* fp = std::fopen(path.c_str(), "w");
    if (!fp)
        return false;
    std::fprintf(fp, "ply\nformat ascii 1.0\ncomment preview of a convex decomposition\n");
    std::fprintf(fp, "element vertex %d\nproperty double x\nproperty double y\nproperty double z\n", verts);
    std::fprintf(fp, "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n");
    std::fprintf(fp, "element face %d\nproperty list uchar int vertex_indices\nend_header\n", tris);
    for (const zeb_tri_mesh* m : meshes) {
        for (int i = 0; i < m->vertex_count; ++i) {
            const double* p = m->vertices[i];
            const double* c = m->colours[i];
            std::fprintf(fp, "%.9g %.9g %.9g %d %d %d %d\n", p[0], p[1], p[2], colour_byte(c[0]), colour_byte(c[1]),
                         colour_byte(c[2]), colour_byte(c[3]));
        }
    }
    int base = 0;
    for (const zeb_tri_mesh* m : meshes) {
        for (int i = 0; i + 2 < m->indices_count; i += 3)
            std::fprintf(fp, "3 %d %d %d\n", base + m->indices[i], base + m->indices[i + 1], base + m->indices[i + 2]);
        base += m->vertex_count;
    }
    return std::fclose(fp) == 0;
}

// In front of the geometry (low y side), on its floor, in map units.
std::array<double, 3> default_player(const std::vector<ObjectResult>& results, const Options& opt)
{
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const ObjectResult& r : results) {
        if (!r.world)
            continue;
        const double* v = reinterpret_cast<const double*>(r.world->abverts.arr);
        for (u32 i = 0; i < r.world->abverts.count; ++i)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[3 * i + k]);
                hi[k] = std::max(hi[k], v[3 * i + k]);
            }
    }
    if (lo[0] > hi[0])
        return {opt.offset[0], opt.offset[1], opt.offset[2] + 16};
    return {(lo[0] + hi[0]) / 2 * opt.scale + opt.offset[0], lo[1] * opt.scale + opt.offset[1] - 64,
            lo[2] * opt.scale + opt.offset[2] + 16};
}

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (auto code = parse_args(argc, argv, opt))
        return *code;
    if (same_file(opt.input, opt.output) || (!opt.preview.empty() && same_file(opt.input, opt.preview))) {
        std::fprintf(stderr, "zeb-mesh2vmf: the output would overwrite the input %s; choose another -o or "
                             "--preview path\n", opt.input.c_str());
        return kExitUsage;
    }

    ObjFile obj;
    if (!read_obj(opt.input, obj))
        return kExitUsage;
    zeb_set_log_function(capture_log);
    zeb_set_line_function(capture_line);

    const std::string stem = fs::path(opt.input).stem().string();
    std::vector<ObjectResult> results;
    int failed = 0;
    for (size_t s = 0; s < obj.shapes.size(); ++s) {
        const tinyobj::shape_t& shape = obj.shapes[s];
        if (shape.mesh.num_face_vertices.empty())
            continue;
        ObjectResult r;
        r.name = vmf_clean(shape.name.empty() ? stem : shape.name);
        HostMesh host;
        const std::string problem = build_host_mesh(obj, shape, opt, host);
        if (!problem.empty()) {
            std::fprintf(stderr, "object \"%s\": not converted: %s\n", r.name.c_str(), problem.c_str());
            ++failed;
            continue;
        }
        r.polygons = host.mesh.poly_count;
        i32 code = 0;
        const auto start = std::chrono::steady_clock::now();
        r.world = run_quietly(opt.verbose, [&] { return zeb_decompose(&host.mesh, &code); });
        r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!r.world) {
            std::string reason = logged_reason();
            if (g_error_place)
                reason += (reason.empty() ? "" : "; ") + std::string("first marked near (") +
                          format_point(*g_error_place) + ") in OBJ units";
            std::fprintf(stderr, "object \"%s\": decomposition failed with %s (%d)%s%s: %s\n", r.name.c_str(),
                         error_name(code), code, reason.empty() ? "" : ": ", reason.c_str(),
                         error_advice(code).c_str());
            ++failed;
            continue;
        }
        r.solids = (int)r.world->absolids.count;
        const zeb_solid* solids = reinterpret_cast<const zeb_solid*>(r.world->absolids.arr);
        for (int i = 0; i < r.solids; ++i)
            r.displacements += solids[i].displacement != 0;
        results.push_back(r);
    }

    zeb_vdf* vdf = zeb_vdf_open(opt.output.c_str());
    if (!vdf) {
        std::fprintf(stderr, "zeb-mesh2vmf: cannot write %s: %s; check that its folder exists and is writable\n",
                     opt.output.c_str(), std::strerror(errno));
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
    ctx.entity_count = 1;

    std::vector<zeb_tri_mesh*> previews;
    if (!opt.preview.empty())
        for (const ObjectResult& r : results)
            previews.push_back(zeb_world_preview(r.world));

    const std::array<double, 3> player = opt.player ? *opt.player : default_player(results, opt);
    zeb_begin_vmf(&ctx, vdf);
    for (size_t i = 0; i < results.size(); ++i) {
        ObjectResult& r = results[i];
        ctx.visgroupid = opt.visgroups ? (i32)i + 1 : 0;
        const i32 before = ctx.brush_count;
        run_quietly(opt.verbose, [&] {
            zeb_push_world_vmf(r.world, &ctx, vdf);
            return 0;
        });
        for (const std::string& m : g_messages)
            std::fprintf(stderr, "object \"%s\": %s", r.name.c_str(), m.c_str());
        std::printf("object \"%s\": %d polygons in, %d solids out (%d displacement), %d brushes written, %.1f ms\n",
                    r.name.c_str(), r.polygons, r.solids, r.displacements, ctx.brush_count - before, r.ms);
        zeb_free_world(r.world);
    }
    zeb_vmf_begin_entities(&ctx, vdf);
    const std::string id = std::to_string(++ctx.entity_count);
    const std::string origin = format_point(player);
    zeb_vdf_node(vdf, "entity");
    zeb_vdf_kv(vdf, "id", id.c_str());
    zeb_vdf_kv(vdf, "classname", "info_player_start");
    zeb_vdf_kv(vdf, "angles", "0 90 0");
    zeb_vdf_kv(vdf, "origin", origin.c_str());
    zeb_vdf_edon(vdf);
    zeb_end_vmf(&ctx, vdf);
    zeb_vdf_close(vdf);
    std::printf("wrote %s (%zu of %zu objects, info_player_start at %s)\n", opt.output.c_str(), results.size(),
                results.size() + failed, origin.c_str());

    bool preview_ok = true;
    if (!opt.preview.empty()) {
        preview_ok = write_ply(previews, opt.preview);
        if (preview_ok)
            std::printf("wrote %s\n", opt.preview.c_str());
        else
            std::fprintf(stderr, "zeb-mesh2vmf: cannot write %s: %s; check that its folder exists and is writable\n",
                         opt.preview.c_str(), std::strerror(errno));
        for (zeb_tri_mesh* m : previews)
            zeb_free_tri_mesh(m);
    }
    if (failed)
        std::fprintf(stderr, "zeb-mesh2vmf: %d object(s) failed and are not in the map; fix them as told above\n",
                     failed);
    return failed || !preview_ok ? kExitFailedObjects : 0;
}
