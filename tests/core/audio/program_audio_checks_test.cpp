// The payload checks of the program-audio core: each row changes one thing
// of a valid value. Every check reports only invalidConfiguration.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/audio/program_audio_channel_control.hpp"
#include "core/audio/program_audio_control.hpp"
#include "core/audio/program_audio_source_format_telemetry.hpp"
#include "core/audio/program_audio_status.hpp"
#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using test::token;

// Every ordered comparison with NaN is false, so a check written as "below 0 or above 1" would let
// it through. The NaN rows below hold the checks to refusing it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity does compare, but it is not always treated like a large number: channel gain
// construction turns it into 0, not into the upper limit.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Whether `check` passes; fails the test for any error but invalidConfiguration.
bool passes(const std::function<void()>& check) {
    // Only ProgramAudioError is caught. Any other exception leaves this function and fails the
    // running test through GoogleTest.
    try {
        check();
        return true;
    } catch (const ProgramAudioError& error) {
        // A non-fatal expectation, so a wrong error case is recorded and the remaining rows still
        // run.
        EXPECT_EQ(error.errorCase(), ProgramAudioErrorCase::invalidConfiguration);
        return false;
    }
}

// One table entry: `edit` changes a copy of the valid value and `valid` is the expected outcome.
// An empty edit checks the starting value itself, without which the refusals in the same table
// would prove little.
template <class T>
struct Row {
    const char* what;
    std::function<void(T&)> edit;
    bool valid;
};

template <class T>
void expectRows(const T& valid, std::initializer_list<Row<T>> rows) {
    for (const auto& row : rows) {
        // A fresh copy for each row keeps edits from piling up, so the order of the rows does not
        // matter and a refusal comes from that row's edit alone.
        T value = valid;
        row.edit(value);
        EXPECT_EQ(passes([&] { value.validate(); }), row.valid) << row.what;
    }
}

// Role, source mode and upmix strategy are cleared together because a stereo configuration is
// refused if either of the latter two is present. The mix changes too, as stereo needs full gain
// on both sides.
ProgramAudioConfiguration stereo() {
    auto c = test::centerConfiguration();
    c.channelRole.reset();
    c.sourceMode.reset();
    c.upmixStrategy.reset();
    c.channelMix = {1.0, 1.0};
    return c;
}

