// Mip chains of one image of a texture (one frame and face, every slice),
// for the writer of any format: the exact truncated box averages of
// tavu_create_mipmaps for 8-bit pixels, or levels filtered one from the
// other with a kernel, optionally in linear light.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tavu {

struct mip_settings {
    int32_t filter; // TAVU_MIP_*
    bool gamma;     // colour filtered in linear light
    bool wrap[3];   // per axis: the texture repeats, else its edges clamp
};

struct volume_size {
    uint32_t width, height, depth;
    size_t pixels() const { return size_t(width) * height * depth; }
};

// Level k: halved k times along each axis, 1 at the least.
volume_size level_size(volume_size top, uint32_t k);
// Levels below the image itself, down to 1x1x1.
uint32_t chain_length(volume_size top);

class mip_chain {
public:
    // source holds top.pixels() RGBA pixels, 8-bit or float, and must outlive
    // the chain. False with the reason recorded when the chain cannot be
    // built; throws std::bad_alloc.
    bool build(const void* source, bool is_float, volume_size top, const mip_settings& settings);

    // Pixels [first, first + count) of level k (0 the source itself) as
    // RGBA8, as stored (clamped to 0..255), or as floats; buffer takes them
    // when they have to be converted. Pieces of a level may be read on
    // several threads at once.
    const uint8_t* rgba8(uint32_t k, size_t first, size_t count, uint8_t* buffer) const;
    const float* rgbaf(uint32_t k, size_t first, size_t count, float* buffer) const;
    // Level k is held as RGBA8: rgba8 reads it without converting.
    bool holds_bytes(uint32_t k) const { return k == 0 ? !source_float_ : !bytes_.empty(); }
    // The truncated box chain of 8-bit pixels, whose last level is the
    // truncated average of the source.
    bool exact_box() const { return exact_box_; }

private:
    struct free_deleter {
        void operator()(void* p) const { std::free(p); }
    };

    const void* source_ = nullptr;
    bool source_float_ = false;
    volume_size top_{};
    bool gamma_ = false;
    bool exact_box_ = false;
    std::unique_ptr<uint8_t, free_deleter> box_;    // a 2D chain of tavu_create_mipmaps
    std::vector<std::unique_ptr<uint8_t[]>> owned_; // the levels of a volume's byte chain
    std::vector<const uint8_t*> bytes_;             // level k + 1 at k, for byte chains
    std::vector<std::unique_ptr<float[]>> floats_;  // level k + 1 at k, in filter space
};

// sRGB transfer of one channel value, extended past 1 and mirrored below 0.
float srgb_to_linear(float v);
float linear_to_srgb(float v);

} // namespace tavu
