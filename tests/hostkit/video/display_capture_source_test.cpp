// The capture source over the software display on injected time: output
// sizes and rate rules, the first frame after a start, no frame while nothing
// changes except the 0.5 s repeat, displays that change size or go away, each
// frame's own picture, and the wait for the first complete frame.
#include "hostkit/video/display_capture_source.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/video/software_framebuffer_capture_backend.hpp"
#include "hostkit/video/test_pattern_painter.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Runs a capture source against an in-memory 320 × 240 display and a task queue whose clock moves
// when the test advances it, so timing is exact and nothing sleeps. A test changes the display
// with paint(), resize() or remove(), then advances the queue and looks at what the source handed
// to the callbacks that Rig installs. Painted pictures carry a counter and a time, and reading
// them back from the delivered pixels tells which picture a frame holds. The order matters: a
// change is seen by the source once the queue has been advanced past a frame interval.
constexpr std::uint32_t kDisplay = 5;

// Takes the second byte of each four-byte pixel as grey and packs the rows without padding, which
// is why the stride given to read() is the width. The sample must hold pixels, since they are
// dereferenced unchecked. An empty result compares unequal to any Reading, so an unreadable
// pattern fails the caller's EXPECT_EQ.
std::optional<TestPatternPainter::Reading> readPattern(const VideoSampleBuffer& sample) {
    Bytes grey(static_cast<std::size_t>(sample.width) * sample.height);
    for (int y = 0; y < sample.height; ++y) {
        for (int x = 0; x < sample.width; ++x) {
            grey[static_cast<std::size_t>(y) * sample.width + x] =
                (*sample.pixels)[static_cast<std::size_t>(y) * sample.stride + x * 4 + 1];
        }
    }
    return TestPatternPainter::read(grey.data(), sample.width, sample.height, sample.width);
}

// The callbacks capture this, so a Rig must stay where it was built: a copy would still record
// into the first one. Members initialise in declaration order, and source needs queue and display,
// so it has to come after both.
struct Rig {
    std::shared_ptr<ManualTaskRunner> queue = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SoftwareTestPatternDisplay> display =
        std::make_shared<SoftwareTestPatternDisplay>(kDisplay, 320, 240);
    std::shared_ptr<DisplayCaptureSource> source = DisplayCaptureSource::create(
        std::make_shared<SoftwareFramebufferCaptureBackend>(display), queue);
    std::vector<VideoSampleBuffer> frames;
    std::vector<std::string> stops;
    std::vector<Failure> stopFailures;

    Rig() {
        source->onSampleBuffer = [this](VideoSampleBuffer sample) {
            frames.push_back(std::move(sample));
        };
        source->onStop = [this](std::optional<Failure> failure) {
            // Each stop adds one entry here, empty text when there is no failure, while
            // stopFailures grows only for stops that carry one. Comparing the two sizes tells the
            // kinds apart.
            stops.push_back(failure ? failure->userText : "");
            if (failure) stopFailures.push_back(*failure);
        };
    }
};

TEST(ActiveCaptureSettings, OutputSizesAndFrameInterval) {
    struct Row {
        int width, height;
        double scale;
        int outWidth, outHeight;
    };
    // Sizes are scaled, cut down to an even number and held at 2 or more: 1921 × 0.5 = 960.5 gives
    // 960, 1 × 0.5 gives 2, 3 at full scale gives 2, and 2732 × 0.875 = 2390.5 gives 2390.
    for (const auto& r : {Row{1921, 1081, 0.5, 960, 540}, Row{1, 1, 0.5, 2, 2},
                          Row{3, 3, 1.0, 2, 2}, Row{2732, 2048, 0.875, 2390, 1792}}) {
        ActiveCaptureSettings s{r.width, r.height, 60, 60, r.scale, false, false};
        EXPECT_EQ(s.outputWidth(), r.outWidth) << r.width;
        EXPECT_EQ(s.outputHeight(), r.outHeight) << r.height;
    }
    ActiveCaptureSettings s{100, 100, 60, 60, 1.0, false, false};
    EXPECT_EQ(s.minimumFrameInterval(), 0ns);
    s.framesPerSecond = 30;
    // 1,000,000,000 / 30 = 33,333,333.3 ns, with the fraction cut off.
    EXPECT_EQ(s.minimumFrameInterval(), 33'333'333ns);
}

