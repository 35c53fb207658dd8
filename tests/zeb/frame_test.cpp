#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/internal.h"
#include "failure.h"

namespace {

std::vector<std::string> g_messages;

struct recorded_line {
    std::array<double, 3> p0, p1;
    std::array<double, 4> colour;
    // Kept for comparing by address only; the values to check are in the copies above.
    const double* colour_ptr;
};
std::vector<recorded_line> g_lines;

void record_message(const char* message) { g_messages.emplace_back(message); }

// Copies the coordinates during the call, so later checks do not depend on how long the sender's
// arrays live.
void record_line(double* p0, double* p1, double* colour)
{
    g_lines.push_back(
        {{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}, {colour[0], colour[1], colour[2], colour[3]}, colour});
}

struct Frame : ::testing::Test {
    void SetUp() override
    {
        g_messages.clear();
        g_lines.clear();
        zeb_set_log_function(record_message);
        zeb_set_line_function(record_line);
    }
    void TearDown() override
    {
        zeb_set_log_function(nullptr);
        zeb_set_line_function(nullptr);
    }
};

// Only standard output is returned; the callback's copy goes to g_messages if record_message is
// installed. The format must consume exactly one string argument.
std::string log_and_capture(const char* fmt, const char* arg)
{
    ::testing::internal::CaptureStdout();
    zeb_log(fmt, arg);
    return ::testing::internal::GetCapturedStdout();
}

void expect_point(const std::array<double, 3>& got, double x, double y, double z)
{
    EXPECT_DOUBLE_EQ(got[0], x);
    EXPECT_DOUBLE_EQ(got[1], y);
    EXPECT_DOUBLE_EQ(got[2], z);
}

TEST_F(Frame, log_reaches_callback_and_stdout_unchanged)
{
    const std::string out = log_and_capture("Error %s\n", "5");
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Error 5\n");
    EXPECT_EQ(out, "Error 5\n");
}

// The expected text has no newline, so this also shows that none is added.
TEST_F(Frame, log_without_callback_still_prints)
{
    zeb_set_log_function(nullptr);
    const std::string out = log_and_capture("no host %s", "attached");
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(out, "no host attached");
}

TEST_F(Frame, long_message_is_cut_to_510_characters_everywhere)
{
    const std::string long_text(600, 'x');
    const std::string out = log_and_capture("%s", long_text.c_str());
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], std::string(510, 'x'));
    EXPECT_EQ(out, std::string(510, 'x'));

    // Without this clear, at(0) below would find the earlier cut message. A text of exactly 510
    // characters must pass whole, which pins the limit from the other side.
    g_messages.clear();
    const std::string exact(510, 'y');
    log_and_capture("%s", exact.c_str());
    EXPECT_EQ(g_messages.at(0), exact);
}

TEST_F(Frame, null_callbacks_stop_all_calls)
{
    zeb_set_log_function(nullptr);
    zeb_set_line_function(nullptr);
    const v3f a = {0, 0, 0}, b = {1, 0, 0}, n = {0, 0, 1};
    log_and_capture("%s\n", "quiet");
    zeb_debug_line(a, b, colour_error);
    zeb_debug_box(a, 0.1, colour_error);
    zeb_debug_arrow(a, b, n, 0.05, colour_error);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_TRUE(g_lines.empty());

    // Putting the callback back shows that the silence came from the null setting, and the count
    // of one that the earlier lines were dropped, not held back.
    zeb_set_line_function(record_line);
    zeb_debug_line(a, b, colour_error);
    EXPECT_EQ(g_lines.size(), 1u);
}

TEST_F(Frame, line_callback_gets_the_callers_pointers)
{
    v3f a = {1, 2, 3}, b = {4, 5, 6};
    std::vector<double*> seen;
    // A lambda that captures cannot become a plain function pointer, so it reaches the local
    // vector through this static. The pointer dangles once the test body ends, and TearDown then
    // removes the callback.
    static std::vector<double*>* sink;
    sink = &seen;
    zeb_set_line_function([](double* p0, double* p1, double* colour) { sink->insert(sink->end(), {p0, p1, colour}); });
    zeb_debug_line(a, b, colour_error);
    const std::vector<double*> expected = {a, b, const_cast<double*>(colour_error)};
    EXPECT_EQ(seen, expected);
}

// The end of the first red segment of a failed call is its place, whether
// or not the host draws the lines.
TEST_F(Frame, first_red_line_end_is_the_failure_place)
{
    const v3f a = {0, 0, 0}, b = {1, 2, 3}, c = {4, 5, 6}, d = {7, 8, 9};
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn);
        zeb_set_line_function(drawn ? record_line : nullptr);
        failure::clear();
        zeb_debug_line(a, d, colours_random[1]);
        zeb_debug_line(a, b, colour_error);
        zeb_debug_line(a, c, colour_error);
        double got[3] = {};
        EXPECT_EQ(zeb_last_error_point(got), 0) << "no reason yet: nothing has failed";
        failure::record("a polygon is not convex");
        ASSERT_EQ(zeb_last_error_point(got), 1);
        expect_point({got[0], got[1], got[2]}, 1, 2, 3);
        EXPECT_EQ(zeb_last_error_point(nullptr), 1);
        failure::clear();
        EXPECT_EQ(zeb_last_error_point(got), 0);
    }
}

