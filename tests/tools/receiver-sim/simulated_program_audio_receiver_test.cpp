// The simulated receiver's program-audio channel driven as the host drives
// it: real controls, a real clock service fitting its replies, the real
// broadcaster and datagram senders over loopback. Receivers and senders run
// on one manual runner, so every clock and instant is exact; only the
// sockets are real.
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>

#include "core/clock/clock_synchronization_service.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_skin_dsp_composer.hpp"
#include "core/skin/speaker_skin_style_equalizer.hpp"
#include "core/skin/transparent_internal_skin_asset_catalog.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"
#include "transport/audio/program_audio_datagram_sender.hpp"
#include "transport/audio/udp_program_audio_datagram_sink.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessage::Kind;
using Phase = ProgramAudioStatusPhase;
using Fault = SimulatedProgramAudioFault;
constexpr std::uint64_t kMs = 1'000'000;
constexpr int kChunkFrames = 480;  // 10 ms, two packets

// Reads the runner's time for both uptime and continuous time, so the broadcaster stamps against
// the same hand-moved time that the receivers and senders run on. It holds a reference, so the
// runner must outlive it.
class RunnerClock final : public Clock {
public:
    explicit RunnerClock(const TaskRunner& runner) : runner_(runner) {}
    std::uint64_t uptimeNanoseconds() const override { return runner_.now(); }
    std::uint64_t continuousNanoseconds() const override { return runner_.now(); }
    std::chrono::system_clock::time_point wallNow() const override { return {}; }

private:
    const TaskRunner& runner_;
};

// One stereo frame of the source at frame index n.
using Source = std::function<std::pair<std::int16_t, std::int16_t>(std::int64_t)>;

// Here n is an absolute frame index, which keeps the phase running across chunks and across calls
// to play. A 480-frame chunk holds 4.4 cycles of 440 Hz, so starting again at zero in each chunk
// would put a jump at every boundary.
std::int16_t tone(double hertz, std::int64_t n, double amplitude = 10'000) {
    return static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * M_PI * hertz * static_cast<double>(n) / 48'000.0)));
}

// The strongest of two frequencies in a run of samples, by correlation.
double energyAt(const std::vector<double>& samples, double hertz) {
    // Returns the strength of the one frequency asked for; comparing two takes two calls.
    // Correlating with both cosine and sine makes the result independent of phase. A sine of
    // amplitude 10,000 over whole cycles gives 5,000, and silence in the run lowers that because
    // the sum is divided by the full length. An empty run gives 0/0, which is NaN and fails either
    // comparison.
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * M_PI * hertz * static_cast<double>(i) / 48'000.0;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return std::hypot(re, im) / static_cast<double>(samples.size());
}

// One simulated receiver together with what the host would know of it. open fills in the identity,
// key, token and configuration, and the receiver's callbacks then append to messages and lines.
// Those callbacks hold this object's address, so it must neither move nor go away while the
// receiver can still run.
struct Speaker {
    std::shared_ptr<SimulatedProgramAudioReceiver> receiver;
    DeviceID id;
    Bytes token;
    SymmetricKey key;
    ProgramAudioConfiguration configuration;
    std::vector<ControlMessage> messages;  // from the receiver, in order
    std::vector<std::string> lines;        // what it told, in order

    template <Kind K>
    std::vector<typename ControlMessage::Case<K>> received() const {
        // The cases are copied out in the order they came, so a test can hold the result while
        // later messages make the underlying vector grow.
        std::vector<typename ControlMessage::Case<K>> found;
        for (const auto& m : messages) {
            if (const auto* c = m.getIf<K>()) found.push_back(*c);
        }
        return found;
    }
    std::vector<ProgramAudioStatus> statuses() const {
        std::vector<ProgramAudioStatus> found;
        for (const auto& s : received<Kind::programAudioStatus>()) found.push_back(s.payload);
        return found;
    }
    std::vector<Phase> phases() const {
        std::vector<Phase> found;
        for (const auto& s : statuses()) found.push_back(s.phase);
        return found;
    }
    // Needs at least one status to have arrived, since back() on an empty vector is undefined.
    // After open alone there may be none; start brings the first.
    Phase lastPhase() const { return statuses().back().phase; }
};

class SimulatedProgramAudioReceiverTest : public ::testing::Test {
protected:
    // Endpoints go first so that nothing more is sent to receivers that are about to stop. The
    // answer of hasEndpoint is dropped: play makes the same call after a broadcast to know that
    // the chunk was handed over, and here it follows the removal in the same way. A test may end
    // before connecting or without opening both speakers, hence the null checks.
    void TearDown() override {
        if (broadcaster) broadcaster->removeAllEndpoints();
        if (broadcaster) broadcaster->hasEndpoint(DeviceID{});
        for (auto* s : {&left, &right}) {
            if (s->receiver) s->receiver->stop();
        }
        // Runs what the stops have left on the runner while the speakers, the lock and the lists
        // that the callbacks write to still exist.
        runner->runUntilIdle();
    }

    // Creates and starts a receiver and reads its token. The number n must differ between speakers
    // used together: it is the first byte of the id, it fills the 32-byte key, and it is added to
    // 200 in the configuration, so n = 1 gives 201. Receiver id and key in the options passed in
    // are overwritten; latency, clock, faults and actions are kept.
    void open(Speaker& s, std::uint8_t n, SimulatedProgramAudioReceiver::Options options = {}) {
        s.id = DeviceID{Uuid({n, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5})};
        s.key = SymmetricKey(Bytes(32, n));
        options.receiver = s.id;
        options.audioKey = s.key;
        s.receiver = SimulatedProgramAudioReceiver::create(
            runtime.context(), runner, options, [this, &s](ControlMessage message) {
                // Whatever the receiver says must pass the host's checks.
                if (const auto* status = message.getIf<Kind::programAudioStatus>()) {
                    EXPECT_NO_THROW(status->payload.validate());
                }
                if (const auto* command = message.getIf<Kind::programAudioRemoteCommand>()) {
                    EXPECT_NO_THROW(command->payload.validate());
                }
                std::lock_guard guard(lock);
                s.messages.push_back(std::move(message));
            });
        // Set before start, so that lines told while starting are caught as well.
        s.receiver->onLine = [this, &s](const std::string& line) {
            std::lock_guard guard(lock);
            s.lines.push_back(line);
        };
        ASSERT_FALSE(s.receiver->start());
        // start must already have sent the ready message by the time it returns, because the token
        // is read at once and at(0) throws if no such message has come. The configuration below
        // and the endpoint in connect both use this token.
        s.token = s.received<Kind::programAudioReady>().at(0).audioSessionToken;
        s.configuration = {session,    s.id, s.token, static_cast<std::uint16_t>(200 + n),
                           {1.0, 1.0}, 1.0,  35,      {},
                           {},         {},   {},      0};
    }

