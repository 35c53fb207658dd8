/*
 * Tests the growable array that stores elements as raw bytes of a fixed size, and the heap
 * wrappers that throw std::bad_alloc when memory runs out. A buffer goes through init, then push,
 * empty or reserve, then free, and the tests read its storage directly to check order, addresses
 * and capacity. Growth may move the storage, so element pointers are good only until the next call
 * that can grow it.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/mem.h"

namespace {

// Odd-sized elements catch offsets computed with the wrong stride.
struct item {
    i32 id;
    u8 tag[9];
};

item make_item(i32 id)
{
    item it{};
    it.id = id;
    // Ids 0 to 25 fill the tag with different letters, so a copy that moves the id but loses the
    // rest of the element is noticed.
    std::memset(it.tag, 'a' + id % 26, sizeof it.tag);
    return it;
}

std::vector<i32> ids(zeb_abuffer* b)
{
    std::vector<i32> out;
    for (u32 i = 0; i < b->count; i++)
        out.push_back(((item*)__zeb_ab_ptr(b, i))->id);
    return out;
}

TEST(Abuffer, zero_capacity_becomes_one_and_pushes_double_it)
{
    zeb_abuffer b;
    zeb_ab_init(&b, sizeof(item), 0);
    EXPECT_EQ(b.capacity, 1u);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.esize, sizeof(item));

    // Growth happens when a push finds the buffer full: the second push goes from 1 to 2, the
    // third to 4, the fifth to 8 and the ninth to 16.
    const u32 expected_capacity[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (i32 i = 0; i < 9; i++) {
        const item it = make_item(i);
        zeb_ab_push(&b, &it);
        EXPECT_EQ(b.capacity, expected_capacity[i]) << "after push " << i + 1;
    }
    EXPECT_EQ(ids(&b), (std::vector<i32>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    for (u32 i = 0; i < b.count; i++) {
        const item want = make_item((i32)i);
        EXPECT_EQ(std::memcmp(((item*)__zeb_ab_ptr(&b, i))->tag, want.tag, sizeof want.tag), 0);
    }
    zeb_ab_free(&b);
}

TEST(Abuffer, reserve_grows_to_the_larger_of_double_and_request)
{
    // Storage grows when count + n exceeds the capacity, and then to the larger of twice the
    // capacity and capacity + n. With 4, 3 and 10, 13 does not fit, so it becomes max(8, 14) = 14.
    struct {
        u32 cap, count, n, expected;
    } cases[] = {
        {4, 3, 10, 14}, // 4 + 10 beats 8
        {4, 3, 2, 8},   // double beats 4 + 2
        {4, 3, 1, 4},   // count + n equals capacity: no change
        {4, 0, 4, 4},   {5, 5, 0, 5}, {1, 1, 1, 2},
    };
    for (const auto& c : cases) {
        zeb_abuffer b;
        zeb_ab_init(&b, sizeof(item), c.cap);
        for (u32 i = 0; i < c.count; i++) {
            const item it = make_item((i32)i);
            zeb_ab_push(&b, &it);
        }
        // A request that already fits must not move the storage, so the address is kept for
        // comparison.
        const u8* before = b.arr;
        zeb_ab_reserve(&b, c.n);
        EXPECT_EQ(b.capacity, c.expected) << "cap " << c.cap << " count " << c.count << " n " << c.n;
        EXPECT_EQ(b.count, c.count);
        if (c.expected == c.cap) {
            EXPECT_EQ(b.arr, before);
        }
        std::vector<i32> want;
        for (u32 i = 0; i < c.count; i++)
            want.push_back((i32)i);
        EXPECT_EQ(ids(&b), want);
        zeb_ab_free(&b);
    }
}

TEST(Abuffer, empty_appends_an_unfilled_slot)
{
    zeb_abuffer b;
    zeb_ab_init(&b, sizeof(item), 1);
    // The first slot is filled before the second is requested, because that request outgrows
    // capacity 1 and may leave this pointer dangling.
    item* first = (item*)zeb_ab_empty(&b);
    *first = make_item(4);
    item* second = (item*)zeb_ab_empty(&b);
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ((u8*)second, b.arr + sizeof(item));
    *second = make_item(9);
    EXPECT_EQ(ids(&b), (std::vector<i32>{4, 9}));
    zeb_ab_free(&b);
}

TEST(Abuffer, empty_at_shifts_later_elements_up)
{
    // The shift copies later elements up but leaves the old bytes in the opened slot: at 1, {0, 1,
    // 2} reads {0, 1, 1, 2} until the caller writes there.
    struct {
        int at;
        std::vector<i32> after_shift; // before the slot is overwritten
        std::vector<i32> after_write;
    } cases[] = {
        {0, {0, 0, 1, 2}, {7, 0, 1, 2}},
        {1, {0, 1, 1, 2}, {0, 7, 1, 2}},
        {2, {0, 1, 2, 2}, {0, 1, 7, 2}},
    };
    for (const auto& c : cases) {
        // Capacity 3 also makes the insertion grow the storage first.
        zeb_abuffer b;
        zeb_ab_init(&b, sizeof(item), 3);
        for (i32 i = 0; i < 3; i++) {
            const item it = make_item(i);
            zeb_ab_push(&b, &it);
        }
        item* slot = (item*)zeb_ab_empty_at(&b, c.at);
        EXPECT_EQ((u8*)slot, b.arr + c.at * sizeof(item));
        EXPECT_EQ(ids(&b), c.after_shift) << "at " << c.at;
        *slot = make_item(7);
        EXPECT_EQ(ids(&b), c.after_write) << "at " << c.at;
        zeb_ab_free(&b);
    }
}

TEST(Abuffer, empty_at_count_appends)
{
    zeb_abuffer b;
    zeb_ab_init(&b, sizeof(item), 8);
    for (i32 i = 0; i < 3; i++) {
        const item it = make_item(i);
        zeb_ab_push(&b, &it);
    }
    item* slot = (item*)zeb_ab_empty_at(&b, 3);
    EXPECT_EQ((u8*)slot, b.arr + 3 * sizeof(item));
    *slot = make_item(5);
    EXPECT_EQ(ids(&b), (std::vector<i32>{0, 1, 2, 5}));
    EXPECT_EQ(b.capacity, 8u);
    zeb_ab_free(&b);
}

TEST(Abuffer, free_releases_and_clears_the_storage)
{
    zeb_abuffer b;
    zeb_ab_init(&b, 4, 2);
    zeb_ab_free(&b);
    EXPECT_EQ(b.arr, nullptr);
    // The cleared pointer makes a second free harmless.
    zeb_ab_free(&b);
}

// A failed request throws for the export's guard and leaves the buffer as
// it was, still valid and still the owner's to free.
TEST(Abuffer, failed_growth_throws_and_keeps_the_buffer)
{
    zeb_abuffer b;
    zeb_ab_init(&b, sizeof(item), 2);
    const item a = make_item(1), c = make_item(2);
    zeb_ab_push(&b, &a);
    zeb_ab_push(&b, &c);
    // Copies the pointer and counts, not the elements, so this copy must not be freed.
    const zeb_abuffer before = b;
    // Past 32-bit offsets, and a heap that has nothing left.
    EXPECT_THROW(zeb_ab_reserve(&b, UINT32_MAX / sizeof(item)), std::bad_alloc);
    // While the hook returns true, requests for memory fail. The push needs one because both slots
    // are taken. The hook is global, so it has to be cleared before other tests allocate.
    zeb_alloc_fail_hook = [] { return true; };
    EXPECT_THROW(zeb_ab_push(&b, &a), std::bad_alloc);
    zeb_abuffer fresh{};
    EXPECT_THROW(zeb_ab_init(&fresh, sizeof(item), 4), std::bad_alloc);
    zeb_alloc_fail_hook = nullptr;
    EXPECT_EQ(fresh.arr, nullptr);
    EXPECT_EQ(b.arr, before.arr);
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ(b.capacity, 2u);
    EXPECT_EQ(ids(&b), (std::vector<i32>{1, 2}));
    // 4096 * 2^20 is 2^32 bytes, one more than 32 bits can hold, and is refused without the hook.
    EXPECT_THROW(zeb_ab_init(&fresh, 4096, 1u << 20), std::bad_alloc);
    zeb_ab_free(&b);
}

TEST(Heap, blocks_and_copies)
{
    // The standard malloc may return null for zero bytes; this wrapper must not, so null never has
    // to be told apart from failure.
    void* empty = zeb_malloc(0);
    EXPECT_NE(empty, nullptr);
    std::free(empty);
    int* zeroed = (int*)zeb_calloc(16, sizeof(int));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(zeroed[i], 0);
    zeroed = (int*)zeb_realloc(zeroed, 1000 * sizeof(int));
    EXPECT_EQ(zeroed[15], 0);
    std::free(zeroed);

    char* copy = zeb_strdup("tools/toolsnodraw");
    EXPECT_EQ(std::string(copy), "tools/toolsnodraw");
    std::free(copy);
    EXPECT_EQ(zeb_strdup(nullptr), nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
// Sanitizer allocators report huge requests themselves instead of failing them.
TEST(Heap, exhaustion_throws)
{
    EXPECT_THROW(zeb_malloc(SIZE_MAX / 2), std::bad_alloc);
    EXPECT_THROW(zeb_calloc(SIZE_MAX / 16, 8), std::bad_alloc);
    void* block = zeb_malloc(16);
    // A throwing realloc leaves the old block allocated, so it is still freed below.
    EXPECT_THROW(zeb_realloc(block, SIZE_MAX / 2), std::bad_alloc);
    std::free(block);
}
#endif

} // namespace
