/*
 * Tests the pipeline that links an audio isolation, a broadcaster and a delegate on the main
 * actor. Captured chunks go from the isolation to the broadcaster's queue without touching the
 * main actor, while start results and reports are posted there. The Pipeline fixture uses a manual
 * runner as the main actor, so a posted report stays visible as pending until the test runs it.
 * Worker threads are joined before anything is checked, so what the test reads next is already in
 * place.
 */
#include "transport/audio/program_audio_pipeline.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/audio/audio_transport_support.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

const DeviceID kSpeaker{Uuid({0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})};

// An isolation whose start waits for the test.
class HeldIsolation final : public ProgramAudioIsolation {
public:
    void beginAsync(std::function<void(Result)> done) override {
        // The callback is kept instead of called, so a start stays pending until answer is used.
        starts.push_back(std::move(done));
    }
    bool verifyIsolation() const override { return active; }
    void stop() override { active = false; }
    bool isActive() const override { return active; }

    // Answers the first start from a thread of its own, as the startup queue does.
    void answer(Result result) {
        ASSERT_FALSE(starts.empty());
        auto done = std::move(starts.front());
        starts.pop_front();
        // Set before the callback runs, so that code reacting to success already finds the
        // isolation active. A failure leaves the flag alone.
        if (std::holds_alternative<MacProcessAudioIsolationSnapshot>(result)) active = true;
        // Capturing the locals by reference works because join keeps this frame alive until the
        // callback returns.
        std::thread([&] { done(std::move(result)); }).join();
    }

    std::deque<std::function<void(Result)>> starts;
    bool active = false;
};

// Makes recording senders in place of real ones and ignores the address, port and tunnel it is
// given. It keeps each with its concrete type, so that a test can read the packets of a sender the
// pipeline sees only through the interface.
class RecordingSenders final : public ProgramAudioSenderFactory {
public:
    std::shared_ptr<ProgramAudioPacketSending> makeDatagramSender(
        const std::string&, std::uint16_t, ConnectionPolicy, const std::optional<NetworkInterface>&,
        std::optional<std::uint64_t>) override {
        made.push_back(std::make_shared<test::RecordingSender>());
        return made.back();
    }
    std::shared_ptr<ProgramAudioPacketSending> makeTunnelSender(USBMuxTunnel) override {
        made.push_back(std::make_shared<test::RecordingSender>());
        return made.back();
    }
    std::vector<std::shared_ptr<test::RecordingSender>> made;
};

// What the model hears, one line per report, each noting whether it came on
// the main actor.
struct HeardReports final : ProgramAudioPipeline::Delegate {
    explicit HeardReports(ManualTaskRunner& mainActor) : mainActor_(mainActor) {}
    void captureLost(const Failure& failure) override { note("capture lost: " + failure.userText); }
    void sourceFormatChanged(const ProgramAudioSourceFormatTelemetry& format) override {
        note("format: " + std::to_string(format.channelCount));
    }
    void presentationTimingFailed(const Failure& failure) override {
        note("timing: " + failure.userText);
    }
    void sendFailed(const std::optional<DeviceID>& receiver, const Failure& failure) override {
        note(std::string(receiver ? "speaker" : "all") + ": " + failure.userText);
    }
    void packetDropped(const DeviceID&) override { note("dropped"); }

    void note(std::string line) {
        // Checked in the one place that the reports pass through, with the line itself as the
        // failure message.
        EXPECT_TRUE(mainActor_.runsTasksInCurrentSequence()) << line;
        lines.push_back(std::move(line));
    }
    std::vector<std::string> lines;

private:
    ManualTaskRunner& mainActor_;
};

