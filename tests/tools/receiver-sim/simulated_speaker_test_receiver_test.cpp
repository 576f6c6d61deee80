// The simulated receiver's half of the speaker test on its own, on virtual
// time: what it plays and when, what it refuses, how each fault shows.
#include "tools/receiver-sim/room/simulated_speaker_test_receiver.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/speaker_test_payload_validation.hpp"
#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Phase = ReceiverSpeakerTestPhase;
using Channel = ReceiverSpeakerTestChannel;
using Control = ReceiverSpeakerTestControl;
using FaultKind = SimulatedSpeakerTestFault::Kind;

// A single simulated receiver and a silent listening device share one room, and both the
// receiver's tasks and the room's clock come from the same manual runner. A test sends a command,
// advances virtual time, then reads the collected receipts and the receiver's tones. The callbacks
// handed to the receiver capture `this`, so a rig has to stay where it was built and can't be
// copied or moved while they are in use.
struct Rig {
    explicit Rig(std::vector<SimulatedSpeakerTestFault> faults = {},
                 std::optional<std::filesystem::path> wav = std::nullopt) {
        RoomDevice device;
        // The receiver's clock is deliberately set apart from the runner's, so a test can tell a
        // time mapped back to the computer from one left in the receiver's own clock.
        device.hostClockOffsetMilliseconds = 40;
        device.hostClockDriftPPM = 50;
        // Both devices are noiseless, so a capture without a tone has no zero crossings and
        // frequencyOf returns exactly 0 for it.
        device.noiseRMS = 0;
        SimulatedSpeakerTestReceiver::Options options;
        options.receiver = self;
        options.room = room;
        options.device = room->addDevice(device);
        RoomDevice listener;
        listener.place.x = 1;
        listener.noiseRMS = 0;
        microphone = room->addDevice(listener);
        options.faults = std::move(faults);
        // The token is read through the rig when the receiver asks for it, so a test can still
        // change or clear `token` after construction.
        options.sessionToken = [this] { return token; };
        options.wavPath = std::move(wav);
        receiver = SimulatedSpeakerTestReceiver::create(runner, options, [this](ControlMessage m) {
            if (auto* r = m.getIf<Kind::speakerTestReceipt>()) {
                // The two vectors grow together: `times[i]` is the virtual instant at which
                // `receipts[i]` was sent.
                receipts.push_back(r->payload);
                times.push_back(runner->now());
            }
        });
    }

    // A command this rig's receiver accepts: the IDs and the token match the rig's own. After a
    // 3000 ms countdown the left tone runs from 0 to 320 ms and the right one from 620 to 940 ms,
    // which leaves 300 ms of silence between them. Tests copy it and spoil one field to provoke a
    // refusal.
    ReceiverSpeakerTestCommand command() const {
        return {testID,
                challengeID,
                self,
                Bytes(16, 9),
                ReceiverSpeakerTestAuthorization::userInitiated,
                3000,
                {{Channel::left, 440, 0, 320, -30}, {Channel::right, 660, 620, 320, -30}},
                true,
                true};
    }
    // The receiver is called from a task on its runner, not directly from the test, and the queue
    // is drained before returning. The countdown and the tones still need the test to advance the
    // time.
    void send(Control control) {
        runner->post([this, control] { receiver->handle(control); });
        runner->runUntilIdle();
    }
    void start(ReceiverSpeakerTestCommand c) { send(Control{Control::Start{std::move(c)}}); }
    void cancel() { send(Control{Control::Cancel{testID, challengeID, self}}); }
    // Turns each receipt into its phase name, with the failure after a colon when there is one, as
    // in "rejected:busy". One vector comparison then checks phases, failures, order and count
    // together.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& r : receipts) {
            out.push_back(std::string(caseName(r.phase)) +
                          (r.failure ? ":" + std::string(caseName(*r.failure)) : ""));
        }
        return out;
    }

    // The runner is declared ahead of the room because the room's initializer copies it into the
    // clock function.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([r = runner] { return r->now(); });
    SimulatedRoom::DeviceIndex microphone = 0;
    DeviceID self = DeviceID::random();
    Uuid testID = Uuid::random();
    Uuid challengeID = Uuid::random();
    std::optional<Bytes> token = Bytes(16, 9);
    std::shared_ptr<SimulatedSpeakerTestReceiver> receiver;
    std::vector<ReceiverSpeakerTestReceipt> receipts;
    std::vector<std::uint64_t> times;
};

// The frequency of the loudest stretch of `samples`, from its zero
// crossings; 0 for silence.
double frequencyOf(const std::vector<float>& samples, double rate) {
    // Counts sign changes and divides the half periods between the first and the last by the time
    // they span. Ten crossings over 491 samples at 48,000 Hz are 4.5 periods in about 10.23 ms, so
    // about 440 Hz. The samples should hold one tone only, since a gap between two tones would
    // count as time and lower the result.
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // A pair is skipped only when both samples are near zero, so the step from a faint sample
        // to a loud one of the other sign still counts.
        if (std::fabs(samples[i]) < 1e-4f && std::fabs(samples[i - 1]) < 1e-4f) continue;
        // Zero counts as positive, so 0.01, 0, -0.01 makes one crossing and not two.
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // One crossing spans no time, and dividing by it would be meaningless.
    if (crossings < 2) return 0;
    return (crossings - 1) / 2.0 / (static_cast<double>(last - first) / rate);
}