TEST(ProgramAudioConfigurationValidation, BoundsAndRoleRules) {
    using C = ProgramAudioConfiguration;
    // Limits are tested on both sides to show that they are inclusive: jitter 10 and 430 pass
    // while 9 and 431 fail, and video delay 500 passes while 501 fails. The mix and upmix rows
    // depend on the role of the starting value, so changing the role in
    // test::centerConfiguration() would change what they prove.
    expectRows<C>(
        test::centerConfiguration(),
        {
            {"as built", [](C&) {}, true},
            {"jitter 10", [](C& c) { c.jitterBufferMilliseconds = 10; }, true},
            {"jitter 430", [](C& c) { c.jitterBufferMilliseconds = 430; }, true},
            {"jitter 9", [](C& c) { c.jitterBufferMilliseconds = 9; }, false},
            {"jitter 431", [](C& c) { c.jitterBufferMilliseconds = 431; }, false},
            {"video 500", [](C& c) { c.videoPresentationDelayMilliseconds = 500; }, true},
            {"video 501", [](C& c) { c.videoPresentationDelayMilliseconds = 501; }, false},
            {"volume 0", [](C& c) { c.volume = 0; }, true},
            {"volume 1", [](C& c) { c.volume = 1; }, true},
            {"volume 1.000001", [](C& c) { c.volume = 1.000001; }, false},
            {"volume -0.1", [](C& c) { c.volume = -0.1; }, false},
            {"volume NaN", [](C& c) { c.volume = kNaN; }, false},
            {"volume infinity", [](C& c) { c.volume = kInfinity; }, false},
            {"15-byte token", [](C& c) { c.audioSessionToken.pop_back(); }, false},
            {"stream 0", [](C& c) { c.streamID = 0; }, false},
            {"zero session", [](C& c) { c.sessionID = {}; }, false},
            {"zero receiver", [](C& c) { c.receiverID = {}; }, false},
            {"mix 0.5/0.49", [](C& c) { c.channelMix.rightGain = 0.49; }, false},
            {"mix NaN", [](C& c) { c.channelMix.rightGain = kNaN; }, false},
            {"upmix cinema", [](C& c) { c.upmixStrategy = SurroundUpmixStrategy::cinema; }, false},
            {"upmix absent", [](C& c) { c.upmixStrategy.reset(); }, false},
            {"native source", [](C& c) { c.sourceMode = SurroundSourceMode::nativeMultichannel; },
             false},
            {"mono source", [](C& c) { c.sourceMode = SurroundSourceMode::monoFallback; }, true},
            {"surroundLeft 0.5/0",
             [](C& c) {
                 // Role and mix have to change together, since the permitted gains depend on the
                 // role. Surround left takes only the left input, at half gain.
                 c.channelRole = SurroundChannelRole::surroundLeft;
                 c.channelMix = {0.5, 0.0};
             },
             true},
            {"surroundLeft 1/0",
             [](C& c) {
                 // Differs from the accepted row above only in the left gain, so 1.0 in place of
                 // 0.5 is what gets it refused.
                 c.channelRole = SurroundChannelRole::surroundLeft;
                 c.channelMix = {1.0, 0.0};
             },
             false},
            {"transition 1000", [](C& c) { c.roomCorrection->transitionMilliseconds = 1000; },
             true},
            {"transition 10000", [](C& c) { c.roomCorrection->transitionMilliseconds = 10000; },
             true},
            {"transition 999", [](C& c) { c.roomCorrection->transitionMilliseconds = 999; }, false},
            {"transition 10001", [](C& c) { c.roomCorrection->transitionMilliseconds = 10001; },
             false},
            {"band +3.5 dB", [](C& c) { c.roomCorrection->equalizer.air12kHzDB = 3.5; }, false},
            {"zero revision", [](C& c) { c.roomCorrection->revision = {}; }, false},
        });
    // Starts from a configuration without a role, where the surround rules are reversed: the
    // source mode and upmix strategy must be absent, not present.
    expectRows<C>(stereo(),
                  {
                      {"stereo 1/1", [](C&) {}, true},
                      {"stereo 1/0", [](C& c) { c.channelMix.rightGain = 0; }, false},
                      {"stereo with source mode",
                       [](C& c) { c.sourceMode = SurroundSourceMode::stereoUpmix; }, false},
                      {"stereo with upmix",
                       [](C& c) { c.upmixStrategy = SurroundUpmixStrategy::conservative; }, false},
                  });
}

TEST(ProgramAudioChannelControl, EffectiveGainAndClampedConstruction) {
    const auto channel = ProgramAudioChannelControl::make(0.8, false, false);
    // The channel gain multiplies the group volume: 0.8 × 0.5 = 0.4. The last argument tells
    // whether some channel is soloed, and when it is, a channel that is not soloed itself falls to
    // 0, as the next line shows.
    EXPECT_DOUBLE_EQ(channel.effectiveGain(0.5, false), 0.4);
    EXPECT_EQ(channel.effectiveGain(0.5, true), 0);
    // This channel is both muted and soloed, and the mute wins.
    EXPECT_EQ(ProgramAudioChannelControl::make(1, true, true).effectiveGain(1, true), 0);
    // Brace initialization bypasses the clamping in make(), so effectiveGain() has to limit the
    // stored gain itself: 1.7 plays as 1, and NaN as silence.
    EXPECT_EQ((ProgramAudioChannelControl{1.7, false, false}.effectiveGain(1, false)), 1);
    EXPECT_EQ((ProgramAudioChannelControl{kNaN, false, false}.effectiveGain(1, false)), 0);
    EXPECT_EQ(channel.effectiveGain(kNaN, false), 0);
    EXPECT_EQ(ProgramAudioChannelControl::make(-2, false, false).gain, 0);
    EXPECT_EQ(ProgramAudioChannelControl::make(3, false, false).gain, 1);
    // A gain that is not finite becomes 0, whereas a merely large one such as 3 becomes 1. A plain
    // clamp to the range would turn infinity into full volume.
    EXPECT_EQ(ProgramAudioChannelControl::make(kInfinity, false, false).gain, 0);
    // Decoding keeps the gain as sent, so 1.5 survives. A decoded value therefore cannot be
    // assumed to lie within 0 to 1 and relies on the limit in effectiveGain().
    EXPECT_EQ(decodeJsonText<ProgramAudioChannelControl>(
                  R"({"gain":1.5,"isGroupMuted":true,"isSoloed":false})"),
              (ProgramAudioChannelControl{1.5, true, false}));
}

