#include "core/support/failure.hpp"

#include <gtest/gtest.h>

namespace quorvel {

enum class FailureTestErrorCase { quiet, spoken };
QUORVEL_ENUM_NAMES(FailureTestErrorCase, "quiet", "spoken");
QUORVEL_ERROR_TEXTS(FailureTestErrorCase, "", "말하는 오류입니다.");

namespace {

enum class OtherErrorCase { quiet };

}  // namespace

QUORVEL_ENUM_NAMES(OtherErrorCase, "quiet");

namespace {

TEST(Failure, ShowsTheCaseTextOrTheGenericTextAndKeepsLibraryWordsInTheDetail) {
    auto spoken = Failure::of(FailureTestErrorCase::spoken, "EPIPE: Broken pipe");
    EXPECT_EQ(spoken.domain, "FailureTestError");
    EXPECT_EQ(spoken.code, 1);
    EXPECT_EQ(spoken.userText, "말하는 오류입니다.");
    EXPECT_EQ(spoken.detail, "EPIPE: Broken pipe");
    EXPECT_EQ(spoken.logText(), "FailureTestError 1: EPIPE: Broken pipe");

    auto quiet = Failure::of(FailureTestErrorCase::quiet);
    EXPECT_EQ(quiet.userText, "작업을 완료할 수 없습니다. (FailureTestError 오류 0.)");
    EXPECT_EQ(Failure::make("AvahiError", -15, {}, "Local name collision").userText,
              genericFailureText("AvahiError", -15));
    auto refused = Failure::ofSystemError(std::make_error_code(std::errc::connection_refused));
    EXPECT_EQ(refused.userText, genericFailureText("generic", ECONNREFUSED));
    EXPECT_EQ(refused.detail, std::make_error_code(std::errc::connection_refused).message());
}

TEST(Failure, KnowsItsCaseOnlyWithinItsOwnDomain) {
    auto quiet = Failure::of(FailureTestErrorCase::quiet);
    EXPECT_TRUE(quiet.is(FailureTestErrorCase::quiet));
    EXPECT_FALSE(quiet.is(FailureTestErrorCase::spoken));
    EXPECT_FALSE(quiet.is(OtherErrorCase::quiet));  // same number, another error
    EXPECT_EQ(quiet.caseOf<FailureTestErrorCase>(), FailureTestErrorCase::quiet);
    EXPECT_EQ(quiet.caseOf<OtherErrorCase>(), std::nullopt);
    auto outOfRange = Failure::make("FailureTestError", 7, "x");
    EXPECT_EQ(outOfRange.caseOf<FailureTestErrorCase>(), std::nullopt);
}

}  // namespace
}  // namespace quorvel