    // Delivers one control and runs the runner until idle, so whatever the receiver answers to it
    // is in the speaker's messages when this returns. Tests rely on that when they read lastPhase
    // straight after a send.
    void send(Speaker& s, ProgramAudioControl control) {
        s.receiver->handleControlMessage(ControlMessage::make<Kind::programAudio>(control));
        runner->runUntilIdle();
    }
    void start(Speaker& s) { send(s, {ProgramAudioControl::Start{s.configuration}}); }
    void update(Speaker& s) { send(s, {ProgramAudioControl::Update{s.configuration}}); }
    ProgramAudioControl playbackState(const Speaker& s, ProgramAudioPlaybackState state) {
        return {ProgramAudioControl::SetPlaybackState{{session, s.id, s.token, state}}};
    }

    // Probe rounds as the host sends them (six probes 40 ms apart, a round a
    // second, for six seconds, so the fit sees the drift), each way delayed
    // by a seeded 0.1 to 0.4 ms; then the calibration.
    ClockSynchronizationUpdate calibrate(Speaker& s, std::uint32_t seed) {
        // The seed makes the delays repeatable. They differ by 0.3 ms at most between the two
        // ways, so an offset taken from the middle of a round trip is wrong by at most half of
        // that, 0.15 ms.
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::int64_t> delay(100'000, 400'000);
        clocks.beginSession(s.id, session, ClockSynchronizationTrigger::initialConnection,
                            runner->now());
        // A round is six probes of 40 ms, 240 ms, plus a pause of 760 ms, which makes one second;
        // seven rounds take 7 s and yield 42 replies. Rounds start up to 6 s apart, and over that
        // span a drift of 35 ppm adds up to 210 us, enough to stand out against the delays.
        for (int round = 0; round < 7; ++round) {
            for (int probe = 0; probe < 6; ++probe) {
                const auto ticket = clocks.issueProbe(s.id, session, runner->now());
                // Counted before the probe goes out, so that the check below proves that this
                // probe brought one reply and that no older one is read in its place.
                const std::size_t before = s.received<Kind::programAudioClockReply>().size();
                const std::chrono::nanoseconds out(delay(random));
                const std::chrono::nanoseconds back(delay(random));
                const auto message = ControlMessage::make<Kind::programAudio>(
                    ProgramAudioControl{ProgramAudioControl::ClockProbe{
                        {session, s.id, s.token, ticket.generation, ticket.sequence,
                         ticket.hostSentNanoseconds}}});
                // The probe reaches the receiver after the outward delay, and the advance below
                // runs on through the way back. When it returns, the runner stands at the moment
                // the host would get the reply, and that time is what recordReply is given.
                // Advancing by the outward delay alone would make the return look instant.
                runner->postDelayed(out,
                                    [&s, message] { s.receiver->handleControlMessage(message); });
                runner->advance(out + back);
                const auto replies = s.received<Kind::programAudioClockReply>();
                EXPECT_EQ(replies.size(), before + 1);
                const auto reply = replies.back().payload;
                EXPECT_NO_THROW(reply.validate());
                clocks.recordReply(s.id, session, reply.clockGeneration, reply.sequence,
                                   reply.hostSentNanoseconds, reply.receiverReceivedNanoseconds,
                                   reply.receiverSentNanoseconds, runner->now());
                // Fills the probe up to 40 ms. With at most 0.4 ms each way at least 39.2 ms
                // remain, so the step cannot be negative; longer delays would need a longer
                // interval.
                runner->advance(40ms - out - back);
            }
            runner->advance(760ms);
        }
        const auto update = clocks.pendingCalibration(s.id, session);
        EXPECT_TRUE(update);
        return *update;
    }
    // Calibrates, sends the result and hands the receiver's acknowledgement back to the clock
    // service. It requires the synchronized phase as the last status, so a test that withholds
    // acknowledgements has to send the calibration itself.
    void synchronize(Speaker& s, std::uint32_t seed) {
        const auto update = calibrate(s, seed);
        send(s, {ProgramAudioControl::ClockCalibration{{session, s.id, s.token, update.generation,
                                                        update.calibrationID, update.mapping}}});
        ASSERT_EQ(s.lastPhase(), Phase::synchronized);
        const auto status = s.statuses().back();
        ASSERT_EQ(status.clockCalibrationID, update.calibrationID);
        // Uses the identifiers from the receiver's status and not those of the update, so the
        // service hears what was actually acknowledged.
        clocks.acknowledgeCalibration(s.id, session, *status.clockGeneration,
                                      *status.clockCalibrationID);
    }