TEST(DisplayCaptureSource, RateAndScaleRules) {
    Rig rig;
    struct Row {
        int fps;
        double scale;
        bool accepted;
    };
    // Both ranges include their ends: 15 to 240 frames per second and 0.5 to 1.0 scale. NaN needs
    // its own row because every ordered comparison with it is false, so a check written as "below
    // 0.5 or above 1.0" would let it through.
    const Row rows[] = {{15, 1.0, true},   {240, 1.0, true},  {14, 1.0, false},
                        {241, 1.0, false}, {30, 0.5, true},   {30, 1.0, true},
                        {30, 0.49, false}, {30, 1.01, false}, {30, std::nan(""), false}};
    for (const auto& row : rows) {
        // Idle: a bad request is invalidTuning, a good one notRunning.
        try {
            rig.source->update(row.fps, row.scale);
            FAIL();
        } catch (const DisplayCaptureError& error) {
            EXPECT_EQ(error.errorCase(), row.accepted ? DisplayCaptureErrorCase::notRunning
                                                      : DisplayCaptureErrorCase::invalidTuning);
        }
    }
    // start() applies the same rate rule, and the refused call must leave the source able to start
    // on the next line.
    EXPECT_THROW(rig.source->start(kDisplay, 320, 240, 14, false, false), DisplayCaptureError);
    rig.source->start(kDisplay, 320, 240, 60, false, false);
    rig.source->update(30, 0.5);
    // The queue has not run since start(), so the settings have to be in place as soon as start()
    // and update() return.
    EXPECT_EQ(rig.source->activeSettings()->minimumFrameInterval(), 33'333'333ns);
    rig.source->update(60, 0.5);
    EXPECT_EQ(rig.source->activeSettings()->minimumFrameInterval(), 0ns);
    rig.source->updateCursorVisibility(false);
    EXPECT_FALSE(rig.source->activeSettings()->showsCursor);
}

TEST(DisplayCaptureSource, UnknownDisplayIsNotFound) {
    Rig rig;
    try {
        rig.source->start(99, 320, 240, 60, false, false);
        FAIL();
    } catch (const DisplayCaptureError& error) {
        EXPECT_EQ(error.errorCase(), DisplayCaptureErrorCase::displayNotFound);
        EXPECT_EQ(error.displayID(), 99u);
    }
    // A failed start leaves no active settings behind.
    EXPECT_FALSE(rig.source->activeSettings());
}

TEST(DisplayCaptureSource, FirstFrameChangesAndTheIdleRepeat) {
    Rig rig;
    rig.display->paint(41, 777);
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    rig.queue->runUntilIdle();
    ASSERT_EQ(rig.frames.size(), 1u);  // the first frame goes out although nothing changed since
    EXPECT_EQ(readPattern(rig.frames[0]), (TestPatternPainter::Reading{41, 777}));
    EXPECT_EQ(rig.frames[0].width, 320);
    rig.queue->advance(450ms);
    EXPECT_EQ(rig.frames.size(), 1u);  // idle: nothing
    // 550 ms in total since the first frame: past the 0.5 s repeat but short of a second one at 1
    // s, so exactly one more frame is due.
    rig.queue->advance(100ms);
    ASSERT_EQ(rig.frames.size(), 2u);  // the repeat, with a new time
    EXPECT_GT(rig.frames[1].captureTimeNanoseconds, rig.frames[0].captureTimeNanoseconds);
    EXPECT_EQ(rig.frames[1].presentationTime,
              MediaTime::fromNanoseconds(rig.frames[1].captureTimeNanoseconds));
    // This compares pointers: a repeat shares the earlier frame's buffer instead of copying the
    // picture.
    EXPECT_EQ(rig.frames[1].pixels, rig.frames[0].pixels);
    rig.display->paint(42, 888);
    // 34 ms is just over the 33.33 ms interval at 30 frames per second, enough for one new picture
    // to fall due.
    rig.queue->advance(34ms);
    ASSERT_EQ(rig.frames.size(), 3u);
    EXPECT_EQ(readPattern(rig.frames[2]), (TestPatternPainter::Reading{42, 888}));
    // At half scale the picture is 160 × 120.
    rig.source->update(30, 0.5);
    rig.display->paint(43, 999);
    rig.queue->advance(34ms);
    ASSERT_EQ(rig.frames.size(), 4u);
    EXPECT_EQ(rig.frames[3].width, 160);
    EXPECT_EQ(rig.frames[3].height, 120);
}

TEST(DisplayCaptureSource, ResizedDisplayIsFittedWithBlackBars) {
    Rig rig;
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    rig.queue->runUntilIdle();
    rig.display->resize(641, 241);  // wider, odd
    rig.queue->advance(34ms);
    ASSERT_EQ(rig.frames.size(), 2u);
    const auto& frame = rig.frames[1];
    // The output keeps the size given to start(). The width limits the fit: 320 / 641 ≈ 0.499, and
    // 241 × 0.499 ≈ 120 rows, which leaves about 60 black rows above and 60 below. Rows 2 and 237
    // lie in those bars, row 120 in the picture.
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
    // 641 × 241 fits as 320 × 120: bars above and below.
    const auto pixel = [&](int x, int y) {
        return (*frame.pixels)[static_cast<std::size_t>(y) * frame.stride + x * 4 + 1];
    };
    EXPECT_EQ(pixel(160, 2), 0);
    EXPECT_EQ(pixel(160, 237), 0);
    EXPECT_NE(pixel(300, 120), 0);
}

