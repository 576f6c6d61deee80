/*
 * Exercises the life of one input grant: issued, acknowledged by the receiver, used for rising
 * sequence numbers, then expired or replaced. Each accept call brings the envelope, its sender,
 * the current time and an envelope check, and a refusal arrives as one of two exception types.
 * Session errors cover acknowledgement, expiry and order, while protocol errors come from the
 * envelope check. Most tests also confirm that a refusal leaves the last accepted sequence alone,
 * so the sender can go on. The final table covers when a grant is kept, resent or rotated.
 */
#include "core/input/remote_input_grant_session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/protocol/input_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Action = RemoteInputGrantRefreshAction;
using ErrorCase = RemoteInputGrantSessionErrorCase;

// Session times are in nanoseconds while grant lifetimes are in milliseconds; this factor joins
// the two.
constexpr std::uint64_t kMs = 1'000'000;
// A non-zero issue time makes sure that age is measured from issue and not from the start of the
// clock.
constexpr std::uint64_t kIssuedAt = 5'000 * kMs;
const DeviceID kReceiver{*Uuid::parse("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9")};
// Differs from kReceiver in its first digit only, so a refusal must come from comparing the
// identifier itself.
const DeviceID kOtherReceiver{*Uuid::parse("1a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9")};
const Uuid kGrantID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kOtherGrantID = *Uuid::parse("21111111-2222-4333-8444-555555555555");

// The real protocol check rather than a stub, so these tests also cover how the session and the
// validation fit together.
const RemoteInputGrantSession::EnvelopeCheck kCheck = &validate;

// The receiver also serves as the display, which is why kReceiver appears twice. The default set
// leaves out touch.
RemoteInputGrant grantFor(
    std::uint64_t lifetimeMs = 120'000,
    RemoteInputCapabilities capabilities = RemoteInputCapabilities::keyboardAndTrackpad) {
    return {kGrantID, kReceiver, kReceiver, capabilities, lifetimeMs};
}

// A session ready for input: issued at kIssuedAt and confirmed with its own grant identifier.
// Nothing is accepted yet, so its last sequence is 0.
RemoteInputGrantSession acknowledged(std::uint64_t lifetimeMs = 120'000) {
    RemoteInputGrantSession session(grantFor(lifetimeMs), kIssuedAt);
    session.acknowledge(kGrantID);
    return session;
}

// Relative motion needs only pointerMovement and names no display of its own, so the envelope's
// display and sequence are the only things a test varies.
RemoteInputEnvelope move(std::uint64_t sequence, DeviceID display = kReceiver) {
    return {kGrantID, sequence, display,
            RemoteInputEvent{RemoteInputEvent::RelativePointerMove{1, 2}}, std::nullopt};
}

// The refusal's case, or nothing when the envelope was admitted.
template <class Error>
std::optional<typename Error::Case> refusal(RemoteInputGrantSession& session,
                                            const RemoteInputEnvelope& envelope, std::uint64_t now,
                                            DeviceID sender = kReceiver) {
    try {
        session.accept(envelope, sender, now, kCheck);
    } catch (const Error& error) {
        // Only the requested exception type is turned into a value. Another type escapes and fails
        // the test, so expecting a session error cannot be met by a protocol error.
        return error.errorCase();
    }
    return std::nullopt;
}

// Uses a moment one millisecond after issue unless told otherwise, well inside the lifetimes used
// here, so expiry does not hide the refusal under test.
std::optional<ErrorCase> sessionRefusal(RemoteInputGrantSession& session,
                                        const RemoteInputEnvelope& envelope,
                                        std::uint64_t now = kIssuedAt + kMs) {
    return refusal<RemoteInputGrantSessionError>(session, envelope, now);
}

