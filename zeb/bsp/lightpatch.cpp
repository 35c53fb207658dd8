// Drops the world lights whose radius is negative (or not a number) from the
// world-light lumps of a compiled BSP map: the HDR lump (54) and the LDR lump
// (15), each read with the record layout of its own lump version.
//
// The patched map is written whole, as a copy of the map with the compacted
// lumps and their new lengths in place, beside it under a temporary name and
// renamed over it once every byte is on disk: a map is either patched or as
// it was, never half, whatever stops the write. The file keeps its size and
// every other byte; a map with nothing marked is not written at all.
#include "bsp/lightpatch.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "atomic_file.h"
#include "core/export_guard.h"
#include "failure.h"

namespace {

constexpr long k_header_size = 1036;
// A directory entry is 16 bytes: fileofs, filelen, version, four-character
// code; the entries follow 8 bytes of ident and version.
constexpr size_t k_entry_size = 16;
constexpr size_t k_directory = 8;
constexpr size_t k_copy_chunk = 1 << 16;

// Version 0 records lack the shadow-cast offset that version 1 puts before
// the cluster, so everything after it sits 12 bytes earlier.
struct zeb_light_layout {
    long size;
    size_t radius_offset;
};
constexpr zeb_light_layout k_layouts[] = {{88, 60}, {100, 72}};

struct zeb_light_lump {
    int index;
    const char* kind;
    u8* entry; // the lump's directory entry inside the header
    i32 ofs;
    i32 len;
    i32 version;
    zeb_light_layout layout;
    zeb_block<u8> data; // the lump, its kept records moved to the front
    long count;
    long kept;
};

// The map as read: its size, the header with the new lengths, both lumps.
struct zeb_light_patch {
    long file_size = 0;
    u8 header[k_header_size] = {};
    zeb_light_lump lumps[2];
};

struct zeb_file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, zeb_file_closer>;

} // namespace

// Logs the reason with its line end and keeps it as the call's last error;
// returns 0 for the caller to return.
__attribute__((format(printf, 1, 2))) static int zeb_refuse(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    zeb_log("%s\n", text);
    return failure::fail(0, "%s", text);
}

static i32 zeb_get_i32le(const u8* p) { return (i32)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24); }

static void zeb_put_i32le(u8* p, i32 value)
{
    for (int i = 0; i < 4; i++)
        p[i] = (u8)((u32)value >> (8 * i));
}

// A NaN radius fails the comparison and counts as marked.
static bool zeb_light_marked(const u8* light, size_t radius_offset)
{
    const u32 bits = (u32)zeb_get_i32le(light + radius_offset);
    float radius;
    std::memcpy(&radius, &bits, sizeof radius);
    return !(radius >= 0.0f);
}

// Moves the unmarked records of the lump to its front, keeping their order.
// Records past the kept ones are never written, so the rest of the buffer
// still holds the lump's old bytes, which the map keeps there.
static void zeb_compact_lights(zeb_light_lump* lump)
{
    const long size = lump->layout.size;
    lump->kept = 0;
    for (long i = 0; i < lump->count; i++) {
        const u8* light = lump->data.get() + i * size;
        if (zeb_light_marked(light, lump->layout.radius_offset))
            continue;
        if (lump->kept != i)
            std::memmove(lump->data.get() + lump->kept * size, light, (size_t)size);
        lump->kept++;
    }
}

static bool zeb_read_at(FILE* file, long offset, void* dst, size_t size)
{
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(dst, size, 1, file) == 1;
}

static long zeb_file_size(FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(file);
}

static void zeb_light_lump_at(u8* header, int index, const char* kind, zeb_light_lump* lump)
{
    lump->index = index;
    lump->kind = kind;
    lump->entry = header + k_directory + (size_t)index * k_entry_size;
    lump->ofs = zeb_get_i32le(lump->entry);
    lump->len = zeb_get_i32le(lump->entry + 4);
    lump->version = zeb_get_i32le(lump->entry + 8);
    lump->count = 0;
    lump->kept = 0;
}