    // Datagrams cross real sockets, so moving the manual time cannot by itself tell when one has
    // arrived. Waits for arrivals go through here and check a condition while the runner is
    // pumped.
    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*runner, done); }

    // Gives each speaker an endpoint under its own key, token and stream, with delays[k] as the
    // presentation delay of speakers[k]; the two lists must be equally long. The speakers must be
    // open already, because the port comes from the running receiver. A failed assertion here
    // returns from this helper alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void connect(std::vector<Speaker*> speakers, std::vector<double> delays) {
        broadcaster = ProgramAudioBroadcaster::create(
            runtime.makeQueue("app.quorvel.audio.broadcast"), clock);
        for (std::size_t k = 0; k < speakers.size(); ++k) {
            Speaker& s = *speakers[k];
            auto sink = std::make_shared<UdpProgramAudioDatagramSink>(
                runtime.context(), "127.0.0.1", s.receiver->audioPort(),
                TransportParameters::interactiveVoiceUDP(ConnectionPolicy::automatic));
            broadcaster->addEndpoint(s.id, ProgramAudioDatagramSender::create(runner, sink, {}),
                                     s.key, s.token, s.configuration.streamID, true, delays[k]);
        }
        broadcaster->setBroadcasting(true);
        // Waits until each speaker has received something before a chunk is captured. play counts
        // arrivals from where they stand, so the path has to be working by then.
        ASSERT_TRUE(pumpUntil([&] {
            for (auto* s : speakers) {
                if (s->receiver->arrivals().empty()) return false;
            }
            return true;
        }));
    }

    // Captures `chunks` × 10 ms of `source` now and sends each to every
    // speaker, waiting until each has it; `between` runs after each chunk.
    void play(std::vector<Speaker*> speakers, int chunks, const Source& source,
              const std::function<void(int)>& between = nullptr) {
        // Chunks go out one at a time, each stamped with the runner's present time and followed by
        // 10 ms of manual time. A count of 200 is therefore two seconds of program and 400 packets
        // to each speaker. Waiting for arrival before the next chunk keeps slow sockets from
        // changing the timing of what is heard.
        for (int c = 0; c < chunks; ++c) {
            Bytes pcm(kChunkFrames * 4);
            for (int f = 0; f < kChunkFrames; ++f) {
                const auto [l, r] = source(frame + f);
                // Interleaved 16-bit samples, low byte first, four bytes to a frame. A left sample
                // of -2 is 0xFFFE and is stored as FE, then FF.
                pcm[4 * f] = static_cast<std::uint8_t>(l & 0xFF);
                pcm[4 * f + 1] = static_cast<std::uint8_t>((l >> 8) & 0xFF);
                pcm[4 * f + 2] = static_cast<std::uint8_t>(r & 0xFF);
                pcm[4 * f + 3] = static_cast<std::uint8_t>((r >> 8) & 0xFF);
            }
            // Moves on before sending and is not reset between calls, so a second play continues
            // the source where the first ended.
            frame += kChunkFrames;
            std::vector<std::size_t> expected;
            // The target is taken before the broadcast. If it were read afterwards, a packet that
            // had already come in would be counted twice and the wait would ask for one too many.
            for (auto* s : speakers) expected.push_back(s->receiver->arrivals().size() + 2);
            broadcaster->broadcast(
                CapturedProgramAudioChunk::make(std::move(pcm), kChunkFrames, runner->now()));
            broadcaster->hasEndpoint(speakers[0]->id);  // sealed and handed over
            runner->advance(10ms);                      // the senders pace the chunk's two packets
            ASSERT_TRUE(pumpUntil([&] {
                for (std::size_t k = 0; k < speakers.size(); ++k) {
                    if (speakers[k]->receiver->arrivals().size() < expected[k]) return false;
                }
                return true;
            })) << "chunk "
                << c;
            // Runs once the chunk has arrived everywhere and before the next is captured, so a
            // control sent from here falls between two known chunks.
            if (between) between(c);
        }
    }

    // Members are destroyed in reverse order, so the speakers at the end go first, ahead of the
    // lock, the broadcaster, the runner and the runtime they use. clock dereferences runner in its
    // initializer and must stay below it.
    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>(7'000'000'000);
    RunnerClock clock{*runner};
    ClockSynchronizationService clocks{ClockSynchronizationConfiguration::programAudioClock()};
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster;
    std::mutex lock;
    // Shared by the speakers, the controls and the clock service, which tells speakers apart by
    // their id. A control meant to be refused has to bring a session of its own.
    const Uuid session = Uuid({0x5E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    std::int64_t frame = 0;
    Speaker left;
    Speaker right;
};

TEST_F(SimulatedProgramAudioReceiverTest, AnswersStartWithItsLatencyAndEachCalibrationInTurn) {
    SimulatedProgramAudioReceiver::Options options;
    options.outputLatencyMilliseconds = 12;
    options.clockOffsetMilliseconds = 7;
    options.clockDriftPartsPerMillion = 35;
    open(left, 1, options);
    start(left);
    ASSERT_EQ(left.phases(), std::vector<Phase>{Phase::ready});
    EXPECT_EQ(left.statuses()[0].sessionID, session);
    EXPECT_EQ(left.statuses()[0].outputLatencyMilliseconds, 12.0);

    // The replies tell the receiver's own clock, 7 ms ahead and running fast.
    const auto first = calibrate(left, 1);
    // The fitted mapping is asked for the present moment and compared with the receiver's real
    // clock. The 0.5 ms allowed leaves room above the 0.15 ms that uneven delays can cause in a
    // single round trip.
    EXPECT_NEAR(static_cast<double>(*first.mapping.receiverTime(runner->now())),
                static_cast<double>(left.receiver->receiverNow()), 0.5 * kMs);
    EXPECT_NEAR(first.mapping.driftPartsPerMillion(), 35, 10);

    // Every calibration is applied and acknowledged by its own identifiers.
    for (int round = 0; round < 2; ++round) {
        // The first pass sends the calibration already made above and the second makes another 7 s
        // later. Checking the applied mapping after each shows that the later one replaces the
        // earlier, not just that both were answered.
        const auto update = round == 0 ? first : calibrate(left, 2);
        send(left, {ProgramAudioControl::ClockCalibration{{session, left.id, left.token,
                                                           update.generation, update.calibrationID,
                                                           update.mapping}}});
        const auto status = left.statuses().back();
        EXPECT_EQ(status.phase, Phase::synchronized);
        EXPECT_EQ(status.clockGeneration, update.generation);
        EXPECT_EQ(status.clockCalibrationID, update.calibrationID);
        EXPECT_EQ(left.receiver->appliedMapping(), update.mapping);
    }
    EXPECT_EQ(left.receiver->counters().refusedControls, 0u);
}

TEST_F(SimulatedProgramAudioReceiverTest, TwoSpeakersPlayTheirChannelsAtOneTrueInstant) {
    SimulatedProgramAudioReceiver::Options leftOptions;
    leftOptions.clockOffsetMilliseconds = 7;
    leftOptions.clockDriftPartsPerMillion = 35;
    leftOptions.outputLatencyMilliseconds = 12;
    SimulatedProgramAudioReceiver::Options rightOptions;
    rightOptions.clockOffsetMilliseconds = -3;
    rightOptions.clockDriftPartsPerMillion = -20;
    rightOptions.outputLatencyMilliseconds = 30;
    open(left, 1, leftOptions);
    open(right, 2, rightOptions);
    left.configuration.channelRole = SurroundChannelRole::frontLeft;
    // Role and mix are changed together because a role without its matching mix is refused at the
    // start, as the test of bad controls shows with the center role.
    left.configuration.channelMix = {1.0, 0.0};
    right.configuration.channelRole = SurroundChannelRole::frontRight;
    right.configuration.channelMix = {0.0, 1.0};
    for (auto* s : {&left, &right}) {
        s->configuration.sourceMode = SurroundSourceMode::stereoUpmix;
        s->configuration.upmixStrategy = SurroundUpmixStrategy::conservative;
        ASSERT_NO_THROW(s->configuration.validate());
        start(*s);
    }
    // The host's plan from the latencies the speakers reported.
    std::vector<SurroundPlaybackTimingInput> inputs;
    // The latencies are read from the ready statuses, so both speakers must have been started
    // first. For blocks to coincide, the left speaker, with 12 ms of latency, has to be given
    // about 30 - 12 = 18 ms more delay than the right one.
    for (auto* s : {&left, &right}) {
        inputs.push_back({s->id, 0, {}, s->statuses().back().outputLatencyMilliseconds});
    }
    const auto plan = SurroundPlaybackTimingPlanner::plan(inputs, 55, 500);
    synchronize(left, 11);
    synchronize(right, 12);
    ASSERT_NO_FATAL_FAILURE(connect(
        {&left, &right}, {plan.adjustment(left.id)->additionalPresentationDelayMilliseconds,
                          plan.adjustment(right.id)->additionalPresentationDelayMilliseconds}));
    // Two seconds of 440 Hz on the left and 660 Hz on the right.
    play({&left, &right}, 200, [](std::int64_t n) {
        return std::pair{tone(440, n), tone(660, n)};
    });
    // The last chunks have arrived but are not yet due, because of the buffer, the planned delay
    // and the latency. This lets them be heard; without it the count of 400 played blocks would
    // come up short.
    runner->advance(200ms);
    runner->runUntilIdle();

    // Each speaker heard only its own channel, on both of its outputs.
    for (auto [s, own, other] :
         {std::tuple{&left, 440.0, 660.0}, std::tuple{&right, 660.0, 440.0}}) {
        const auto& samples = s->receiver->record().samples();
        std::vector<double> outputs[2];
        // The record interleaves two outputs, so even indices are the first and odd ones the
        // second. They must be identical because the speaker plays its one mixed channel on both.
        for (std::size_t i = 0; i < samples.size(); ++i) outputs[i % 2].push_back(samples[i]);
        EXPECT_EQ(outputs[0], outputs[1]);
        // A clean tone of amplitude 10,000 measures 5,000 at its own frequency. The limit of 4,000
        // leaves room for silence in the record, while 50 for the other tone is one hundredth of
        // what that tone would give if it were mixed in fully.
        EXPECT_GT(energyAt(outputs[0], own), 4'000);
        EXPECT_LT(energyAt(outputs[0], other), 50);
        EXPECT_EQ(s->receiver->counters().played, 400u);
    }

    // The same block is heard at the same true instant on both, though the
    // clocks, drifts and latencies differ; the sidecar says so too.
    const auto& a = left.receiver->record().blocks();
    const auto& b = right.receiver->record().blocks();
    ASSERT_EQ(a.size(), b.size());
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].sequence, b[i].sequence);
        // Two zeros would match and prove nothing, so zero is ruled out first. The values agree
        // although one speaker played 440 Hz and the other 660 Hz, so they identify the block of
        // the program and not the sound mixed from it.
        EXPECT_NE(a[i].content, 0u);
        EXPECT_EQ(a[i].content, b[i].content) << "one block of the program";
        // The difference is taken in double because the times are unsigned and would wrap when the
        // right speaker is the later one. Nanosecond counts of some tens of seconds are far below
        // 2^53, so the conversion is exact.
        worst = std::max(worst, std::fabs(static_cast<double>(a[i].trueNanoseconds) -
                                          static_cast<double>(b[i].trueNanoseconds)));
    }
    EXPECT_LE(worst, 1.0 * kMs);
    // And that instant is the host's presentation time plus its lead for
    // the slower output: the planned delays made up for the latencies.
    EXPECT_NEAR(static_cast<double>(a[10].trueNanoseconds),
                static_cast<double>(b[10].hostNanoseconds) + 30.0 * kMs, 1.0 * kMs);

    // The process id in the name keeps test processes running side by side from writing over each
    // other's record.
    const auto path = (std::filesystem::temp_directory_path() /
                       ("quorvel-sim-audio-" + std::to_string(::getpid()) + ".wav"))
                          .string();
    ASSERT_FALSE(left.receiver->record().write(path));
    std::ifstream sidecar(path + ".blocks");
    std::string header;
    std::getline(sidecar, header);
    EXPECT_EQ(header,
              "# sequence host_ns receiver_ns wav_frame outcome true_ns content arrived_ns");
    for (const auto& block : a) {
        std::string line;
        // The start it was told of is marked among the blocks.
        do {
            ASSERT_TRUE(std::getline(sidecar, line));
        } while (line.starts_with("# mark "));
        std::istringstream fields(line);
        std::uint64_t sequence, host, receiver, wavFrame, heard, content, arrived;
        std::string outcome;
        // The order of extraction has to follow the header checked above. A column added in the
        // middle would shift the values behind it without the stream reporting an error, as long
        // as they still parse.
        fields >> sequence >> host >> receiver >> wavFrame >> outcome >> heard >> content >>
            arrived;
        EXPECT_EQ(sequence, block.sequence);
        EXPECT_EQ(outcome, "played");
        EXPECT_EQ(heard, block.trueNanoseconds);
        EXPECT_EQ(content, block.content);
        // It came before it was heard, by the lead less its way here.
        EXPECT_EQ(arrived, block.arrivedNanoseconds);
        EXPECT_LT(arrived, heard);
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".blocks");

    // Health went out every second while playing, counting what played.
    const auto statuses = left.statuses();
    std::size_t reports = 0;
    for (const auto& status : statuses) {
        if (status.phase != Phase::playing) continue;
        ++reports;
        ASSERT_TRUE(status.playbackHealth);
        EXPECT_EQ(status.playbackHealth->outputLatencyMilliseconds, 12.0);
        EXPECT_EQ(status.playbackHealth->underrunCount, 0u);
    }
    EXPECT_EQ(reports, 3u);  // the first block, then 1 s and 2 s later
    // Packets carry 5 ms, so 200 are due each second and the report two seconds after the first
    // block stands near 400. The limit of 350 leaves room for where exactly that report falls.
    EXPECT_GT(statuses.back().playbackHealth->scheduledPackets, 350u);
}