TEST(ProgramAudioSourceFormatTelemetryValidation, ChannelsMustFitTheSourceMode) {
    using T = ProgramAudioSourceFormatTelemetry;
    // Two channels with neither a layout tag nor labels, which is enough for stereo. The native
    // multichannel rows below need more.
    const T stereoSource{48'000, 2,  ProgramAudioSourceSampleEncoding::float32,
                         false,  32, 4,
                         {},     {}, SurroundSourceMode::stereoUpmix};
    expectRows<T>(stereoSource, {
                                    {"stereo", [](T&) {}, true},
                                    {"rate 0", [](T& t) { t.sampleRate = 0; }, false},
                                    {"rate NaN", [](T& t) { t.sampleRate = kNaN; }, false},
                                    {"0 bits", [](T& t) { t.bitsPerChannel = 0; }, false},
                                    {"3 labels for 2",
                                     [](T& t) {
                                         // Labels are optional, but when present their number must
                                         // match the channel count. Here three labels meet two
                                         // channels.
                                         t.channelLabels = {1, 2, 3};
                                     },
                                     false},
                                    {"mono as stereo", [](T& t) { t.channelCount = 1; }, false},
                                    {"native without layout",
                                     [](T& t) {
                                         // Six channels in native mode with nothing to say which
                                         // speaker each belongs to, so the format is refused.
                                         t.channelCount = 6;
                                         t.sourceMode = SurroundSourceMode::nativeMultichannel;
                                     },
                                     false},
                                    {"native with layout tag",
                                     [](T& t) {
                                         // The same six channels pass once a layout tag describes
                                         // them, which makes the tag the deciding difference from
                                         // the row above.
                                         t.channelCount = 6;
                                         t.sourceMode = SurroundSourceMode::nativeMultichannel;
                                         t.channelLayoutTag = 0x790006;
                                     },
                                     true},
                                    {"mono fallback",
                                     [](T& t) {
                                         // Channel count and mode must move together: one channel
                                         // passes as mono fallback, but the "mono as stereo" row,
                                         // which changes only the count, fails.
                                         t.channelCount = 1;
                                         t.sourceMode = SurroundSourceMode::monoFallback;
                                     },
                                     true},
                                });
    // Fills both optional layout fields so that the JSON round trip covers them. The starting
    // value leaves them empty.
    auto withTag = stereoSource;
    withTag.channelLayoutTag = 7;
    withTag.channelLabels = {1, 2};
    EXPECT_EQ(decodeJsonText<T>(encodeJsonText(withTag)), withTag);
    // An absent tag is left out of the JSON altogether; even a null entry would contain the key
    // and fail this search.
    EXPECT_EQ(encodeJsonText(stereoSource).find("channelLayoutTag"), std::string::npos);
}

// The counters agree with one another: 90 scheduled is not above 100 received, and the peak depth
// of 960 is not below the current 480. Keep these relations when changing a number, because the
// rows below break them one at a time.
ProgramAudioPlaybackHealth validHealth() {
    ProgramAudioPlaybackHealth h;
    h.receivedPackets = 100;
    h.scheduledPackets = 90;
    h.scheduledFrameDepth = 480;
    h.peakScheduledFrameDepth = 960;
    h.outputLatencyMilliseconds = 40;
    return h;
}

