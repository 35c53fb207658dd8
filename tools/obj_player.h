// Where a player can start inside a map's brushes: the largest space the
// brushes close off from the outside, standing on its lowest floor.
#pragma once

#include <array>
#include <optional>
#include <vector>

// A convex brush as the planes n.x <= w that bound it, with its box.
struct BrushPlanes {
    std::vector<std::array<double, 4>> planes; // nx, ny, nz, w
    std::array<double, 3> lo, hi;
};

// Feet of the player, 16 units above the floor, or nothing when the brushes
// enclose no space.
std::optional<std::array<double, 3>> enclosed_start(const std::vector<BrushPlanes>& brushes);