TEST_F(SimulatedProgramAudioReceiverTest, AnUpdateChangesMixAndVolumeFromItsInstantOn) {
    open(left, 1);
    start(left);
    synchronize(left, 3);
    ASSERT_NO_FATAL_FAILURE(connect({&left}, {0}));
    const Source source = [](std::int64_t n) { return std::pair{tone(440, n), tone(660, n)}; };
    std::uint64_t changedAt = 0;
    play({&left}, 30, source, [&](int c) {
        // Index 19 is the twentieth chunk, so 40 packets have arrived when the update is sent and
        // 20 more follow it.
        if (c != 19) return;
        // Half volume, and only the left channel (as a front-left speaker).
        left.configuration.volume = 0.5;
        left.configuration.channelRole = SurroundChannelRole::frontLeft;
        left.configuration.channelMix = {1.0, 0.0};
        left.configuration.sourceMode = SurroundSourceMode::stereoUpmix;
        left.configuration.upmixStrategy = SurroundUpmixStrategy::conservative;
        // Taken on the receiver's own clock, because it is compared below with the blocks'
        // receiver times. The runner's time would belong to another clock as soon as an offset or
        // drift were set.
        changedAt = left.receiver->receiverNow();
        update(left);
    });
    runner->advance(1s);
    runner->runUntilIdle();

    const auto& record = left.receiver->record();
    std::size_t before = 0, after = 0;
    for (const auto& block : record.blocks()) {
        ASSERT_EQ(block.outcome, PlayedBlockOutcome::played);
        // Sequences begin at 1 and a block holds 240 frames, so block 1 starts at source frame 0
        // and block 3 at frame 480, the start of the second chunk. This lets the expected samples
        // be worked out again from the source.
        const std::int64_t n = static_cast<std::int64_t>(block.sequence - 1) * 240;
        const bool changed = block.receiverNanoseconds > changedAt;
        (changed ? after : before) += 1;
        for (std::int64_t f = 0; f < 240; ++f) {
            const std::size_t i = (block.wavFrame + f) * 2;
            const auto [l, r] = source(n + f);
            if (changed) {
                // Compared sample for sample, so the rounding must agree too: lround takes halves
                // away from zero, and 3 at half volume becomes 2 while -3 becomes -2. Both outputs
                // carry the left channel, since the new mix leaves the right one out.
                ASSERT_EQ(record.samples()[i], std::lround(0.5 * l));
                ASSERT_EQ(record.samples()[i + 1], std::lround(0.5 * l));
            } else {
                ASSERT_EQ(record.samples()[i], l);
                ASSERT_EQ(record.samples()[i + 1], r);
            }
        }
    }
    // Blocks already buffered when the update came were changed as well.
    EXPECT_GT(after, 20u);
    // Twenty blocks were sent after the update, so more than 20 changed ones means that some of
    // the 40 already buffered were changed as well. More than 20 unchanged ones shows that those
    // heard earlier were left as they were.
    EXPECT_GT(before, 20u);
    EXPECT_EQ(record.blocks().size(), 60u);
    EXPECT_EQ(left.statuses().back().outputVolume, 0.5);
}

