// Where a microphone stands, and the receiver's admission of a listening
// command before it records anything.
#include "core/listener/listener_microphone_placement.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/support/json_coding.hpp"
#include "tests/core/listener/listener_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::kPassed;
using test::named;
using test::thrownCase;
using Case = ListenerAcousticLocalizationErrorCase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Coordinates are accepted from -20 to 20 m and latency from 0 to 500 ms, ends included. The
// device is checked before the position, as the row with both faults shows.
TEST(ListenerMicrophonePlacement, PositionLatencyAndRevisionAtTheirBounds) {
    struct Row {
        const char* what;
        std::function<void(ListenerMicrophonePlacement&)> edit;
        std::string expected;
    };
    const auto invalid = named(Case::invalidPlacement);
    const Row rows[] = {
        {"clean", [](auto&) {}, kPassed},
        {"at (20, -20)",
         [](auto& p) {
             p.position = {20.0, -20.0};
         },
         kPassed},
        {"at (-0, 0)",
         [](auto& p) {
             // A sign on zero must not matter: -0.0 equals 0.0 in any comparison, so the range
             // check lets it pass.
             p.position = {-0.0, 0.0};
         },
         kPassed},
        {"x 20.0001",
         [](auto& p) {
             // x is 0.1 mm past the limit while y is fine, so each axis has to be checked by
             // itself; the next row does the same for y.
             p.position = {20.0001, 0};
         },
         invalid},
        {"y -20.0001",
         [](auto& p) {
             p.position = {0, -20.0001};
         },
         invalid},
        {"x NaN", [](auto& p) { p.position.xMeters = kNaN; }, invalid},
        {"y infinite", [](auto& p) { p.position.yMeters = kInfinity; }, invalid},
        {"no device and far away",
         [](auto& p) {
             p.deviceID = DeviceID{};
             // 50 m is outside the range on both axes, which alone would give invalidPlacement;
             // the missing device must be reported instead.
             p.position = {50, 50};
         },
         named(Case::invalidIdentifier)},
        {"revision 0", [](auto& p) { p.placementRevision = 0; }, invalid},
        {"latency 0", [](auto& p) { p.inputLatencyMilliseconds = 0.0; }, kPassed},
        {"latency -0", [](auto& p) { p.inputLatencyMilliseconds = -0.0; }, kPassed},
        {"latency 500", [](auto& p) { p.inputLatencyMilliseconds = 500.0; }, kPassed},
        {"latency -0.001", [](auto& p) { p.inputLatencyMilliseconds = -0.001; }, invalid},
        {"latency 500.001", [](auto& p) { p.inputLatencyMilliseconds = 500.001; }, invalid},
        {"latency NaN", [](auto& p) { p.inputLatencyMilliseconds = kNaN; }, invalid},
    };
    for (const auto& row : rows) {
        // The starting placement is device, position, 12.5 ms of input latency and revision 4, all
        // inside their bounds. It is rebuilt for each row, so no edit reaches the next one.
        ListenerMicrophonePlacement placement{test::kMicA, {1.5, -2}, 12.5, 4};
        row.edit(placement);
        EXPECT_EQ(thrownCase([&] { placement.validate(); }), row.expected) << row.what;
    }
}

TEST(ListenerMicrophonePlacement, MatchesItsStoredFormAndComparesEveryField) {
    const ListenerMicrophonePlacement placement{test::kMicA, {1.5, -2}, 12.5, 4};
    // The adjacent raw strings join into one JSON text. It is written by hand so that a renamed
    // key fails here; a round trip alone would not notice, since encoder and decoder would change
    // together.
    const auto text =
        R"({"deviceID":{"rawValue":"11111111-0000-4000-8000-00000000000A"},)"
        R"("position":{"xMeters":1.5,"yMeters":-2.0},"inputLatencyMilliseconds":12.5,)"
        R"("placementRevision":4})";
    EXPECT_EQ(decodeJsonText<ListenerMicrophonePlacement>(text), placement);
    // Only the decoded value is compared, not the encoded text, so key order and number formatting
    // are left free.
    EXPECT_EQ(decodeJsonText<ListenerMicrophonePlacement>(encodeJsonText(placement)), placement);
    auto later = placement;
    // Latency is the one field changed, from 12.5 to 12.75, so an equality that left it out would
    // fail the next check.
    later.inputLatencyMilliseconds = 12.75;
    EXPECT_NE(later, placement);
    auto missing = json::parse(text);
    // A missing revision has to throw while decoding. It must not turn into a default such as 0,
    // which the decoder's caller could not tell from a value that was sent.
    missing.erase("placementRevision");
    EXPECT_THROW(json::decode<ListenerMicrophonePlacement>(missing), JsonCodingError);
}

// Prepare reports the cases of the capture request it wraps, so a zero session there is
// invalidIdentifier. Begin and cancel carry bare fields, and the zero identifiers tried on them
// give invalidSessionBinding.
TEST(ListenerLocalizationControlAdmission, EachCommandNamesACompleteAttempt) {
    using Control = ListenerLocalizationControl;
    // Begin names the clock calibration as well as the attempt and the receiver; cancel below has
    // no such field, so it can be admitted without one.
    const Control::Begin begin{test::kListenSession, test::kListenChallenge,
                               test::kListenDeviceSession, test::kMicA, test::kListenCalibration};
    const Control::Cancel cancel{test::kListenSession, test::kListenChallenge,
                                 test::kListenDeviceSession, test::kMicA};
    struct Row {
        const char* what;
        Control control;
        std::string expected;
    };
    auto shortWindow = test::captureRequest();
    // 1,000 ms is under the 1,200 ms floor of the capture window, so the fault has to travel from
    // the wrapped request out through the command.
    shortWindow.captureDurationMilliseconds = 1000;
    auto noSession = test::captureRequest();
    noSession.localization.sessionID = Uuid::zero();
    auto beginWithoutClock = begin;
    beginWithoutClock.clockCalibrationID = Uuid::zero();
    auto beginWithoutChallenge = begin;
    beginWithoutChallenge.challengeID = Uuid::zero();
    auto cancelWithoutReceiver = cancel;
    // Only the receiver is emptied; session, challenge and device session stay valid, so the
    // refusal comes from this field.
    cancelWithoutReceiver.receiverID = DeviceID{};
    const Row rows[] = {
        {"prepare", {Control::Prepare{test::captureRequest()}}, kPassed},
        {"prepare, 1,000 ms", {Control::Prepare{shortWindow}}, named(Case::invalidTiming)},
        {"prepare, no session", {Control::Prepare{noSession}}, named(Case::invalidIdentifier)},
        {"begin", {begin}, kPassed},
        {"begin, no calibration", {beginWithoutClock}, named(Case::invalidSessionBinding)},
        {"begin, no challenge", {beginWithoutChallenge}, named(Case::invalidSessionBinding)},
        {"cancel of any attempt", {cancel}, kPassed},
        {"cancel, no receiver", {cancelWithoutReceiver}, named(Case::invalidSessionBinding)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { row.control.validate(); }), row.expected) << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
