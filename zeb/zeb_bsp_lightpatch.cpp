// Drops the world lights whose radius is negative (or not a number) from the
// HDR world-light lump of a compiled BSP map, in place. The file keeps its
// size; only the lump's records and its length in the header change.
#include "zeb_bsp_lightpatch.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "zeb_internal.h"

namespace {

constexpr long k_header_size = 1036;
// Directory entry of the HDR world-light lump: 8 bytes of ident and version,
// then 16 bytes per lump; fileofs and filelen lead the entry.
constexpr size_t k_worldlights_entry = 8 + 54 * 16;
constexpr long k_light_size = 100;
constexpr size_t k_radius_offset = 72;

struct zeb_file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct zeb_block_free {
    void operator()(u8* block) const { std::free(block); }
};

} // namespace

static i32 zeb_get_i32le(const u8* p) { return (i32)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24); }

static void zeb_put_i32le(u8* p, i32 value)
{
    for (int i = 0; i < 4; i++)
        p[i] = (u8)((u32)value >> (8 * i));
}

// A NaN radius fails the comparison and counts as marked.
static bool zeb_light_marked(const u8* light)
{
    const u32 bits = (u32)zeb_get_i32le(light + k_radius_offset);
    float radius;
    std::memcpy(&radius, &bits, sizeof radius);
    return !(radius >= 0.0f);
}

// Moves the unmarked records of the lump to its front, keeping their order;
// returns how many were kept.
static long zeb_compact_lights(u8* lights, long count)
{
    long kept = 0;
    for (long i = 0; i < count; i++) {
        const u8* light = lights + i * k_light_size;
        if (zeb_light_marked(light))
            continue;
        if (kept != i)
            std::memmove(lights + kept * k_light_size, light, k_light_size);
        kept++;
    }
    return kept;
}

static bool zeb_read_at(FILE* file, long offset, void* dst, size_t size)
{
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(dst, size, 1, file) == 1;
}

// Seeking flushes what was written before, so a failure of earlier buffered
// output surfaces here too.
static bool zeb_write_at(FILE* file, long offset, const void* src, size_t size)
{
    if (std::fseek(file, offset, SEEK_SET) != 0)
        return false;
    return size == 0 || std::fwrite(src, size, 1, file) == 1;
}

static long zeb_file_size(FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(file);
}

// The lump must lie inside the file, and a non-empty one must not overlap the
// header, which is rewritten after it.
static bool zeb_lump_valid(i32 ofs, i32 len, long file_size)
{
    if (ofs < 0 || len < 0 || (long long)ofs + len > file_size)
        return false;
    return len == 0 || ofs >= k_header_size;
}

int zeb_lightpatch_stream(FILE* stream)
{
    std::unique_ptr<FILE, zeb_file_closer> file(stream);
    const long file_size = zeb_file_size(file.get());
    if (file_size < 0) {
        zeb_log("Could not read BSP file, left unchanged\n");
        return 0;
    }
    if (file_size < k_header_size) {
        zeb_log("BSP file is shorter than its header (%ld bytes), left unchanged\n", file_size);
        return 0;
    }
    u8 header[k_header_size];
    if (!zeb_read_at(file.get(), 0, header, sizeof header)) {
        zeb_log("Could not read BSP file, left unchanged\n");
        return 0;
    }
    u8* entry = header + k_worldlights_entry;
    const i32 ofs = zeb_get_i32le(entry);
    const i32 len = zeb_get_i32le(entry + 4);
    if (!zeb_lump_valid(ofs, len, file_size)) {
        zeb_log("BSP world-light lump (offset %d, length %d) does not fit the file, left unchanged\n", ofs, len);
        return 0;
    }

    std::unique_ptr<u8, zeb_block_free> lights((u8*)zeb_malloc((size_t)len));
    if (len > 0 && !zeb_read_at(file.get(), ofs, lights.get(), (size_t)len)) {
        zeb_log("Could not read BSP file, left unchanged\n");
        return 0;
    }
    const long light_count = len / k_light_size;
    const long new_count = zeb_compact_lights(lights.get(), light_count);
    const i32 new_len = (i32)(new_count * k_light_size);

    // An unchanged length means no record moved: nothing needs writing. The
    // lump goes first so that the header never claims records not yet written.
    if (new_len != len) {
        zeb_put_i32le(entry + 4, new_len);
        if (!zeb_write_at(file.get(), ofs, lights.get(), (size_t)new_len) ||
            !zeb_write_at(file.get(), 0, header, sizeof header) || std::fflush(file.get()) != 0) {
            zeb_log("Could not write BSP file, its world-light lump may be partly rewritten\n");
            return 0;
        }
    }
    if (std::fclose(file.release()) != 0) {
        zeb_log("Could not write BSP file, its world-light lump may be partly rewritten\n");
        return 0;
    }
    zeb_log("removed %d marked lights\n", (int)(light_count - new_count));
    return 1;
}

// The opening line goes to standard output only, not to the host's log.
int zeb_lightpatch_bsp(const char* path)
{
    FILE* file = nullptr;
    if (path) {
        std::printf("Lightpatch: %s\n", path);
        std::fflush(stdout);
        file = std::fopen(path, "r+b");
    }
    if (!file) {
        zeb_log("Could not open BSP file for editing (r+b)\n");
        return 0;
    }
    return zeb_lightpatch_stream(file);
}
