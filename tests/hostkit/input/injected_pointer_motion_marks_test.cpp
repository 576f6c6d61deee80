// The poster's marks of where it moved the pointer: a position seen soon
// after a move to it is injected and uses up that mark with the older ones;
// a position far from every mark, or one seen after the window, is the
// person's; only the newest marks are kept.
#include "hostkit/input/injected_pointer_motion_marks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Marks = InjectedPointerMotionMarks;

// Virtual clock in nanoseconds. Time stands still unless a test calls advance, so the age of a
// mark is exact.
struct Timed {
    std::uint64_t now = 5'000'000'000;
    void advance(std::chrono::nanoseconds step) { now += static_cast<std::uint64_t>(step.count()); }
};

TEST(InjectedPointerMotionMarks, TellsTheHostsMovesFromThePersons) {
    // One action of a script. mark, withdraw and seen read x and y; wait reads elapsed alone, so
    // its rows fill x and y with zeros just to reach that field.
    struct Step {
        enum Kind { mark, withdraw, seen, wait } kind;
        double x = 0, y = 0;
        bool injected = false;                 // for seen
        std::chrono::milliseconds elapsed{0};  // for wait
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Marks still held after the last step. It shows what a match used up, which the answers
        // to the seen steps alone would not.
        std::size_t pendingAfter;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The tolerance is one point on each axis, inclusive: 11, 9 matches a mark at 10, 10, while
    // 12, 10 is two off in x and does not. The whole-pixel row stays inside it with differences of
    // 0.5 and 0.75.
    const Case cases[] = {
        {"a move seen at its point", {{Step::mark, 3285, 1023}, {Step::seen, 3285, 1023, true}}, 0},
        {"the whole pixel of a point between pixels",
         {{Step::mark, 100.5, 200.75}, {Step::seen, 100, 200, true}},
         0},
        {"within a point on each axis", {{Step::mark, 10, 10}, {Step::seen, 11, 9, true}}, 0},
        {"a position two points off is the person's",
         {{Step::mark, 10, 10}, {Step::seen, 12, 10, false}},
         1},
        {"a mark counts once",
         {{Step::mark, 10, 10}, {Step::seen, 10, 10, true}, {Step::seen, 10, 10, false}},
         0},
        {"the latest of several moves uses up the ones before it",
         {{Step::mark, 1, 1},
          {Step::mark, 50, 50},
          {Step::mark, 90, 90},
          {Step::seen, 50, 50, true},
          {Step::seen, 1, 1, false}},
         1},
        // Each mark moves the clock on by a millisecond.
        {"a mark past the window no longer counts",
         {{Step::mark, 10, 10},
          {Step::wait, 0, 0, false, Marks::window},
          {Step::seen, 10, 10, false}},
         0},
        {"a mark just within the window counts",
         {{Step::mark, 10, 10},
          {Step::wait, 0, 0, false, Marks::window - 1ms},
          {Step::seen, 10, 10, true}},
         0},
        {"the person's motion between the host's moves",
         {{Step::mark, 10, 10},
          {Step::seen, 400, 300, false},
          {Step::seen, 10, 10, true},
          {Step::seen, 401, 300, false}},
         0},
        {"a move taken back",
         {{Step::mark, 10, 10},
          {Step::mark, 20, 20},
          {Step::withdraw, 20, 20},
          {Step::seen, 20, 20, false},
          {Step::seen, 10, 10, true}},
         0},
        {"no number is no mark", {{Step::mark, nan, 10}, {Step::seen, nan, 10, false}}, 0},
    };
    for (const Case& c : cases) {
        Timed clock;
        // The lambda holds the clock by reference, so a later advance is seen by marks already
        // made. The clock is declared first and so outlives the marks that read it.
        Marks marks([&] { return clock.now; });
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.kind) {
                case Step::mark:
                    marks.mark(step.x, step.y);
                    // This millisecond counts toward the mark's age. Waiting the whole window
                    // makes the mark window + 1 ms old, which is too old; waiting window - 1 ms
                    // makes it exactly window old, which still counts.
                    clock.advance(1ms);
                    break;
                case Step::withdraw:
                    marks.withdraw(step.x, step.y);
                    break;
                case Step::seen:
                    EXPECT_EQ(marks.consume(step.x, step.y), step.injected)
                        << c.what << ", step " << i;
                    break;
                case Step::wait:
                    clock.advance(step.elapsed);
                    break;
            }
        }
        // In the row with three moves, seeing 50, 50 uses up that mark and the one at 1, 1, so the
        // mark at 90, 90 is the one left.
        EXPECT_EQ(marks.pending(), c.pendingAfter) << c.what;
    }
}

TEST(InjectedPointerMotionMarks, KeepsOnlyTheNewestMarks) {
    Timed clock;
    Marks marks([&] { return clock.now; });
    // The points lie 10 apart, well beyond the one-point tolerance, so no position can match a
    // neighbour's mark. The clock does not move, so marks are lost to the capacity and not to
    // their age.
    for (std::size_t i = 0; i < Marks::capacity + 10; ++i)
        marks.mark(static_cast<double>(i * 10), 0);
    EXPECT_EQ(marks.pending(), Marks::capacity);
    // The ten extra marks push out x = 0 to 90, so the nearest one left is at 100.
    EXPECT_FALSE(marks.consume(0, 0)) << "the oldest were dropped";
    // The last index is capacity + 9. Matching the newest mark uses up the older ones too, which
    // is why nothing is pending afterwards.
    EXPECT_TRUE(marks.consume(static_cast<double>((Marks::capacity + 9) * 10), 0));
    EXPECT_EQ(marks.pending(), 0u);
}

TEST(InjectedPointerMotionMarks, ThePosterAndTheSourceMeetOnAnyThread) {
    Marks marks;
    constexpr int kMoves = 2000;
    std::thread poster([&] {
        for (int i = 0; i < kMoves; ++i) marks.mark(i % 500, 7);
    });
    int found = 0;
    // How many are found depends on how the two threads interleave, so the checks below are bounds
    // and not exact counts.
    for (int i = 0; i < kMoves; ++i) found += marks.consume(i % 500, 7) ? 1 : 0;
    // The join comes before the final count so that no mark is still being added, and before
    // marks, which the thread holds by reference, goes out of scope.
    poster.join();
    EXPECT_LE(found, kMoves);
    EXPECT_LE(marks.pending(), Marks::capacity);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