TEST_F(SimulatedProgramAudioReceiverTest, PausesAndResumesAsTheHostSaysAndStopsForGood) {
    open(left, 1);
    start(left);
    synchronize(left, 4);
    ASSERT_NO_FATAL_FAILURE(connect({&left}, {0}));
    const Source silence = [](std::int64_t) { return std::pair<std::int16_t, std::int16_t>{}; };
    play({&left}, 5, silence);
    ASSERT_EQ(left.lastPhase(), Phase::playing);

    send(left, playbackState(left, ProgramAudioPlaybackState::paused));
    ASSERT_EQ(left.lastPhase(), Phase::paused);
    // Counted after the paused status itself, so later totals are measured from here: three silent
    // seconds add none.
    const std::size_t statuses = left.statuses().size();
    runner->advance(3s);  // no health while paused
    EXPECT_EQ(left.statuses().size(), statuses);

    send(left, playbackState(left, ProgramAudioPlaybackState::playing));
    ASSERT_EQ(left.lastPhase(), Phase::playing);
    EXPECT_TRUE(left.statuses().back().playbackHealth);
    runner->advance(2s);
    // Resuming sends one status at once and the two seconds that follow add two health reports,
    // which makes three. The stop below adds the fourth, and nothing comes after it.
    EXPECT_EQ(left.statuses().size(), statuses + 3);

    send(left, {ProgramAudioControl::Stop{session, left.id, left.token}});
    EXPECT_EQ(left.lastPhase(), Phase::stopped);
    EXPECT_EQ(left.statuses().back().sessionID, session);
    runner->advance(3s);
    EXPECT_EQ(left.statuses().size(), statuses + 4);
    EXPECT_EQ(left.receiver->playout(), SimulatedProgramAudioReceiver::Playout::idle);
}

TEST_F(SimulatedProgramAudioReceiverTest, TellsAndMarksWhatItAppliesTimedFromTheFirstSound) {
    SimulatedProgramAudioReceiver::Options options;
    options.timetable = SimulatedProgramAudioReceiver::Timetable::tone;
    // Faults strike at health reports, which come a second apart. The 1.5 s of tone leave a full
    // second after the 0.5 s mark, so one report falls in that window wherever the reports happen
    // to lie.
    options.faults = {{Fault::Kind::underrun, 0.5, 1}};
    options.remoteActions = {*SimulatedRemoteAction::parse("pause@0.3")};
    open(left, 1, options);
    start(left);
    synchronize(left, 8);
    ASSERT_NO_FATAL_FAILURE(connect({&left}, {0}));
    // Two seconds of silence, then a second and a half of tone: the
    // timetable waits for the tone.
    const Source later = [](std::int64_t n) {
        // Frame 96,000 is two seconds at 48 kHz, exactly the 200 chunks of the first play. The
        // second play therefore opens with the tone, and the checks between them see a timetable
        // that has not begun.
        const std::int16_t sample = n < 96'000 ? 0 : tone(440, n);
        return std::pair{sample, sample};
    };
    play({&left}, 200, later);
    EXPECT_TRUE(left.received<Kind::programAudioRemoteCommand>().empty());
    EXPECT_EQ(left.receiver->counters().underruns, 0u);
    play({&left}, 150, later);
    const auto commands = left.received<Kind::programAudioRemoteCommand>();
    ASSERT_EQ(commands.size(), 1u);
    // The command merely asks the host for a pause. The speaker plays on until the host's own
    // pause control comes further down, which is why asking and pausing are separate lines in the
    // list.
    EXPECT_EQ(commands[0].payload.requestedState, ProgramAudioPlaybackState::paused);
    EXPECT_EQ(left.receiver->counters().underruns, 1u);

    left.configuration.volume = 0.5;
    update(left);
    send(left, playbackState(left, ProgramAudioPlaybackState::paused));
    send(left, playbackState(left, ProgramAudioPlaybackState::playing));
    send(left, {ProgramAudioControl::Stop{session, left.id, left.token}});
    const std::vector<std::string> told = {
        "start, volume 1.00",  "asks the group to pause", "fault: underrun", "update, volume 0.50",
        "paused, volume 0.50", "playing, volume 0.50",    "stopped"};
    std::vector<std::string> said;
    for (const auto& line : told) {
        // Sound lines carry a prefix in the live output that the marks in the record lack, so one
        // list serves both checks. The paused and playing lines repeat the volume without changing
        // it and bring no dial line.
        said.push_back("sound: " + line);
        // Each volume it is given also shows on its dial.
        if (line.starts_with("start,")) said.push_back("volume dial +135.0°, 100 %");
        if (line.starts_with("update,")) said.push_back("volume dial +0.0°, 50 %");
    }
    EXPECT_EQ(left.lines, said);

    // The record holds the same events among its blocks, each at the frame
    // heard when it happened.
    const auto& record = left.receiver->record();
    const auto& marks = record.marks();
    ASSERT_EQ(marks.size(), told.size());
    for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i].text, told[i]);
    // A mark is placed by way of the calibration, and the start comes before the first one, so it
    // has no frame.
    EXPECT_FALSE(marks[0].wavFrame);  // before any calibration
    EXPECT_TRUE(marks[6].wavFrame);   // the stop, as its calibration placed it
    const auto& paused = marks[4];
    ASSERT_TRUE(paused.wavFrame);
    // Nothing is played after the pause, so the number of blocks at the end is also the number
    // recorded before this mark. A further play in this test would break the equality.
    EXPECT_EQ(paused.beforeBlock, record.blocks().size());
    const auto& last = record.blocks().back();
    // The last block was buffered ahead and may lie after the pause, so the two frames are held
    // together within one second, 48,000 frames, and not more closely.
    EXPECT_NEAR(static_cast<double>(*paused.wavFrame), static_cast<double>(last.wavFrame), 48'000);
    // What it had buffered when it paused was never heard.
    std::size_t cut = 0;
    for (const auto& block : record.blocks()) {
        if (block.outcome != PlayedBlockOutcome::cut) continue;
        ++cut;
        EXPECT_GE(block.wavFrame, *paused.wavFrame);
        // A cut block keeps its place in the record, but both outputs of its stretch are silent.
        // Frame indices are doubled because the samples are interleaved.
        for (std::size_t i = block.wavFrame * 2; i < (block.wavFrame + block.frameCount) * 2; ++i) {
            ASSERT_EQ(record.samples()[i], 0);
        }
    }
    EXPECT_GT(cut, 0u);
    const auto path = std::filesystem::temp_directory_path() /
                      ("qv-sim-marks-" + Uuid::random().lowercasedString() + ".wav");
    ASSERT_FALSE(record.write(path.string()));
    std::ifstream sidecar(path.string() + ".blocks");
    std::vector<std::string> markLines;
    std::size_t blockLines = 0, blocksBeforePause = 0;
    for (std::string line; std::getline(sidecar, line);) {
        // Marks stand among the block lines. Other lines that start with # are the header and
        // count as neither, so the number of block lines met before the pause can be compared with
        // the position the mark itself gives.
        if (!line.starts_with("# mark ")) {
            blockLines += line.starts_with("#") ? 0 : 1;
            continue;
        }
        markLines.push_back(line);
        if (line.ends_with(" paused, volume 0.50")) blocksBeforePause = blockLines;
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + ".blocks");
    ASSERT_EQ(markLines.size(), told.size());
    EXPECT_EQ(markLines[4], "# mark true_ns=" + std::to_string(paused.trueNanoseconds) +
                                " wav_frame=" + std::to_string(*paused.wavFrame) +
                                " paused, volume 0.50");
    EXPECT_EQ(blocksBeforePause, paused.beforeBlock);
    EXPECT_EQ(blockLines, record.blocks().size());
}

