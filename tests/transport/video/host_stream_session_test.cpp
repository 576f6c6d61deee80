// The stream session on scriptable parts: the frame road, its state checks
// and numbering, bitrate bounds, invalidation and stop, the capture
// transitions with their exclusions and rollbacks, the automatic restarts on
// injected time and the explicit restart.
#include "transport/video/host_stream_session.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>

#include "core/protocol/protocol_validation_error.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "core/video/video_packet_error.hpp"
#include "tests/transport/video/stream_session_fakes.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::FakeCapture;
using testing::FakeEncoder;
using testing::FakeSender;
using Case = HostStreamSessionErrorCase;

// The display that each Rig session captures first; it shows up as "start 7" in the fake capture's
// call list.
constexpr std::uint32_t kVirtualDisplay = 7;
constexpr std::uint32_t kMainDisplay = 1;

// Runs f and returns the case of the E it threw, or nullopt when it threw nothing. An exception of
// another type passes through and fails the test.
template <class E, class F>
std::optional<typename E::Case> caseOf(F&& f) {
    try {
        f();
    } catch (const E& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Holds one set of fakes and a session built on them. The callbacks made here capture this, so a
// Rig has to stay at the address where it was built.
struct Rig {
    // The capture and the session share this clock, so one advance moves both.
    std::shared_ptr<ManualTaskRunner> timers = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>(timers);
    std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
    std::shared_ptr<FakeSender> sender = std::make_shared<FakeSender>();
    // Shared by every session this Rig makes, so frame numbers run on from one session to the next
    // unless a test swaps the source.
    std::shared_ptr<VideoFrameSequenceSource> sequence =
        std::make_shared<VideoFrameSequenceSource>(0);
    Bytes token = Bytes(16, 0x21);
    std::vector<std::string> errors;
    std::shared_ptr<HostStreamSession> session;
    HostStreamSession::EncoderRequest request;

    // With started false the session exists but has not begun capturing, which lets a test script
    // a failing first start or check the state before it.
    explicit Rig(bool started = true) {
        session = make();
        if (started) session->start();
    }
    // Reads token and sequence when called, so a test can change them and call again to get a
    // session with other values. The fakes are the same ones each time.
    std::shared_ptr<HostStreamSession> make() {
        HostStreamSession::Parts parts{capture,
                                       [this](const HostStreamSession::EncoderRequest& r) {
                                           request = r;
                                           return encoder;
                                       },
                                       sender, timers};
        ReceiverDescriptor receiver;
        receiver.id = DeviceID::random();
        receiver.name = "iPad";
        auto made =
            HostStreamSession::create(receiver, {kVirtualDisplay, DisplayMode{1920, 1080, 2.0, 60}},
                                      parts, SymmetricKey(Bytes(32, 0x42)), token, 0x2121, sequence,
                                      8'000'000, VideoCodec::h264, false);
        // Keeps the detail text alone; a test that needs the whole failure installs its own
        // callback.
        made->onError = [this](Failure failure) { errors.push_back(failure.detail); };
        return made;
    }
    // Collapses each run of packets with the same frame number to one entry. Interleaving stays
    // visible: packets of frames 0, 0, 1, 0 give {0, 1, 0}.
    std::vector<std::uint64_t> sentFrames() {
        std::vector<std::uint64_t> frames;
        for (const auto& p : sender->packets) {
            if (frames.empty() || frames.back() != p.header.frameSequence) {
                frames.push_back(p.header.frameSequence);
            }
        }
        return frames;
    }
};

TEST(HostStreamSession, ConstructionStartAndFrameRoad) {
    Rig rig;
    EXPECT_EQ(rig.request.width, 1920);
    EXPECT_EQ(rig.request.framesPerSecond, 60);
    // The sender gets its first bitrate when the session is constructed, so later counts of its
    // bitrates start from one.
    EXPECT_EQ(rig.sender->bitrates, std::vector<std::int64_t>{8'000'000});
    EXPECT_EQ(rig.sender->starts, 1);
    EXPECT_EQ(rig.capture->calls, std::vector<std::string>{"start 7 1920x1080@60"});
    rig.capture->deliver();
    rig.session->requestKeyFrame();
    // Two requests before the next captured frame merge: that frame alone is forced to be a key
    // frame, giving false, true, false.
    rig.session->requestKeyFrame();
    rig.capture->deliver();
    rig.capture->deliver();
    EXPECT_EQ(rig.encoder->submitted, (std::vector<bool>{false, true, false}));
    rig.encoder->emit(true);
    rig.encoder->emit(false, 10);
    // Numbers are given to encoded output, not to captured frames: three were submitted, two came
    // out, and those are 0 and 1.
    ASSERT_EQ(rig.sentFrames(), (std::vector<std::uint64_t>{0, 1}));
    const auto& first = rig.sender->packets.front().header;
    EXPECT_EQ(first.streamID, 0x2121);
    EXPECT_TRUE(first.flags.contains(VideoPacketFlags::keyFrame));
    EXPECT_EQ(first.presentationTimeNanoseconds, 5u);
    EXPECT_EQ(first.packetCount, rig.sender->packets.size() - 2);  // the delta frame: 1 + parity
    EXPECT_TRUE(rig.errors.empty());
}

TEST(HostStreamSession, FrameStateEdges) {
    {
        Rig rig(false);
        rig.capture->stopByItself();  // before start: ignored
        rig.capture->deliver();
        rig.encoder->emit(true);
        EXPECT_TRUE(rig.encoder->submitted.empty());
        EXPECT_TRUE(rig.sender->packets.empty());
        // The stop before start did not use up an attempt from the restart budget.
        EXPECT_EQ(rig.session->captureRestartAttempts(), 0);
    }
    {
        Rig rig;
        // Neither an invalid time nor a valid negative one holds a frame back; both are sent with
        // a timestamp of 0.
        rig.encoder->emit(false, 5, MediaTime::invalid());
        rig.encoder->emit(false, 5, MediaTime{-3, 1, MediaTime::valid});
        ASSERT_EQ(rig.sentFrames().size(), 2u);
        for (const auto& p : rig.sender->packets)
            EXPECT_EQ(p.header.presentationTimeNanoseconds, 0u);
    }
    {
        // Invalidated between two packets of one frame: nothing more leaves,
        // nothing is reported.
        Rig rig;
        // The invalidation comes from inside the sender's own send call, so the session must allow
        // re-entry there and check its state again before the next packet of the 5000-byte frame.
        rig.sender->duringSend = [&](const VideoPacket&) { rig.session->invalidate(); };
        rig.encoder->emit(true, 5000);
        EXPECT_EQ(rig.sender->packets.size(), 1u);
        // The sender's late error is swallowed too, because the session has already ended.
        rig.sender->onError(std::make_error_code(std::errc::connection_refused));
        EXPECT_TRUE(rig.errors.empty());
    }
}

TEST(HostStreamSession, SequenceContinuesAcrossSessionsAndExhaustionIsReported) {
    Rig rig;
    rig.encoder->emit(true);
    rig.encoder->emit(false);
    auto second = rig.make();
    second->start();
    // The first session is stopped after the second has started, and the second still gets its
    // frame out. That frame is number 2, since both draw on the same source.
    rig.session->stop();
    rig.encoder->emit(true);
    EXPECT_EQ(rig.sentFrames(), (std::vector<std::uint64_t>{0, 1, 2}));

    Rig last;
    last.sequence =
        std::make_shared<VideoFrameSequenceSource>(std::numeric_limits<std::uint64_t>::max() - 1);
    // The session built by the constructor holds the old source, so a new one has to be made after
    // the swap.
    last.session = last.make();
    last.session->start();
    last.encoder->emit(false);
    last.encoder->emit(false);
    last.encoder->emit(false);
    // The first frame takes max - 1. The next two get no number, so they are not sent, and each
    // one reports an error; the numbering never wraps to 0.
    EXPECT_EQ(last.sentFrames(),
              std::vector<std::uint64_t>{std::numeric_limits<std::uint64_t>::max() - 1});
    EXPECT_EQ(last.errors.size(), 2u);
}

TEST(HostStreamSession, WholeFramesReachTheSenderInSequenceOrder) {
    Rig rig;
    constexpr int kFramesPerThread = 40;
    auto emitMany = [&] {
        for (int i = 0; i < kFramesPerThread; ++i) rig.encoder->emit(i % 10 == 0, 4000);
    };
    // Both threads push encoder output into one session, so taking a number and sending all
    // packets of that frame must happen as one step.
    std::thread a(emitMany), b(emitMany);
    a.join();
    b.join();
    // Every frame's packets are contiguous and frames rise one by one.
    const auto frames = rig.sentFrames();
    // Two threads with 40 frames each give 80 entries. Interleaved packets would split a frame
    // into several runs and raise the count.
    ASSERT_EQ(frames.size(), 2u * kFramesPerThread);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], i);
    // Within a frame the packet index must climb from 0 without gaps. Starting with current at 0
    // fits because the first frame is number 0.
    std::uint16_t expectedIndex = 0;
    std::uint64_t current = 0;
    for (const auto& p : rig.sender->packets) {
        if (p.header.frameSequence != current) {
            current = p.header.frameSequence;
            expectedIndex = 0;
        }
        EXPECT_EQ(p.header.packetIndex, expectedIndex++);
    }
}