TEST(RemoteInputGrantSession, SequencesMustStrictlyIncreaseButMaySkip) {
    auto session = acknowledged();
    EXPECT_EQ(sessionRefusal(session, move(5)), std::nullopt);
    EXPECT_EQ(sessionRefusal(session, move(5)), ErrorCase::replayedOrReorderedSequence);
    // Going from 5 to 7 is allowed, since lost input is not waited for. After that 6 is too late,
    // although it was never seen.
    EXPECT_EQ(sessionRefusal(session, move(7)), std::nullopt);
    EXPECT_EQ(sessionRefusal(session, move(6)), ErrorCase::replayedOrReorderedSequence);
    EXPECT_EQ(session.lastAcceptedSequence(), 7u);

    // Sequence 0 is a replay of "nothing accepted yet", caught before the
    // envelope check would refuse it.
    auto fresh = acknowledged();
    EXPECT_EQ(sessionRefusal(fresh, move(0)), ErrorCase::replayedOrReorderedSequence);
    EXPECT_EQ(sessionRefusal(fresh, move(1)), std::nullopt);
}

TEST(RemoteInputGrantSession, RefusesInputUnderAnUnacknowledgedOrExpiredGrant) {
    RemoteInputGrantSession pending(grantFor(), kIssuedAt);
    EXPECT_EQ(sessionRefusal(pending, move(1)), ErrorCase::notAcknowledged);

    // A mismatched acknowledgement changes nothing: input stays refused.
    try {
        pending.acknowledge(kOtherGrantID);
        ADD_FAILURE() << "another grant's acknowledgement was taken";
    } catch (const RemoteInputGrantSessionError& error) {
        EXPECT_EQ(error.errorCase(), ErrorCase::acknowledgementMismatch);
        EXPECT_STREQ(error.what(), "수신기의 입력 권한 확인 번호가 일치하지 않습니다.");
    }
    EXPECT_FALSE(pending.isAcknowledged());
    EXPECT_EQ(sessionRefusal(pending, move(1)), ErrorCase::notAcknowledged);
    pending.acknowledge(kGrantID);
    // Repeating the right acknowledgement is harmless, which matters because a pending grant may
    // be sent again. Sequence 1 is still free afterwards, as the earlier refusals did not use it
    // up.
    pending.acknowledge(kGrantID);
    EXPECT_EQ(sessionRefusal(pending, move(1)), std::nullopt);

    // Expiry is at exactly the lifetime, not one millisecond before.
    auto session = acknowledged(10'000);
    EXPECT_FALSE(session.isExpired(kIssuedAt + 9'999 * kMs));
    EXPECT_EQ(sessionRefusal(session, move(1), kIssuedAt + 9'999 * kMs), std::nullopt);
    EXPECT_TRUE(session.isExpired(kIssuedAt + 10'000 * kMs));
    EXPECT_EQ(sessionRefusal(session, move(2), kIssuedAt + 10'000 * kMs), ErrorCase::expired);
    // The envelope refused for expiry carried sequence 2, and the record stays at 1.
    EXPECT_EQ(session.lastAcceptedSequence(), 1u);
}

TEST(RemoteInputGrantSession, EnvelopeCheckRefusalsKeepTheSessionUnchanged) {
    struct Row {
        const char* what;
        RemoteInputEnvelope envelope;
        DeviceID sender;
    };
    // These envelopes use sequence 3 on a session that has accepted 2, so the order check passes
    // and the envelope check must be what refuses them.
    RemoteInputEnvelope otherGrant = move(3);
    otherGrant.grantID = kOtherGrantID;
    RemoteInputEnvelope text = move(3);
    text.event = RemoteInputEvent{RemoteInputEvent::Text{"a"}};
    RemoteInputEnvelope otherTouchDisplay = move(3);
    // The envelope still names the right display; only the touch inside points elsewhere, so both
    // places have to be checked.
    otherTouchDisplay.event =
        RemoteInputEvent{RemoteInputEvent::Touch{kOtherReceiver, 1, InputPhase::began, 0.5, 0.5}};
    const Row rows[] = {
        {"another receiver's display", move(3, kOtherReceiver), kReceiver},
        {"a touch on another display", otherTouchDisplay, kReceiver},
        {"sent by another receiver", move(3), kOtherReceiver},
        {"another grant's identifier", otherGrant, kReceiver},
        {"text, which no grant admits", text, kReceiver},
    };
    for (const Row& row : rows) {
        // A new session for each row keeps one row's accepted sequence from turning the next into
        // a replay.
        auto session = acknowledged();
        ASSERT_EQ(sessionRefusal(session, move(2)), std::nullopt);
        EXPECT_EQ(
            refusal<ProtocolValidationError>(session, row.envelope, kIssuedAt + kMs, row.sender),
            ProtocolValidationErrorCase::invalidInputEvent)
            << row.what;
        EXPECT_EQ(session.lastAcceptedSequence(), 2u) << row.what;
        // Sequence 3 is accepted after the refusal. Had the session stored it before running the
        // check, this valid envelope would be taken for a replay.
        EXPECT_EQ(sessionRefusal(session, move(3)), std::nullopt) << row.what;
    }
}

TEST(RemoteInputGrantSession, WithoutAnEnvelopeCheckNothingIsAdmitted) {
    auto session = acknowledged();
    // The session is acknowledged, unexpired and offered a rising sequence, so the missing check
    // is the only reason to refuse. It must throw and not skip validation.
    EXPECT_THROW(session.accept(move(2), kReceiver, kIssuedAt + kMs, nullptr),
                 std::invalid_argument);
    EXPECT_EQ(session.lastAcceptedSequence(), 0u);
}

TEST(RemoteInputGrantSession, RefreshActionTable) {
    const auto same = RemoteInputCapabilities::keyboardAndTrackpad;
    const auto fewer = RemoteInputCapabilities::keyboard;
    struct Row {
        const char* what;
        std::uint64_t lifetimeMs;
        bool isAcknowledged;
        RemoteInputCapabilities requested;
        bool force;
        std::uint64_t ageMs;
        Action expected;
    };
    // Changed capabilities rotate at once, even at age 0. With unchanged ones, a pending grant is
    // resent until it expires, and force does not alter that; a confirmed grant is kept until two
    // thirds of its lifetime, unless forced. For 120000 ms the turn comes at 80000; for 10000 ms
    // two thirds is 6666.67, so 6666 keeps and 6667 rotates.
    const Row rows[] = {
        {"changed capabilities, pending", 120'000, false, fewer, false, 0, Action::rotate},
        {"changed capabilities, confirmed", 120'000, true, fewer, false, 0, Action::rotate},
        {"pending, forced", 120'000, false, same, true, 1'000, Action::resendCurrent},
        {"pending", 120'000, false, same, false, 1'000, Action::resendCurrent},
        {"pending, expired", 120'000, false, same, false, 120'000, Action::rotate},
        {"pending, just before expiry", 120'000, false, same, false, 119'999,
         Action::resendCurrent},
        {"confirmed, forced", 120'000, true, same, true, 1'000, Action::rotate},
        {"confirmed, young", 120'000, true, same, false, 79'999, Action::keepCurrent},
        {"confirmed, two thirds", 120'000, true, same, false, 80'000, Action::rotate},
        {"short lifetime below threshold", 10'000, true, same, false, 6'666, Action::keepCurrent},
        {"short lifetime at threshold", 10'000, true, same, false, 6'667, Action::rotate},
    };
    for (const Row& row : rows) {
        RemoteInputGrantSession session(grantFor(row.lifetimeMs), kIssuedAt);
        if (row.isAcknowledged) session.acknowledge(kGrantID);
        EXPECT_EQ(session.refreshAction(row.requested, row.force, kIssuedAt + row.ageMs * kMs),
                  row.expected)
            << row.what;
    }
}

TEST(RemoteInputGrantSession, ErrorTextsAreTheUsersOwn) {
    // The messages are shown to users, so the exact wording is compared; the acknowledgement
    // mismatch text is checked where that error is raised.
    EXPECT_STREQ(RemoteInputGrantSessionError(ErrorCase::notAcknowledged).what(),
                 "수신기가 아직 입력 권한을 활성화하지 않았습니다.");
    EXPECT_STREQ(RemoteInputGrantSessionError(ErrorCase::expired).what(),
                 "수신기의 입력 권한 시간이 만료되었습니다.");
    EXPECT_STREQ(RemoteInputGrantSessionError(ErrorCase::replayedOrReorderedSequence).what(),
                 "재전송되었거나 순서가 뒤바뀐 입력을 차단했습니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
