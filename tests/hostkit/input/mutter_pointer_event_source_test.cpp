// The pointer under GNOME, read from the streams' pointer metadata. On a
// private PipeWire daemon, the test producer plays a display's stream: each
// position becomes the global point of that display's area at its scale; a
// hidden pointer, the same place again, a position off the stream (counted)
// and malformed metadata give no motion; a position the poster marked is
// injected; the source follows the stream list and tells of a Mutter that
// went. Under a private headless GNOME session, the Mutter poster moves the
// pointer onto a receiver's display and onto the main one, the source reports
// those points as injected, and a killed Mutter ends it. The person's own
// motion cannot be made there: headless Mutter has no pointer device but the
// host's.
#include "hostkit/input/mutter_pointer_event_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/input/injected_pointer_motion_marks.hpp"
#include "hostkit/input/mutter_remote_desktop_input_event_poster.hpp"
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"
#include "tests/support/pipewire_test_producer.hpp"
#include "tests/support/private_mutter_session.hpp"
#include "tests/support/private_pipewire_daemon.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Source = MutterPointerEventSource;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
// Generous: the daemons and the producer share a loaded machine with
// sanitizers.
constexpr auto kBound = std::chrono::milliseconds(30s);

// What the source told, in order.
struct MotionLog {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<PointerMotion> motions;
    std::vector<InputActivity> activities;
    int failures = 0;
    int endings = 0;

    std::function<void(const PointerMotion&)> onMotion() {
        return [this](const PointerMotion& motion) {
            {
                std::lock_guard lock(mutex);
                motions.push_back(motion);
            }
            arrived.notify_all();
        };
    }
    std::function<void(const InputActivity&)> onActivity() {
        return [this](const InputActivity& activity) {
            std::lock_guard lock(mutex);
            activities.push_back(activity);
        };
    }
    // The motion after the first `count`, once it came.
    std::optional<PointerMotion> next(std::size_t count, std::chrono::milliseconds bound = kBound) {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, bound, [&] { return motions.size() > count; }))
            return std::nullopt;
        return motions[count];
    }
    // The first motion after `count` that `wanted` accepts.
    std::optional<PointerMotion> find(std::size_t count,
                                      const std::function<bool(const PointerMotion&)>& wanted,
                                      std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex);
        std::optional<PointerMotion> found;
        arrived.wait_for(lock, bound, [&] {
            for (std::size_t i = count; i < motions.size(); ++i)
                if (wanted(motions[i])) {
                    found = motions[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return motions.size();
    }
};

class MutterPointerEventSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (daemon_.socket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(daemon_.problem());
    }

    // A consumer of a producer's stream that streams and has had a picture.
    std::shared_ptr<PipeWireStreamConsumer> consume(test::PipeWireTestProducer& producer) {
        PipeWireStreamRequest request;
        request.nodeID = producer.nodeID().value_or(0);
        request.width = kWidth;
        request.height = kHeight;
        request.remote = daemon_.socket();
        auto consumer = PipeWireStreamConsumer::connect(request);
        EXPECT_TRUE(consumer->waitUntilStreaming(kBound)) << consumer->closeReason();
        Bytes out;
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!producer.send("frame 99")) break;
            if (consumer->waitForFrame(0, 3s)) return consumer;
        }
        ADD_FAILURE() << "no picture came through";
        return consumer;
    }

    // Sends one command and waits until its buffer reached the consumer.
    static bool deliver(test::PipeWireTestProducer& producer, PipeWireStreamConsumer& consumer,
                        const std::string& command) {
        const std::uint64_t before = consumer.buffersReceived();
        return producer.send(command) && consumer.waitForBuffers(before, kBound);
    }

    test::PrivatePipeWireDaemon daemon_;
};

