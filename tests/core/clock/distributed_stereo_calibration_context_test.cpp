/*
 * Exercises how a saved stereo calibration context is validated, coded as JSON and judged against
 * the present speakers, and which audio setup decision follows from it. Each table test starts
 * from the same good fixtures, applies a row's edit and compares the first error, reason or
 * decision with the row's expectation. The fixtures build on one another: speaker IDs key the
 * snapshots, and validContext and Present use the same three speakers, so an unedited pair fits.
 * Rows that break two things at once pin the order of the checks.
 */
#include "core/clock/distributed_stereo_calibration_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/clock/post_connection_audio_setup_policy.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DistributedAudioCalibrationContextErrorCase;
using Reason = DistributedAudioCalibrationInvalidationReason;

// Only bytes 0 and 15 are set, so id(0xC1, 1) reads C1000000-0000-0000-0000-000000000001 as text,
// the form the golden JSON below spells out.
Uuid id(std::uint8_t first, std::uint8_t last) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = last;
    return Uuid(bytes);
}

// The leading 0x50 keeps device IDs apart from the context's own identifiers, which start with
// 0xC1 to 0xC4.
DeviceID speaker(std::uint8_t n) {
    return DeviceID{id(0x50, n)};
}

// Milliseconds since the Unix epoch. The lifetime of 86,400,000 ms is one day, well inside the
// 30-day limit tested below.
constexpr std::uint64_t kCreated = 1'700'000'000'000;
constexpr std::uint64_t kExpires = kCreated + 86'400'000;

