/*
 * Probes the limits on speaker test commands, cancels and receipts. Each table starts from a valid
 * value made by twoToneCommand() or completedReceipt(), edits a fresh copy per row, and states
 * whether validate must accept it. Commands are checked twice, alone and wrapped in a control
 * message, and must get the same verdict both ways.
 */
#include "core/protocol/speaker_test_payload_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/core/protocol/validation_test_support.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Channel = ReceiverSpeakerTestChannel;
using Phase = ReceiverSpeakerTestPhase;
// All refusals share this one case, so a failing row cannot tell which rule was hit. A row meant
// to prove one rule should therefore keep the others satisfied.
constexpr auto kInvalid = ProtocolValidationErrorCase::invalidSpeakerTest;

Uuid id(int n) {
    return test::numberedID(2, n);
}

// The shape the host sends to one receiver with both built-in speakers.
ReceiverSpeakerTestCommand twoToneCommand() {
    // The first tone runs from 0 to 320 ms and the second from 620 to 940, leaving a 300 ms gap.
    // Rows that move or append steps depend on these times.
    return {id(1),
            id(2),
            DeviceID{id(3)},
            test::countingToken(),
            ReceiverSpeakerTestAuthorization::userInitiated,
            3000,
            {{Channel::left, 440, 0, 320, -30}, {Channel::right, 660, 620, 320, -30}},
            true,
            true};
}