// The lump must lie inside the file, must not overlap the header, and must
// be a whole number of records of a known version. An empty lump is absent,
// whatever its entry says.
static bool zeb_light_lump_valid(zeb_light_lump* lump, long file_size)
{
    if (lump->len == 0)
        return true;
    if (lump->ofs < 0 || lump->len < 0 || (long long)lump->ofs + lump->len > file_size || lump->ofs < k_header_size)
        return zeb_refuse("BSP world-light lump %d (offset %d, length %d) does not fit the file, left unchanged",
                          lump->index, lump->ofs, lump->len);
    if (lump->version != 0 && lump->version != 1)
        return zeb_refuse(
            "BSP world-light lump %d has version %d, whose records are unknown (0 and 1 are), left unchanged",
            lump->index, lump->version);
    lump->layout = k_layouts[lump->version];
    if (lump->len % lump->layout.size != 0)
        return zeb_refuse("BSP world-light lump %d (version %d) is %d bytes, not a whole number of %ld-byte records, "
                          "left unchanged",
                          lump->index, lump->version, lump->len, lump->layout.size);
    lump->count = lump->len / lump->layout.size;
    return true;
}

static bool zeb_light_lumps_overlap(const zeb_light_lump* a, const zeb_light_lump* b)
{
    if (a->len == 0 || b->len == 0)
        return false;
    return (long long)a->ofs < (long long)b->ofs + b->len && (long long)b->ofs < (long long)a->ofs + a->len;
}

static void zeb_log_lump_result(const zeb_light_lump* lump)
{
    if (lump->len == 0)
        zeb_log("lump %d (%s world lights): empty\n", lump->index, lump->kind);
    else
        zeb_log("lump %d (%s world lights, version %d): removed %ld of %ld lights\n", lump->index, lump->kind,
                lump->version, lump->count - lump->kept, lump->count);
}

// Reads and checks the header and both lumps, compacts the lumps and puts
// their new lengths into the header. Every lump is checked before any is
// read; false with the reason given.
static bool zeb_read_patch(FILE* map, zeb_light_patch* patch)
{
    patch->file_size = zeb_file_size(map);
    if (patch->file_size < 0)
        return zeb_refuse("Could not read BSP file, left unchanged");
    if (patch->file_size < k_header_size)
        return zeb_refuse("BSP file is shorter than its header (%ld bytes), left unchanged", patch->file_size);
    if (!zeb_read_at(map, 0, patch->header, sizeof patch->header))
        return zeb_refuse("Could not read BSP file, left unchanged");
    const u8* ident = patch->header;
    if (std::memcmp(ident, "VBSP", 4) != 0)
        return zeb_refuse("BSP file does not start with the ident VBSP (its first bytes are %02x %02x %02x %02x): "
                          "not a compiled map, left unchanged",
                          ident[0], ident[1], ident[2], ident[3]);

    zeb_light_lump_at(patch->header, 54, "HDR", &patch->lumps[0]);
    zeb_light_lump_at(patch->header, 15, "LDR", &patch->lumps[1]);
    for (zeb_light_lump& lump : patch->lumps)
        if (!zeb_light_lump_valid(&lump, patch->file_size))
            return false;
    if (zeb_light_lumps_overlap(&patch->lumps[0], &patch->lumps[1]))
        return zeb_refuse("BSP world-light lumps 54 and 15 overlap, left unchanged");
    for (zeb_light_lump& lump : patch->lumps) {
        if (lump.len == 0)
            continue;
        lump.data = zeb_alloc_block<u8>((size_t)lump.len);
        if (!zeb_read_at(map, lump.ofs, lump.data.get(), (size_t)lump.len))
            return zeb_refuse("Could not read BSP file, left unchanged");
        zeb_compact_lights(&lump);
        if (lump.kept != lump.count)
            zeb_put_i32le(lump.entry + 4, (i32)(lump.kept * lump.layout.size));
    }
    return true;
}

