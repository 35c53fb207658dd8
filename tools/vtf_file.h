// A VTF file read whole for the library's reader, and the words the texture
// tools print about it.
#ifndef TOOLS_VTF_FILE_H
#define TOOLS_VTF_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tavu.h"

// Reads path whole and its header into info; returns "" or why it cannot be
// read, the library's reason for a malformed file.
std::string read_vtf(const char* path, std::vector<uint8_t>& data, tavu_vtf_info& info);

// The format's name ("DXT5"), or its number for one outside the table.
std::string format_name(int32_t format);

// "eight_bit_alpha, env_map", bits without a name as hex; "none" for 0.
std::string flag_names(uint32_t flags);

#endif
