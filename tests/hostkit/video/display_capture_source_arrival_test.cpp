// The capture source's pacing on injected time, over an in-process run whose
// pictures arrive in bursts or at a rate beating against the asked one: a run
// that tells of its arrivals has each picture grabbed as it comes, up to the
// asked rate and never two frames closer than half a period; a run that
// cannot tell keeps its grid of whole periods.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/video/display_capture_source.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

constexpr std::uint32_t kDisplay = 3;
constexpr int kSide = 16;
constexpr std::uint64_t kPeriod = 1'000'000'000ULL / 60;

// What the compositor side shows: a picture numbered by its arrival, and
// whom to tell when a new one arrives.
struct Feed {
    std::uint32_t picture = 0;
    bool tells = true;
    std::function<void()> arrived;
    void arrive() {
        ++picture;
        if (arrived) arrived();
    }
};

class FeedRun final : public DisplayCaptureRun {
public:
    explicit FeedRun(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        if (!force && taken_ == feed_->picture) return std::nullopt;
        taken_ = feed_->picture;
        out.assign(static_cast<std::size_t>(kSide) * kSide * 4, 0);
        std::memcpy(out.data(), &taken_, sizeof taken_);
        return GrabbedPicture{kSide, kSide, kSide * 4};
    }
    bool notifyArrivals(std::function<void()> arrived) override {
        if (!feed_->tells) return false;
        feed_->arrived = std::move(arrived);
        return true;
    }

private:
    std::shared_ptr<Feed> feed_;
    std::uint32_t taken_ = 0;
};

class FeedBackend final : public DisplayCaptureBackend {
public:
    explicit FeedBackend(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) override {
        if (displayID != kDisplay) return std::nullopt;
        return CaptureDisplayGeometry{0, 0, kSide, kSide};
    }
    std::unique_ptr<DisplayCaptureRun> open(std::uint32_t) override {
        return std::make_unique<FeedRun>(feed_);
    }

private:
    std::shared_ptr<Feed> feed_;
};

struct Delivered {
    std::uint64_t at;
    std::uint32_t picture;
};

// Starts a 60 fps capture, lets the pictures arrive at `arrivals` (from the
// start, in nanoseconds), then runs on for `after`.
std::vector<Delivered> capture(const std::vector<std::uint64_t>& arrivals, bool tells,
                               std::chrono::nanoseconds after = 100ms) {
    auto queue = std::make_shared<ManualTaskRunner>();
    auto feed = std::make_shared<Feed>();
    feed->tells = tells;
    auto source = DisplayCaptureSource::create(std::make_shared<FeedBackend>(feed), queue);
    std::vector<Delivered> delivered;
    source->onSampleBuffer = [&](VideoSampleBuffer sample) {
        std::uint32_t picture = 0;
        std::memcpy(&picture, sample.pixels->data(), sizeof picture);
        delivered.push_back({sample.captureTimeNanoseconds, picture});
    };
    const std::uint64_t start = queue->now();
    source->start(kDisplay, kSide, kSide, 60, false, false);
    queue->runUntilIdle();
    for (const std::uint64_t at : arrivals) {
        queue->advance(std::chrono::nanoseconds(start + at - queue->now()));
        feed->arrive();
        queue->runUntilIdle();
    }
    queue->advance(after);
    source->stop();
    return delivered;
}

// Every n frames span at least n - 1 periods less half a period: the rate
// holds on average over any stretch, and no two frames are closer than half
// a period.
void expectPaced(const std::vector<Delivered>& delivered, const char* what) {
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        for (std::size_t j = i + 1; j < delivered.size(); ++j) {
            ASSERT_GE(delivered[j].at - delivered[i].at, (j - i) * kPeriod - kPeriod / 2)
                << what << ": frames " << i << " and " << j;
        }
    }
}

// The pictures delivered, idle repeats left out.
std::vector<std::uint32_t> pictures(const std::vector<Delivered>& delivered) {
    std::vector<std::uint32_t> seen;
    for (const auto& d : delivered)
        if (seen.empty() || seen.back() != d.picture) seen.push_back(d.picture);
    return seen;
}

std::vector<std::uint64_t> every(std::uint64_t interval, std::uint64_t from, int count,
                                 std::uint64_t burst = 0, int perBurst = 1) {
    std::vector<std::uint64_t> times;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < perBurst; ++k)
            times.push_back(from + static_cast<std::uint64_t>(i) * interval +
                            static_cast<std::uint64_t>(k) * burst);
    return times;
}

TEST(DisplayCaptureSourceArrivals, EveryPictureUpToTheRateAndNoneCloserThanHalfAPeriod) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> arrivals;
    };
    const Case cases[] = {
        // A compositor just below the grid's rate: a grid beats against it.
        {"59.7 Hz", every(1'000'000'000ULL * 10 / 597, 5'000'000, 180)},
        {"47 Hz", every(1'000'000'000ULL / 47, 3'000'000, 141)},
        {"60 Hz in phase with nothing", every(kPeriod, 8'333'333, 180)},
        // Two pictures inside one period, then none in the next.
        {"pairs 2 ms apart at 30 Hz", every(2 * kPeriod, 20'000'000, 90, 2'000'000, 2)},
    };
    for (const auto& c : cases) {
        const std::vector<Delivered> delivered = capture(c.arrivals, true);
        expectPaced(delivered, c.what);
        std::vector<std::uint32_t> expected{0};  // the first frame, before any arrival
        for (std::uint32_t i = 1; i <= c.arrivals.size(); ++i) expected.push_back(i);
        EXPECT_EQ(pictures(delivered), expected) << c.what;
    }
}

TEST(DisplayCaptureSourceArrivals, BurstsAboveTheRateKeepItAndEndOnTheLatestPicture) {
    // Four pictures a millisecond apart every 50 ms, 80 a second: the first
    // of a burst goes at once, the rest are one picture half a period on.
    const auto arrivals = every(50'000'000, 20'000'000, 20, 1'000'000, 4);
    const std::vector<Delivered> delivered = capture(arrivals, true);
    expectPaced(delivered, "bursts");
    std::vector<std::uint32_t> expected{0};
    for (std::uint32_t burst = 0; burst < 20; ++burst) {
        expected.push_back(burst * 4 + 1);
        expected.push_back(burst * 4 + 4);
    }
    EXPECT_EQ(pictures(delivered), expected);
}

TEST(DisplayCaptureSourceArrivals, IdleRepeatsFollowTheLastFrame) {
    const std::vector<Delivered> delivered = capture({10'000'000, 20'000'000}, true, 1200ms);
    ASSERT_GE(delivered.size(), 3u);
    const std::vector<std::uint32_t> expected{0, 1, 2};
    EXPECT_EQ(pictures(delivered), expected);
    std::vector<std::uint64_t> repeats;
    for (std::size_t i = 1; i < delivered.size(); ++i)
        if (delivered[i].picture == 2 && delivered[i - 1].picture == 2)
            repeats.push_back(delivered[i].at - delivered[i - 1].at);
    const std::vector<std::uint64_t> halfSeconds{500'000'000, 500'000'000};
    EXPECT_EQ(repeats, halfSeconds);
}

TEST(DisplayCaptureSourceArrivals, ARunThatCannotTellIsPolledOnTheGrid) {
    const auto arrivals = every(1'000'000'000ULL * 10 / 597, 5'000'000, 60);
    const std::vector<Delivered> delivered = capture(arrivals, false);
    ASSERT_GE(delivered.size(), 50u);
    for (const auto& d : delivered) EXPECT_EQ((d.at - delivered.front().at) % kPeriod, 0u) << d.at;
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