TEST(SimulatedSpeakerTestReceiver, CountsDownPlaysEachToneAndReportsWhatItRendered) {
    const auto wav = std::filesystem::temp_directory_path() /
                     ("speaker-test-" + Uuid::random().uuidString() + ".wav");
    Rig rig({}, wav);
    const std::uint64_t start = rig.runner->now();
    rig.start(rig.command());
    // The last tone ends 3.94 s after the start (3 s countdown, 620 ms offset, 320 ms duration),
    // so 5 s covers the whole test.
    rig.runner->advance(5s);
    EXPECT_EQ(rig.phases(), (std::vector<std::string>{"scheduled", "started", "completed"}));
    ASSERT_EQ(rig.times.size(), 3u);
    EXPECT_EQ(rig.times[1] - start, 3'000'000'000u) << "the countdown";
    EXPECT_EQ(rig.receipts[2].renderedChannels,
              (std::vector<Channel>{Channel::left, Channel::right}));
    for (const auto& receipt : rig.receipts) EXPECT_NO_THROW(validate(receipt));

    const auto& tones = rig.receiver->tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].trueNanoseconds, start + 3'000'000'000u);
    EXPECT_EQ(tones[1].trueNanoseconds - tones[0].trueNanoseconds, 620'000'000u);
    for (const auto& tone : tones) {
        ASSERT_TRUE(tone.hostNanoseconds);
        EXPECT_NEAR(static_cast<double>(*tone.hostNanoseconds),
                    static_cast<double>(tone.trueNanoseconds), 2)
            << "its own clock, 40 ms off, maps back onto the computer's";
        // The subtraction is signed so that a receiver clock running behind would show as negative
        // instead of wrapping. The drift of 50 ppm adds only 0.15 ms over the countdown, so the 40
        // ms offset must stay above 39 ms.
        EXPECT_GT(tone.receiverNanoseconds - static_cast<std::int64_t>(tone.trueNanoseconds),
                  39'000'000);
    }

    // The room carried both tones to the microphone a metre away.
    const double rate = 48000;
    // The tone's true instant is converted to the microphone's own sample position. The 14,400
    // samples taken end well before the right tone starts, so only one frequency is in them.
    const auto heard = rig.room->capture(
        rig.microphone,
        static_cast<std::int64_t>(rig.room->sampleTimeAt(rig.microphone, tones[0].trueNanoseconds)),
        static_cast<std::size_t>(rate * 0.3));
    EXPECT_NEAR(frequencyOf(heard, rate), 440, 5);

    // The WAV: left carries 440 Hz from frame 0, right 660 Hz 620 ms later.
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(info.channels, 2);
    // Copies one side out of the interleaved frames: frame i holds left at 2i and right at 2i + 1.
    const auto channel = [&](int side, double fromSeconds, double seconds) {
        std::vector<float> out;
        const auto first = static_cast<std::size_t>(fromSeconds * rate);
        for (std::size_t i = first; i < first + static_cast<std::size_t>(seconds * rate); ++i) {
            out.push_back(frames[i * 2 + static_cast<std::size_t>(side)]);
        }
        return out;
    };
    EXPECT_NEAR(frequencyOf(channel(0, 0, 0.3), rate), 440, 3);
    EXPECT_EQ(frequencyOf(channel(1, 0, 0.3), rate), 0);
    EXPECT_NEAR(frequencyOf(channel(1, 0.62, 0.3), rate), 660, 3);
    EXPECT_EQ(frequencyOf(channel(0, 0.62, 0.3), rate), 0);
    std::ifstream sidecar(wav.string() + ".tones");
    std::string header, first, second;
    std::getline(sidecar, header);
    std::getline(sidecar, first);
    std::getline(sidecar, second);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The trailing space keeps -30 from also matching -300.
    EXPECT_EQ(first.rfind("left 440 320 -30 ", 0), 0u) << first;
    EXPECT_EQ(second.rfind("right 660 320 -30 ", 0), 0u) << second;
    // The last field is the tone's first frame in the WAV: 0.62 s at 48,000 Hz is frame 29,760.
    EXPECT_EQ(second.substr(second.rfind(' ') + 1), "29760");
    std::filesystem::remove(wav);
    std::filesystem::remove(wav.string() + ".tones");
}

