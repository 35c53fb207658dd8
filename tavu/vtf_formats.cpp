// Looking up the VTF format table, for the library and through its export.
#include "tavu_internal.h"
#include "vtf_formats.h"

namespace tavu {

const format_desc* format_of(int32_t format)
{
    if (format < 0 || format >= format_count)
        return nullptr;
    return &k_formats[format];
}

} // namespace tavu

extern "C" {

int32_t tavu_describe_format(int32_t format, tavu_format_info* info)
{
    const tavu::format_desc* f = tavu::format_of(format);
    if (!f || !info)
        return 0;
    info->name = f->name;
    info->block = tavu::is_block(*f) ? 4 : 1;
    info->bytes = f->bytes;
    info->alpha_bits = f->alpha_bits;
    info->wide = tavu::is_wide(*f);
    info->written = f->kind != tavu::pixel_kind::none;
    return 1;
}

} // extern "C"
