// KeyValues text writer: every line of a map file goes through here, indented
// by the nesting depth that the library and the host share. The file is
// written beside its target and renamed over it only when every write
// succeeded, so a map is either the whole new document or the old file.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <new>

#include "core/last_error.h"
#include "map/vmf.h"

// The host reaches these through a foreign-function layer where a missing
// string or handle is an easy mistake; writing nothing beats crashing its process.
static const char* zeb_vdf_text(const char* str) { return str ? str : ""; }

zeb_vdf* zeb_vdf_open(const char* path)
{
    zeb_clear_last_error();
    if (!path) {
        zeb_set_last_error("zeb_vdf_open: no path was given");
        return nullptr;
    }
    zeb_vdf* vdf = new (std::nothrow) zeb_vdf;
    if (!vdf) {
        zeb_set_last_error("cannot write '%s': out of memory", path);
        return nullptr;
    }
    try {
        if (vdf->file.open(path, "zeb"))
            return vdf;
        zeb_set_last_error("%s", vdf->file.reason());
    } catch (const std::bad_alloc&) {
        zeb_set_last_error("cannot write '%s': out of memory", path);
    }
    delete vdf;
    return nullptr;
}

i32 zeb_vdf_close(zeb_vdf* vdf)
{
    zeb_clear_last_error();
    if (!vdf) {
        zeb_set_last_error("zeb_vdf_close: no document was given");
        return 0;
    }
    const bool written = vdf->file.commit();
    if (!written)
        zeb_set_last_error("%s", vdf->file.reason());
    delete vdf;
    return written ? 1 : 0;
}

void zeb_vdf_discard(zeb_vdf* vdf) { delete vdf; }

bool zeb_vdf_failed(const zeb_vdf* vdf) { return vdf->file.failed(); }

void zeb_vdf_fail(zeb_vdf* vdf, const char* why) { vdf->file.refuse("cannot write '%s': %s", vdf->file.target(), why); }

static void zeb_vdf_indent(zeb_vdf* vdf)
{
    static const char spaces[] = "                                ";
    const i32 chunk = (i32)sizeof spaces - 1;
    for (i32 left = vdf->level; left > 0; left -= chunk)
        vdf->file.write(spaces, (size_t)std::min(left, chunk));
}

void zeb_vdf_put(zeb_vdf* vdf, const char* str)
{
    if (!vdf)
        return;
    zeb_vdf_indent(vdf);
    vdf->file.put(zeb_vdf_text(str));
}

void zeb_vdf_node(zeb_vdf* vdf, const char* str)
{
    if (!vdf)
        return;
    zeb_vdf_put(vdf, str);
    vdf->file.put("\n");
    zeb_vdf_put(vdf, "{\n");
    vdf->level++;
}

void zeb_vdf_edon(zeb_vdf* vdf)
{
    if (!vdf)
        return;
    vdf->level--;
    zeb_vdf_put(vdf, "}\n");
}

void zeb_vdf_printf(zeb_vdf* vdf, const char* fmt, ...)
{
    if (!vdf)
        return;
    zeb_vdf_indent(vdf);
    va_list args;
    va_start(args, fmt);
    vdf->file.vprint(fmt, args);
    va_end(args);
}

void zeb_vdf_kv(zeb_vdf* vdf, const char* strk, const char* strv)
{
    zeb_vdf_printf(vdf, "\"%s\" \"%s\"\n", zeb_vdf_text(strk), zeb_vdf_text(strv));
}

void zeb_vdf_ki32(zeb_vdf* vdf, const char* strk, i32 value) { zeb_vdf_printf(vdf, "\"%s\" \"%d\"\n", strk, value); }

// A number that is not finite would print as nan or inf, which no map reader
// takes: the document fails instead, naming the key, and nothing of the
// line is written.
static bool zeb_vdf_finite(zeb_vdf* vdf, const char* strk, const double* values, int count)
{
    if (!vdf)
        return false;
    for (int i = 0; i < count; i++) {
        if (std::isfinite(values[i]))
            continue;
        const char* text = std::isnan(values[i]) ? "nan" : values[i] > 0 ? "inf" : "-inf";
        vdf->file.refuse("cannot write '%s': the value of \"%s\" would be %s, not a finite number", vdf->file.target(),
                         strk, text);
        return false;
    }
    return true;
}

void zeb_vdf_kdouble(zeb_vdf* vdf, const char* strk, double value)
{
    if (zeb_vdf_finite(vdf, strk, &value, 1))
        zeb_vdf_printf(vdf, "\"%s\" \"%f\"\n", strk, value);
}

void zeb_vdf_kv3f(zeb_vdf* vdf, const char* strk, double x, double y, double z)
{
    const double v[3] = {x, y, z};
    if (zeb_vdf_finite(vdf, strk, v, 3))
        zeb_vdf_printf(vdf, "\"%s\" \"[%f %f %f]\"\n", strk, x, y, z);
}

void zeb_vdf_kaxis(zeb_vdf* vdf, const char* strk, const double* normal, double offset, double scale)
{
    const double v[5] = {normal[0], normal[1], normal[2], offset, scale};
    if (zeb_vdf_finite(vdf, strk, v, 5))
        zeb_vdf_printf(vdf, "\"%s\" \"[%f %f %f %f] %f\"\n", strk, v[0], v[1], v[2], offset, scale);
}

void zeb_vdf_plane(zeb_vdf* vdf, const char* strk, const double* a, const double* b, const double* c)
{
    const double v[9] = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
    if (zeb_vdf_finite(vdf, strk, v, 9))
        zeb_vdf_printf(vdf, "\"%s\" \"(%f %f %f) (%f %f %f) (%f %f %f)\"\n", strk, v[0], v[1], v[2], v[3], v[4], v[5],
                       v[6], v[7], v[8]);
}

void zeb_vdf_colour255(zeb_vdf* vdf, const char* strk, const double* colour)
{
    if (zeb_vdf_finite(vdf, strk, colour, 4))
        zeb_vdf_printf(vdf, "\"%s\" \"%d %d %d %d\"\n", strk, (int)(colour[0] * 255.0), (int)(colour[1] * 255.0),
                       (int)(colour[2] * 255.0), (int)(colour[3] * 255.0));
}

void zeb_vdf_karrdouble(zeb_vdf* vdf, const char* strk, int id, const double* doubles, int count)
{
    if (!zeb_vdf_finite(vdf, strk, doubles, count))
        return;
    zeb_vdf_printf(vdf, "\"%s%d\" \"", strk, id);
    for (int i = 0; i < count; i++)
        vdf->file.print(i + 1 < count ? "%f " : "%f", doubles[i]);
    vdf->file.put("\"\n");
}

void zeb_vdf_karrv3f(zeb_vdf* vdf, const char* strk, int id, const v3f* vecs, int count)
{
    if (!zeb_vdf_finite(vdf, strk, &vecs[0][0], 3 * count))
        return;
    zeb_vdf_printf(vdf, "\"%s%d\" \"", strk, id);
    for (int i = 0; i < count; i++)
        vdf->file.print(i + 1 < count ? "%f %f %f " : "%f %f %f", vecs[i][0], vecs[i][1], vecs[i][2]);
    vdf->file.put("\"\n");
}