TEST(HostStreamSession, BitrateBounds) {
    struct Row {
        std::int64_t bitrate;
        bool accepted;
    };
    // Both bounds are inclusive: each is tried exactly and one step outside.
    for (const auto& row : {Row{500'000, true}, Row{100'000'000, true}, Row{499'999, false},
                            Row{100'000'001, false}}) {
        // The session is not started, so a bitrate may be changed before capture begins.
        Rig rig(false);
        const auto refused =
            caseOf<ProtocolValidationError>([&] { rig.session->updateBitrate(row.bitrate); });
        EXPECT_EQ(!refused, row.accepted) << row.bitrate;
        if (refused) {
            EXPECT_EQ(*refused, ProtocolValidationErrorCase::invalidBitrate);
        }
        EXPECT_EQ(rig.encoder->bitrates.size(), row.accepted ? 1u : 0u);
        // The sender already holds the rate from construction, so an accepted change makes two
        // entries and a refused one leaves one.
        EXPECT_EQ(rig.sender->bitrates.size(), row.accepted ? 2u : 1u);
    }
    Rig rig;
    // The encoder is asked before the sender. When it throws, the sender keeps its old rate and
    // the two do not drift apart.
    rig.encoder->bitrateFailure = std::make_exception_ptr(
        VideoEncoderError(VideoEncoderErrorCase::sessionCreationFailed, -1));
    EXPECT_THROW(rig.session->updateBitrate(3'000'000), VideoEncoderError);
    EXPECT_EQ(rig.sender->bitrates.size(), 1u);
}

