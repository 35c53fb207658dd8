// Finds the 4x4 quad patches of a displacement object: lays its quads out on
// an integer grid and names the edges that outline each patch.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct PatchLayout {
    std::vector<std::pair<int, int>> outline; // vertex pairs, smaller index first
    int patches = 0;
    std::string problem; // empty when every face is in a whole patch
};

// faces: corner vertex indices of each face, in winding order.
PatchLayout find_patches(const std::vector<std::vector<int>>& faces, int vertex_count);