TEST(ProgramAudioStatusValidation, PhaseDecidesWhichFieldsArePresent) {
    using S = ProgramAudioStatus;
    S playing;
    playing.sessionID = id(1);
    playing.receiverID = device(2);
    playing.phase = ProgramAudioStatusPhase::playing;
    playing.outputVolume = 1;
    playing.playbackHealth = validHealth();
    // Entering the synchronized phase takes several changes at once: the playback health must go
    // and both clock IDs must appear. The rows that leave one ID out or zero it apply this first
    // and then spoil the result.
    auto synchronize = [](S& s) {
        s.phase = ProgramAudioStatusPhase::synchronized;
        s.playbackHealth.reset();
        s.clockGeneration = id(3);
        s.clockCalibrationID = id(4);
    };
    // The starting value is a playing status, so the health rows can edit its health directly.
    // Schedule lead may be negative, down to at least -120, and ends at 500 inclusive. Scheduled
    // packets are bounded by received ones, 101 against 100 being refused, but duplicates are not:
    // 1,000 of them pass.
    expectRows<S>(
        playing,
        {
            {"playing", [](S&) {}, true},
            {"playing with clock ids",
             [](S& s) {
                 s.clockGeneration = id(3);
                 s.clockCalibrationID = id(4);
             },
             false},
            {"synchronized", synchronize, true},
            {"synchronized without ids",
             [&](S& s) {
                 // Dropping one ID is enough for refusal, so the generation and the calibration ID
                 // are required as a pair.
                 synchronize(s);
                 s.clockCalibrationID.reset();
             },
             false},
            {"synchronized zero calibration",
             [&](S& s) {
                 // The ID is present here but zero, which shows that validation looks at the value
                 // and not just at whether the optional is filled.
                 synchronize(s);
                 s.clockCalibrationID = Uuid{};
             },
             false},
            {"failed without failure",
             [](S& s) {
                 // The health is removed as well, so that the missing failure reason is all that
                 // separates this row from the accepted one below.
                 s.phase = ProgramAudioStatusPhase::failed;
                 s.playbackHealth.reset();
             },
             false},
            {"failed with failure",
             [](S& s) {
                 s.phase = ProgramAudioStatusPhase::failed;
                 s.playbackHealth.reset();
                 s.failure = ProgramAudioFailure::busy;
             },
             true},
            {"ready with failure",
             [](S& s) {
                 // A failure reason is tied to the failed phase: the same reason that phase
                 // requires makes a ready status invalid.
                 s.phase = ProgramAudioStatusPhase::ready;
                 s.playbackHealth.reset();
                 s.failure = ProgramAudioFailure::busy;
             },
             false},
            {"paused with health", [](S& s) { s.phase = ProgramAudioStatusPhase::paused; }, false},
            {"latency 1000", [](S& s) { s.outputLatencyMilliseconds = 1000; }, true},
            {"latency 1000.5", [](S& s) { s.outputLatencyMilliseconds = 1000.5; }, false},
            {"latency infinity", [](S& s) { s.outputLatencyMilliseconds = kInfinity; }, false},
            {"latency negative", [](S& s) { s.outputLatencyMilliseconds = -1; }, false},
            {"volume NaN", [](S& s) { s.outputVolume = kNaN; }, false},
            {"zero receiver", [](S& s) { s.receiverID = {}; }, false},
            {"zero session", [](S& s) { s.sessionID = Uuid{}; }, false},
            {"lead -120", [](S& s) { s.playbackHealth->currentScheduleLeadMilliseconds = -120; },
             true},
            {"lead 500", [](S& s) { s.playbackHealth->currentScheduleLeadMilliseconds = 500; },
             true},
            {"lead NaN", [](S& s) { s.playbackHealth->currentScheduleLeadMilliseconds = kNaN; },
             false},
            {"lead 500.1", [](S& s) { s.playbackHealth->currentScheduleLeadMilliseconds = 500.1; },
             false},
            {"lateness 120.1",
             [](S& s) { s.playbackHealth->maximumScheduleLatenessMilliseconds = 120.1; }, false},
            {"pending 129", [](S& s) { s.playbackHealth->pendingPacketCount = 129; }, false},
            {"peak below depth", [](S& s) { s.playbackHealth->peakScheduledFrameDepth = 100; },
             false},
            {"depth 240001",
             [](S& s) {
                 // The peak must rise with the depth. Left at 960 it would be below the depth, and
                 // the row would fail for that reason instead of testing the upper limit.
                 s.playbackHealth->scheduledFrameDepth = 240'001;
                 s.playbackHealth->peakScheduledFrameDepth = 240'001;
             },
             false},
            {"scheduled above received", [](S& s) { s.playbackHealth->scheduledPackets = 101; },
             false},
            {"duplicates above received are fine",
             [](S& s) { s.playbackHealth->duplicatePackets = 1000; }, true},
            {"peak amplitude 1.01", [](S& s) { s.playbackHealth->sourcePeakAmplitude = 1.01; },
             false},
            {"thermal 4", [](S& s) { s.playbackHealth->thermalStateRawValue = 4; }, false},
            {"thermal 3", [](S& s) { s.playbackHealth->thermalStateRawValue = 3; }, true},
        });
}