TEST(HostStreamSession, InvalidateStopAndFailedStart) {
    Rig rig;
    rig.session->requestKeyFrame();
    rig.session->invalidate();
    // A repeated invalidation does nothing, so the sender is cancelled once.
    rig.session->invalidate();
    EXPECT_EQ(rig.sender->cancels, 1);
    // A key frame request after the end is ignored without an error, while start throws.
    rig.session->requestKeyFrame();
    EXPECT_EQ(caseOf<HostStreamSessionError>([&] { rig.session->start(); }), Case::invalidated);
    // Stopping after an invalidation is allowed: the capture ends up stopped once and the encoder
    // shut down once, and the sender is not cancelled a second time.
    rig.session->stop();
    EXPECT_EQ(rig.capture->count("stop"), 1u);
    EXPECT_EQ(rig.encoder->shutdowns, 1);
    EXPECT_EQ(rig.sender->cancels, 1);

    Rig failing(false);
    // Each entry in this queue decides one coming start: an exception is thrown from it, a null
    // pointer lets it succeed.
    failing.capture->startFailures.push_back(
        std::make_exception_ptr(DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, 7)));
    EXPECT_EQ(caseOf<DisplayCaptureError>([&] { failing.session->start(); }),
              DisplayCaptureErrorCase::displayNotFound);
    // A failed first start ends the session for good: the sender is cancelled and later frames are
    // ignored.
    EXPECT_EQ(failing.sender->cancels, 1);
    failing.capture->deliver();
    EXPECT_TRUE(failing.encoder->submitted.empty());

    Rig token(false);
    // One byte short of the 16 that the other sessions use; creation itself refuses it, before
    // anything starts.
    token.token = Bytes(15, 1);
    EXPECT_EQ(caseOf<VideoPacketError>([&] { token.make(); }),
              VideoPacketErrorCase::invalidSessionToken);
}