TEST_F(Frame, box_draws_twelve_edges_in_order)
{
    const v3f centre = {0, 0, 0};
    const double s = 0.1;
    zeb_debug_box(centre, s, colours_random[2]);
    ASSERT_EQ(g_lines.size(), 12u);
    // a, b, c, d on the low face, a1..d1 above them.
    const double c[8][3] = {{-s, -s, -s}, {-s, s, -s}, {s, s, -s}, {s, -s, -s},
                            {-s, -s, s},  {-s, s, s},  {s, s, s},  {s, -s, s}};
    // Pairs of indices into c: the low ring, the high ring, then the four uprights. Entry 8, {0,
    // 4}, runs from (-0.1, -0.1, -0.1) to (-0.1, -0.1, 0.1).
    const int order[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        const double* p = c[order[i][0]];
        const double* q = c[order[i][1]];
        expect_point(g_lines[i].p0, p[0], p[1], p[2]);
        expect_point(g_lines[i].p1, q[0], q[1], q[2]);
        EXPECT_EQ(g_lines[i].colour_ptr, colours_random[2]);
    }
}

TEST_F(Frame, box_is_centred_on_its_point)
{
    const v3f centre = {10, -2, 3};
    zeb_debug_box(centre, 0.5, colour_error);
    ASSERT_EQ(g_lines.size(), 12u);
    expect_point(g_lines[0].p0, 9.5, -2.5, 2.5);
    expect_point(g_lines[6].p0, 10.5, -1.5, 3.5);
}

TEST_F(Frame, arrow_draws_head_then_shaft)
{
    const v3f p0 = {0, 0, 0}, p1 = {1, 0, 0}, n = {0, 0, 1};
    zeb_debug_arrow(p0, p1, n, 0.05, colour_error);
    ASSERT_EQ(g_lines.size(), 3u);
    expect_point(g_lines[0].p0, 1, 0, 0);
    // The head goes back 0.05 from the tip, 1 - 0.05 = 0.95, and sideways by 0.05 along direction
    // x normal = (0, -1, 0). The second head line takes the opposite side.
    expect_point(g_lines[0].p1, 0.95, -0.05, 0);
    expect_point(g_lines[1].p0, 1, 0, 0);
    expect_point(g_lines[1].p1, 0.95, 0.05, 0);
    expect_point(g_lines[2].p0, 0, 0, 0);
    expect_point(g_lines[2].p1, 1, 0, 0);
    for (const recorded_line& l : g_lines)
        EXPECT_EQ(l.colour, (std::array<double, 4>{1, 0, 0, 1}));
}

// With a shaft of length 8, the head still goes back only 0.5, to y = 7.5. An unnormalised
// direction would stretch it eightfold, to y = 4.
TEST_F(Frame, arrow_head_size_does_not_depend_on_shaft_length)
{
    const v3f p0 = {0, 0, 0}, p1 = {0, 8, 0}, n = {0, 0, 1};
    zeb_debug_arrow(p0, p1, n, 0.5, colour_error);
    ASSERT_EQ(g_lines.size(), 3u);
    // dir (0,1,0) x normal (0,0,1) = (1,0,0)
    expect_point(g_lines[0].p1, 0.5, 7.5, 0);
    expect_point(g_lines[1].p1, -0.5, 7.5, 0);
}

// Results lie in 0 to bound - 1, for negative x too. C++'s own -9 % 4 is -1, where 3 is expected
// here; a bound of 1 gives 0 for every x.
TEST(FrameRange, wraps_into_bound)
{
    struct {
        int x, bound, expected;
    } cases[] = {
        {0, 4, 0},  {3, 4, 3}, {4, 4, 0},  {5, 4, 1},  {-1, 4, 3}, {-4, 4, 0},
        {-3, 3, 0}, {7, 1, 0}, {-1, 1, 0}, {13, 5, 3}, {-5, 4, 3}, {-9, 4, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zeb_range(c.x, c.bound), c.expected) << "zeb_range(" << c.x << ", " << c.bound << ")";
}

// "Mmm dd yyyy @hh:mm:ss" with the day padded by a blank: '#' is a digit,
// '_' a digit or blank.
bool stamp_form(const std::string& s)
{
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string shape = "___ _# #### @##:##:##";
    // A match counts only at a multiple of three, so "anF", found at 1, is no month. Shorter or
    // empty text can match at 0 as well, which is why the size is tested too.
    const size_t month = months.find(s.substr(0, 3));
    if (s.size() != shape.size() || month == std::string::npos || month % 3 != 0)
        return false;
    for (size_t i = 3; i < shape.size(); i++) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        // The chain is true on a mismatch: '#' wants a digit, '_' a digit or blank, anything else
        // itself. The scan starts at 3 because the month is already checked.
        if (shape[i] == '#' ? !digit : shape[i] == '_' ? !(digit || s[i] == ' ') : s[i] != shape[i])
            return false;
    }
    return true;
}

TEST(FrameData, build_stamp_has_date_at_time_form)
{
    // Must stop the test on null, since the next line builds a std::string from the pointer.
    ASSERT_NE(zeb_build_time, nullptr);
    EXPECT_TRUE(stamp_form(zeb_build_time)) << zeb_build_time;
    // The remaining lines test stamp_form itself, so that a checker that accepts everything could
    // not pass the stamp above.
    EXPECT_TRUE(stamp_form("Apr 29 2022 @15:37:52"));
    EXPECT_TRUE(stamp_form("Apr  9 2022 @15:37:52"));
    EXPECT_FALSE(stamp_form("Apr 29 2022 15:37:52"));
    EXPECT_FALSE(stamp_form("Xyz 29 2022 @15:37:52"));
}

TEST(FrameData, fixed_records)
{
    EXPECT_EQ(std::string(zeb_nodraw.name), "tools/toolsnodraw");
    EXPECT_EQ(zeb_nodraw.res[0], 512);
    EXPECT_EQ(zeb_nodraw.res[1], 512);
    const double red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(colour_error[i], red[i]);
    for (const auto& c : colours_random)
        EXPECT_EQ(c[3], 0.4);
    for (const auto& c : colours_solids)
        EXPECT_EQ(c[3], 200);
}

} // namespace
