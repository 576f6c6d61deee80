/*
 * Pins how a trusted peer is stored and the rules for when it may reconnect. Records are compared
 * with their JSON text, in which dates are seconds counted from a reference date. The reconnect
 * window, connection timeout and backoff tests use values at or around their limits. The policies
 * receive the current time as an argument, so results do not depend on when the tests run.
 */
#include <gtest/gtest.h>

#include "core/pairing/active_connection_timeout.hpp"
#include "core/pairing/reference_date.hpp"
#include "core/pairing/trusted_peer_record.hpp"
#include "core/pairing/trusted_reconnect_backoff.hpp"
#include "core/pairing/trusted_reconnect_window.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/pairing/pairing_test_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono;
using namespace test;

// The tests below work with offsets from this instant, so they do not depend on its own value.
const system_clock::time_point kNow = system_clock::time_point(seconds(1'800'000'000));

// Sets both dates to the same instant, so the window tests vary a single time.
TrustedPeerRecord recordVerifiedAt(system_clock::time_point lastVerifiedAt) {
    return TrustedPeerRecord{kReceiverID, "iPad", Bytes(32, 1), lastVerifiedAt, lastVerifiedAt};
}

TEST(TrustedPeerRecord, JSONFormUsesReferenceDateSeconds) {
    // 978307200 is the Unix time of the reference date and is subtracted when writing. An instant
    // 1.5 seconds after it is stored as 1.5, and one an hour after it as 3600.0.
    TrustedPeerRecord record{kReceiverID, "iPad", Bytes(32, 0xff),
                             system_clock::time_point(seconds(978'307'200) + milliseconds(1'500)),
                             system_clock::time_point(seconds(978'307'200 + 3'600))};
    std::string text = encodeJsonText(record);
    EXPECT_EQ(
        text,
        R"({"deviceID":{"rawValue":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"displayName":"iPad","signingPublicKey":"//////////////////////////////////////////8=","firstTrustedAt":1.5,"lastVerifiedAt":3600.0})");
    EXPECT_EQ(decodeJsonText<TrustedPeerRecord>(text), record);
    // A record written by another build, fractional seconds and keys in another order.
    auto other = decodeJsonText<TrustedPeerRecord>(
        R"({"lastVerifiedAt":787000000.25,"firstTrustedAt":787000000.25,"signingPublicKey":"AQ==","displayName":"x","deviceID":{"rawValue":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},"extra":1})");
    // A quarter second is exact in binary floating point, so the comparison needs no tolerance.
    // The same input shows that a lower-case identifier, a one-byte key and an unknown member are
    // accepted.
    EXPECT_EQ(other.firstTrustedAt,
              system_clock::time_point(seconds(978'307'200 + 787'000'000) + milliseconds(250)));
    // The rows lack lastVerifiedAt, give a date as a string, and give a date far outside the
    // clock's range. The last has to be refused before conversion, since casting a floating-point
    // value that does not fit to an integer is undefined.
    const char* broken[] = {
        R"({"deviceID":{"rawValue":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"displayName":"iPad","signingPublicKey":"AQ==","firstTrustedAt":1})",
        R"({"deviceID":{"rawValue":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"displayName":"iPad","signingPublicKey":"AQ==","firstTrustedAt":"1","lastVerifiedAt":1})",
        R"({"deviceID":{"rawValue":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"displayName":"iPad","signingPublicKey":"AQ==","firstTrustedAt":1e300,"lastVerifiedAt":1})",
    };
    for (const char* text : broken) {
        EXPECT_THROW(decodeJsonText<TrustedPeerRecord>(text), JsonCodingError) << text;
    }
}

TEST(TrustedPeerRecord, FingerprintIsEightUpperCasePairs) {
    TrustedPeerRecord record = recordVerifiedAt(kNow);
    record.signingPublicKey = {};
    // SHA-256 of the empty string begins e3 b0 c4 42 98 fc 1c 14.
    EXPECT_EQ(record.fingerprint(), "E3:B0:C4:42:98:FC:1C:14");
    record.signingPublicKey = Bytes(32, 7);
    // Eight pairs of hex digits make 16 characters and the colons between them 7 more, whatever
    // the key's length.
    EXPECT_EQ(record.fingerprint().size(), 23u);
}

TEST(TrustedReconnectWindow, PermitsWithinTheWindowBoundaryIncluded) {
    // The limit is included: a verification exactly 3600 seconds old still permits reconnecting,
    // and one millisecond more does not.
    EXPECT_TRUE(permitsReconnect(TrustedReconnectWindow::oneHour,
                                 recordVerifiedAt(kNow - seconds(3'600)), kNow));
    EXPECT_FALSE(permitsReconnect(TrustedReconnectWindow::oneHour,
                                  recordVerifiedAt(kNow - seconds(3'600) - milliseconds(1)), kNow));
    // A last verification in the future is refused, even by a millisecond. Without this rule its
    // negative age would count as within the window.
    EXPECT_FALSE(permitsReconnect(TrustedReconnectWindow::oneDay,
                                  recordVerifiedAt(kNow + minutes(1)), kNow));
    EXPECT_FALSE(permitsReconnect(TrustedReconnectWindow::oneHour,
                                  recordVerifiedAt(kNow + milliseconds(1)), kNow));
    // untilRevoked has no interval, so neither a future date nor one a year old matters.
    EXPECT_TRUE(permitsReconnect(TrustedReconnectWindow::untilRevoked,
                                 recordVerifiedAt(kNow + hours(1)), kNow));
    EXPECT_TRUE(
        permitsReconnect(TrustedReconnectWindow::oneDay, recordVerifiedAt(kNow - hours(24)), kNow));
    EXPECT_FALSE(permitsReconnect(TrustedReconnectWindow::oneDay,
                                  recordVerifiedAt(kNow - hours(24) - seconds(1)), kNow));
    EXPECT_TRUE(permitsReconnect(TrustedReconnectWindow::untilRevoked,
                                 recordVerifiedAt(kNow - hours(24 * 365)), kNow));
    EXPECT_EQ(interval(TrustedReconnectWindow::oneHour), 3'600.0);
    EXPECT_FALSE(interval(TrustedReconnectWindow::untilRevoked));
}

TEST(ActiveConnectionTimeout, Deadlines) {
    // A deadline is the starting instant plus the interval. The disabled setting has no interval
    // and therefore gives no deadline, which callers must handle as an empty result.
    EXPECT_EQ(deadline(ActiveConnectionTimeout::oneDay, kNow), kNow + seconds(86'400));
    EXPECT_EQ(deadline(ActiveConnectionTimeout::oneHour, kNow), kNow + seconds(3'600));
    EXPECT_FALSE(deadline(ActiveConnectionTimeout::disabled, kNow));
    EXPECT_FALSE(interval(ActiveConnectionTimeout::disabled));
    EXPECT_EQ(interval(ActiveConnectionTimeout::oneDay), 86'400.0);
}

TEST(TrustedReconnectSettings, RawValues) {
    // Names match by exact case, and each enum knows only its own: "disabled" is a timeout but not
    // a window, and "untilRevoked" the reverse. An unknown name gives an empty result here but
    // throws when decoded from JSON.
    EXPECT_EQ(caseFromName<TrustedReconnectWindow>("untilRevoked"),
              TrustedReconnectWindow::untilRevoked);
    EXPECT_FALSE(caseFromName<TrustedReconnectWindow>("disabled"));
    EXPECT_FALSE(caseFromName<TrustedReconnectWindow>("OneHour"));
    EXPECT_FALSE(caseFromName<TrustedReconnectWindow>(""));
    EXPECT_EQ(caseFromName<ActiveConnectionTimeout>("disabled"), ActiveConnectionTimeout::disabled);
    EXPECT_FALSE(caseFromName<ActiveConnectionTimeout>("untilRevoked"));
    EXPECT_EQ(encodeJsonText(TrustedReconnectWindow::oneDay), R"("oneDay")");
    EXPECT_THROW(decodeJsonText<ActiveConnectionTimeout>(R"("OneDay")"), JsonCodingError);
}

TEST(TrustedReconnectBackoff, ClampsTheAttemptNumber) {
    // Attempts below 1 get the first delay and attempts above 7 the last, so -5 gives 500 and 1000
    // gives 30000. The steps are not pure doubling: that would give 16000 for attempt 6, where
    // 15000 is expected.
    const std::pair<std::int64_t, std::int64_t> rows[] = {
        {-5, 500},   {0, 500},    {1, 500},    {2, 1'000},     {4, 4'000},
        {6, 15'000}, {7, 30'000}, {8, 30'000}, {1'000, 30'000}};
    for (auto [attempt, delay] : rows)
        EXPECT_EQ(TrustedReconnectBackoff::delay(attempt), delay) << attempt;
    // The cause of the disconnect decides: an authenticated request from the peer stops automatic
    // reconnecting, while an unexpected transport failure leaves it on.
    EXPECT_TRUE(TrustedReconnectTerminationPolicy::suppressesAutomaticReconnect(
        TrustedReconnectTerminationCause::authenticatedPeerRequest));
    EXPECT_FALSE(TrustedReconnectTerminationPolicy::suppressesAutomaticReconnect(
        TrustedReconnectTerminationCause::unexpectedTransportFailure));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
