#include <gtest/gtest.h>

#include "tests/app/ui/hangul_guard.hpp"
#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace {

TEST(HangulFont, AFontCoversHangulAndDrawsDistinctSyllables) {
    testing::qtApplication();
    EXPECT_EQ(testing::hangulProblem(), "");
}

}  // namespace
}  // namespace quorvel