// A picture of the output's own size is grabbed straight into its frame's
// buffer: every frame held keeps its own picture, and a display that changes
// size and back is fitted, then grabbed straight again.
TEST(DisplayCaptureSource, EachFrameKeepsItsOwnPictureAcrossSizeChanges) {
    Rig rig;
    rig.display->paint(1, 100);
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    rig.queue->runUntilIdle();
    for (std::uint32_t n = 2; n <= 4; ++n) {
        rig.display->paint(n, 100 * n);
        rig.queue->advance(34ms);
    }
    rig.display->resize(641, 241);
    rig.queue->advance(34ms);
    // Resizing and painting before a single advance gives one frame, not two, which keeps the
    // total at 1 + 3 + 1 + 1 + 1 = 7.
    rig.display->resize(320, 240);
    rig.display->paint(6, 600);
    rig.queue->advance(34ms);
    rig.display->paint(7, 700);
    rig.queue->advance(34ms);
    ASSERT_EQ(rig.frames.size(), 7u);
    const std::pair<std::uint32_t, std::uint32_t> painted[] = {
        {1, 100}, {2, 200}, {3, 300}, {4, 400}, {0, 0}, {6, 600}, {7, 700}};
    for (std::size_t i = 0; i < rig.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const VideoSampleBuffer& frame = rig.frames[i];
        ASSERT_TRUE(frame.hasCompleteImage());
        EXPECT_EQ(frame.width, 320);
        EXPECT_EQ(frame.height, 240);
        // All seven frames are still held here, so equal pointers would mean that a buffer was
        // written again while somebody was using it.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(frame.pixels, rig.frames[j].pixels);
        if (painted[i].first == 0) continue;  // the fitted picture, black bars and all
        EXPECT_EQ(readPattern(frame),
                  (TestPatternPainter::Reading{painted[i].first, painted[i].second}));
    }
    // The fitted frame has its bars: the display was twice as wide.
    EXPECT_EQ(
        (*rig.frames[4].pixels)[static_cast<std::size_t>(2) * rig.frames[4].stride + 160 * 4 + 1],
        0);
}

TEST(DisplayCaptureSource, RemovedDisplayStopsTheRunAndStopNeverReports) {
    Rig rig;
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    rig.queue->runUntilIdle();
    rig.display->remove();
    rig.queue->advance(34ms);
    ASSERT_EQ(rig.stops.size(), 1u);
    ASSERT_EQ(rig.stopFailures.size(), 1u);
    EXPECT_TRUE(rig.stopFailures[0].is(DisplayCaptureErrorCase::displayNotFound));
    EXPECT_EQ(rig.stops[0],
              DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, kDisplay).what());
    EXPECT_FALSE(rig.source->activeSettings());
    // The run ended with the first report, so a further second without a display must not report
    // again.
    rig.queue->advance(1s);
    EXPECT_EQ(rig.stops.size(), 1u);

    Rig stopped;
    stopped.source->start(kDisplay, 320, 240, 30, false, false);
    // stop() comes before the queue has run at all, so even the first frame, still waiting there,
    // must not be delivered.
    stopped.source->stop();
    stopped.display->remove();
    stopped.queue->advance(1s);
    EXPECT_TRUE(stopped.stops.empty());
    EXPECT_TRUE(stopped.frames.empty());
}

TEST(DisplayCaptureSource, WaitForCompleteFrame) {
    Rig rig;
    std::vector<std::pair<bool, std::uint64_t>> answers;
    auto record = [&](bool delivered) { answers.push_back({delivered, rig.queue->now()}); };
    const std::uint64_t t0 = rig.queue->now();
    rig.source->waitForCompleteFrame(0s, nullptr, record);  // idle, zero timeout: at once
    rig.source->waitForCompleteFrame(100ms, nullptr, record);
    rig.queue->advance(200ms);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(false, t0));
    // The wait ends at its own deadline, 100 ms in nanoseconds, although the queue was advanced by
    // 200 ms in one call.
    EXPECT_EQ(answers[1], std::make_pair(false, t0 + 100'000'000));

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    rig.source->waitForCompleteFrame(2s, cancelled, record);
    // Setting the flag wakes nobody, so the waiter has to look at it by itself; the answer must
    // come within 20 ms, long before the 2 s timeout.
    cancelled->store(true);
    rig.queue->advance(20ms);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[2].first);

    rig.source->start(kDisplay, 320, 240, 30, false, false);
    rig.source->waitForCompleteFrame(2s, nullptr, record);
    rig.queue->advance(20ms);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers[3].first);
    rig.source->waitForCompleteFrame(0s, nullptr, record);
    EXPECT_TRUE(answers.back().first);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