// Sequence and host time are both 1, the lowest values accepted, as 0 is refused for either.
ProgramAudioClockProbe probe() {
    return {id(1), device(2), token(), id(4), 1, 1};
}

// Repeats the probe's fields and adds the receive and send times. Both are 10, meaning no
// measurable processing time, which is allowed.
ProgramAudioClockReply reply() {
    return {id(1), device(2), token(), id(4), 1, 1, 10, 10};
}

TEST(ProgramAudioControlValidation, ClockProbesAndReplies) {
    using P = ProgramAudioClockProbe;
    using R = ProgramAudioClockReply;
    // The largest sequence number is refused and the one just below it accepted. Host time must be
    // above 0 and below 2^63.
    expectRows<P>(
        probe(),
        {
            {"valid", [](P&) {}, true},
            {"sequence 0", [](P& p) { p.sequence = 0; }, false},
            {"sequence max", [](P& p) { p.sequence = UINT64_MAX; }, false},
            {"sequence max-1", [](P& p) { p.sequence = UINT64_MAX - 1; }, true},
            {"host time 2^63", [](P& p) { p.hostSentNanoseconds = std::uint64_t{1} << 63; }, false},
            {"host time 0", [](P& p) { p.hostSentNanoseconds = 0; }, false},
            {"token 0", [](P& p) { p.audioSessionToken.clear(); }, false},
            {"token 17", [](P& p) { p.audioSessionToken.push_back(0); }, false},
            {"zero generation", [](P& p) { p.clockGeneration = {}; }, false},
        });
    // Replies are looser than probes about host time, accepting 2^63. Their own rule concerns the
    // two receiver times: sending may not precede receiving, and the gap may be at most 100 ms
    // inclusive, so 100,000,001 ns fails.
    expectRows<R>(
        reply(),
        {
            {"equal times", [](R&) {}, true},
            {"host time 2^63", [](R& r) { r.hostSentNanoseconds = std::uint64_t{1} << 63; }, true},
            {"100 ms processing", [](R& r) { r.receiverSentNanoseconds = 10 + 100'000'000; }, true},
            {"100 ms + 1 ns processing", [](R& r) { r.receiverSentNanoseconds = 10 + 100'000'001; },
             false},
            {"sent before received", [](R& r) { r.receiverSentNanoseconds = 9; }, false},
            {"received 0",
             [](R& r) {
                 // Both times are cleared so that their order and gap stay acceptable, leaving the
                 // zero itself as the reason for refusal.
                 r.receiverReceivedNanoseconds = 0;
                 r.receiverSentNanoseconds = 0;
             },
             false},
            {"sequence 0", [](R& r) { r.sequence = 0; }, false},
            {"token 15", [](R& r) { r.audioSessionToken.pop_back(); }, false},
        });
}

