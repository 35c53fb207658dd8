// Triangulated displacement grids: exporters split each quad of a grid into
// two triangles along one of its diagonals; the pairs are found again here.
#pragma once

#include <array>
#include <vector>

#include "core/internal.h"

// Faces as the vertices of their corners, one face after another.
struct zeb_face_corners {
    std::vector<i32> start{0};  // where each face's corners begin, and one past the last face's
    std::vector<i32> corners{}; // vertex of every corner
    // Per corner: the side from it to the next corner is a marked outline,
    // which is never the diagonal of a quad.
    std::vector<char> marked{};

    size_t face_count() const { return start.size() - 1; }
    i32 size(size_t f) const { return start[f + 1] - start[f]; }
    void add(const i32* vertices, i32 count, const char* marks);
};

// For every face, the triangle it pairs with into a quad, or -1: two
// triangles wound alike that share an unmarked side no other face uses and
// together make a convex quad folded by at most 45 degrees. Where a triangle
// could pair several ways, the quads nearest to rectangles and flat are
// taken first; ties go by position, so the pairs do not depend on how the
// faces or vertices are numbered.
std::vector<i32> zeb_pair_triangles(const zeb_face_corners& faces, const v3f* vertices);

// The quad of the paired triangles t and u in their winding, from t's first
// corner on, as the quad an exporter split most likely began: each corner as
// the corner of t or u (an index into faces.corners) whose side to the next
// corner is the quad's side.
std::array<i32, 4> zeb_paired_quad(const zeb_face_corners& faces, i32 t, i32 u);
