// Names of the VTF header's flag bits, the one table the tool and the Python
// module read.
#include <iterator>

#include "tavu_internal.h"

namespace {

// Indexed by bit number; null for bits that have no name.
const char* const k_flag_names[32] = {
    "point_sample",        // 0x00000001
    "trilinear",           // 0x00000002
    "clamp_s",             // 0x00000004
    "clamp_t",             // 0x00000008
    "anisotropic",         // 0x00000010
    "hint_dxt5",           // 0x00000020
    nullptr,               // 0x00000040
    "normal",              // 0x00000080
    "no_mip",              // 0x00000100
    "no_lod",              // 0x00000200
    "all_mips",            // 0x00000400
    "procedural",          // 0x00000800
    "one_bit_alpha",       // 0x00001000
    "eight_bit_alpha",     // 0x00002000
    "env_map",             // 0x00004000
    "render_target",       // 0x00008000
    "depth_render_target", // 0x00010000
    "no_debug_override",   // 0x00020000
    "single_copy",         // 0x00040000
    nullptr,               // 0x00080000
    nullptr,               // 0x00100000
    nullptr,               // 0x00200000
    nullptr,               // 0x00400000
    "no_depth_buffer",     // 0x00800000
    nullptr,               // 0x01000000
    "clamp_u",             // 0x02000000
    "vertex_texture",      // 0x04000000
    "ssbump",              // 0x08000000
    nullptr,               // 0x10000000
    "border",              // 0x20000000
    nullptr,               // 0x40000000
    nullptr,               // 0x80000000
};

} // namespace

extern "C" {

const char* tavu_flag_name(int32_t bit)
{
    if (bit < 0 || bit >= int32_t(std::size(k_flag_names)))
        return nullptr;
    return k_flag_names[bit];
}

} // extern "C"