// A snapshot that passes validation. The fingerprint bytes 01 n differ by speaker while the other
// values are shared, so when a row edits one field, only that field can explain the result.
DistributedAudioOutputSnapshot snapshotOf(std::uint8_t n) {
    return {speaker(n), AcousticAudioRouteKind::builtIn, Bytes{0x01, n}, 48'000.0, 2, 5.0, 0.5};
}

// Snapshots are stored as 3, 1, 2 while the speaker order is 1, 2, 3, so a successful validation
// shows that both lists need the same members but not the same order. The invalidation test relies
// on speaker 3 being stored first.
DistributedStereoCalibrationContext validContext() {
    return {id(0xC1, 1),
            id(0xC2, 1),
            id(0xC3, 1),
            id(0xC4, 1),
            kCreated,
            kExpires,
            {speaker(1), speaker(2), speaker(3)},
            {snapshotOf(3), snapshotOf(1), snapshotOf(2)}};
}

// Turns the throwing validate() into a value that a table row can compare, with nullopt for an
// accepted context. An exception of another type is not caught here and reaches the calling test.
std::optional<Case> contextError(const DistributedStereoCalibrationContext& context) {
    try {
        context.validate();
        return std::nullopt;
    } catch (const DistributedAudioCalibrationContextError& error) {
        return error.errorCase();
    }
}

// Several rows sit on either side of a limit: 64 and 65 fingerprint bytes, 7,999 and 8,000 Hz, 8
// and 9 channels. NaN has its own row because it compares false with both ends of a range, so a
// check written as "below the minimum or above the maximum" would let it through.
TEST(DistributedAudioOutputSnapshotValidation, Bounds) {
    struct Row {
        const char* what;
        std::function<void(DistributedAudioOutputSnapshot&)> edit;
        bool valid;
    };
    const Row rows[] = {
        {"valid", [](auto&) {}, true},
        {"bluetooth", [](auto& s) { s.route = AcousticAudioRouteKind::bluetooth; }, false},
        {"empty fingerprint", [](auto& s) { s.routeFingerprint.clear(); }, false},
        {"64-byte fingerprint", [](auto& s) { s.routeFingerprint.assign(64, 7); }, true},
        {"65-byte fingerprint", [](auto& s) { s.routeFingerprint.assign(65, 7); }, false},
        {"7999 Hz", [](auto& s) { s.sampleRateHz = 7'999.0; }, false},
        {"8000 Hz", [](auto& s) { s.sampleRateHz = 8'000.0; }, true},
        {"192001 Hz", [](auto& s) { s.sampleRateHz = 192'001.0; }, false},
        {"0 channels", [](auto& s) { s.channelCount = 0; }, false},
        {"8 channels", [](auto& s) { s.channelCount = 8; }, true},
        {"9 channels", [](auto& s) { s.channelCount = 9; }, false},
        {"buffer 200 ms", [](auto& s) { s.ioBufferDurationMilliseconds = 200.0; }, true},
        {"buffer negative", [](auto& s) { s.ioBufferDurationMilliseconds = -0.1; }, false},
        {"volume 1.01", [](auto& s) { s.outputVolume = 1.01; }, false},
        {"volume NaN", [](auto& s) { s.outputVolume = std::numeric_limits<double>::quiet_NaN(); },
         false},
    };
    for (const auto& row : rows) {
        // A fresh snapshot for each row keeps one edit from reaching the next row.
        auto snapshot = snapshotOf(1);
        row.edit(snapshot);
        EXPECT_EQ(snapshot.isValid(), row.valid) << row.what;
    }
}

// The expected value is the error of the first check that fails, so the table fixes an order:
// identifiers before lifetime, and speaker order before snapshots. Moving a check inside
// validate() can change the reported case even when the same contexts are refused.
TEST(DistributedStereoCalibrationContextValidation, FirstFailedStepDecides) {
    struct Row {
        const char* what;
        std::function<void(DistributedStereoCalibrationContext&)> edit;
        std::optional<Case> expected;
    };
    // 2,592,000,000 ms is 30 days, accepted exactly and refused with 1 ms more. The last two
    // snapshot rows both leave speaker 2 uncovered: 3, 1, 3 is reported as a duplicate, while 3,
    // 1, 9 counts as a missing snapshot.
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"zero layout revision", [](auto& c) { c.layoutRevision = Uuid(); },
         Case::invalidIdentifier},
        {"zero calibration before lifetime",
         [](auto& c) {
             // The identifier and the lifetime are both bad from here on, and the identifier has
             // to be the one reported.
             c.calibrationID = Uuid();
             c.expiresAtUnixMilliseconds = 0;
         },
         Case::invalidIdentifier},
        {"30 days exactly",
         [](auto& c) { c.expiresAtUnixMilliseconds = c.createdAtUnixMilliseconds + 2'592'000'000; },
         std::nullopt},
        {"30 days + 1 ms",
         [](auto& c) { c.expiresAtUnixMilliseconds = c.createdAtUnixMilliseconds + 2'592'000'001; },
         Case::invalidLifetime},
        {"expiry equals creation",
         [](auto& c) { c.expiresAtUnixMilliseconds = c.createdAtUnixMilliseconds; },
         Case::invalidLifetime},
        {"one speaker",
         [](auto& c) {
             // The snapshot list shrinks along with the speakers, so the lists agree and only the
             // number of speakers is at fault.
             c.orderedSpeakerIDs = {speaker(1)};
             c.outputSnapshots = {snapshotOf(1)};
         },
         Case::invalidSpeakerOrder},
        {"five speakers",
         [](auto& c) {
             // The three snapshots are left in place and are too few for five speakers, yet the
             // speaker order is reported first.
             c.orderedSpeakerIDs = {speaker(1), speaker(2), speaker(3), speaker(4), speaker(5)};
         },
         Case::invalidSpeakerOrder},
        {"repeated speaker", [](auto& c) { c.orderedSpeakerIDs[2] = speaker(1); },
         Case::invalidSpeakerOrder},
        {"two snapshots for three speakers", [](auto& c) { c.outputSnapshots.pop_back(); },
         Case::missingOutputSnapshot},
        {"invalid snapshot",
         [](auto& c) { c.outputSnapshots[1].route = AcousticAudioRouteKind::airPlay; },
         Case::invalidOutputSnapshot},
        {"duplicate snapshot", [](auto& c) { c.outputSnapshots[2] = snapshotOf(3); },
         Case::duplicateOutputSnapshot},
        {"snapshot of a stranger", [](auto& c) { c.outputSnapshots[2] = snapshotOf(9); },
         Case::missingOutputSnapshot},
    };
    for (const auto& row : rows) {
        auto context = validContext();
        row.edit(context);
        EXPECT_EQ(contextError(context), row.expected) << row.what;
    }
    EXPECT_EQ(json::decode<DistributedStereoCalibrationContext>(json::encode(validContext())),
              validContext());
    // The route is written by name and the fingerprint as Base64: the bytes 01 01 become "AQE=".
    EXPECT_EQ(json::encode(snapshotOf(1))["route"], "builtIn");
    EXPECT_EQ(json::encode(snapshotOf(1))["routeFingerprint"], "AQE=");
}

// Fixes member names, member order and number format, since the encoded text is compared character
// by character. Renaming or reordering a field in the coded types breaks this test even if a round
// trip still works.
TEST(DistributedStereoCalibrationContextJson, CodesAsGolden) {
    // n has to be a single digit, because it fills the last place of the UUID's 12-digit final
    // group.
    auto speakerJson = [](int n) {
        return R"({"rawValue":"50000000-0000-0000-0000-00000000000)" + std::to_string(n) + R"("})";
    };
    // Fingerprints 01 0N are "AQE=", "AQI=", "AQM=".
    auto snapshotJson = [&](int n) {
        return R"({"deviceID":)" + speakerJson(n) + R"(,"route":"builtIn","routeFingerprint":"AQ)" +
               std::string(1, "EIM"[n - 1]) +
               R"(=","sampleRateHz":48000.0,"channelCount":2,)"
               R"("ioBufferDurationMilliseconds":5.0,"outputVolume":0.5})";
    };
    test::expectGolden(snapshotOf(2), snapshotJson(2));
    // The snapshots are expected in their stored order 3, 1, 2, so encoding must not sort them by
    // speaker.
    test::expectGolden(validContext(),
                       R"({"calibrationID":"C1000000-0000-0000-0000-000000000001",)"
                       R"("sourceSessionID":"C2000000-0000-0000-0000-000000000001",)"
                       R"("challengeID":"C3000000-0000-0000-0000-000000000001",)"
                       R"("layoutRevision":"C4000000-0000-0000-0000-000000000001",)"
                       R"("createdAtUnixMilliseconds":1700000000000,)"
                       R"("expiresAtUnixMilliseconds":1700086400000,"orderedSpeakerIDs":[)" +
                           speakerJson(1) + "," + speakerJson(2) + "," + speakerJson(3) +
                           R"(],"outputSnapshots":[)" + snapshotJson(3) + "," + snapshotJson(1) +
                           "," + snapshotJson(2) + "]}");
}

// The state observed now, as opposed to the stored context, with a time one second into the
// lifetime. The defaults fit validContext(), and the snapshots stand in 1, 2, 3 order against the
// stored 3, 1, 2, so the fitting row also shows that they are matched by device and not by
// position.
struct Present {
    Uuid layout = id(0xC4, 1);
    std::vector<DeviceID> speakers = {speaker(1), speaker(2), speaker(3)};
    std::vector<DistributedAudioOutputSnapshot> snapshots = {snapshotOf(1), snapshotOf(2),
                                                             snapshotOf(3)};
    std::uint64_t now = kCreated + 1'000;
};

// The stored context is checked too, so broken stored data gives a reason instead of an exception.
// Present snapshots that would fail isValid(), such as AirPlay or 4,000 Hz, are reported as the
// change they amount to.
TEST(DistributedStereoCalibrationContextInvalidation, FirstMatchingStepAnswers) {
    struct Row {
        const char* what;
        std::function<void(DistributedStereoCalibrationContext&, Present&)> edit;
        std::optional<Reason> expected;
    };
    // The expiry instant itself still fits, and a time before creation counts as expired. Small
    // drift is tolerated: a volume off by 0.005, a rate off by 1 Hz or a buffer off by 0.25 ms
    // passes, while 0.02, 2 Hz and 0.3 ms do not.
    const Row rows[] = {
        {"fits", [](auto&, auto&) {}, std::nullopt},
        {"stored context broken", [](auto& c, auto&) { c.challengeID = Uuid(); },
         Reason::invalidCalibrationData},
        {"at expiry", [](auto&, auto& p) { p.now = kExpires; }, std::nullopt},
        {"after expiry", [](auto&, auto& p) { p.now = kExpires + 1; }, Reason::expired},
        {"before creation", [](auto&, auto& p) { p.now = kCreated - 1; }, Reason::expired},
        {"layout", [](auto&, auto& p) { p.layout = id(0xC4, 2); }, Reason::layoutChanged},
        {"other order", [](auto&, auto& p) { std::swap(p.speakers[0], p.speakers[1]); },
         Reason::speakerSetChanged},
        {"one fewer", [](auto&, auto& p) { p.speakers.pop_back(); }, Reason::speakerSetChanged},
        {"airplay now",
         [](auto&, auto& p) { p.snapshots[1].route = AcousticAudioRouteKind::airPlay; },
         Reason::outputRouteChanged},
        {"4000 Hz now", [](auto&, auto& p) { p.snapshots[1].sampleRateHz = 4'000.0; },
         Reason::audioFormatChanged},
        {"snapshot twice", [](auto&, auto& p) { p.snapshots[2] = snapshotOf(1); },
         Reason::speakerSetChanged},
        {"snapshot missing", [](auto&, auto& p) { p.snapshots.pop_back(); },
         Reason::speakerSetChanged},
        {"snapshot of a stranger", [](auto&, auto& p) { p.snapshots[2] = snapshotOf(9); },
         Reason::speakerSetChanged},
        {"fingerprint", [](auto&, auto& p) { p.snapshots[0].routeFingerprint[0] = 2; },
         Reason::outputRouteChanged},
        {"volume 0.505", [](auto&, auto& p) { p.snapshots[0].outputVolume = 0.505; }, std::nullopt},
        {"volume 0.52", [](auto&, auto& p) { p.snapshots[0].outputVolume = 0.52; },
         Reason::outputVolumeChanged},
        {"48001 Hz", [](auto&, auto& p) { p.snapshots[0].sampleRateHz = 48'001.0; }, std::nullopt},
        {"47998 Hz", [](auto&, auto& p) { p.snapshots[0].sampleRateHz = 47'998.0; },
         Reason::audioFormatChanged},
        {"mono", [](auto&, auto& p) { p.snapshots[0].channelCount = 1; },
         Reason::audioFormatChanged},
        {"buffer 5.25", [](auto&, auto& p) { p.snapshots[0].ioBufferDurationMilliseconds = 5.25; },
         std::nullopt},
        {"buffer 5.3", [](auto&, auto& p) { p.snapshots[0].ioBufferDurationMilliseconds = 5.3; },
         Reason::audioFormatChanged},
        {"stored order decides between speakers",
         [](auto&, auto& p) {
             // Alone, this edit would give audioFormatChanged and the next one
             // outputVolumeChanged. Speaker 3 wins because the stored snapshots are walked in
             // order, although speaker 1 comes first in the speaker order and in the present
             // snapshots.
             p.snapshots[0].ioBufferDurationMilliseconds = 9.0;  // speaker 1
             p.snapshots[2].outputVolume = 0.9;                  // speaker 3, stored first
         },
         Reason::outputVolumeChanged},
    };
    for (const auto& row : rows) {
        auto context = validContext();
        Present present;
        row.edit(context, present);
        EXPECT_EQ(context.invalidationReason(present.layout, present.speakers, present.snapshots,
                                             present.now),
                  row.expected)
            << row.what;
    }
}

// The present setup is judged before the saved context: a missing snapshot gives DisplayOnly here,
// though invalidationReason would call it speakerSetChanged. Once the setup is usable, no saved
// context leads to a test sound, a fitting one to its reuse, and one that no longer fits to
// recalibration with the reason.
TEST(PostConnectionAudioSetupPolicyTest, Decisions) {
    using Decision = PostConnectionAudioSetupDecision;
    const Decision displayOnly{Decision::DisplayOnly{}};
    struct Row {
        const char* what;
        // The edits receive the enabled flag, the expected speaker count, the saved context and
        // the present state, in that order. Passing the optional by reference lets a row remove
        // the saved context altogether.
        std::function<void(bool&, int&, std::optional<DistributedStereoCalibrationContext>&,
                           Present&)>
            edit;
        Decision expected;
    };
    const Row rows[] = {
        {"saved and fitting", [](auto&, auto&, auto&, auto&) {},
         Decision{Decision::OfferSavedCalibration{}}},
        {"nothing saved", [](auto&, auto&, auto& saved, auto&) { saved.reset(); },
         Decision{Decision::OfferTestSound{}}},
        {"disabled", [](auto& enabled, auto&, auto&, auto&) { enabled = false; }, displayOnly},
        {"count differs", [](auto&, auto& count, auto&, auto&) { count = 2; }, displayOnly},
        {"five expected",
         [](auto&, auto& count, auto&, auto& p) {
             // The count and the speaker list agree at five, so the refusal does not come from a
             // difference between them.
             count = 5;
             p.speakers.push_back(speaker(4));
             p.speakers.push_back(speaker(5));
         },
         displayOnly},
        {"speaker repeated", [](auto&, auto&, auto&, auto& p) { p.speakers[2] = speaker(1); },
         displayOnly},
        {"snapshot missing", [](auto&, auto&, auto&, auto& p) { p.snapshots.pop_back(); },
         displayOnly},
        {"snapshot twice", [](auto&, auto&, auto&, auto& p) { p.snapshots[2] = snapshotOf(1); },
         displayOnly},
        {"invalid snapshot",
         [](auto&, auto&, auto&, auto& p) { p.snapshots[0].route = AcousticAudioRouteKind::usb; },
         displayOnly},
        {"layout changed", [](auto&, auto&, auto&, auto& p) { p.layout = id(0xC4, 9); },
         Decision{Decision::RequireRecalibration{Reason::layoutChanged}}},
        {"expired", [](auto&, auto&, auto&, auto& p) { p.now = kExpires + 1; },
         Decision{Decision::RequireRecalibration{Reason::expired}}},
    };
    for (const auto& row : rows) {
        bool enabled = true;
        int count = 3;
        std::optional<DistributedStereoCalibrationContext> saved = validContext();
        Present present;
        row.edit(enabled, count, saved, present);
        EXPECT_EQ(PostConnectionAudioSetupPolicy::decision(enabled, count, saved, present.layout,
                                                           present.speakers, present.snapshots,
                                                           present.now),
                  row.expected)
            << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