TEST(ReceiverSpeakerTestCommandValidation, Table) {
    using C = ReceiverSpeakerTestCommand;
    // Limits are tried on both sides, such as 180 and 2000 Hz passing while 179.99 and 2000.01
    // fail. NaN has its own rows because it compares false with either bound, so a check that only
    // looks for values outside the range would let it in.
    const struct {
        const char* what;
        std::function<void(C&)> edit;
        bool passes;
    } cases[] = {
        {"two tones", [](C&) {}, true},
        {"countdown 5000", [](C& c) { c.countdownMilliseconds = 5000; }, true},
        {"countdown 5001", [](C& c) { c.countdownMilliseconds = 5001; }, false},
        {"countdown 0", [](C& c) { c.countdownMilliseconds = 0; }, true},
        {"no step", [](C& c) { c.steps.clear(); }, false},
        {"four steps",
         [](C& c) {
             // The second tone ends at 940 ms, so steps at 1000 and 1100 lasting 100 ms each
             // follow without overlap, and the command has four steps in all.
             c.steps.push_back({Channel::center, 500, 1000, 100, -40});
             c.steps.push_back({Channel::center, 500, 1100, 100, -40});
         },
         true},
        {"five steps",
         [](C& c) {
             // Three more steps bring the total to five. They run back to back from 1000 to 1300
             // ms, which leaves the count as the only fault.
             for (std::uint64_t at : {1000, 1100, 1200}) {
                 c.steps.push_back({Channel::center, 500, at, 100, -40});
             }
         },
         false},
        {"180 Hz", [](C& c) { c.steps[0].frequencyHz = 180.0; }, true},
        {"2000 Hz", [](C& c) { c.steps[0].frequencyHz = 2000.0; }, true},
        {"179.99 Hz", [](C& c) { c.steps[0].frequencyHz = 179.99; }, false},
        {"2000.01 Hz", [](C& c) { c.steps[0].frequencyHz = 2000.01; }, false},
        {"NaN Hz", [](C& c) { c.steps[1].frequencyHz = NAN; }, false},
        {"infinite Hz", [](C& c) { c.steps[1].frequencyHz = INFINITY; }, false},
        {"100 ms", [](C& c) { c.steps[0].durationMilliseconds = 100; }, true},
        {"1000 ms, next at its end",
         [](C& c) {
             // The first tone now ends at 1000 ms, exactly where the second is moved to. Left at
             // 620, the second would overlap and hide the fact that a length of 1000 is allowed.
             c.steps[0].durationMilliseconds = 1000;
             c.steps[1].startOffsetMilliseconds = 1000;
         },
         true},
        {"99 ms", [](C& c) { c.steps[0].durationMilliseconds = 99; }, false},
        {"1001 ms", [](C& c) { c.steps[1].durationMilliseconds = 1001; }, false},
        {"-60 dBFS", [](C& c) { c.steps[0].targetPeakDBFS = -60.0; }, true},
        {"-18 dBFS", [](C& c) { c.steps[0].targetPeakDBFS = -18.0; }, true},
        {"-60.01 dBFS", [](C& c) { c.steps[0].targetPeakDBFS = -60.01; }, false},
        {"-17.99 dBFS", [](C& c) { c.steps[0].targetPeakDBFS = -17.99; }, false},
        {"NaN dBFS", [](C& c) { c.steps[0].targetPeakDBFS = NAN; }, false},
        {"second at the first's end", [](C& c) { c.steps[1].startOffsetMilliseconds = 320; }, true},
        {"second 1 ms early", [](C& c) { c.steps[1].startOffsetMilliseconds = 319; }, false},
        {"first step late", [](C& c) { c.steps[0].startOffsetMilliseconds = 200; }, true},
        {"start 5001",
         [](C& c) {
             // Dropping the second tone matters: at 620 ms it would start before the first one at
             // 5001, and the row would fail for its order whatever the offset limit.
             c.steps.resize(1);
             c.steps[0].startOffsetMilliseconds = 5001;
         },
         false},
        {"second inside a long first",
         [](C& c) {
             // The first tone runs from 5000 to 6000 ms and the second from 0 to 320, so they do
             // not overlap in time. The row fails because a step may not start before the end of
             // the one listed ahead of it, and 0 is less than 6000.
             c.steps[0].startOffsetMilliseconds = 5000;
             c.steps[0].durationMilliseconds = 1000;
             c.steps[1].startOffsetMilliseconds = 0;
         },
         false},
        {"15-byte token", [](C& c) { c.videoSessionToken.pop_back(); }, false},
        {"17-byte token", [](C& c) { c.videoSessionToken.push_back(1); }, false},
        {"program audio not muted", [](C& c) { c.programAudioMustRemainMuted = false; }, false},
        {"microphone monitored", [](C& c) { c.microphoneInputMustNeverBeMonitored = false; },
         false},
        {"zero test", [](C& c) { c.testID = {}; }, false},
        {"zero challenge", [](C& c) { c.challengeID = {}; }, false},
        {"zero receiver", [](C& c) { c.receiverID = {}; }, false},
        {"same channel twice", [](C& c) { c.steps[1].channel = Channel::left; }, true},
    };
    for (const auto& c : cases) {
        auto command = twoToneCommand();
        c.edit(command);
        if (c.passes) {
            EXPECT_NO_THROW(validate(command)) << c.what;
            // Wrapping the command in a Start must not loosen or tighten its rules.
            EXPECT_NO_THROW(
                validate(ReceiverSpeakerTestControl{{ReceiverSpeakerTestControl::Start{command}}}))
                << c.what;
        } else {
            EXPECT_VALIDATION_ERROR(validate(command), kInvalid) << c.what;
            EXPECT_VALIDATION_ERROR(
                validate(ReceiverSpeakerTestControl{{ReceiverSpeakerTestControl::Start{command}}}),
                kInvalid)
                << c.what;
        }
    }
}

TEST(ReceiverSpeakerTestControlValidation, CancelNeedsItsThreeIdentifiers) {
    using Cancel = ReceiverSpeakerTestControl::Cancel;
    EXPECT_NO_THROW(validate(ReceiverSpeakerTestControl{Cancel{id(1), id(2), DeviceID{id(3)}}}));
    // Each cancel leaves a different one of the three identifiers at zero, so a check missing for
    // any of them shows up.
    for (const Cancel& cancel :
         {Cancel{{}, id(2), DeviceID{id(3)}}, Cancel{id(1), {}, DeviceID{id(3)}},
          Cancel{id(1), id(2), DeviceID{}}}) {
        EXPECT_VALIDATION_ERROR(validate(ReceiverSpeakerTestControl{cancel}), kInvalid);
    }
}

