// Disjoint sets over indices, for the welding of vertices and the islands
// of the host's polygons.
#pragma once

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/internal.h"

struct union_find {
    std::vector<i32> parent;
    explicit union_find(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    i32 find(i32 x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    // The smaller index stays the root, so a welded vertex keeps the first index.
    void unite(i32 a, i32 b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
};
