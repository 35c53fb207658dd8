// KeyValues text writer: every line of a map file goes through here, indented
// by the nesting depth that the library and the host share.
#include <cstdarg>
#include <cstdlib>

#include "zeb_vmf.h"

// The host reaches these through a foreign-function layer where a missing
// string or handle is an easy mistake; writing nothing beats crashing its process.
static const char* zeb_vdf_text(const char* str) { return str ? str : ""; }

// Returns null when the path is missing or the file can't be opened. A handle that is returned
// belongs to the caller until zeb_vdf_close.
zeb_vdf* zeb_vdf_open(const char* path)
{
    if (!path)
        return nullptr;
    FILE* fp = std::fopen(path, "w");
    if (!fp)
        return nullptr;
    zeb_vdf* vdf = (zeb_vdf*)zeb_malloc(sizeof(zeb_vdf));
    vdf->fp = fp;
    vdf->level = 0;
    return vdf;
}

// Flushes and closes the file and frees the handle, which must not be used afterwards. Blocks
// still open get no closing brace here, so each zeb_vdf_node needs its zeb_vdf_edon first.
void zeb_vdf_close(zeb_vdf* vdf)
{
    if (!vdf)
        return;
    std::fclose(vdf->fp);
    std::free(vdf);
}

void zeb_vdf_put(zeb_vdf* vdf, const char* str)
{
    if (!vdf)
        return;
    // One space per level. No newline is added after the text, so the caller ends the line itself.
    for (i32 i = 0; i < vdf->level; i++)
        std::fputc(' ', vdf->fp);
    std::fputs(zeb_vdf_text(str), vdf->fp);
}

void zeb_vdf_node(zeb_vdf* vdf, const char* str)
{
    if (!vdf)
        return;
    zeb_vdf_put(vdf, str);
    std::fputc('\n', vdf->fp);
    zeb_vdf_put(vdf, "{\n");
    // Raised only after the brace, so name and brace share the outer indent: at level 1 both get
    // one space and the keys that follow get two.
    vdf->level++;
}

void zeb_vdf_edon(zeb_vdf* vdf)
{
    if (!vdf)
        return;
    // Lowered before writing, so the closing brace lines up with the opening one.
    vdf->level--;
    zeb_vdf_put(vdf, "}\n");
}

void zeb_vdf_printf(zeb_vdf* vdf, const char* fmt, ...)
{
    if (!vdf)
        return;
    // An empty put writes just the indent; the formatted text then goes straight to the file,
    // since a second put would indent again in mid-line.
    zeb_vdf_put(vdf, "");
    va_list args;
    va_start(args, fmt);
    std::vfprintf(vdf->fp, fmt, args);
    va_end(args);
}

void zeb_vdf_kv(zeb_vdf* vdf, const char* strk, const char* strv)
{
    zeb_vdf_printf(vdf, "\"%s\" \"%s\"\n", zeb_vdf_text(strk), zeb_vdf_text(strv));
}

void zeb_vdf_ki32(zeb_vdf* vdf, const char* strk, i32 value) { zeb_vdf_printf(vdf, "\"%s\" \"%d\"\n", strk, value); }

void zeb_vdf_kdouble(zeb_vdf* vdf, const char* strk, double value)
{
    zeb_vdf_printf(vdf, "\"%s\" \"%f\"\n", strk, value);
}

void zeb_vdf_kv3f(zeb_vdf* vdf, const char* strk, double x, double y, double z)
{
    zeb_vdf_printf(vdf, "\"%s\" \"[%f %f %f]\"\n", strk, x, y, z);
}

void zeb_vdf_kaxis(zeb_vdf* vdf, const char* strk, const double* normal, double offset, double scale)
{
    zeb_vdf_printf(vdf, "\"%s\" \"[%f %f %f %f] %f\"\n", strk, normal[0], normal[1], normal[2], offset, scale);
}

void zeb_vdf_plane(zeb_vdf* vdf, const char* strk, const double* a, const double* b, const double* c)
{
    zeb_vdf_printf(vdf, "\"%s\" \"(%f %f %f) (%f %f %f) (%f %f %f)\"\n", strk, a[0], a[1], a[2], b[0], b[1], b[2], c[0],
                   c[1], c[2]);
}

void zeb_vdf_colour255(zeb_vdf* vdf, const char* strk, const double* colour)
{
    // The casts cut off the fraction and nothing is clamped: 0.5 gives 127.5 and is written as
    // 127, 1.0 gives 255. Four components are read.
    zeb_vdf_printf(vdf, "\"%s\" \"%d %d %d %d\"\n", strk, (int)(colour[0] * 255.0), (int)(colour[1] * 255.0),
                   (int)(colour[2] * 255.0), (int)(colour[3] * 255.0));
}

void zeb_vdf_karrdouble(zeb_vdf* vdf, const char* strk, int id, const double* doubles, int count)
{
    // Key and id are joined, so "row" with 3 becomes "row3". The values are printed straight to
    // the file to stay on this line.
    zeb_vdf_printf(vdf, "\"%s%d\" \"", strk, id);
    for (int i = 0; i < count; i++)
        std::fprintf(vdf->fp, i + 1 < count ? "%f " : "%f", doubles[i]);
    std::fputs("\"\n", vdf->fp);
}

void zeb_vdf_karrv3f(zeb_vdf* vdf, const char* strk, int id, const v3f* vecs, int count)
{
    zeb_vdf_printf(vdf, "\"%s%d\" \"", strk, id);
    // Spaces go between vectors but not after the last; a count of zero leaves an empty pair of
    // quotes.
    for (int i = 0; i < count; i++)
        std::fprintf(vdf->fp, i + 1 < count ? "%f %f %f " : "%f %f %f", vecs[i][0], vecs[i][1], vecs[i][2]);
    std::fputs("\"\n", vdf->fp);
}