TEST(HostStreamSession, SenderDropForcesTheNextKeyFrame) {
    Rig rig;
    // Later deltas may build on the frame the sender dropped, so the next captured frame is forced
    // to be a key frame, and just that one.
    rig.sender->onFrameDropped();
    rig.capture->deliver();
    rig.capture->deliver();
    EXPECT_EQ(rig.encoder->submitted, (std::vector<bool>{true, false}));
}

// A gate drop loses no reference (the frame never reached the encoder), so
// it forces no key frame; it is counted for the adaptation, once.
TEST(HostStreamSession, EncoderGateDropsAreCountedForTheAdaptation) {
    Rig rig;
    rig.encoder->onInputFrameDropped();
    rig.encoder->onInputFrameDropped();
    rig.encoder->emit(true);
    rig.capture->deliver();
    EXPECT_EQ(rig.encoder->submitted, std::vector<bool>{false});
    // One encoded frame and two gate drops. Taking the load also resets it, so the second call
    // returns an empty one and nothing is counted twice.
    EXPECT_EQ(rig.session->takeEncoderLoad(), (EncoderLoad{1, 2}));
    EXPECT_EQ(rig.session->takeEncoderLoad(), EncoderLoad{});
}

TEST(HostStreamSessionTransitions, TuningArgumentsAndNoChange) {
    Rig never(false);
    // The arguments are checked before the state, so a session that never started still answers
    // invalidTuning. NaN has its own row because it compares false with both bounds and would pass
    // a plain "too small or too large" test.
    for (const auto& [fps, scale] : std::vector<std::pair<int, double>>{
             {14, 1.0}, {61, 1.0}, {30, 0.49}, {30, 1.01}, {30, std::nan("")}}) {
        EXPECT_EQ(
            caseOf<DisplayCaptureError>([&] { never.session->updateCaptureTuning(fps, scale); }),
            DisplayCaptureErrorCase::invalidTuning)
            << fps << " " << scale;
    }
    // With valid arguments the state check is reached, and a session not yet started gives the
    // same case as an ended one.
    EXPECT_EQ(caseOf<HostStreamSessionError>([&] { never.session->updateCaptureTuning(30, 1.0); }),
              Case::invalidated);

    Rig rig;
    // These are the values already in force, so neither capture nor encoder is touched and the
    // next frame is not forced to be a key frame.
    rig.session->updateCaptureTuning(60, 1.0);
    EXPECT_EQ(rig.capture->calls.size(), 1u);
    EXPECT_TRUE(rig.encoder->frameRates.empty());
    rig.capture->deliver();
    EXPECT_EQ(rig.encoder->submitted, std::vector<bool>{false});
    // A real change sets the encoder's rate, updates the capture and makes the next frame a key
    // frame.
    rig.session->updateCaptureTuning(30, 0.75);
    EXPECT_EQ(rig.encoder->frameRates, std::vector<int>{30});
    EXPECT_EQ(rig.capture->calls.back(), "update 30 0.750000");
    rig.capture->deliver();
    EXPECT_TRUE(rig.encoder->submitted.back());
}

