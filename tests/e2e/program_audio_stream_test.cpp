// The host's program-audio parts, wired by hand, to two simulated receivers
// over loopback: one by UDP with redundant copies, one by a byte stream (the
// USB tunnel's stand-in). Both receivers run their own clocks; the host
// synchronizes them with probe rounds before the tone starts. One manual task
// runner carries every queue's time, so the receivers' clocks, the pacing and
// the presentation instants are exact; only the sockets are real.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <asio/ip/tcp.hpp>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "core/clock/clock_synchronization_service.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"
#include "transport/audio/framed_program_audio_sender.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"
#include "transport/audio/program_audio_datagram_sender.hpp"
#include "transport/audio/program_audio_output_fanout.hpp"
#include "transport/audio/udp_program_audio_datagram_sink.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessage::Kind;
// Plays a generated tone through the host's sending chain into two receivers and compares what
// they recorded with what was sent. For each leg, open must come first, since it obtains the token
// and session that synchronize puts in its probes; only then are the endpoints added and the
// fanout switched on. Time stands still unless a test advances the runner, while sockets and the
// broadcaster's queue work on real threads, so pumpUntil waits for them in real time. Messages
// from both receivers land in their Leg, where the later steps look up the newest reply or status.
constexpr std::uint64_t kMs = 1'000'000;

// The host's uptime is the runner's time.
class RunnerClock final : public Clock {
public:
    // Keeps only a reference, so the runner must outlive this clock; the fixture declares the
    // runner first for that reason.
    explicit RunnerClock(const TaskRunner& runner) : runner_(runner) {}
    std::uint64_t uptimeNanoseconds() const override { return runner_.now(); }
    std::uint64_t continuousNanoseconds() const override { return runner_.now(); }
    std::chrono::system_clock::time_point wallNow() const override { return {}; }

private:
    const TaskRunner& runner_;
};

// Drains the runner without advancing it, so however long the sockets take in real time, no
// presentation instant moves. The short sleep lets the I/O threads work between checks, and the 30
// s limit turns a lost packet into a failure instead of a hang.
bool pumpUntil(ManualTaskRunner& runner, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        runner.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(200us);
    }
    // One last check, for a condition that came true during the final sleep.
    return done();
}

struct Leg {
    std::shared_ptr<SimulatedProgramAudioReceiver> receiver;
    std::vector<ControlMessage> messages;  // from the receiver, in order
    DeviceID id;
    Uuid session;
    std::uint16_t streamID = 0;
    // Extra playout delay for this leg, which the broadcaster adds to each presentation time: 0
    // for udp, 20 for stream.
    double delayMilliseconds = 0;
    // Empty until synchronize has succeeded; the tone test reads its uncertainty as the allowed
    // clock error.
    std::optional<DistributedAudioClockMapping> mapping;
    Bytes token;

    // Returns copies in order of arrival, so back() is the newest message of that kind and later
    // arrivals do not disturb the result.
    template <Kind K>
    std::vector<typename ControlMessage::Case<K>> received() const {
        std::vector<typename ControlMessage::Case<K>> found;
        for (const auto& m : messages) {
            if (const auto* c = m.getIf<K>()) found.push_back(*c);
        }
        return found;
    }
};

class ProgramAudioStreamEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        // A failed assertion can end the test before the receivers or the broadcaster exist, hence
        // the null checks.
        for (auto* leg : {&udp, &stream}) {
            if (leg->receiver) leg->receiver->stop();
        }
        if (broadcaster) broadcaster->removeAllEndpoints();
        // The answer is ignored; as in the tone loop, the call is made to wait for work already on
        // the broadcaster's queue. The runner is drained last, while the legs that the callbacks
        // write to still exist.
        if (broadcaster) broadcaster->hasEndpoint(DeviceID{});
        runner->runUntilIdle();
    }

    // Starts one receiver and brings it to the ready phase. The callback keeps a reference to the
    // leg, so the leg must outlive the receiver's use of it. The number n keeps the legs apart: n
    // = 1 gives stream 101 and a key of 32 bytes of 1, n = 2 gives stream 102 and bytes of 2.
    void open(Leg& leg, std::uint8_t n, double offsetMilliseconds, double driftPpm,
              double delayMilliseconds) {
        leg.id = DeviceID{Uuid({n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
        leg.session = Uuid({0x55, n, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        leg.streamID = static_cast<std::uint16_t>(100 + n);
        leg.delayMilliseconds = delayMilliseconds;
        SimulatedProgramAudioReceiver::Options options;
        options.receiver = leg.id;
        // The broadcaster must be given the same bytes when this leg's endpoint is added.
        options.audioKey = SymmetricKey(Bytes(32, n));
        options.clockOffsetMilliseconds = offsetMilliseconds;
        options.clockDriftPartsPerMillion = driftPpm;
        leg.receiver = SimulatedProgramAudioReceiver::create(
            runtime.context(), runner, options, [this, &leg](ControlMessage message) {
                // Every status a receiver sends must pass the host's check.
                if (const auto* status = message.getIf<Kind::programAudioStatus>()) {
                    EXPECT_NO_THROW(status->payload.validate());
                }
                std::lock_guard guard(lock);
                leg.messages.push_back(std::move(message));
            });
        const std::error_code opened = leg.receiver->start();
        ASSERT_FALSE(opened) << "the receiver's audio channel did not open: " << opened.message();
        // Read without draining the runner, so the ready message has to be sent within start
        // itself.
        const auto ready = leg.received<Kind::programAudioReady>();
        ASSERT_EQ(ready.size(), 1u);
        // The receiver chooses the token; the configuration, probes, calibration and endpoint for
        // this leg all carry it.
        leg.token = ready[0].audioSessionToken;
        ASSERT_EQ(ready[0].audioPort, leg.receiver->audioPort());
        ProgramAudioConfiguration configuration{
            leg.session, leg.id, leg.token, leg.streamID, {1.0, 1.0}, 1.0, 35, {}, {}, {}, {}, 0};
        leg.receiver->handleControlMessage(ControlMessage::make<Kind::programAudio>(
            ProgramAudioControl{ProgramAudioControl::Start{configuration}}));
        runner->runUntilIdle();
        ASSERT_EQ(leg.received<Kind::programAudioStatus>().back().payload.phase,
                  ProgramAudioStatusPhase::ready);
    }

    // Probe rounds over 6 s (so the fit has a drift), each way delayed by a
    // seeded 0.2 to 2.5 ms, then the calibration and its acknowledgement.
    void synchronize(Leg& leg) {
        // Seeding with the stream number gives each leg its own delays, repeated on every run.
        std::mt19937 random(leg.streamID);
        std::uniform_int_distribution<std::int64_t> delay(200'000, 2'500'000);
        clocks.beginSession(leg.id, leg.session, ClockSynchronizationTrigger::initialConnection,
                            runner->now());
        // Each round takes exactly 100 ms, so the 61 probes span 60 intervals, or 6 s.
        for (int round = 0; round < 61; ++round) {
            const auto ticket = clocks.issueProbe(leg.id, leg.session, runner->now());
            // Counted before the probe, so that the assertion below proves this round brought
            // exactly one new reply.
            const std::size_t before = leg.received<Kind::programAudioClockReply>().size();
            const auto probe = ControlMessage::make<Kind::programAudio>(ProgramAudioControl{
                ProgramAudioControl::ClockProbe{{leg.session, leg.id, leg.token, ticket.generation,
                                                 ticket.sequence, ticket.hostSentNanoseconds}}});
            const std::chrono::nanoseconds out(delay(random));
            const std::chrono::nanoseconds back(delay(random));
            // Only the way out is a delayed task. The reply is stored as soon as the probe is
            // handled, and the way back is imitated by recording it only after the full advance.
            // With out = 0.5 ms and back = 2 ms, the receiver sees the probe at +0.5 ms and the
            // host notes the reply at +2.5 ms; a midpoint estimate from that round alone would be
            // off by 0.75 ms.
            runner->postDelayed(out, [&leg, probe] { leg.receiver->handleControlMessage(probe); });
            runner->advance(out + back);
            const auto replies = leg.received<Kind::programAudioClockReply>();
            ASSERT_EQ(replies.size(), before + 1);
            const auto& reply = replies.back().payload;
            ASSERT_NO_THROW(reply.validate());
            clocks.recordReply(leg.id, leg.session, reply.clockGeneration, reply.sequence,
                               reply.hostSentNanoseconds, reply.receiverReceivedNanoseconds,
                               reply.receiverSentNanoseconds, runner->now());
            // Both delays together are at most 5 ms, so the rest of the round is never negative.
            runner->advance(100ms - out - back);
        }
        const auto update = clocks.pendingCalibration(leg.id, leg.session);
        ASSERT_TRUE(update);
        ProgramAudioClockCalibration calibration{
            leg.session,           leg.id,         leg.token, update->generation,
            update->calibrationID, update->mapping};
        ASSERT_NO_THROW(calibration.validate());
        leg.receiver->handleControlMessage(ControlMessage::make<Kind::programAudio>(
            ProgramAudioControl{ProgramAudioControl::ClockCalibration{calibration}}));
        // The receiver's answer to the calibration may wait on the runner, so it is drained before
        // the newest status is read.
        runner->runUntilIdle();
        const auto status = leg.received<Kind::programAudioStatus>().back().payload;
        ASSERT_EQ(status.phase, ProgramAudioStatusPhase::synchronized);
        ASSERT_EQ(status.clockCalibrationID, update->calibrationID);
        // The host acknowledges with the numbers the receiver reported back, not with its own
        // copy, so the exchange is closed by what the receiver really applied.
        clocks.acknowledgeCalibration(leg.id, leg.session, *status.clockGeneration,
                                      *status.clockCalibrationID);
        ASSERT_TRUE(clocks.isSynchronized(leg.id, leg.session, runner->now()));
        leg.mapping = update->mapping;
    }

    std::size_t arrivals(Leg& leg) { return leg.receiver->arrivals().size(); }

    IoRuntime runtime{2};
    // Host time starts at 5 s rather than zero.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>(5'000'000'000);
    RunnerClock clock{*runner};
    ClockSynchronizationService clocks{ClockSynchronizationConfiguration::programAudioClock()};
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster;
    // Guards the messages of both legs and the test's failure list against callbacks from other
    // threads.
    std::mutex lock;
    Leg udp;
    Leg stream;
};

TEST_F(ProgramAudioStreamEndToEnd, ATwoReceiverToneArrivesInOrderAndIsPlayedBitForBit) {
    // Offsets of 7 and -3 ms and drifts of 40 and -40 ppm make the two clocks run apart. The macro
    // is needed because an ASSERT inside a helper only leaves the helper, and the test would go on
    // with a half-opened leg.
    ASSERT_NO_FATAL_FAILURE(open(udp, 1, 7, 40, 0));
    ASSERT_NO_FATAL_FAILURE(open(stream, 2, -3, -40, 20));
    ASSERT_NO_FATAL_FAILURE(synchronize(udp));
    // This takes another 6.1 s, in which the udp receiver's clock drifts by about 0.24 ms, so its
    // earlier mapping must have the rate right as well as the offset.
    ASSERT_NO_FATAL_FAILURE(synchronize(stream));

    broadcaster =
        ProgramAudioBroadcaster::create(runtime.makeQueue("app.quorvel.audio.broadcast"), clock);
    std::vector<ProgramAudioBroadcastFailure> failures;
    // Can be called away from the test's thread, hence the lock.
    broadcaster->onError = [&](std::optional<DeviceID>, ProgramAudioBroadcastFailure f) {
        std::lock_guard guard(lock);
        failures.push_back(f);
    };
    auto sink = std::make_shared<UdpProgramAudioDatagramSink>(
        runtime.context(), "127.0.0.1", udp.receiver->audioPort(),
        TransportParameters::interactiveVoiceUDP(ConnectionPolicy::automatic));
    auto datagramSender = ProgramAudioDatagramSender::create(runner, sink, 40);
    asio::ip::tcp::socket tunnel(runtime.context());
    tunnel.connect({asio::ip::make_address("127.0.0.1"), stream.receiver->audioPort()});
    auto framedSender = FramedProgramAudioSender::create(
        runner, makeSocketFramedVideoConnection(std::move(tunnel)), true);
    broadcaster->addEndpoint(udp.id, datagramSender, SymmetricKey(Bytes(32, 1)), udp.token,
                             udp.streamID, true, udp.delayMilliseconds);
    broadcaster->addEndpoint(stream.id, framedSender, SymmetricKey(Bytes(32, 2)), stream.token,
                             stream.streamID, true, stream.delayMilliseconds);
    ProgramAudioOutputFanout fanout(broadcaster, nullptr, clock);
    fanout.setBroadcasting(true);
    // Switching broadcasting on sends one packet to each leg before any tone. Waiting for it here
    // fixes sequence 0, so the tone starts at sequence 1.
    ASSERT_TRUE(pumpUntil(*runner, [&] { return arrivals(udp) == 1 && arrivals(stream) == 1; }));

    // 3 s of a 440 Hz tone in 10 ms chunks, each captured now.
    constexpr int kChunks = 300;
    // 480 frames at 48 kHz are 10 ms; each chunk arrives as two packets of 5 ms.
    constexpr int kChunkFrames = 480;
    Bytes tone;
    const std::uint64_t start = runner->now();
    for (int c = 0; c < kChunks; ++c) {
        Bytes pcm(kChunkFrames * 4);
        for (int f = 0; f < kChunkFrames; ++f) {
            // Time is counted from the start of the tone, not of the chunk, so the wave runs on
            // without a jump: chunk 1 begins at 480 / 48000 = 0.01 s.
            const double t = static_cast<double>(c * kChunkFrames + f) / 48'000.0;
            const auto left =
                static_cast<std::int16_t>(std::lround(12'000 * std::sin(2 * M_PI * 440 * t)));
            // Half as loud and inverted, so swapped or merged channels would not compare equal.
            const auto right = static_cast<std::int16_t>(-left / 2);
            // Samples are stored low byte first, left before right: 12000 is 0x2EE0 and becomes E0
            // 2E.
            pcm[4 * f] = static_cast<std::uint8_t>(left & 0xFF);
            pcm[4 * f + 1] = static_cast<std::uint8_t>((left >> 8) & 0xFF);
            pcm[4 * f + 2] = static_cast<std::uint8_t>(right & 0xFF);
            pcm[4 * f + 3] = static_cast<std::uint8_t>((right >> 8) & 0xFF);
        }
        // Copied before the chunk is moved away on the next line.
        tone.insert(tone.end(), pcm.begin(), pcm.end());
        fanout.deliver(
            CapturedProgramAudioChunk::make(std::move(pcm), kChunkFrames, runner->now()));
        broadcaster->hasEndpoint(udp.id);  // the chunk is sealed and handed over
        runner->advance(10ms);
        // The opening packet plus two for each chunk so far: 3 after the first chunk, 601 after
        // the last. Waiting for both legs each time keeps real socket delay from building up
        // against the runner's time.
        const std::size_t expected = 1 + 2 * static_cast<std::size_t>(c + 1);
        ASSERT_TRUE(pumpUntil(
            *runner, [&] { return arrivals(udp) == expected && arrivals(stream) == expected; }))
            << "chunk " << c;
    }
    // The last packet is due 3050 ms after the start, or 3070 ms on the delayed leg, but the loop
    // stops at 3000 ms; the extra 100 ms lets those blocks play out.
    runner->advance(100ms);
    runner->runUntilIdle();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(fanout.dropCounts(), ProgramAudioFanoutDropCounts{});

    for (Leg* leg : {&udp, &stream}) {
        SCOPED_TRACE(leg == &udp ? "udp" : "stream");
        const auto& got = leg->receiver->arrivals();
        ASSERT_EQ(got.size(), 1u + 2 * kChunks);
        EXPECT_EQ(got[0].sequence, 0u);
        // The opening packet alone carries flag 1; the tone packets that follow must have none.
        EXPECT_EQ(got[0].flags, 1);
        // The first tone packet is due 55 ms after its capture, and each later one 5 ms after the
        // one before. Sequence 3, the start of the second chunk, is thus due at start + 65 ms,
        // plus the leg's delay.
        const std::uint64_t p = start + 55 * kMs;
        const auto delay = static_cast<std::uint64_t>(leg->delayMilliseconds * kMs);
        for (std::size_t i = 1; i < got.size(); ++i) {
            ASSERT_EQ(got[i].sequence, i);
            ASSERT_EQ(got[i].flags, 0);
            ASSERT_EQ(got[i].presentationTimeNanoseconds, p + 5 * kMs * (i - 1) + delay);
        }
        const auto& counters = leg->receiver->counters();
        // 601 packets arrived but 600 count as played, since the opening packet holds no tone.
        EXPECT_EQ(counters.played, 2u * kChunks);
        EXPECT_EQ(counters.late + counters.concealed + counters.duplicates, 0u);
        // The record holds the tone exactly.
        const auto& samples = leg->receiver->record().samples();
        // 300 chunks of 1920 bytes are 576000 bytes, or 288000 samples. The sizes must agree
        // before memcmp, which reads tone.size() bytes from both; comparing raw bytes also relies
        // on a little-endian machine.
        ASSERT_EQ(samples.size() * 2, tone.size());
        EXPECT_EQ(std::memcmp(samples.data(), tone.data(), tone.size()), 0);
        // Each block's instant on the receiver's clock lies within the
        // calibration's own uncertainty of the receiver's true clock.
        const double uncertainty = leg->mapping->uncertaintyMilliseconds * kMs;
        double worst = 0;
        // The recorded receiver instant came through the estimated mapping; receiverTime gives the
        // simulated clock's real reading for the same host instant. The largest gap over all
        // blocks is what counts.
        for (const auto& block : leg->receiver->record().blocks()) {
            const double truth =
                static_cast<double>(leg->receiver->receiverTime(block.hostNanoseconds));
            worst =
                std::max(worst, std::fabs(static_cast<double>(block.receiverNanoseconds) - truth));
        }
        EXPECT_LE(worst, uncertainty);
        // Its WAV reads back sample for sample.
        const auto path = (std::filesystem::temp_directory_path() /
                           ("quorvel-audio-" + std::to_string(::getpid()) + ".wav"))
                              .string();
        // A true result means the write failed.
        ASSERT_FALSE(leg->receiver->record().write(path));
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.samplerate, 48'000);
        EXPECT_EQ(info.channels, 2);
        std::vector<std::int16_t> back(samples.size());
        // Counts frames, not samples: 144000 frames fill the 288000 values of the buffer.
        EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), info.frames);
        sf_close(file);
        EXPECT_EQ(back, samples);
        // Both legs use the same path, so the WAV and the .blocks file next to it are removed
        // before the next leg writes its own.
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".blocks");
    }
    // Every UDP packet went out twice; the copies left the receiver silently.
    EXPECT_EQ(datagramSender->sentDatagramCount(), 2u * (1 + 2 * kChunks));
    // With 601 packets sent twice, the count above is 1202, and none may have been dropped on the
    // way to the socket.
    EXPECT_EQ(datagramSender->droppedPacketCount(), 0u);
    // Health went out while playing, and it passed the host's checks.
    EXPECT_GE(udp.received<Kind::programAudioStatus>().size(), 5u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
