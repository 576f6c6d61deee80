/*
 * Checks the small value rules around pairing: which numbers and typed texts make a six-digit
 * code, when the attempt limiter permits another try, and which disconnect reasons are accepted or
 * replaced. The limiter takes the current instant as an argument on each call, so its tests step
 * through exact nanoseconds without waiting.
 */
#include "core/pairing/pairing_code.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/pairing/pairing_attempt_limiter.hpp"
#include "core/pairing/secure_disconnect_reason.hpp"
#include "tests/core/pairing/pairing_test_expectations.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The limiter takes its durations in seconds but its instants in nanoseconds, so instants in the
// tests are scaled by this.
constexpr std::uint64_t kSecond = 1'000'000'000;

// A code is a number from 0 to 999,999, and leading zeros exist only in its text: 12,345 is shown
// as 012 345. Both neighbours of the range are refused.
TEST(PairingCode, RangeAndDisplay) {
    EXPECT_EQ(PairingCode(0).description(), "000 000");
    EXPECT_EQ(PairingCode(999'999).description(), "999 999");
    EXPECT_EQ(PairingCode(12'345).description(), "012 345");
    EXPECT_EQ(PairingCode(12'345).digits(), "012345");
    EXPECT_PAIRING_ERROR(PairingCode(-1), PairingErrorCase::invalidCode);
    EXPECT_PAIRING_ERROR(PairingCode(1'000'000), PairingErrorCase::invalidCode);
}

TEST(PairingCode, ParsesTypedText) {
    struct Case {
        const char* typed;
        std::optional<std::int32_t> expected;
    };
    // Exactly six ASCII digits must remain once other characters are skipped: " 0-1-2 3a4b5 "
    // leaves 012345, and the plus sign is no different from a dash. Numeric characters of other
    // scripts are not skipped; they spoil the text, so 123三456 is refused although six ASCII
    // digits remain.
    const Case cases[] = {
        {"012345", 12'345},
        {"012 345", 12'345},
        {" 0-1-2 3a4b5 ", 12'345},
        {"+123456", 123'456},
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"", std::nullopt},
        {"١٢٣٤٥٦", std::nullopt},        // Arabic-Indic digits
        {"１２３４５６", std::nullopt},  // full-width digits
        {"12345①", std::nullopt},        // a circled digit counts as numeric
        {"123三456", std::nullopt},      // so does a CJK numeral: seven numerics
        {"12345\xff", std::nullopt},     // not UTF-8
    };
    for (const Case& c : cases) {
        if (c.expected) {
            EXPECT_EQ(PairingCode::parse(c.typed).value(), *c.expected) << c.typed;
        } else {
            EXPECT_PAIRING_ERROR(PairingCode::parse(c.typed), PairingErrorCase::invalidCode);
        }
    }
}

TEST(PairingCode, RandomCodesStayInRange) {
    std::set<std::int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        PairingCode code = PairingCode::random();
        EXPECT_GE(code.value(), 0);
        EXPECT_LT(code.value(), 1'000'000);
        seen.insert(code.value());
    }
    // Among 200 draws from a million values, about 0.02 repeated pairs are expected, so more than
    // 190 distinct codes is practically certain unless the generator is stuck or narrow.
    EXPECT_GT(seen.size(), 190u);
}

TEST(PairingAttemptLimiter, SessionSettingsLockAndWindow) {
    PairingAttemptLimiter limiter = PairingAttemptLimiter::forSession(0);
    // Attempts stay allowed up to and including the fifth; the fifth failure sets the lock at 10 s
    // + 600 s = 610 s.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(limiter.allowsAttempt(10 * kSecond));
        limiter.recordFailure(10 * kSecond);
    }
    EXPECT_EQ(limiter.lockedUntilNanoseconds, 610 * kSecond);
    EXPECT_FALSE(limiter.allowsAttempt(20 * kSecond));
    // 119 s and 121 s lie on either side of the end of the validity window, and the lock refuses
    // both.
    EXPECT_FALSE(limiter.allowsAttempt(119 * kSecond));
    EXPECT_FALSE(limiter.allowsAttempt(121 * kSecond));
    EXPECT_FALSE(limiter.allowsAttempt(610 * kSecond)) << "the window is over";
}

TEST(PairingAttemptLimiter, BoundaryInstants) {
    // Five failures, a 600 s lock, a 120 s window, created at 1,000 ns. The window includes its
    // last nanosecond.
    PairingAttemptLimiter window(5, 600, 120, 1'000);
    EXPECT_TRUE(window.allowsAttempt(1'000 + 120 * kSecond)) << "at the window end";
    EXPECT_FALSE(window.allowsAttempt(1'000 + 120 * kSecond + 1));
    // Subtracting a later creation time from an earlier instant would wrap in unsigned arithmetic
    // and look like a huge elapsed time.
    EXPECT_TRUE(window.allowsAttempt(0)) << "before creation counts as elapsed 0";

    // The window is 1,000 s here, so it stays open and the lock alone decides.
    PairingAttemptLimiter lock(5, 600, 1'000, 0);
    for (int i = 0; i < 5; ++i) lock.recordFailure(10 * kSecond);
    EXPECT_FALSE(lock.allowsAttempt(610 * kSecond - 1)) << "one nanosecond before the lock end";
    EXPECT_EQ(lock.failedAttempts, 5);
    // Asking at the lock end has a side effect: it clears the lock and the failure count, as the
    // next two checks show.
    EXPECT_TRUE(lock.allowsAttempt(610 * kSecond)) << "at the lock end";
    EXPECT_EQ(lock.failedAttempts, 0);
    EXPECT_FALSE(lock.lockedUntilNanoseconds);
    for (int i = 0; i < 4; ++i) lock.recordFailure(611 * kSecond);
    EXPECT_FALSE(lock.lockedUntilNanoseconds) << "five new failures are needed";
    lock.recordFailure(612 * kSecond);
    EXPECT_EQ(lock.lockedUntilNanoseconds, 1'212 * kSecond);
    // This sixth failure comes while the lock is still running and moves its end from 1,212 s to
    // 700 + 600 = 1,300 s.
    lock.recordFailure(700 * kSecond);
    EXPECT_EQ(lock.lockedUntilNanoseconds, 1'300 * kSecond) << "each failure restarts the lock";
}

TEST(PairingAttemptLimiter, DegenerateSettings) {
    // Negative durations are clamped to zero. With creation at 50 ns, the window is then the
    // single instant 50, plus earlier instants, which count as elapsed 0.
    PairingAttemptLimiter negative(5, -1, -1, 50);
    EXPECT_EQ(negative.lockoutDurationSeconds, 0);
    EXPECT_EQ(negative.validityDurationSeconds, 0);
    EXPECT_TRUE(negative.allowsAttempt(50));
    EXPECT_TRUE(negative.allowsAttempt(10));
    EXPECT_FALSE(negative.allowsAttempt(51));

    // 1e300 s overflows to an infinite product: the latest instant, not no lock.
    PairingAttemptLimiter huge(1, 1e300, 1e300, 0);
    huge.recordFailure(5);
    EXPECT_EQ(huge.lockedUntilNanoseconds, std::numeric_limits<std::uint64_t>::max());
    // Here the duration is ordinary but the sum overflows: adding 10 s to the second-largest
    // instant would wrap to a time long past and end the lock at once.
    PairingAttemptLimiter saturating(1, 10, 1e300, 0);
    saturating.recordFailure(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(saturating.lockedUntilNanoseconds, std::numeric_limits<std::uint64_t>::max());

    // A zero lock still records an end, equal to the failure's own instant, and an attempt at the
    // lock end is allowed.
    PairingAttemptLimiter zeroLock(1, 0, 100, 0);
    zeroLock.recordFailure(7);
    EXPECT_EQ(zeroLock.lockedUntilNanoseconds, 7u);
    EXPECT_TRUE(zeroLock.allowsAttempt(7));

    PairingAttemptLimiter notANumber(5, 600, 120, 0);
    // The field is set after construction, so the limiter must cope at the time of the check.
    // Comparisons with NaN are false, and the result has to be a refusal.
    notANumber.validityDurationSeconds = std::nan("");
    EXPECT_FALSE(notANumber.allowsAttempt(0));

    PairingAttemptLimiter reset = PairingAttemptLimiter::forSession(0);
    for (int i = 0; i < 5; ++i) reset.recordFailure(kSecond);
    // Reset also moves the creation time, so the limiter equals a new one made at that instant,
    // with no failures and a full window.
    reset.reset(1'000 * kSecond);
    EXPECT_EQ(reset, PairingAttemptLimiter::forSession(1'000 * kSecond));
}

TEST(SecureDisconnectReason, ValidatesAndSanitizes) {
    // Negated so that the rows below read as statements about what is refused.
    auto invalid = [](std::string_view reason) { return !SecureDisconnectReason::isValid(reason); };
    EXPECT_FALSE(invalid(std::string(512, 'a')));
    EXPECT_TRUE(invalid(std::string(513, 'a')));
    // The limit of 512 applies to the text as given: 3 + 510 = 513 bytes is too long even though
    // trimming would leave three.
    EXPECT_TRUE(invalid("bye" + std::string(510, ' ')));
    EXPECT_TRUE(invalid("  \n "));
    EXPECT_TRUE(invalid(""));
    EXPECT_TRUE(invalid("good\tbye"));
    EXPECT_FALSE(invalid(" 사용자가 연결을 끊었습니다 "));
    EXPECT_EQ(SecureDisconnectReason::sanitized(""), "연결을 안전하게 종료합니다.");
    // The size is in UTF-8 bytes: twelve Hangul syllables of three bytes each, two spaces and a
    // full stop make 39.
    EXPECT_EQ(SecureDisconnectReason::defaultReason.size(), 39u);
    // A valid reason is returned as it is, outer spaces included; blanks are not trimmed away.
    EXPECT_EQ(SecureDisconnectReason::sanitized(" kept as given "), " kept as given ");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
