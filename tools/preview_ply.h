// The decomposition preview of zeb-mesh2vmf as one vertex-coloured PLY file:
// the library's preview of each world moved into map units, one colour per
// solid across the whole map.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "zeb.h"

// Moves a world's preview into map units (position x scale + offset) and
// gives its solids colours that go on counting from first_solid.
void place_preview(zeb_tri_mesh* m, const zeb_world* world, int first_solid, double scale,
                   const std::array<double, 3>& offset);

// Writes the previews as one PLY file, beside its target and renamed over it
// only when whole. False with the reason when anything failed; the old file
// then stays.
bool write_ply(const std::vector<zeb_tri_mesh*>& meshes, const std::string& path, std::string& reason);