// The order of the members matters: the pipeline is built from the ones above it and its handle is
// released before they are destroyed, so the clock, main actor and delegate it was given outlive
// that handle.
struct Pipeline {
    IoRuntime runtime{1};
    ManualClock clock;
    ManualTaskRunner mainActor;
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster =
        ProgramAudioBroadcaster::create(runtime.makeQueue("app.quorvel.audio.broadcast"), clock);
    std::shared_ptr<HeldIsolation> isolation = std::make_shared<HeldIsolation>();
    std::shared_ptr<RecordingSenders> senders = std::make_shared<RecordingSenders>();
    HeardReports heard{mainActor};
    std::shared_ptr<ProgramAudioPipeline> pipeline = ProgramAudioPipeline::create(
        {broadcaster, senders, isolation, nullptr, nullptr}, mainActor, clock, heard);

    // Gives the clock a start well above zero before a test takes capture times from it.
    Pipeline() { clock.advance(100s); }
    // Follows the order a caller needs: make the sender through the pipeline, then attach it as a
    // channel with its key and token. The last sender made is the one attached here, so it is
    // returned in its recording type.
    std::shared_ptr<test::RecordingSender> addSpeaker() {
        auto sender = pipeline->makeDatagramSender("127.0.0.1", 52001, ConnectionPolicy::automatic,
                                                   std::nullopt, std::nullopt);
        pipeline->addChannel(kSpeaker, sender, test::audioKey(), test::audioToken(), 5, true, 0);
        return senders->made.back();
    }
};

TEST(ProgramAudioPipeline, CapturedSoundReachesTheSpeakerWithoutTheMainActor) {
    Pipeline p;
    auto sender = p.addSpeaker();
    std::optional<ProgramAudioIsolation::Result> begun;
    p.pipeline->beginCapture([&](ProgramAudioIsolation::Result r) {
        EXPECT_TRUE(p.mainActor.runsTasksInCurrentSequence());
        begun = std::move(r);
    });
    p.isolation->answer(MacProcessAudioIsolationSnapshot{1, Uuid::random(), 2, 3, 4, 5});
    // The callback's thread has already been joined, so an empty result proves that the answer was
    // posted and not delivered directly.
    EXPECT_FALSE(begun) << "the start answers on the main actor";
    p.mainActor.runUntilIdle();
    ASSERT_TRUE(begun && std::holds_alternative<MacProcessAudioIsolationSnapshot>(*begun));
    EXPECT_TRUE(p.pipeline->isCapturing());

    p.pipeline->setPresentationTiming(55, std::nullopt);
    p.pipeline->setBroadcasting(true);
    const auto chunk =
        CapturedProgramAudioChunk::make(Bytes(960, 3), 240, p.clock.uptimeNanoseconds());
    // Chunks arrive on a thread that is neither the main actor nor the broadcaster's queue.
    std::thread([&] { p.isolation->onAudio(chunk); }).join();
    // A synchronous call waits for the broadcaster's queue to take the chunk.
    ASSERT_TRUE(p.pipeline->hasChannel(kSpeaker));
    ASSERT_EQ(sender->snapshot().size(), 2u);
    EXPECT_EQ(sender->snapshot()[1].header.presentationTimeNanoseconds,
              p.clock.uptimeNanoseconds() + 55'000'000)
        << "after the priming frame, the chunk at the group's lead";
    // The main actor has not been run since the start was answered, so a task posted for the chunk
    // would still be pending here.
    EXPECT_EQ(p.mainActor.pendingTaskCount(), 0u) << "no chunk goes near the main actor";
    EXPECT_TRUE(p.heard.lines.empty());
}