TEST(SimulatedSpeakerTestReceiver, RefusesWhatItMustNotPlay) {
    struct Case {
        const char* what;
        std::vector<SimulatedSpeakerTestFault> faults;
        // The edit gets the rig as well as the command because a refusal can depend on either
        // side: one case clears the receiver's token, others alter what the host sends.
        std::function<void(Rig&, ReceiverSpeakerTestCommand&)> edit;
        const char* answer;
    };
    // The fault cases need a callable that changes nothing, since calling an empty std::function
    // throws.
    const auto keep = [](Rig&, ReceiverSpeakerTestCommand&) {};
    const Case cases[] = {
        {"muted", {{FaultKind::mute, 0}}, keep, "rejected:outputMuted"},
        {"busy", {{FaultKind::busy, 0}}, keep, "rejected:busy"},
        {"Bluetooth", {{FaultKind::bluetooth, 0}}, keep, "rejected:unsupportedRoute"},
        {"another audio session",
         {},
         [](Rig&, ReceiverSpeakerTestCommand& c) { c.videoSessionToken = Bytes(16, 1); },
         "rejected:authorizationDenied"},
        {"no audio session",
         {},
         [](Rig& rig, ReceiverSpeakerTestCommand&) { rig.token.reset(); },
         "rejected:authorizationDenied"},
        {"another receiver",
         {},
         [](Rig&, ReceiverSpeakerTestCommand& c) { c.receiverID = DeviceID::random(); },
         "rejected:authorizationDenied"},
        {"a tone too loud",
         {},
         [](Rig&, ReceiverSpeakerTestCommand& c) { c.steps[0].targetPeakDBFS = -6; },
         "rejected:authorizationDenied"},
        {"the microphone monitored",
         {},
         [](Rig&, ReceiverSpeakerTestCommand& c) { c.microphoneInputMustNeverBeMonitored = false; },
         "rejected:authorizationDenied"},
    };
    for (const auto& c : cases) {
        Rig rig(c.faults);
        auto command = rig.command();
        c.edit(rig, command);
        rig.start(command);
        // Running past the moment the tones would have ended shows that nothing follows the
        // refusal.
        rig.runner->advance(5s);
        EXPECT_EQ(rig.phases(), (std::vector<std::string>{c.answer})) << c.what;
        for (const auto& receipt : rig.receipts) EXPECT_NO_THROW(validate(receipt)) << c.what;
        EXPECT_TRUE(rig.receiver->tones().empty()) << c.what;
    }
}

TEST(SimulatedSpeakerTestReceiver, SilentAndLateFaults) {
    Rig silent({{FaultKind::silent, 0}});
    silent.start(silent.command());
    silent.runner->advance(5s);
    EXPECT_EQ(silent.phases(), (std::vector<std::string>{"scheduled", "started", "completed"}));
    // A silent receiver goes through every phase, and only the empty channel list in its last
    // receipt tells the host that nothing was rendered.
    EXPECT_TRUE(silent.receipts.back().renderedChannels.empty());
    EXPECT_TRUE(silent.receiver->tones().empty());

    Rig late({{FaultKind::late, SimulatedSpeakerTestFault::kDefaultLateMilliseconds}});
    late.start(late.command());
    late.runner->advance(12s);
    EXPECT_TRUE(late.receipts.empty()) << "past a host's 12 s";
    // The first receipt appears between 12 and 13 s. The countdown starts only then, so `started`
    // is not due yet.
    late.runner->advance(1s);
    EXPECT_EQ(late.phases(), (std::vector<std::string>{"scheduled"}));
}

TEST(SimulatedSpeakerTestReceiver, ACancelRetractsTheTonesAndIsAnsweredOnce) {
    Rig rig;
    rig.start(rig.command());
    // At 3.1 s the left tone is 100 ms old and the right one is still 520 ms away, so the cancel
    // falls between the two starts.
    rig.runner->advance(3'100ms);
    rig.cancel();
    rig.cancel();
    rig.runner->advance(3s);
    EXPECT_EQ(rig.phases(), (std::vector<std::string>{"scheduled", "started", "cancelled"}));
    // The retracted tone keeps its entry in tones() with its planned instant, which tells the
    // capture where to listen for it.
    const auto heard =
        rig.room->capture(rig.microphone,
                          static_cast<std::int64_t>(rig.room->sampleTimeAt(
                              rig.microphone, rig.receiver->tones()[1].trueNanoseconds)),
                          14400);
    EXPECT_EQ(frequencyOf(heard, 48000), 0) << "the second tone never began";

    EXPECT_EQ(SimulatedSpeakerTestFault::parse("late=500"),
              (SimulatedSpeakerTestFault{FaultKind::late, 500}));
    EXPECT_EQ(SimulatedSpeakerTestFault::parse("bluetooth"),
              (SimulatedSpeakerTestFault{FaultKind::bluetooth, 0}));
    // A value is refused on a fault that takes none, and a negative delay is refused too. A fault
    // named without a value parses with 0.
    EXPECT_FALSE(SimulatedSpeakerTestFault::parse("mute=1"));
    EXPECT_FALSE(SimulatedSpeakerTestFault::parse("late=-1"));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