// Completed, built-in route and no failure belong together: the table shows that changing the
// route or adding a failure makes a completed receipt invalid.
ReceiverSpeakerTestReceipt completedReceipt() {
    return {id(1),
            id(2),
            DeviceID{id(3)},
            Phase::completed,
            {Channel::left, Channel::right},
            AcousticAudioRouteKind::builtIn,
            48000,
            0.5,
            std::nullopt};
}

TEST(ReceiverSpeakerTestReceiptValidation, Table) {
    using R = ReceiverSpeakerTestReceipt;
    // A rate of -0.0 passes because it compares equal to zero, while -1 does not. The upper limit
    // of 192000 is itself allowed.
    const struct {
        const char* what;
        std::function<void(R&)> edit;
        bool passes;
    } cases[] = {
        {"completed", [](R&) {}, true},
        {"rejected busy over bluetooth",
         [](R& r) {
             // A rejected receipt may name bluetooth and must be able to carry a failure. The next
             // row keeps both but stays completed and is refused, so these limits hang on the
             // phase.
             r.phase = Phase::rejected;
             r.failure = ReceiverSpeakerTestFailure::busy;
             r.route = AcousticAudioRouteKind::bluetooth;
         },
         true},
        {"completed busy over bluetooth",
         [](R& r) {
             r.failure = ReceiverSpeakerTestFailure::busy;
             r.route = AcousticAudioRouteKind::bluetooth;
         },
         false},
        {"completed over bluetooth", [](R& r) { r.route = AcousticAudioRouteKind::bluetooth; },
         false},
        {"completed with a failure",
         [](R& r) { r.failure = ReceiverSpeakerTestFailure::interrupted; }, false},
        {"failed without a failure", [](R& r) { r.phase = Phase::failed; }, false},
        {"left twice",
         [](R& r) {
             // A receipt may not list a channel twice, although a command may play the same
             // channel in two steps.
             r.renderedChannels = {Channel::left, Channel::left};
         },
         false},
        {"three channels",
         [](R& r) {
             // Three different channels are accepted. The receipt is judged alone, with no command
             // at hand to compare its channels with.
             r.renderedChannels = {Channel::left, Channel::right, Channel::center};
         },
         true},
        {"no channel", [](R& r) { r.renderedChannels.clear(); }, true},
        {"rate 0", [](R& r) { r.sampleRateHz = 0; }, true},
        {"rate -0", [](R& r) { r.sampleRateHz = -0.0; }, true},
        {"rate 192000", [](R& r) { r.sampleRateHz = 192000; }, true},
        {"rate 192000.5", [](R& r) { r.sampleRateHz = 192000.5; }, false},
        {"negative rate", [](R& r) { r.sampleRateHz = -1; }, false},
        {"volume 1", [](R& r) { r.outputVolume = 1.0; }, true},
        {"volume 1.01", [](R& r) { r.outputVolume = 1.01; }, false},
        {"volume NaN", [](R& r) { r.outputVolume = NAN; }, false},
        {"zero test", [](R& r) { r.testID = {}; }, false},
        {"zero receiver", [](R& r) { r.receiverID = {}; }, false},
    };
    for (const auto& c : cases) {
        // Rebuilt for each row, so that an edit such as a cleared channel list does not carry
        // over.
        auto receipt = completedReceipt();
        c.edit(receipt);
        if (c.passes) {
            EXPECT_NO_THROW(validate(receipt)) << c.what;
        } else {
            EXPECT_VALIDATION_ERROR(validate(receipt), kInvalid) << c.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
