// Drops the world lights whose radius is negative (or not a number) from the
// world-light lumps of a compiled BSP map, in place: the HDR lump (54) and the
// LDR lump (15), each read with the record layout of its own lump version.
// The file keeps its size; only the lumps' records and their lengths in the
// header change.
#include "zeb_bsp_lightpatch.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "zeb_internal.h"

namespace {

constexpr long k_header_size = 1036;
// A directory entry is 16 bytes: fileofs, filelen, version, four-character
// code; the entries follow 8 bytes of ident and version.
constexpr size_t k_entry_size = 16;
constexpr size_t k_directory = 8;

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
    u8* data;
    long count;
    long kept;
};

struct zeb_file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};

} // namespace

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
static void zeb_compact_lights(zeb_light_lump* lump)
{
    const long size = lump->layout.size;
    lump->kept = 0;
    for (long i = 0; i < lump->count; i++) {
        const u8* light = lump->data + i * size;
        if (zeb_light_marked(light, lump->layout.radius_offset))
            continue;
        if (lump->kept != i)
            std::memmove(lump->data + lump->kept * size, light, (size_t)size);
        lump->kept++;
    }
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

static zeb_light_lump zeb_light_lump_at(u8* header, int index, const char* kind)
{
    zeb_light_lump lump{};
    lump.index = index;
    lump.kind = kind;
    lump.entry = header + k_directory + (size_t)index * k_entry_size;
    lump.ofs = zeb_get_i32le(lump.entry);
    lump.len = zeb_get_i32le(lump.entry + 4);
    lump.version = zeb_get_i32le(lump.entry + 8);
    return lump;
}

// The lump must lie inside the file, must not overlap the header (which is
// rewritten after it), and must be a whole number of records of a known
// version. An empty lump is absent, whatever its entry says.
static bool zeb_light_lump_valid(zeb_light_lump* lump, long file_size)
{
    if (lump->len == 0)
        return true;
    if (lump->ofs < 0 || lump->len < 0 || (long long)lump->ofs + lump->len > file_size || lump->ofs < k_header_size) {
        zeb_log("BSP world-light lump %d (offset %d, length %d) does not fit the file, left unchanged\n", lump->index,
                lump->ofs, lump->len);
        return false;
    }
    if (lump->version != 0 && lump->version != 1) {
        zeb_log("BSP world-light lump %d has version %d, whose records are unknown (0 and 1 are), left unchanged\n",
                lump->index, lump->version);
        return false;
    }
    lump->layout = k_layouts[lump->version];
    if (lump->len % lump->layout.size != 0) {
        zeb_log("BSP world-light lump %d (version %d) is %d bytes, not a whole number of %ld-byte records, "
                "left unchanged\n",
                lump->index, lump->version, lump->len, lump->layout.size);
        return false;
    }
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

    // Every lump is checked before any is read, and all are read before any
    // byte is written, so a refused file stays as it was.
    zeb_light_lump lumps[2] = {zeb_light_lump_at(header, 54, "HDR"), zeb_light_lump_at(header, 15, "LDR")};
    for (zeb_light_lump& lump : lumps)
        if (!zeb_light_lump_valid(&lump, file_size))
            return 0;
    if (zeb_light_lumps_overlap(&lumps[0], &lumps[1])) {
        zeb_log("BSP world-light lumps 54 and 15 overlap, left unchanged\n");
        return 0;
    }
    zeb_block<u8> buffers[2];
    for (int i = 0; i < 2; i++) {
        zeb_light_lump& lump = lumps[i];
        if (lump.len == 0)
            continue;
        buffers[i] = zeb_alloc_block<u8>((size_t)lump.len);
        lump.data = buffers[i].get();
        if (!zeb_read_at(file.get(), lump.ofs, lump.data, (size_t)lump.len)) {
            zeb_log("Could not read BSP file, left unchanged\n");
            return 0;
        }
        zeb_compact_lights(&lump);
    }

    // A lump that keeps every record has nothing to write. The lumps go
    // first so that the header never claims records not yet written.
    bool changed = false;
    bool written = true;
    for (zeb_light_lump& lump : lumps) {
        if (lump.kept == lump.count)
            continue;
        changed = true;
        zeb_put_i32le(lump.entry + 4, (i32)(lump.kept * lump.layout.size));
        written = written && zeb_write_at(file.get(), lump.ofs, lump.data, (size_t)(lump.kept * lump.layout.size));
    }
    if (changed)
        written = written && zeb_write_at(file.get(), 0, header, sizeof header) && std::fflush(file.get()) == 0;
    if (std::fclose(file.release()) != 0 || !written) {
        zeb_log("Could not write BSP file, its world-light lumps may be partly rewritten\n");
        return 0;
    }
    long removed = 0;
    for (const zeb_light_lump& lump : lumps) {
        zeb_log_lump_result(&lump);
        removed += lump.count - lump.kept;
    }
    zeb_log("removed %d marked lights\n", (int)removed);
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