TEST(HostStreamSessionTransitions, TuningFailuresRollBack) {
    Rig rig;
    // The encoder is changed first, so when it refuses the rate the capture is never asked.
    rig.encoder->frameRateFailures.push_back(std::make_exception_ptr(
        ProtocolValidationError(ProtocolValidationErrorCase::invalidRefreshRate)));
    EXPECT_THROW(rig.session->updateCaptureTuning(30, 1.0), ProtocolValidationError);
    EXPECT_EQ(rig.capture->count("update"), 0u);
    rig.capture->updateFailure = std::make_exception_ptr(std::runtime_error("refused"));
    EXPECT_THROW(rig.session->updateCaptureTuning(30, 1.0), std::runtime_error);
    // The refused attempt left no entry. In the second one the encoder took 30, the capture
    // failed, and the encoder was put back to 60.
    EXPECT_EQ(rig.encoder->frameRates, (std::vector<int>{30, 60}));
    rig.capture->updateFailure = nullptr;
    // If a failed attempt had left 30 as the current rate, this call would count as no change and
    // the encoder would stay at 60.
    rig.session->updateCaptureTuning(30, 1.0);  // the failed ones changed nothing
    EXPECT_EQ(rig.encoder->frameRates.back(), 30);
}

TEST(HostStreamSessionTransitions, CursorVisibility) {
    Rig rig;
    rig.session->updateCapturedCursorVisibility(false);
    // Hiding the cursor neither restarts nor updates the capture: its one recorded call is still
    // the first start.
    EXPECT_EQ(rig.capture->calls.size(), 1u);
    EXPECT_FALSE(rig.session->isCapturedCursorVisible());
    // The cursor is already hidden, yet the same value is now refused: the state is checked before
    // the value is compared.
    rig.session->invalidate();
    EXPECT_EQ(
        caseOf<HostStreamSessionError>([&] { rig.session->updateCapturedCursorVisibility(false); }),
        Case::invalidated);
}

TEST(HostStreamSessionTransitions, DisplaySwitch) {
    Rig rig;
    // Another transition while the switch waits on the capture.
    std::optional<Case> during;
    // The hook runs while the switch is inside the capture's start, so the tuning call arrives in
    // mid-transition. It is refused at once instead of waiting, which would deadlock here on the
    // same thread.
    rig.capture->duringStart = [&] {
        during = caseOf<HostStreamSessionError>([&] { rig.session->updateCaptureTuning(30, 1.0); });
    };
    rig.session->switchCaptureDisplay(kMainDisplay);
    EXPECT_EQ(during, Case::captureTransitionInProgress);
    EXPECT_EQ(rig.session->currentCaptureDisplayID(), kMainDisplay);
    // The old display is stopped before the new one is started, so the two captures never overlap.
    EXPECT_EQ(rig.capture->calls,
              (std::vector<std::string>{"start 7 1920x1080@60", "stop", "start 1 1920x1080@60"}));
    // A failing new display: the old one is captured again, the first error thrown.
    rig.capture->startFailures = {std::make_exception_ptr(std::runtime_error("gone")), nullptr};
    // The start of display 99 takes the "gone" entry and the return to display 1 takes the null
    // one, so the caller sees an error while capture goes on.
    EXPECT_THROW(rig.session->switchCaptureDisplay(99), std::runtime_error);
    EXPECT_EQ(rig.session->currentCaptureDisplayID(), kMainDisplay);
    EXPECT_EQ(rig.capture->runningDisplay, kMainDisplay);
    EXPECT_TRUE(rig.capture->running);
    // Even that failing: the second error goes to onError as well.
    rig.capture->startFailures = {std::make_exception_ptr(std::runtime_error("gone")),
                                  std::make_exception_ptr(std::runtime_error("also gone"))};
    EXPECT_THROW(rig.session->switchCaptureDisplay(99), std::runtime_error);
    // The list holds the second error alone: "gone" was thrown to the caller and is not reported
    // twice, and the earlier successful fallback reported nothing.
    EXPECT_EQ(rig.errors, std::vector<std::string>{"also gone"});
    // The same display with a restart pending: nothing, the restart stays.
    Rig pending;
    pending.capture->stopByItself();
    ASSERT_TRUE(pending.session->isCaptureRestartScheduled());
    // Display 7 is still the current one although its capture has stopped, so the switch returns
    // early and must not cancel the restart that will bring it back.
    pending.session->switchCaptureDisplay(kVirtualDisplay);
    EXPECT_TRUE(pending.session->isCaptureRestartScheduled());
}

