// The OBJ text is scanned before the parser reads it, and the parser is
// given a copy in which material names survive its first-blank rule.
#include "obj_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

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

} // namespace

Point obj_point(const ObjFile& obj, int index)
{
    const double* p = &obj.attrib.vertices[3 * index];
    return {p[0], p[1], p[2]};
}

std::pair<Point, Point> ordered_points(const Point& a, const Point& b)
{
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

std::string non_finite_vertex(const ObjFile& obj, int index)
{
    return non_finite_element("vertex", obj.vertex_lines, obj.attrib.vertices, 3, index);
}

std::string non_finite_uv(const ObjFile& obj, int index)
{
    return non_finite_element("texture coordinate", obj.uv_lines, obj.attrib.texcoords, 2, index);
}

namespace {

// The file's text, or false with the reason printed for one that is no OBJ
// text at all.
bool read_obj_text(const std::string& path, std::string& body)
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
    body = text.str();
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
    return true;
}

// Scans the text, then has the parser read it with whole material names.
bool parse_obj(const std::string& path, const std::string& body, ObjFile& obj)
{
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
    // The scan and the parser count the same lines; were they ever to differ,
    // a message would lack its line number rather than read past the list.
    obj.vertex_lines.resize(obj.attrib.vertices.size() / 3, {0, ""});
    obj.uv_lines.resize(obj.attrib.texcoords.size() / 2, {0, ""});
    return true;
}

// The segments of every 'l' element, by the positions of their ends.
bool collect_marked(const std::string& path, ObjFile& obj)
{
    const int vertex_count = (int)obj.attrib.vertices.size() / 3;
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

} // namespace

bool read_obj(const std::string& path, ObjFile& obj)
{
    std::string body;
    return read_obj_text(path, body) && parse_obj(path, body, obj) && collect_marked(path, obj);
}