// Copies bytes [from, from + size) of region [at, at + region_size), which
// holds src, over the chunk that starts at from.
static void zeb_overlay(u8* chunk, long from, size_t size, long at, const u8* src, long region_size)
{
    const long begin = at > from ? at : from;
    const long end = at + region_size < from + (long)size ? at + region_size : from + (long)size;
    if (begin < end)
        std::memcpy(chunk + (begin - from), src + (begin - at), (size_t)(end - begin));
}

// Streams the map into out with the new header and lumps in place.
static bool zeb_write_patched(FILE* map, const zeb_light_patch& patch, atomic_io::atomic_file& out)
{
    const zeb_block<u8> chunk = zeb_alloc_block<u8>(k_copy_chunk);
    if (std::fseek(map, 0, SEEK_SET) != 0) {
        out.refuse("cannot read '%s': %s", out.target(), std::strerror(errno));
        return false;
    }
    for (long pos = 0; pos < patch.file_size;) {
        const size_t size =
            (size_t)(patch.file_size - pos) < k_copy_chunk ? (size_t)(patch.file_size - pos) : k_copy_chunk;
        errno = 0;
        if (std::fread(chunk.get(), size, 1, map) != 1) {
            // A read that ends early without an error met a file that shrank.
            out.refuse("cannot read '%s': %s", out.target(),
                       errno ? std::strerror(errno) : "it changed while it was read");
            return false;
        }
        zeb_overlay(chunk.get(), pos, size, 0, patch.header, k_header_size);
        for (const zeb_light_lump& lump : patch.lumps)
            if (lump.kept != lump.count)
                zeb_overlay(chunk.get(), pos, size, lump.ofs, lump.data.get(), lump.len);
        if (!out.write(chunk.get(), size))
            return false;
        pos += (long)size;
    }
    return true;
}

static int zeb_lightpatch_map(FILE* stream, const char* path)
{
    file_ptr map(stream);
    zeb_light_patch patch;
    if (!zeb_read_patch(map.get(), &patch))
        return 0;
    bool changed = false;
    for (const zeb_light_lump& lump : patch.lumps)
        changed |= lump.kept != lump.count;
    if (changed) {
        atomic_io::atomic_file out;
        if (!out.open(path, "zeb") || !zeb_write_patched(map.get(), patch, out) || !out.commit())
            return zeb_refuse("Could not write BSP file, left unchanged: %s", out.reason());
    }
    long removed = 0;
    for (const zeb_light_lump& lump : patch.lumps) {
        zeb_log_lump_result(&lump);
        removed += lump.count - lump.kept;
    }
    zeb_log("removed %d marked lights\n", (int)removed);
    return 1;
}

int zeb_lightpatch_from(FILE* map, const char* path)
{
    failure::clear();
    return zeb_guard(0, "patching the map", [&] { return zeb_lightpatch_map(map, path); });
}

// The opening line goes to standard output only, not to the host's log. A
// map that cannot be replaced is refused before it is read, as an edit in
// place would be.
int zeb_lightpatch_bsp(const char* path)
{
    failure::clear();
    if (!path) {
        zeb_log("Could not open BSP file for editing (r+b)\n");
        return failure::fail(0, "no path given");
    }
    std::printf("Lightpatch: %s\n", path);
    std::fflush(stdout);
    if (const std::string refusal = atomic_io::target_refusal(path); !refusal.empty()) {
        zeb_log("Could not open BSP file for editing (r+b)\n");
        return failure::fail(0, "%s", refusal.c_str());
    }
    FILE* map = std::fopen(path, "rb");
    if (!map) {
        const int error = errno;
        zeb_log("Could not open BSP file for editing (r+b)\n");
        return failure::fail(0, "cannot open '%s': %s", path, std::strerror(error));
    }
    return zeb_lightpatch_from(map, path);
}