TEST(HostStreamSessionTransitions, AutomaticRestartsOnABudget) {
    Rig rig;
    rig.capture->startFailures = {nullptr};
    std::vector<std::chrono::milliseconds> delays;
    // Steps the clock by 1 ms until a new start is recorded, so the delay is exact to the
    // millisecond. The loop also ends when no task is pending, so a restart that was never
    // scheduled cannot hang the test.
    auto stopAndMeasure = [&] {
        const auto before = rig.timers->now();
        const auto starts = rig.capture->count("start");
        rig.capture->stopByItself();
        while (rig.capture->count("start") == starts && rig.timers->pendingTaskCount() > 0) {
            rig.timers->advance(1ms);
        }
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(rig.timers->now() - before)));
    };
    // No frame arrives between these stops, so attempts add up even though each restart succeeds:
    // attempt n waits n x 150 ms.
    for (int i = 0; i < 3; ++i) stopAndMeasure();
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{150ms, 300ms, 450ms}));
    rig.capture->deliver();
    EXPECT_TRUE(rig.encoder->submitted.back());  // the restart forced a key frame
    // A delivered frame renewed the budget: three more, then the fourth is reported.
    for (int i = 0; i < 3; ++i) stopAndMeasure();
    EXPECT_TRUE(rig.errors.empty());
    // No frame has come since the last three restarts, so the budget is spent: the fourth stop
    // schedules nothing and its reason goes to onError.
    rig.capture->stopByItself("fourth");
    EXPECT_FALSE(rig.session->isCaptureRestartScheduled());
    EXPECT_EQ(rig.errors, std::vector<std::string>{"fourth"});

    // A restart whose start fails schedules the next, longer one.
    Rig failing;
    failing.capture->startFailures = {std::make_exception_ptr(std::runtime_error("busy")), nullptr};
    failing.capture->stopByItself();
    // The first restart runs at 150 ms and fails with "busy", which raises the attempt count to 2
    // at once and puts the next try 300 ms later.
    failing.timers->advance(150ms);
    EXPECT_EQ(failing.session->captureRestartAttempts(), 2);
    failing.timers->advance(300ms);
    // The first start, the failed restart and the successful one: a start that throws is counted
    // too.
    EXPECT_EQ(failing.capture->count("start"), 3u);
    EXPECT_TRUE(failing.capture->running);

    // During a transition or after invalidation a stop schedules nothing.
    Rig busy;
    // The stop comes while the switch is starting the new display, so the transition owns the
    // outcome and no restart may compete with it.
    busy.capture->duringStart = [&] { busy.capture->stopByItself(); };
    busy.session->switchCaptureDisplay(kMainDisplay);
    EXPECT_FALSE(busy.session->isCaptureRestartScheduled());
    busy.session->invalidate();
    busy.capture->stopByItself();
    EXPECT_FALSE(busy.session->isCaptureRestartScheduled());
    EXPECT_TRUE(busy.errors.empty());

    // Invalidation cancels a pending restart.
    Rig cancelled;
    cancelled.capture->stopByItself();
    cancelled.session->invalidate();
    // One second is well past the 150 ms delay, so a restart that was still scheduled would have
    // shown up as a second start.
    cancelled.timers->advance(1s);
    EXPECT_EQ(cancelled.capture->count("start"), 1u);
}

