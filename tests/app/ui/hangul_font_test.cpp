/*
 * Runs the Hangul check once a QApplication exists; a failure prints the reason the check
 * returned.
 */
#include <gtest/gtest.h>

#include "tests/app/ui/hangul_guard.hpp"
#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(HangulFont, AFontCoversHangulAndDrawsDistinctSyllables) {
    testing::qtApplication();
    EXPECT_EQ(testing::hangulProblem(), "");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
