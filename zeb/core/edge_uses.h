// How the sides of polygons use their edges. A closed surface whose faces
// agree on their orientation uses every edge exactly twice, once each way;
// the tests of that rule count the uses here.
#pragma once

#include <vector>

#include "core/internal.h"

struct edge_use {
    i32 forward = 0;        // sides from the edge's first end to its second
    i32 backward = 0;       // sides the other way
    i32 face[2] = {-1, -1}; // the faces of the first two sides

    i32 users() const { return forward + backward; }
    bool once_each_way() const { return forward == 1 && backward == 1; }
    void add(i32 side_face, bool along)
    {
        if (users() < 2)
            face[users()] = side_face;
        (along ? forward : backward)++;
    }
};

// The uses of each of the mesh's edge records by its polygons' sides, a side
// running along its record when it goes from i0 to i1; false when a side
// names a record that does not join its two corners.
bool zeb_mesh_edge_uses(const zeb_mesh* mesh, std::vector<edge_use>& uses);