TEST(HostStreamSessionTransitions, ExplicitRestart) {
    // frames says, start by start, whether a complete frame follows. starts includes the one made
    // by the Rig, so 2 means one attempt and 3 means two.
    struct Row {
        const char* what;
        std::deque<bool> frames;
        std::optional<Case> expected;
        std::size_t starts;
    };
    const Row rows[] = {
        {"first attempt delivers", {true}, std::nullopt, 2},
        {"second attempt delivers after the pause", {false, true}, std::nullopt, 3},
        {"no frame twice", {false, false}, Case::captureDidNotResume, 3},
    };
    for (const auto& row : rows) {
        Rig rig;
        rig.capture->deliversCompleteFrame = row.frames;
        // Kept apart from the result, because an empty result alone could mean either success or a
        // completion that was never called.
        bool finished = false;
        std::optional<Case> result;
        rig.session->refreshCaptureAfterDisplayTopologyChange([&](std::optional<Failure> failure) {
            finished = true;
            if (failure) result = failure->caseOf<Case>();
        });
        // Long enough to cover the wait for a frame in both attempts and the pause between them.
        rig.timers->advance(5s);
        EXPECT_TRUE(finished) << row.what;
        EXPECT_EQ(result, row.expected) << row.what;
        EXPECT_EQ(rig.capture->count("start"), row.starts) << row.what;
        // When neither attempt brings a frame, the capture is left stopped and not running without
        // output.
        EXPECT_EQ(rig.capture->running, !row.expected) << row.what;
        // The transition ended either way.
        EXPECT_NO_THROW(rig.session->updateCaptureTuning(30, 1.0)) << row.what;
    }
    // Cancelled by its caller: the cancellation error, capture left stopped.
    Rig rig;
    rig.capture->deliversCompleteFrame = {false};
    bool cancelled = false;
    auto handle =
        rig.session->refreshCaptureAfterDisplayTopologyChange([&](std::optional<Failure> failure) {
            cancelled = failure && isStreamTaskCancelled(*failure);
        });
    // Cancelled while the first attempt is still waiting for a frame that will not come.
    handle.cancel();
    // Time goes on after the cancellation, so a second attempt that was still planned would leave
    // the capture running and fail the check below.
    rig.timers->advance(5s);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(rig.capture->running);
    // Stopping the old capture fails: that error, nothing restarted.
    Rig stuck;
    stuck.capture->stopFailure = std::make_exception_ptr(std::runtime_error("stuck"));
    std::string error;
    stuck.session->refreshCaptureAfterDisplayTopologyChange(
        [&](std::optional<Failure> failure) { error = failure ? failure->detail : ""; });
    // The clock was not advanced, so the completion ran before the call returned.
    EXPECT_EQ(error, "stuck");
    EXPECT_EQ(stuck.capture->count("start"), 1u);
}