TEST_F(SimulatedProgramAudioReceiverTest, FaultsStrikeAtTheHealthReports) {
    struct Case {
        const char* what;
        Fault fault;
        std::function<void(const Speaker&)> check;
    };
    const Case cases[] = {
        // Calibrating takes 7 s from the start; the first block comes then,
        // the reports at 8, 9 and 10 s.
        {"an underrun at every report from 8.5 s on",
         {Fault::Kind::underrun, 8.5, {}},
         [](const Speaker& s) {
             // The empty repeat count sets no limit. Four health reports come, at the first block
             // and at 8, 9 and 10 s; the first two lie before 8.5 s and show 0, and the next two
             // add one underrun each.
             std::vector<std::uint64_t> underruns;
             for (const auto& status : s.statuses()) {
                 if (status.playbackHealth)
                     underruns.push_back(status.playbackHealth->underrunCount);
             }
             EXPECT_EQ(underruns, (std::vector<std::uint64_t>{0, 0, 1, 2}));
         }},
        {"one burst of four concealed blocks",
         {Fault::Kind::concealment, 0, 1},
         [](const Speaker& s) {
             EXPECT_EQ(s.statuses().back().playbackHealth->concealedPackets, 4u);
             EXPECT_EQ(s.receiver->counters().concealed, 4u);
         }},
        {"a failure with its reason, once",
         {Fault::Kind::failed, 2, 1, ProgramAudioFailure::interrupted},
         [](const Speaker& s) {
             const auto status = s.statuses().back();
             EXPECT_EQ(status.phase, Phase::failed);
             EXPECT_EQ(status.failure, ProgramAudioFailure::interrupted);
             EXPECT_GT(s.receiver->counters().notPlaying, 0u);
         }},
    };
    // Raised before each use, so the cases open speakers 11, 12 and 13 with their own ids, keys
    // and delay seeds.
    std::uint8_t n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for a single case, while TearDown knows left and right alone. The end of the loop
        // body must therefore remove the endpoint, stop the receiver and run the runner empty
        // before this object goes, because the callbacks hold its address.
        Speaker s;
        SimulatedProgramAudioReceiver::Options options;
        options.faults = {c.fault};
        open(s, ++n, options);
        start(s);
        synchronize(s, n);
        ASSERT_NO_FATAL_FAILURE(connect({&s}, {0}));
        // 320 chunks are 3.2 s, enough to pass the report three seconds after the first block. In
        // the failing case playing goes on after the failure, so later packets raise notPlaying.
        play({&s}, 320, [](std::int64_t n) { return std::pair{tone(440, n), tone(440, n)}; });
        c.check(s);
        broadcaster->removeAllEndpoints();
        broadcaster->hasEndpoint(s.id);
        s.receiver->stop();
        runner->runUntilIdle();
    }
}

TEST_F(SimulatedProgramAudioReceiverTest, AWithheldAcknowledgementAppliesTheCalibrationSilently) {
    SimulatedProgramAudioReceiver::Options options;
    options.faults = {{Fault::Kind::withholdAck, 0, 1}};
    open(left, 1, options);
    start(left);
    for (int round = 0; round < 2; ++round) {
        const auto update = calibrate(left, 5 + round);
        // Sent by hand instead of through synchronize, which would fail in the first round for
        // want of an acknowledgement. The applied mapping is read from the receiver itself, as no
        // status tells of it.
        send(left, {ProgramAudioControl::ClockCalibration{{session, left.id, left.token,
                                                           update.generation, update.calibrationID,
                                                           update.mapping}}});
        EXPECT_EQ(left.receiver->appliedMapping(), update.mapping);
    }
    // The first went unanswered, the second was acknowledged.
    EXPECT_EQ(left.phases(), (std::vector<Phase>{Phase::ready, Phase::synchronized}));
    EXPECT_EQ(left.receiver->counters().acknowledgementsWithheld, 1u);
}

