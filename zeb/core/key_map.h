// Open-addressed map from 64-bit keys to numbers, for the edge lists' vertex
// pairs and the cutter's grid cells; linear probing, at most two thirds full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zeb.h"

struct key_map {
    static constexpr uint64_t empty = ~0ull; // no key is all ones
    std::vector<uint64_t> keys;
    std::vector<i32> values;
    u32 mask = 0;
    u32 used = 0;

    // Empties the map, with room for entries before it grows.
    void init(size_t entries)
    {
        size_t size = 16;
        while (size < entries + entries / 2)
            size *= 2;
        keys.assign(size, empty);
        values.assign(size, -1);
        mask = (u32)size - 1;
        used = 0;
    }
    u32 slot_of(uint64_t key) const
    {
        u32 slot = (u32)((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (keys[slot] != empty && keys[slot] != key)
            slot = (slot + 1) & mask;
        return slot;
    }
    // The value of key, -1 when missing.
    i32 get(uint64_t key) const { return keys.empty() ? -1 : values[slot_of(key)]; }
    // The value of key, added as fresh when missing.
    i32& at(uint64_t key, i32 fresh)
    {
        if ((used + 1) * 3 > mask * 2) {
            std::vector<uint64_t> old_keys = std::move(keys);
            std::vector<i32> old_values = std::move(values);
            init(2 * (size_t)(used + 1));
            for (size_t i = 0; i < old_keys.size(); i++)
                if (old_keys[i] != empty)
                    at(old_keys[i], old_values[i]);
        }
        const u32 slot = slot_of(key);
        if (keys[slot] == empty) {
            keys[slot] = key;
            values[slot] = fresh;
            used++;
        }
        return values[slot];
    }
};

// Key of an unordered vertex pair (indices are never negative).
inline uint64_t pair_key(i32 a, i32 b)
{
    const i32 i0 = a < b ? a : b, i1 = a < b ? b : a;
    return (uint64_t)(u32)i0 << 32 | (u32)i1;
}