// What the road throws becomes a failure with its case, and the text a
// status line showed for it before it travelled as a value.
TEST(VideoStreamFailure, KeepsEachErrorsCaseAndShownText) {
    const std::string unexpected(kUnexpectedErrorText);
    struct Row {
        const char* what;
        std::exception_ptr error;
        std::string domain;
        int code;
        std::string userText;
    };
    // This code belongs to the generic category, so the expected domain is "generic" and the code
    // is the errno value, taken from the macro because the number differs between platforms.
    const auto refused = std::make_error_code(std::errc::connection_refused);
    // The session's own error types keep their name as domain and their case number as code. Other
    // exceptions become "Error" with code 0, and their words, such as "avcodec: Invalid argument",
    // are replaced for the user by the general text.
    const Row rows[] = {
        {"session error without a text",
         std::make_exception_ptr(HostStreamSessionError(Case::captureTransitionInProgress)),
         "HostStreamSessionError", 1, unexpected},
        {"cancelled", std::make_exception_ptr(StreamTaskCancelledError()),
         "StreamTaskCancelledError", 0, unexpected},
        {"capture",
         std::make_exception_ptr(DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, 7)),
         "DisplayCaptureError", 0, "화면 7을(를) 찾을 수 없어 캡처하지 못했습니다."},
        {"capture tuning",
         std::make_exception_ptr(DisplayCaptureError(DisplayCaptureErrorCase::invalidTuning)),
         "DisplayCaptureError", 2, "화면 캡처 설정이 허용 범위를 벗어났습니다."},
        {"encoder",
         std::make_exception_ptr(
             VideoEncoderError(VideoEncoderErrorCase::concurrentSessionLimitReached, 4)),
         "VideoEncoderError", 2, "동시 영상 인코더 한도(4개)에 도달했습니다."},
        {"protocol",
         std::make_exception_ptr(
             ProtocolValidationError(ProtocolValidationErrorCase::invalidBitrate)),
         "ProtocolValidationError", static_cast<int>(ProtocolValidationErrorCase::invalidBitrate),
         userErrorText(ProtocolValidationError(ProtocolValidationErrorCase::invalidBitrate))},
        {"packet",
         std::make_exception_ptr(VideoPacketError(VideoPacketErrorCase::invalidSessionToken)),
         "VideoPacketError", static_cast<int>(VideoPacketErrorCase::invalidSessionToken),
         userErrorText(VideoPacketError(VideoPacketErrorCase::invalidSessionToken))},
        {"system", std::make_exception_ptr(std::system_error(refused)), "generic", ECONNREFUSED,
         "시스템 오류가 발생했습니다(오류 " + std::to_string(ECONNREFUSED) + ")."},
        {"library words", std::make_exception_ptr(std::runtime_error("avcodec: Invalid argument")),
         "Error", 0, unexpected},
    };
    for (const auto& row : rows) {
        const Failure failure = videoStreamFailureOf(row.error);
        EXPECT_EQ(failure.domain, row.domain) << row.what;
        EXPECT_EQ(failure.code, row.code) << row.what;
        EXPECT_EQ(failure.userText, row.userText) << row.what;
        // The text stored in the failure must match what the exception itself would show, so both
        // ways to a status line agree.
        EXPECT_EQ(failure.userText, userErrorText(row.error)) << row.what;
    }
    // Cancellation can still be told apart once it is a value, which callers need in order to
    // treat it differently from a real failure.
    EXPECT_TRUE(isStreamTaskCancelled(
        videoStreamFailureOf(std::make_exception_ptr(StreamTaskCancelledError()))));
    const Failure encoder = videoStreamFailureOf(std::make_exception_ptr(
        VideoEncoderError(VideoEncoderErrorCase::propertyConfigurationFailed, -22, "framerate")));
    // The case can be asked for by its enum value, and the technical word "framerate" survives in
    // the detail.
    EXPECT_TRUE(encoder.is(VideoEncoderErrorCase::propertyConfigurationFailed));
    EXPECT_NE(encoder.detail.find("framerate"), std::string::npos) << encoder.detail;
}

// The parts' failures reach onError as they were made; the sender's socket
// error shows the system error's text.
TEST(HostStreamSession, ReportsThePartsFailures) {
    Rig rig;
    std::vector<Failure> failures;
    // Replaces the Rig's callback, which would keep the detail text and lose the case and the user
    // text checked here.
    rig.session->onError = [&](Failure failure) { failures.push_back(std::move(failure)); };
    // The encoder hands over a finished failure that passes through unchanged, while the sender
    // gives a bare error code that the session has to convert.
    rig.encoder->onError(failureOf(VideoEncoderError(VideoEncoderErrorCase::encodeFailed, -5)));
    rig.sender->onError(std::make_error_code(std::errc::connection_refused));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].is(VideoEncoderErrorCase::encodeFailed));
    EXPECT_EQ(failures[0].userText,
              VideoEncoderError(VideoEncoderErrorCase::encodeFailed, -5).description());
    EXPECT_EQ(failures[1].userText,
              "시스템 오류가 발생했습니다(오류 " + std::to_string(ECONNREFUSED) + ").");
    rig.session->invalidate();
    rig.encoder->onError(failureOf(VideoEncoderError(VideoEncoderErrorCase::encodeFailed, -5)));
    EXPECT_EQ(failures.size(), 2u) << "silent once invalidated";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