TEST_F(MutterPointerEventSourceTest, EachPositionBecomesTheGlobalPointOfItsDisplay) {
    test::PipeWireTestProducer producer(QUORVEL_PIPEWIRE_PRODUCER_EXECUTABLE, daemon_.socket(),
                                        daemon_.directory(), kWidth, kHeight);
    ASSERT_TRUE(producer.nodeID()) << "the test producer made no node";
    auto consumer = consume(producer);

    // A receiver's display right of a 1920-point main display, at scale 2:
    // 320 x 200 pixels are 160 x 100 points.
    std::mutex listed;
    std::optional<std::vector<Source::Stream>> streams =
        std::vector<Source::Stream>{{2, 1920, 0, 160, 100, consumer}};
    auto marks = std::make_shared<InjectedPointerMotionMarks>();
    Source::Options options;
    options.streams = [&]() {
        std::lock_guard lock(listed);
        return streams;
    };
    options.marks = marks;
    auto source = std::make_shared<Source>(options);
    MotionLog log;
    ASSERT_TRUE(source->start(log.onMotion(), [&] {
        std::lock_guard lock(log.mutex);
        ++log.failures;
    }));
    const auto observer = source->addObserver(log.onActivity(), [&] {
        std::lock_guard lock(log.mutex);
        ++log.endings;
    });
    ASSERT_TRUE(observer);
    EXPECT_EQ(source->listenedDisplays(), std::vector<std::uint32_t>{2});
    EXPECT_FALSE(source->currentPosition()) << "nothing seen yet";

    struct Case {
        const char* what;
        const char* command;
        // The motion it gives; none when absent.
        std::optional<PointerMotion> motion;
        std::uint64_t offStream = 0;  // counted so far
        std::optional<std::pair<double, double>> markedBefore = std::nullopt;
    };
    const Case cases[] = {
        {"a pointer picture at a pixel", "cursor 10 20 3 2 1 1 ff000080",
         PointerMotion{1925, 10, false}},
        {"a move", "empty 101 51", PointerMotion{1970.5, 25.5, false}},
        {"hidden", "cursor-hidden 30 30", std::nullopt},
        {"still hidden", "empty 40 40", std::nullopt},
        {"shown again", "cursor 33 43 2 2 0 0 00ff00ff", PointerMotion{1936.5, 21.5, false}},
        {"another picture at the same place", "cursor 33 43 3 3 0 0 ff0000ff", std::nullopt},
        {"right of the stream", "empty 320 43", std::nullopt, 1},
        {"left of the stream", "empty -1 43", std::nullopt, 2},
        {"below the stream", "empty 5 200", std::nullopt, 3},
        {"malformed", "cursor-malformed 50 50", std::nullopt, 3},
        {"the last pixel", "empty 319 199", PointerMotion{2079.5, 99.5, false}, 3},
        {"where the poster put it", "empty 60 40", PointerMotion{1950, 20, true}, 3,
         std::pair(1950.0, 20.0)},
        {"the person's move next to it", "empty 62 40", PointerMotion{1951, 20, false}, 3},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        if (c.markedBefore) marks->mark(c.markedBefore->first, c.markedBefore->second);
        ASSERT_TRUE(deliver(producer, *consumer, c.command)) << c.what;
        if (c.motion) {
            const auto motion = log.next(seen);
            ASSERT_TRUE(motion) << c.what;
            EXPECT_EQ(motion->x, c.motion->x) << c.what;
            EXPECT_EQ(motion->y, c.motion->y) << c.what;
            EXPECT_EQ(motion->isInjected, c.motion->isInjected) << c.what;
            ++seen;
        }
        EXPECT_EQ(source->offStreamCount(), c.offStream) << c.what;
    }
    // Nothing in between: a case that gives no motion gave none.
    EXPECT_EQ(log.size(), seen);
    const auto now = source->currentPosition();
    ASSERT_TRUE(now);
    EXPECT_EQ(std::pair(now->x, now->y), std::pair(1951.0, 20.0));
    {
        std::lock_guard lock(log.mutex);
        ASSERT_EQ(log.activities.size(), seen) << "the activity observer hears the same motion";
        EXPECT_EQ(log.activities[1].kind, InputActivityKind::motion);
        EXPECT_EQ(log.activities[1].rootX, 1971) << "whole points";
        EXPECT_EQ(log.activities[1].rootY, 26);
        EXPECT_TRUE(log.activities[seen - 2].isInjected);
    }

    // The display went: its stream is no longer listened to.
    {
        std::lock_guard lock(listed);
        streams = std::vector<Source::Stream>{};
    }
    ASSERT_TRUE(source->refreshStreams());
    EXPECT_TRUE(source->listenedDisplays().empty());
    ASSERT_TRUE(deliver(producer, *consumer, "empty 70 70"));
    // Back at another place, as Mutter re-laid it out.
    {
        std::lock_guard lock(listed);
        streams = std::vector<Source::Stream>{{2, 0, 1080, 160, 100, consumer}};
    }
    ASSERT_TRUE(source->refreshStreams());
    ASSERT_TRUE(deliver(producer, *consumer, "empty 80 80"));
    const auto moved = log.next(seen);
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::pair(moved->x, moved->y), std::pair(40.0, 1120.0));
    ++seen;

    // Stopped: nothing more reaches the pointer's listener.
    source->stop();
    ASSERT_TRUE(deliver(producer, *consumer, "empty 90 90"));
    source->removeObserver(*observer);
    EXPECT_EQ(log.size(), seen);

    // Mutter went: told once to whoever listens, and nothing starts again.
    ASSERT_TRUE(source->start(log.onMotion(), [&] {
        std::lock_guard lock(log.mutex);
        ++log.failures;
    }));
    {
        std::lock_guard lock(listed);
        streams.reset();
    }
    EXPECT_FALSE(source->refreshStreams());
    EXPECT_FALSE(source->refreshStreams());
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.failures, 1);
        EXPECT_EQ(log.endings, 0) << "the observer had gone before";
    }
    EXPECT_TRUE(source->listenedDisplays().empty());
    EXPECT_FALSE(source->start(log.onMotion(), [] {}));
}