TEST(ProgramAudioControlValidation, CalibrationCommandsAndDispatch) {
    using Cal = ProgramAudioClockCalibration;
    const Cal calibration{
        id(1),   device(2),
        token(), id(4),
        id(5),   DistributedAudioClockMapping{1'000, 2'000, -12.5, 1.0000125, 0.25, 0.875}};
    // The NaN row edits a field inside the mapping, which shows that validating a calibration also
    // covers the mapping it carries.
    expectRows<Cal>(
        calibration,
        {
            {"valid", [](Cal&) {}, true},
            {"mapping NaN rate",
             [](Cal& c) { c.mapping.receiverNanosecondsPerHostNanosecond = kNaN; }, false},
            {"zero calibration", [](Cal& c) { c.calibrationID = {}; }, false},
        });
    using Cmd = ProgramAudioRemoteCommand;
    // A command asks for a state or a volume, one per factory. The rows below add a second request
    // or take away the only one, and both are refused: exactly one must be present.
    const auto state =
        Cmd::requestingState(id(9), id(1), device(2), token(), ProgramAudioPlaybackState::paused);
    const auto volume = Cmd::requestingGroupVolume(id(9), id(1), device(2), token(), 0.5);
    expectRows<Cmd>(state, {
                               {"state only", [](Cmd&) {}, true},
                               {"both", [](Cmd& c) { c.requestedGroupVolume = 0.5; }, false},
                               {"neither", [](Cmd& c) { c.requestedState.reset(); }, false},
                               {"zero request", [](Cmd& c) { c.requestID = {}; }, false},
                           });
    // Negative zero passes because it compares equal to 0, so a volume received this way may carry
    // a sign bit.
    expectRows<Cmd>(volume,
                    {
                        {"0.5", [](Cmd&) {}, true},
                        {"0", [](Cmd& c) { c.requestedGroupVolume = 0; }, true},
                        {"1", [](Cmd& c) { c.requestedGroupVolume = 1; }, true},
                        {"-0", [](Cmd& c) { c.requestedGroupVolume = -0.0; }, true},
                        {"NaN", [](Cmd& c) { c.requestedGroupVolume = kNaN; }, false},
                        {"infinity", [](Cmd& c) { c.requestedGroupVolume = kInfinity; }, false},
                        {"1.0000001", [](Cmd& c) { c.requestedGroupVolume = 1.0000001; }, false},
                    });
    EXPECT_EQ(encodeJsonText(state).find("requestedGroupVolume"), std::string::npos);

    using Control = ProgramAudioControl;
    // Invalid only through its stream ID. Inside an Update it shows that validating the control
    // reaches the configuration within.
    auto badConfiguration = test::centerConfiguration();
    badConfiguration.streamID = 0;
    // Each refused control carries a single bad part: the stream ID in the update, a 15-byte token
    // in the state change, an empty device ID in the stop. A control must pass its payload's
    // refusal on, whichever kind it holds.
    const std::pair<Control, bool> controls[] = {
        {{Control::Start{test::centerConfiguration()}}, true},
        {{Control::Update{badConfiguration}}, false},
        {{Control::ClockProbe{probe()}}, true},
        {{Control::ClockCalibration{calibration}}, true},
        {{Control::SetPlaybackState{
             {id(1), device(2), token(), ProgramAudioPlaybackState::paused}}},
         true},
        {{Control::SetPlaybackState{
             {id(1), device(2), Bytes(15, 0), ProgramAudioPlaybackState::playing}}},
         false},
        {{Control::Stop{id(1), device(2), token()}}, true},
        {{Control::Stop{id(1), DeviceID{}, token()}}, false},
    };
    // These rows have no description, so the index is what identifies a failing one.
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        EXPECT_EQ(passes([&] { controls[i].first.validate(); }), controls[i].second) << i;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
