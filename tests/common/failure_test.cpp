#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "failure.h"

namespace {

TEST(Failure, TheFirstReasonOfACallWinsUntilTheNextClear)
{
    failure::clear();
    EXPECT_STREQ(failure::text(), "");
    EXPECT_EQ(failure::fail(0, "cannot open '%s': %s\n", "a.vmf", "No such file or directory"), 0);
    failure::record("the map could not be written");
    EXPECT_STREQ(failure::text(), "cannot open 'a.vmf': No such file or directory");
    failure::clear();
    EXPECT_STREQ(failure::text(), "");
    EXPECT_EQ(failure::fail(nullptr, "no path given"), nullptr);
    EXPECT_EQ(failure::fail(7, "code %d", 7), 7);
    EXPECT_STREQ(failure::text(), "no path given");
}

TEST(Failure, ALongReasonIsCutAndNeverOverrunsItsBuffer)
{
    failure::clear();
    const std::string long_text(5000, 'x');
    failure::record("%s", long_text.c_str());
    const std::string kept = failure::text();
    EXPECT_GT(kept.size(), 500u);
    EXPECT_LT(kept.size(), long_text.size());
    EXPECT_EQ(kept, long_text.substr(0, kept.size()));
}

// A place belongs to a failure: the first one marked counts, and it is only
// given out while the call has a reason.
TEST(Failure, ThePlaceIsTheFirstMarkedOfAFailedCall)
{
    const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    double got[3] = {-1, -1, -1};
    failure::clear();
    failure::mark(a);
    EXPECT_FALSE(failure::place(got)) << "no reason: the call has not failed";
    failure::mark(b);
    failure::record("a polygon is not convex");
    ASSERT_TRUE(failure::place(got));
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[2], 3);
    failure::clear();
    failure::record("no place to this one");
    EXPECT_FALSE(failure::place(got));
}

TEST(Failure, EachThreadHasItsOwnReasonAndPlace)
{
    const double a[3] = {1, 2, 3};
    failure::clear();
    failure::mark(a);
    failure::record("main thread");
    std::string seen = "unset";
    bool placed = true;
    std::thread([&] {
        seen = failure::text();
        double p[3];
        placed = failure::place(p);
        failure::record("worker");
    }).join();
    EXPECT_EQ(seen, "");
    EXPECT_FALSE(placed);
    EXPECT_STREQ(failure::text(), "main thread");
}

} // namespace