TEST(MutterPointerEventSource, DoesNotStartWithoutMutter) {
    Source::Options options;
    options.streams = [] { return std::optional<std::vector<Source::Stream>>(); };
    Source source(options);
    EXPECT_FALSE(source.start([](const PointerMotion&) {}, [] {}));
    EXPECT_FALSE(source.addObserver([](const InputActivity&) {}, [] {}));
    EXPECT_FALSE(source.currentPosition());
}

TEST(MutterPointerEventSourceRoad, TheReceiversMovesAreSeenAsInjected) {
    test::PrivateMutterSession mutter;
    if (mutter.busAddress().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private Mutter session did not start");
    MutterVirtualDisplayBridge::Options options;
    options.busAddress = mutter.busAddress();
    options.streamFactory =
        MutterPipeWireDisplayStream::factory((mutter.runtimeDirectory() / "pipewire-0").string());
    MutterVirtualDisplayBridge bridge(options);
    ASSERT_EQ(bridge.checkRuntime(), 0);
    const auto made = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none) << mutter.log();

    auto marks = std::make_shared<InjectedPointerMotionMarks>();
    MutterRemoteDesktopInputEventPoster poster(bridge, marks);
    Source::Options sourceOptions;
    sourceOptions.streams = Source::bridgeStreams(bridge);
    sourceOptions.marks = marks;
    Source source(sourceOptions);
    MotionLog log;
    ASSERT_TRUE(source.start(log.onMotion(), [&] {
        {
            std::lock_guard lock(log.mutex);
            ++log.failures;
        }
        log.arrived.notify_all();
    }));
    EXPECT_EQ(
        source.listenedDisplays(),
        (std::vector<std::uint32_t>{MutterVirtualDisplayBridge::mainDisplayID, made.displayID}))
        << "the main display's monitor is recorded for the source";

    struct Case {
        const char* what;
        double x, y;  // global points
    };
    std::vector<std::pair<double, double>> moves;
    const Case cases[] = {
        {"onto the receiver's display", 1920 + 683, 512},
        {"its far corner", 1920 + 1365, 1023},
        {"back onto the main display", 100, 200},
    };
    for (const Case& c : cases) {
        // Mutter may hold a lone move back: moved again a pixel further until
        // one shows.
        std::optional<PointerMotion> seen;
        for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
            const std::size_t before = log.size();
            const double x = c.x - attempt;
            ASSERT_TRUE(poster.movePointer({x, c.y})) << c.what;
            moves.emplace_back(x, c.y);
            seen = log.find(
                before,
                [&](const PointerMotion& motion) {
                    return std::fabs(motion.x - x) <= 1 && std::fabs(motion.y - c.y) <= 1;
                },
                3s);
        }
        ASSERT_TRUE(seen) << c.what << ": never seen; " << ::testing::PrintToString(log.size())
                          << " motions";
        EXPECT_TRUE(seen->isInjected) << c.what;
    }
    // Mutter may also tell where the pointer stood before the first move
    // (its own place at start, the person's); every report of a place the
    // poster put it is the receiver's.
    {
        std::lock_guard lock(log.mutex);
        for (const PointerMotion& motion : log.motions) {
            const bool moved = std::any_of(moves.begin(), moves.end(), [&](const auto& point) {
                return std::fabs(motion.x - point.first) <= 1 &&
                       std::fabs(motion.y - point.second) <= 1;
            });
            EXPECT_TRUE(!moved || motion.isInjected) << motion.x << ", " << motion.y;
        }
    }

    // A released display's stream is no longer listened to.
    bridge.releaseDisplay(made.displayID);
    ASSERT_TRUE(source.refreshStreams());
    EXPECT_EQ(source.listenedDisplays(),
              std::vector<std::uint32_t>{MutterVirtualDisplayBridge::mainDisplayID});

    // Mutter went: the source tells once, on its own.
    mutter.killMutter();
    std::unique_lock lock(log.mutex);
    EXPECT_TRUE(log.arrived.wait_for(lock, kBound, [&] { return log.failures > 0; }));
    EXPECT_EQ(log.failures, 1);
    lock.unlock();
    EXPECT_TRUE(source.listenedDisplays().empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
