// Bins on a lattice: a point finds what lies within one bin width of it from
// its own bin and the ones around it, also across zero and in four
// dimensions; its own bin is searched first, and groups stay apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bins.h"

namespace {

bin_coords<3> bin3(const std::array<double, 3>& p, double width)
{
    return {bin_of(p[0], width), bin_of(p[1], width), bin_of(p[2], width)};
}

TEST(Bins, BinsFloorAlsoBelowZero)
{
    EXPECT_EQ(bin_of(0.0, 0.5), 0);
    EXPECT_EQ(bin_of(0.49, 0.5), 0);
    EXPECT_EQ(bin_of(0.5, 0.5), 1);
    EXPECT_EQ(bin_of(-1e-300, 0.5), -1);
    EXPECT_EQ(bin_of(-0.5, 0.5), -1);
    EXPECT_EQ(bin_of(-0.51, 0.5), -2);
}

TEST(Bins, AnythingWithinOneWidthIsFoundFromANeighbouringBin)
{
    const double width = 0.25;
    struct row {
        std::array<double, 3> query, item;
    };
    // Pairs closer than a width along every axis, in bins next to each
    // other along one, two or three axes, across zero among them.
    for (const row& r : {row{{0.01, 0.01, 0.01}, {-0.01, -0.01, -0.01}},
                         {{0.24, 0.1, 0.1}, {0.26, 0.1, 0.1}},
                         {{0.1, 0.24, -0.24}, {0.1, 0.49, -0.49}},
                         {{-3.0, 7.99, 1e6}, {-3.2, 7.76, 1e6 - 0.2}},
                         {{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}}}) {
        bin_map<3, int> map;
        map.add(bin3(r.item, width), 7);
        int found = -1;
        EXPECT_TRUE(map.find_near(bin3(r.query, width), [&](int item) {
            found = item;
            return true;
        }));
        EXPECT_EQ(found, 7);
    }
    // Two bins away is out of reach.
    bin_map<3, int> map;
    map.add(bin3({0.55, 0, 0}, width), 1);
    EXPECT_FALSE(map.find_near(bin3({0.01, 0, 0}, width), [](int) { return true; }));
}

TEST(Bins, OwnBinFirstThenTheOthersInTheOrderAdded)
{
    // Bins of four coordinates, as the plane table files planes.
    bin_map<4, std::string> map;
    map.add({0, 0, 0, 0}, "below");
    map.add({0, 0, 0, 1}, "own");
    map.add({0, 0, 0, 1}, "own, second");
    map.add({-1, 1, 1, 2}, "corner");
    std::vector<std::string> seen;
    EXPECT_FALSE(map.find_near({0, 0, 0, 1}, [&](const std::string& item) {
        seen.push_back(item);
        return false;
    }));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "own");
    EXPECT_EQ(seen[1], "own, second");
    // The search stops at the first match.
    seen.clear();
    EXPECT_TRUE(map.find_near({0, 0, 0, 1}, [&](const std::string& item) {
        seen.push_back(item);
        return true;
    }));
    EXPECT_EQ(seen, std::vector<std::string>{"own"});
}

TEST(Bins, NeighbouringBinsHaveKeysOfTheirOwn)
{
    // Every bin within two steps of a few centres, in four coordinates and
    // four groups.
    for (const bin_coords<4>& centre :
         {bin_coords<4>{0, 0, 0, 0}, bin_coords<4>{0, 0, 0, 1}, bin_coords<4>{-7, 3, 1000, -2}}) {
        std::vector<uint64_t> keys;
        for (int i = 0; i < 625; i++) {
            bin_coords<4> q = centre;
            for (int k = 0, m = i; k < 4; k++, m /= 5)
                q[(size_t)k] += m % 5 - 2;
            for (uint64_t group = 0; group < 4; group++)
                keys.push_back(bin_map<4, int>::key(q, group));
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    }
}

TEST(Bins, GroupsKeepTheirItemsApart)
{
    bin_map<3, int> map;
    map.add({5, 5, 5}, 1, 10);
    map.add({5, 5, 5}, 2, 11);
    std::vector<int> seen;
    map.find_near(
        {5, 5, 6},
        [&](int item) {
            seen.push_back(item);
            return false;
        },
        11);
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_FALSE(map.find_near({5, 5, 5}, [](int) { return true; }));
}

} // namespace
