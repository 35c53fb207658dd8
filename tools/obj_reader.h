// Reads a Wavefront OBJ file for zeb-mesh2vmf: the parser's lists, with what
// the parser cannot see for itself: the line of every vertex and texture
// coordinate and the numbers on them that are not finite, whole material
// names, indices too large for it, and the edges its 'l' elements mark.
#pragma once

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tiny_obj_loader.h>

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

// Reads path into obj; false, with the reason printed, for a file that is no
// OBJ text or that the parser or the scan refuses.
bool read_obj(const std::string& path, ObjFile& obj);

Point obj_point(const ObjFile& obj, int index);
std::pair<Point, Point> ordered_points(const Point& a, const Point& b);

// Why vertex or texture coordinate `index` (0-based) cannot be used ("vertex
// N, whose coordinate 'nan' on line L is not a finite number; fix the line"),
// or "" when it can.
std::string non_finite_vertex(const ObjFile& obj, int index);
std::string non_finite_uv(const ObjFile& obj, int index);
