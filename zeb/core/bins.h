// Items filed by the bin of a point on a regular lattice of any dimension,
// and found again from a point near it: anything within one bin width of a
// point, along every axis, lies in the point's bin or in one next to it.
// Bins are hashed, so the lattice needs no bounds. For the cutter's corner
// snapping, its plane table and the merge's faces; a grid over boxes, where
// a box is filed under every cell it covers, is grid_cells.h.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

template <size_t N> using bin_coords = std::array<int64_t, N>;

// Bin of x along an axis of bins width wide, bin 0 starting at 0.
inline int64_t bin_of(double x, double width) { return (int64_t)std::floor(x / width); }

template <size_t N, class T> struct bin_map {
    std::unordered_map<uint64_t, std::vector<T>> bins;

    // splitmix64's step: every bit of x reaches every bit of the result.
    static uint64_t mix(uint64_t x)
    {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

    // Key of a bin of a group: items of different groups are never each
    // other's neighbours, however close their bins. The group and each
    // coordinate go in through a full mix, so that no two nearby bins share
    // a key by the hash's own structure, as they do when words are only
    // xored in and multiplied (-1, -1 and 1, 1 then alike).
    static uint64_t key(const bin_coords<N>& q, uint64_t group)
    {
        uint64_t h = mix(group);
        for (int64_t c : q)
            h = mix(h ^ (uint64_t)c);
        return h;
    }

    void add(const bin_coords<N>& q, T item, uint64_t group = 0) { bins[key(q, group)].push_back(std::move(item)); }

    // Calls found(item) for the items of bin q, then of the 3^N - 1 bins
    // around it, each bin's in the order they were added, until it returns
    // true; whether one did. The own bin comes first: most searches end
    // there.
    template <class F> bool find_near(const bin_coords<N>& q, F found, uint64_t group = 0) const
    {
        int count = 1;
        for (size_t k = 0; k < N; k++)
            count *= 3;
        const int own = (count - 1) / 2; // every offset 0
        for (int i = 0; i < count; i++) {
            bin_coords<N> r;
            for (int k = 0, m = i == 0 ? own : i == own ? 0 : i; k < (int)N; k++, m /= 3)
                r[(size_t)k] = q[(size_t)k] + m % 3 - 1;
            const auto at = bins.find(key(r, group));
            if (at != bins.end())
                for (const T& item : at->second)
                    if (found(item))
                        return true;
        }
        return false;
    }
};