TEST_F(SimulatedProgramAudioReceiverTest, ItsUserCommandsTheGroupAndPicksASkin) {
    SimulatedProgramAudioReceiver::Options options;
    options.remoteActions = {*SimulatedRemoteAction::parse("pause@0.5"),
                             *SimulatedRemoteAction::parse("volume=0.25@1")};
    open(left, 1, options);
    // Without a session there is nothing to command.
    left.receiver->requestPlaybackState(ProgramAudioPlaybackState::paused);
    runner->runUntilIdle();
    EXPECT_EQ(left.receiver->counters().requestsWithoutSession, 1u);

    start(left);
    // The request returns the id it sends under. Comparing the whole payload with one built from
    // that id checks session, receiver and token along with the requested state.
    const Uuid resume = left.receiver->requestPlaybackState(ProgramAudioPlaybackState::playing);
    const Uuid skin = left.receiver->requestSkin(SpeakerSkinStyle::ocean);
    runner->runUntilIdle();
    const auto commands = left.received<Kind::programAudioRemoteCommand>();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].payload,
              ProgramAudioRemoteCommand::requestingState(resume, session, left.id, left.token,
                                                         ProgramAudioPlaybackState::playing));
    const auto requests = left.received<Kind::speakerSkinGroupSelectionRequest>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload, (SpeakerSkinGroupSelectionRequest{skin, left.id, left.token,
                                                                     SpeakerSkinStyle::ocean}));

    // The timetable runs from the first block heard.
    synchronize(left, 7);
    ASSERT_NO_FATAL_FAILURE(connect({&left}, {0}));
    play({&left}, 110, [](std::int64_t) { return std::pair<std::int16_t, std::int16_t>{}; });
    const auto timed = left.received<Kind::programAudioRemoteCommand>();
    // One command was sent by hand above and two come from the timetable. The 110 chunks last 1.1
    // s, which takes in the actions at 0.5 and 1 s.
    ASSERT_EQ(timed.size(), 3u);
    EXPECT_EQ(timed[1].payload.requestedState, ProgramAudioPlaybackState::paused);
    EXPECT_EQ(timed[2].payload.requestedGroupVolume, 0.25);
    EXPECT_NE(timed[1].payload.requestID, timed[2].payload.requestID);

    // The host's skin messages are taken only when they are this channel's.
    auto context = [&](Bytes token, std::uint8_t count) {
        left.receiver->handleControlMessage(ControlMessage::make<Kind::speakerSkinGroupContext>(
            SpeakerSkinGroupContext{left.id, std::move(token), count}));
    };
    auto selection = [&](Bytes token, std::optional<std::uint16_t> transition) {
        left.receiver->handleControlMessage(ControlMessage::make<Kind::speakerSkinGroupSelection>(
            SpeakerSkinGroupSelectionCommand{Uuid::random(), left.id, std::move(token),
                                             SpeakerSkinStyle::graphite, 2, transition}));
    };
    // Each of these has something to be turned away for: a token that is not this channel's twice,
    // a count of 5, and a transition of 100. Had one been taken, the context or the skin checked
    // below would have changed.
    context(Bytes(16, 7), 2);
    context(left.token, 5);
    selection(Bytes(16, 7), {});
    selection(left.token, 100);
    runner->runUntilIdle();
    EXPECT_FALSE(left.receiver->skinGroupContext());
    EXPECT_EQ(left.receiver->skin(), SpeakerSkinStyle::classic);
    context(left.token, 2);
    // Brings the right token and a transition of 1500 and is the one selection in this test that
    // counts as applied.
    selection(left.token, 1500);
    runner->runUntilIdle();
    EXPECT_EQ(left.receiver->skinGroupContext()->connectedSpeakerCount, 2);
    EXPECT_EQ(left.receiver->skin(), SpeakerSkinStyle::graphite);
    EXPECT_EQ(left.receiver->counters().skinsApplied, 1u);
}

TEST_F(SimulatedProgramAudioReceiverTest, WearsEachSkinWithItsEqualizerAndMaterialSound) {
    open(left, 1);
    start(left);
    synchronize(left, 9);
    ASSERT_NO_FATAL_FAILURE(connect({&left}, {0}));
    // A tone at 10,000 of 32,768: about -10 dBFS, loud enough to hold the
    // material back.
    play({&left}, 30, [](std::int64_t n) { return std::pair{tone(440, n), tone(440, n)}; });
    runner->advance(200ms);
    double level = 0;
    // The level is read on the receiver's own queue, so the variable stays 0 until the runner has
    // run the task. It is the peak that is measured: 10,000 of 32,768 is -10.3 dBFS, whereas a
    // plain RMS of the same sine would read 3 dB less and miss the 0.2 dB allowed.
    left.receiver->runOnQueue([&] { level = left.receiver->playbackLevelDBFS(); });
    runner->runUntilIdle();
    EXPECT_NEAR(level, 20 * std::log10(10'000.0 / 32'768.0), 0.2);

    // Carries the composition of the last skin worn into the next round, since a fade is planned
    // from the old sound to the new. The order of the styles therefore decides the expected
    // transitions; where there was no material, the default composition stands in.
    std::optional<MaterialDSPComposition> previous;
    for (const auto style :
         {SpeakerSkinStyle::blackEbony, SpeakerSkinStyle::silverAluminum,
          SpeakerSkinStyle::brownPaulownia, SpeakerSkinStyle::transparentInternal,
          SpeakerSkinStyle::transparentGlass, SpeakerSkinStyle::ocean}) {
        const std::size_t before = left.lines.size();
        left.receiver->handleControlMessage(ControlMessage::make<Kind::speakerSkinGroupSelection>(
            SpeakerSkinGroupSelectionCommand{Uuid::random(), left.id, left.token, style, 2, 600}));
        runner->runUntilIdle();
        const auto& worn = left.receiver->wornSkin();
        ASSERT_TRUE(worn) << caseName(style);
        EXPECT_EQ(worn->equalizer, defaultEqualizer(style)) << caseName(style);
        std::optional<MaterialDSPComposition> expected;
        if (const auto material = materialSkinID(style)) {
            // Nothing is played during the loop, so the level read once above holds for each
            // style. The check that the factor lies below 1 makes sure the level has an effect;
            // otherwise a receiver that ignored it could pass.
            expected = MaterialSkinDSPComposer::compose(
                MaterialAcousticProfileCatalog::profile(*material),
                MaterialCharacterStrengthPreset::standard, MaterialRoomAllowance::neutral(),
                MaterialDeviceAllowance::conservative(), level);
            EXPECT_LT(expected->dynamicLevelFactor, 1);
        }
        EXPECT_EQ(worn->composition, expected) << caseName(style);
        EXPECT_EQ(worn->transition, MaterialSkinTransitionPlan::make(
                                        previous.value_or(MaterialDSPComposition{}),
                                        expected.value_or(MaterialDSPComposition{}), 600))
            << caseName(style);
        EXPECT_EQ(worn->interiorColor, std::nullopt) << "the standard theme keeps the material";
        // The asset belongs to one style. Others are worn both before and after it, so this also
        // shows that an asset is dropped with the next skin.
        EXPECT_EQ(worn->asset.has_value(), style == SpeakerSkinStyle::transparentInternal);
        if (worn->asset) {
            EXPECT_EQ(*worn->asset, TransparentInternalSkinAssetCatalog::referencePrototype());
        }

        // Told after the skin itself, and each marked in the record.
        std::vector<std::string> lines = {"skin: " + std::string(caseName(style)) +
                                          " for 2 speakers, fading 600 ms"};
        for (const auto& line : worn->lines()) lines.push_back(line);
        // Starts at the number of lines there were before the selection, so the comparison covers
        // what this skin told and fails on an extra line as well as on a missing one.
        EXPECT_EQ(std::vector<std::string>(left.lines.begin() + static_cast<long>(before),
                                           left.lines.end()),
                  lines);
        const auto& marks = left.receiver->record().marks();
        ASSERT_GE(marks.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Marks from the start and from earlier skins stay in the record, so the new ones are
            // matched against its end.
            EXPECT_EQ(marks[marks.size() - lines.size() + i].text, lines[i]);
        }
        previous = worn->composition;
    }
    EXPECT_EQ(left.lines[left.lines.size() - 4].rfind("skin equalizer: 80 Hz +1.000, ", 0), 0u)
        << "ocean's own equalizer";

    // A selection that fails its checks is told and changes nothing.
    const auto worn = left.receiver->wornSkin();
    left.receiver->handleControlMessage(
        ControlMessage::make<Kind::speakerSkinGroupSelection>(SpeakerSkinGroupSelectionCommand{
            Uuid::random(), left.id, left.token, SpeakerSkinStyle::blackEbony, 2, 2001}));
    left.receiver->handleControlMessage(
        ControlMessage::make<Kind::speakerSkinGroupSelection>(SpeakerSkinGroupSelectionCommand{
            Uuid::random(), left.id, Bytes(16, 3), SpeakerSkinStyle::blackEbony, 2, 600}));
    runner->runUntilIdle();
    EXPECT_EQ(left.receiver->wornSkin(), worn);
    EXPECT_EQ(left.receiver->skin(), SpeakerSkinStyle::ocean);
    // The first refused selection has the right token and a transition of 2001, the second a
    // fitting transition and a foreign token. The two lines keep that order.
    EXPECT_EQ(left.lines[left.lines.size() - 2], "skin refused: invalidTransition");
    EXPECT_EQ(left.lines.back(), "skin refused: another receiver or session");
}