// Each report is heard on the main actor with the text the status line shows.
TEST(ProgramAudioPipeline, ReportsComeOnTheMainActorWithTheirTexts) {
    // One row per kind of report: how to raise it from a part of the pipeline, and the exact line
    // the delegate must then note.
    struct Case {
        const char* what;
        std::function<void(Pipeline&)> report;
        std::string heard;
    };
    const Case cases[] = {
        {"a lost isolation",
         [](Pipeline& p) {
             p.isolation->onError(
                 isolationFailure(MacProcessAudioIsolationErrorCase::tapVerificationFailed));
         },
         "capture lost: 컴퓨터 원본 오디오가 본체 스피커에서 차단되었는지 확인하지 못했습니다."},
        {"a new source format",
         [](Pipeline& p) {
             ProgramAudioSourceFormatTelemetry format;
             format.channelCount = 2;
             p.isolation->onSourceFormat(format);
         },
         "format: 2"},
        {"a refused socket",
         [](Pipeline& p) {
             // The system category keeps the errno number, and ECONNREFUSED is 111 on Linux, hence
             // the number in the text.
             p.broadcaster->onError(kSpeaker,
                                    std::error_code(ECONNREFUSED, std::system_category()));
         },
         "speaker: 시스템 오류가 발생했습니다(오류 111)."},
        {"an exhausted sequence",
         [](Pipeline& p) {
             p.broadcaster->onError(kSpeaker,
                                    ProgramAudioBroadcasterErrorCase::packetSequenceExhausted);
         },
         "speaker: 오디오 패킷 순서를 더 만들 수 없어 재연결이 필요합니다."},
        {"a sealing rule, which has no text of its own",
         [](Pipeline& p) {
             // An error without its own wording falls back to the general internal-error text.
             p.broadcaster->onError(kSpeaker, ProgramAudioErrorCase::invalidSessionToken);
         },
         "speaker: 예상하지 못한 내부 오류가 발생했습니다."},
        {"a malformed chunk",
         [](Pipeline& p) {
             // Without a receiver the failure concerns every speaker, which the delegate notes as
             // "all".
             p.broadcaster->onError(std::nullopt,
                                    SystemAudioCaptureErrorCase::malformedSampleBuffer);
         },
         "all: 컴퓨터 시스템 소리 버퍼가 올바르지 않습니다."},
        {"a dropped packet", [](Pipeline& p) { p.broadcaster->onPacketDropped(kSpeaker); },
         "dropped"},
    };
    for (const auto& c : cases) {
        // A new fixture for each row keeps one row's lines out of the next comparison.
        Pipeline p;
        std::thread([&] { c.report(p); }).join();
        // Raised on a foreign thread, the report must wait; it is heard only after the main actor
        // runs.
        EXPECT_TRUE(p.heard.lines.empty()) << c.what;
        p.mainActor.runUntilIdle();
        EXPECT_EQ(p.heard.lines, std::vector<std::string>{c.heard}) << c.what;
    }
}

TEST(ProgramAudioPipeline, NothingIsHeardOnceDetached) {
    Pipeline p;
    bool begun = false;
    p.pipeline->beginCapture([&](ProgramAudioIsolation::Result) { begun = true; });
    p.isolation->onError(
        isolationFailure(MacProcessAudioIsolationErrorCase::tapVerificationFailed));
    p.isolation->answer(isolationFailure(MacProcessAudioIsolationErrorCase::tapCreationFailed, -5));
    // The error and the start's answer were both raised before this call and are still waiting on
    // the main actor. Detaching has to silence tasks already posted, not just later ones.
    p.pipeline->detach();
    p.mainActor.runUntilIdle();
    EXPECT_FALSE(begun);
    EXPECT_TRUE(p.heard.lines.empty());

    // Gone, the pipeline leaves its parts' callbacks harmless.
    Pipeline q;
    // The isolation is shared with the fixture and outlives the pipeline, so its callbacks can
    // still fire. They must stay callable and do nothing once the pipeline is gone.
    q.pipeline.reset();
    q.isolation->onError(
        isolationFailure(MacProcessAudioIsolationErrorCase::tapVerificationFailed));
    q.isolation->onAudio(CapturedProgramAudioChunk::make(Bytes(960), 240, 1));
    q.mainActor.runUntilIdle();
    EXPECT_TRUE(q.heard.lines.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
