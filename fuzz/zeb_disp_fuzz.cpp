// The displacement writer on quad grids with random freestyle marks: a grid
// of patches (normally 4 x 4 quads each) with heights from the fuzz bytes,
// the patch outlines marked and then any edges toggled, optionally turned
// over and joined by a separate cube. The grid is decomposed into a
// displacement solid and written into a map file twice, as a host exporting
// the same world again would; the preview comes first. A grid of 4 x 4
// patches with their outlines marked as they are and texture coordinates
// laid flat over it must come out as one displacement per patch.
#include <cstring>

#include "host_mesh.h"

namespace {

int invalid_displacements = 0;

void count_warnings(const char* message)
{
    if (std::strcmp(message, "Warning: Invalid displacement\n") == 0)
        invalid_displacements++;
}

size_t occurrences(const std::vector<uint8_t>& text, const char* word)
{
    const std::string s(text.begin(), text.end());
    size_t n = 0;
    for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + 1))
        n++;
    return n;
}

// Patches a clean grid must give; 0 when the marks or texture coordinates
// were disturbed.
fuzz::host_mesh patch_grid(fuzz::reader& in, int* clean_patches)
{
    static const int cells[] = {4, 4, 4, 4, 2, 3, 5, 1};
    const uint8_t shape = in.byte();
    const int cell = cells[shape % 8];
    const int px = 1 + ((shape >> 3) & 3) % 3, py = 1 + ((shape >> 5) & 3) % 3;
    const int nx = cell * px, ny = cell * py; // quads
    const uint8_t options = in.byte();
    const bool reversed = options & 1;
    const bool with_cube = options & 2;
    const int uv_mode = (options >> 2) % 4;
    const int materials = (options >> 4) % 3;
    const double height = ((options >> 6) + 1) * 0.25;

    fuzz::host_mesh m;
    auto id = [&](int x, int y) { return y * (nx + 1) + x; };
    for (int y = 0; y <= ny; y++)
        for (int x = 0; x <= nx; x++)
            m.vertices.push_back({x * 16.0, y * 16.0, in.take<int8_t>() * height});
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) {
            std::vector<int> quad{id(x, y), id(x + 1, y), id(x + 1, y + 1), id(x, y + 1)};
            if (reversed)
                std::reverse(quad.begin(), quad.end());
            std::vector<std::array<double, 2>> uv;
            for (int v : quad) {
                const auto& p = m.vertices[v];
                switch (uv_mode) {
                case 0:
                    uv.push_back({p[0] / 64.0, p[1] / 64.0});
                    break;
                case 1:
                    uv.push_back({p[1] / 32.0, -p[0] / 128.0});
                    break;
                case 2:
                    uv.push_back({0.0, 0.0});
                    break;
                default:
                    uv.push_back({in.take<int8_t>() / 16.0, in.take<int8_t>() / 16.0});
                    break;
                }
            }
            m.polys.push_back(quad);
            m.uvs.push_back(uv);
            m.material_ids.push_back(materials ? int(in.byte() % (materials + 1)) - 1 : -1);
        }
    for (int i = 0; i < materials; i++) {
        m.material_names.push_back("fuzz/displacement" + std::to_string(i));
        m.material_res.push_back({256 << i, 512});
    }

    // Patch outlines: every grid line at a multiple of the patch size.
    for (int y = 0; y <= ny; y++)
        for (int x = 0; x <= nx; x++) {
            if (x < nx && y % cell == 0)
                m.marked.push_back({id(x, y), id(x + 1, y)});
            if (y < ny && x % cell == 0)
                m.marked.push_back({id(x, y), id(x, y + 1)});
        }
    // Toggles: horizontal sides first, then vertical ones; a side listed
    // twice is toggled twice.
    const int horizontal = nx * (ny + 1), vertical = (nx + 1) * ny;
    const int toggles = in.byte() % 24;
    *clean_patches = toggles == 0 && cell == 4 && uv_mode < 2 ? px * py : 0;
    for (int t = toggles; t > 0 && !in.empty(); t--) {
        const int k = int(in.take<uint16_t>() % uint32_t(horizontal + vertical));
        if (k < horizontal)
            m.marked.push_back({id(k % nx, k / nx), id(k % nx + 1, k / nx)});
        else
            m.marked.push_back({id((k - horizontal) % (nx + 1), (k - horizontal) / (nx + 1)),
                                id((k - horizontal) % (nx + 1), (k - horizontal) / (nx + 1) + 1)});
    }

    if (with_cube) {
        const int base = int(m.vertices.size());
        for (int k = 0; k < 8; k++)
            m.vertices.push_back({-64.0 + 32.0 * (k & 1), 32.0 * ((k >> 1) & 1), 32.0 * (k >> 2)});
        const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& f : faces) {
            m.polys.push_back({base + f[0], base + f[1], base + f[2], base + f[3]});
            m.uvs.push_back({});
            m.material_ids.push_back(-1);
        }
    }
    m.build();
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zeb_set_log_function(count_warnings);
    zeb_set_line_function(fuzz::quiet_line);
    invalid_displacements = 0;
    fuzz::reader in{data, size};
    int clean_patches = 0;
    fuzz::host_mesh m = patch_grid(in, &clean_patches);
    int32_t err = 0;
    zeb_world* world = zeb_decompose(&m.built.mesh, &err);
    fuzz::check(world || !clean_patches, "a clean patch grid was not decomposed");
    if (!world)
        return 0;
    const std::string& map_path = fuzz::scratch_path("vmf");
    // A map scale of 0 collapses every box.
    if (fuzz::use_world(world, in, map_path, true) != 0.0 && clean_patches) {
        fuzz::check(invalid_displacements == 0, "a clean patch grid was reported invalid");
        fuzz::check(occurrences(fuzz::read_file(map_path), "dispinfo") == size_t(clean_patches),
                    "a clean patch grid did not give one displacement per patch, once");
    }
    return 0;
}