TEST_F(SimulatedProgramAudioReceiverTest, BadControlsGetItsRefusalAndChangeNothing) {
    open(left, 1);
    const auto valid = left.configuration;
    struct Case {
        const char* what;
        std::function<void(ProgramAudioConfiguration&)> edit;
    };
    const Case starts[] = {
        {"jitter buffer below its range", [](auto& c) { c.jitterBufferMilliseconds = 5; }},
        {"a role without its mix", [](auto& c) { c.channelRole = SurroundChannelRole::center; }},
        {"a zero session", [](auto& c) { c.sessionID = Uuid{}; }},
        {"another receiver's token", [](auto& c) { c.audioSessionToken = Bytes(16, 1); }},
        {"another receiver", [](auto& c) { c.receiverID = DeviceID::random(); }},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.what);
        // Begins again from the valid configuration in each case, so a single edit is the reason
        // for the refusal. The mix, for instance, stays right when the token is wrong.
        auto configuration = valid;
        c.edit(configuration);
        send(left, {ProgramAudioControl::Start{configuration}});
        const auto status = left.statuses().back();
        EXPECT_EQ(status.phase, Phase::rejected);
        EXPECT_EQ(status.failure, ProgramAudioFailure::invalidConfiguration);
        // No configuration may be kept from a refused start, since later controls are matched
        // against the one in force. Each refusal here is answered with a rejected status, whereas
        // the mismatched controls below are counted without an answer.
        EXPECT_FALSE(left.receiver->configuration());
    }

    // Once started, controls of another session or token are ignored.
    left.configuration = valid;
    start(left);
    // Made but never sent, which is why the receiver still has no mapping at the end. It supplies
    // a genuine generation, so the controls below fail for the reason they are meant to.
    const auto update = calibrate(left, 9);
    const Uuid other = Uuid::random();
    const Bytes wrong(16, 2);
    const std::size_t before = left.statuses().size();
    auto stale = valid;
    stale.sessionID = other;
    stale.volume = 0.1;
    const ProgramAudioControl ignored[] = {
        {ProgramAudioControl::Update{stale}},
        {ProgramAudioControl::ClockProbe{{session, left.id, wrong, update.generation, 999, 5}}},
        {ProgramAudioControl::ClockCalibration{
            {other, left.id, left.token, update.generation, update.calibrationID, update.mapping}}},
        {ProgramAudioControl::SetPlaybackState{
            {session, left.id, wrong, ProgramAudioPlaybackState::paused}}},
        {ProgramAudioControl::Stop{other, left.id, left.token}},
        // Invalid: a probe whose sequence is out of range.
        {ProgramAudioControl::ClockProbe{{session, left.id, left.token, update.generation, 0, 5}}},
    };
    for (const auto& control : ignored) send(left, control);
    EXPECT_EQ(left.statuses().size(), before);
    // The 42 replies are the seven rounds of six probes from the calibration. Neither the probe
    // with the wrong token nor the one with sequence 0 may add to them.
    EXPECT_EQ(left.received<Kind::programAudioClockReply>().size(), 42u);
    EXPECT_EQ(left.receiver->configuration(), valid);
    EXPECT_FALSE(left.receiver->appliedMapping());
    // Five refused starts and six ignored controls make 11. The probes and the valid start are not
    // counted, so a refusal of a good control would show here too.
    EXPECT_EQ(left.receiver->counters().refusedControls, std::size(starts) + std::size(ignored));
}

TEST(SimulatedProgramAudioFault, ReadsTheBinarysFaultAndActionTexts) {
    using F = SimulatedProgramAudioFault;
    struct Case {
        const char* text;
        std::optional<F> expected;
    };
    // Options may come in either order, and those left out take defaults that depend on the kind:
    // an underrun repeats without limit, a failure strikes once. A reason belongs to failed alone,
    // the delay may not be negative, and the count must be a whole number from 1 up. Text that
    // breaks a rule gives no fault at all, not a partly filled one.
    const Case faults[] = {
        {"underrun", F{F::Kind::underrun, 0, {}}},
        {"concealment,after=2.5,times=3", F{F::Kind::concealment, 2.5, 3}},
        {"failed,reason=interrupted,after=4",
         F{F::Kind::failed, 4, 1, ProgramAudioFailure::interrupted}},
        {"withhold-ack,times=1", F{F::Kind::withholdAck, 0, 1}},
        {"underrun,reason=interrupted", {}},
        {"failed,reason=exploded", {}},
        {"underrun,after=-1", {}},
        {"underrun,times=0", {}},
        {"underrun,times=1.5", {}},
        {"underrun,after", {}},
        {"overheat", {}},
        {"", {}},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(F::parse(c.text), c.expected);
    }
    using A = SimulatedRemoteAction;
    struct ActionCase {
        const char* text;
        std::optional<A> expected;
    };
    // The form is an action, then @ and the seconds. The nan case matters because NaN compares
    // false with both ends of a range, so a check for values below 0 or above 1 would let it
    // through.
    const ActionCase actions[] = {
        {"pause@3", A{3, ProgramAudioPlaybackState::paused}},
        {"play@0", A{0, ProgramAudioPlaybackState::playing}},
        {"volume=0.5@6", A{6, A::GroupVolume{0.5}}},
        {"skin=blackEbony@7", A{7, SpeakerSkinStyle::blackEbony}},
        {"volume=1.5@6", {}},
        {"volume=nan@6", {}},
        {"skin=plaid@7", {}},
        {"pause", {}},
        {"pause@soon", {}},
        {"jump@1", {}},
    };
    for (const auto& c : actions) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(A::parse(c.text), c.expected);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
