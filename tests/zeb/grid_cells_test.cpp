// Cells of the grids over boxes: clamping keeps every coordinate, even NaN
// and infinities, inside the range the grid can index, boxes that share a
// point touch, and a query's visit marks survive the stamp wrapping round.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/grid_cells.h"

namespace {

TEST(GridCells, CoordinatesAreFlooredAndClamped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        double x;
        int64_t cell;
    };
    // origin 1, two cells per unit, cells -4 .. 4
    for (const row& r : {row{1, 0},
                         {1.0001, 0},
                         {1.5, 1},
                         {0.75, -1},
                         {0.5, -1},
                         {0.4, -2},
                         {2.99, 3},
                         {3.0, 4},
                         {1e300, 4},
                         {-1e300, -4},
                         {HUGE_VAL, 4},
                         {-HUGE_VAL, -4},
                         {nan, -4}}) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(cell_coord(r.x, 1, 2, -4, 4), r.cell);
    }
    // With lo 0 nothing at or below the origin leaves cell 0.
    EXPECT_EQ(cell_coord(1, 1, 2, 0, 4), 0);
    EXPECT_EQ(cell_coord(-7, 1, 2, 0, 4), 0);
}

TEST(GridCells, SpansCountTheirCellsAndBigOnesAreNamed)
{
    cell_span s = {{0, 0, 0}, {3, 3, 3}};
    EXPECT_EQ(cells_in(s), 64);
    EXPECT_FALSE(span_is_big(s));
    s.to[2] = 4;
    EXPECT_TRUE(span_is_big(s));
    int visits = 0;
    for_cells(s, [&](int64_t, int64_t, int64_t) { visits++; });
    EXPECT_EQ(visits, 80);
}

TEST(GridCells, BoxSpansRunFromTheLowCornersCellToTheHighOnesClampedPerAxis)
{
    const double box[6] = {-0.5, 1.2, 2.9, 0.5, 1.3, 40};
    const double origin[3] = {0, 1, 2};
    const cell_span bounds = {{-4, 0, 0}, {4, 9, 5}};
    const cell_span s = box_span(box, origin, 2, bounds);
    EXPECT_EQ(s.from[0], -1);
    EXPECT_EQ(s.to[0], 1);
    EXPECT_EQ(s.from[1], 0);
    EXPECT_EQ(s.to[1], 0);
    EXPECT_EQ(s.from[2], 1);
    EXPECT_EQ(s.to[2], 5); // clamped
}

TEST(GridCells, BoxesTouchWhenTheyShareAPointInEitherPrecision)
{
    const double a[6] = {0, 0, 0, 1, 1, 1};
    struct row {
        float b[6];
        bool touch;
    };
    for (const row& r :
         {row{{0.5f, 0.5f, 0.5f, 2, 2, 2}, true}, row{{1, 0, 0, 2, 1, 1}, true},               // a shared face
          row{{1, 1, 1, 2, 2, 2}, true},                                                       // a shared corner
          row{{0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f}, true}, row{{1.01f, 0, 0, 2, 1, 1}, false}, // apart along x
          row{{0, -2, 0, 1, -0.01f, 1}, false},                                                // apart along y
          row{{0, 0, 1.5f, 1, 1, 3}, false}}) {                                                // apart along z
        EXPECT_EQ(boxes_touch(a, r.b), r.touch);
        EXPECT_EQ(boxes_touch(r.b, a), r.touch);
    }
}

TEST(GridCells, VisitMarksForgetEachQueryAlsoWhenTheStampWraps)
{
    visit_marks m;
    m.start(3);
    EXPECT_TRUE(m.first(1));
    EXPECT_FALSE(m.first(1));
    m.stamp = ~0u; // the next query wraps round
    m.seen[2] = 1;
    m.start(4);
    EXPECT_EQ(m.stamp, 1u);
    EXPECT_TRUE(m.first(1));
    EXPECT_TRUE(m.first(2));
    EXPECT_TRUE(m.first(3));
    EXPECT_FALSE(m.first(2));
}

} // namespace
