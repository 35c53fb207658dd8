// KeyValues text writer: every line of a map file goes through here, indented
// by the nesting depth that the library and the host share. The file is
// written beside its target and renamed over it only when every write
// succeeded, so a map is either the whole new document or the old file.
// Nothing goes in that a map reader would misread: no number that is not
// finite and no text that would break the text around it.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "failure.h"
#include "map/keyvalues.h"

// The host reaches these through a foreign-function layer where a missing
// string or handle is an easy mistake; writing nothing beats crashing its process.
static const char* zeb_vdf_text(const char* str) { return str ? str : ""; }

zeb_vdf* zeb_vdf_open(const char* path)
{
    failure::clear();
    if (!path)
        return failure::fail(nullptr, "zeb_vdf_open: no path was given");
    zeb_vdf* vdf = new (std::nothrow) zeb_vdf;
    if (!vdf)
        return failure::fail(nullptr, "cannot write '%s': out of memory", path);
    try {
        if (vdf->file.open(path, "zeb"))
            return vdf;
        failure::record("%s", vdf->file.reason());
    } catch (const std::bad_alloc&) {
        failure::record("cannot write '%s': out of memory", path);
    }
    delete vdf;
    return nullptr;
}

i32 zeb_vdf_close(zeb_vdf* vdf)
{
    failure::clear();
    if (!vdf)
        return failure::fail(0, "zeb_vdf_close: no document was given");
    const bool written = vdf->file.commit();
    if (!written)
        failure::record("%s", vdf->file.reason());
    delete vdf;
    return written ? 1 : 0;
}

void zeb_vdf_discard(zeb_vdf* vdf) { delete vdf; }

bool zeb_vdf_failed(const zeb_vdf* vdf) { return vdf->file.failed(); }

const char* zeb_vdf_reason(const zeb_vdf* vdf) { return vdf->file.reason(); }

void zeb_vdf_fail(zeb_vdf* vdf, const char* why) { vdf->file.refuse("cannot write '%s': %s", vdf->file.target(), why); }

static void zeb_vdf_indent(zeb_vdf* vdf)
{
    static const char spaces[] = "                                ";
    const i32 chunk = (i32)sizeof spaces - 1;
    for (i32 left = vdf->level; left > 0; left -= chunk)
        vdf->file.write(spaces, (size_t)std::min(left, chunk));
}

// Texts are written as they are, inside double quotes and one per line: a
// double quote would end a text early and a control character (a line break
// above all) would split its line, and either corrupts the rest of the file.
i32 zeb_vdf_text_fault(const char* text)
{
    if (!text)
        return -1;
    for (const char* c = text; *c; c++)
        if (*c == '"' || (unsigned char)*c < 0x20)
            return (i32)std::min<std::ptrdiff_t>(c - text, INT32_MAX);
    return -1;
}

// Fails the document on a text it must not hold, naming what holds it and
// where, but not echoing the text, which would break the reason's own line.
static bool zeb_vdf_text_taken(zeb_vdf* vdf, const char* text, const char* what, const char* key = nullptr)
{
    const i32 at = zeb_vdf_text_fault(text);
    if (at < 0)
        return true;
    char fault[32];
    if (text[at] == '"')
        std::snprintf(fault, sizeof fault, "a double quote");
    else
        std::snprintf(fault, sizeof fault, "control character 0x%02x", (unsigned)(unsigned char)text[at]);
    if (key)
        vdf->file.refuse("cannot write '%s': the value of \"%s\" holds %s at byte %d; map texts hold neither double "
                         "quotes nor control characters",
                         vdf->file.target(), key, fault, (int)at);
    else
        vdf->file.refuse("cannot write '%s': %s holds %s at byte %d; map texts hold neither double quotes nor "
                         "control characters",
                         vdf->file.target(), what, fault, (int)at);
    return false;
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
    if (!vdf || !zeb_vdf_text_taken(vdf, str, "a block name"))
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
    if (!vdf || !zeb_vdf_text_taken(vdf, strk, "a key") || !zeb_vdf_text_taken(vdf, strv, "a value", strk))
        return;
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
