// The stream consumer on a private PipeWire daemon, fed by the test
// producer: pictures read back byte for byte (the latest one only), an
// unchanged stream gives nothing, each bad buffer gives no frame and leaves
// the stream running, the pointer metadata reaches the listener without the
// picture, and a producer that is killed, a node that does not exist or a
// size the producer cannot give close the stream.
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/pipewire_test_picture.hpp"
#include "tests/support/pipewire_test_producer.hpp"
#include "tests/support/private_pipewire_daemon.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The pointer cases further down depend on this size: (319, 199) is the last position on the
// stream and x = 320 the first one off it.
constexpr int kWidth = 320;
constexpr int kHeight = 200;
// Generous: the daemon, its session manager and the producer share a loaded
// machine with sanitizers.
constexpr auto kBound = std::chrono::milliseconds(30s);

// Gives each test its own daemon and the steps they share: start a producer, connect a consumer to
// its node, and send commands one at a time. Producers and consumers are locals of the test
// bodies, so they are gone before the daemon member is destroyed.
class PipeWireStreamConsumerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (daemon_.socket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(daemon_.problem());
    }

    // A function that returns a value cannot use the ASSERT macros, so a missing node is only
    // recorded here. Each caller therefore looks at nodeID() again and returns early.
    std::unique_ptr<test::PipeWireTestProducer> startProducer(int width = kWidth,
                                                              int height = kHeight) {
        auto producer = std::make_unique<test::PipeWireTestProducer>(
            QUORVEL_PIPEWIRE_PRODUCER_EXECUTABLE, daemon_.socket(), daemon_.directory(), width,
            height);
        EXPECT_TRUE(producer->nodeID().has_value()) << "the test producer made no node";
        return producer;
    }

    // Asks for kWidth × kHeight whatever size the producer was started with. The refusal test
    // relies on this to get a mismatch.
    PipeWireStreamRequest request(std::uint32_t node) const {
        PipeWireStreamRequest request;
        request.nodeID = node;
        request.width = kWidth;
        request.height = kHeight;
        request.refreshRate = 60;
        request.remote = daemon_.socket();
        return request;
    }

    // A consumer of the producer's node that streams and has had a picture.
    std::shared_ptr<PipeWireStreamConsumer> consume(test::PipeWireTestProducer& producer,
                                                    std::shared_ptr<spdlog::logger> log = nullptr) {
        // A producer without a node gives node 0 here, so callers check nodeID() before they come
        // this far.
        auto consumer =
            PipeWireStreamConsumer::connect(request(producer.nodeID().value_or(0)), std::move(log));
        EXPECT_TRUE(consumer->waitUntilStreaming(kBound)) << consumer->closeReason();
        EXPECT_TRUE(warmUp(producer, *consumer));
        return consumer;
    }

    // The first buffers after the link starts can be lost: the stream is
    // ready once a picture came through.
    static bool warmUp(test::PipeWireTestProducer& producer, PipeWireStreamConsumer& consumer) {
        Bytes out;
        // Asking with 0 returns whatever picture is held. Its sequence becomes the mark to wait
        // past; otherwise an old picture would count as proof that the stream works.
        const auto held = consumer.copyLatestFrame(0, out);
        const std::uint64_t before = held ? held->sequence : 0;
        // Ten tries of at most 3 s each add up to the same 30 s as kBound. Seed 99 is not among
        // the seeds whose pixels the tests compare, so a leftover warm-up picture cannot pass for
        // an expected one.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!producer.send("frame 99")) return false;
            if (consumer.waitForFrame(before, 3s)) return true;
        }
        return false;
    }

    // Sends one command and waits until its buffer reached the consumer.
    // One buffer at a time: of the buffers that wait, a video stream passes
    // on only the newest.
    static bool deliver(test::PipeWireTestProducer& producer, PipeWireStreamConsumer& consumer,
                        const std::string& command) {
        // The count is read before sending. Read afterwards, it could already include the new
        // buffer, and the wait would then run out for one that never comes. Buffers are counted
        // here, not frames, so this also works for commands that yield no picture.
        const std::uint64_t before = consumer.buffersReceived();
        return producer.send(command) && consumer.waitForBuffers(before, kBound);
    }

    test::PrivatePipeWireDaemon daemon_;
};

TEST_F(PipeWireStreamConsumerTest, CopiesTheLatestPictureOncePerChange) {
    auto producer = startProducer();
    if (!producer->nodeID()) return;
    // Reached through a socket of the caller's, as a portal hands one over.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds. The address was zeroed above, so the path
    // stays terminated.
    std::strncpy(address.sun_path, daemon_.socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    PipeWireStreamRequest asked = request(*producer->nodeID());
    // With the path cleared, the connected descriptor is the only route to the daemon that the
    // request names.
    asked.remote.clear();
    asked.remoteFd = socket;
    auto consumer = PipeWireStreamConsumer::connect(asked);
    ASSERT_TRUE(consumer->waitUntilStreaming(kBound)) << consumer->closeReason();

    Bytes out;
    EXPECT_FALSE(consumer->copyLatestFrame(0, out)) << "no picture before the first";
    ASSERT_TRUE(warmUp(*producer, *consumer));
    // Later checks count from this mark, because the number of warm-up pictures varies. The
    // dereference relies on warmUp having succeeded just before, which means that a picture is
    // held.
    const std::uint64_t start = consumer->copyLatestFrame(0, out)->sequence;

    ASSERT_TRUE(deliver(*producer, *consumer, "frame 1"));
    const auto first = consumer->copyLatestFrame(start, out);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, start + 1);
    EXPECT_EQ(first->width, kWidth);
    EXPECT_EQ(first->height, kHeight);
    // Rows come out without padding, 320 × 4 = 1280 bytes each, which is what lets the whole
    // buffer be compared in one step.
    EXPECT_EQ(first->stride, kWidth * 4);
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(kWidth, kHeight, 1));
    EXPECT_FALSE(consumer->copyLatestFrame(first->sequence, out)) << "unchanged";
    // The first argument is the last sequence the caller has seen. Passing the current one gives
    // nothing, while 0 gives the held picture again under its old number.
    const auto again = consumer->copyLatestFrame(0, out);
    ASSERT_TRUE(again) << "the held picture, asked for again";
    EXPECT_EQ(again->sequence, first->sequence);

    // Two pictures before the next grab: only the second is copied.
    ASSERT_TRUE(deliver(*producer, *consumer, "frame 2"));
    ASSERT_TRUE(deliver(*producer, *consumer, "frame 3"));
    const auto latest = consumer->copyLatestFrame(first->sequence, out);
    ASSERT_TRUE(latest);
    // The sequence counts pictures that arrived, not pictures that were copied, so skipping "frame
    // 2" leaves a gap: the result is first + 2, not first + 1.
    EXPECT_EQ(latest->sequence, first->sequence + 2);
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(kWidth, kHeight, 3));

    // Many more pictures than the stream has buffers: every one given back.
    std::uint64_t sequence = latest->sequence;
    for (std::uint32_t seed = 10; seed < 40; ++seed) {
        ASSERT_TRUE(deliver(*producer, *consumer, "frame " + std::to_string(seed))) << seed;
        const auto frame = consumer->copyLatestFrame(sequence, out);
        ASSERT_TRUE(frame) << seed;
        EXPECT_EQ(frame->sequence, sequence + 1) << seed;
        sequence = frame->sequence;
    }
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(kWidth, kHeight, 39));
}

TEST_F(PipeWireStreamConsumerTest, BadBuffersGiveNoFrameAndTheStreamGoesOn) {
    auto producer = startProducer();
    if (!producer->nodeID()) return;
    // The sink writes into this stream by reference, so it is declared before the logger and the
    // consumer and outlives them both.
    std::ostringstream logText;
    auto log = std::make_shared<spdlog::logger>(
        "pipewire", std::make_shared<spdlog::sinks::ostream_sink_mt>(logText));
    auto consumer = consume(*producer, log);
    struct Case {
        const char* command;
        PipeWireBufferProblem problem;
    };
    const Case cases[] = {
        {"empty 5 5", PipeWireBufferProblem::empty},
        {"corrupted 2", PipeWireBufferProblem::corrupted},
        {"past-maxsize 3", PipeWireBufferProblem::pastMaxsize},
        {"short-stride 4", PipeWireBufferProblem::shortStride},
        {"unasked-size 5", PipeWireBufferProblem::unaskedSize},
    };
    Bytes out;
    // Marks the last good picture. A refused buffer must not move it, which is why the next good
    // frame is expected at exactly sequence + 1.
    std::uint64_t sequence = consumer->copyLatestFrame(0, out).value_or(PipeWireFrame{}).sequence;
    // Raised before each use, so the good pictures carry seeds 101 to 105. A stale picture from an
    // earlier round would fail the pixel comparison.
    std::uint32_t seed = 100;
    for (const Case& c : cases) {
        ASSERT_TRUE(deliver(*producer, *consumer, c.command)) << c.command;
        EXPECT_FALSE(consumer->copyLatestFrame(sequence, out)) << c.command << " made a frame";
        // Each problem has its own counter. Exactly one here means that the buffer was put under
        // the right heading and that neither warm-up nor earlier cases added to it.
        EXPECT_EQ(consumer->bufferCount(c.problem), 1u) << c.command;
        // The stream goes on with the next good picture.
        ASSERT_TRUE(deliver(*producer, *consumer, "frame " + std::to_string(++seed))) << c.command;
        const auto frame = consumer->copyLatestFrame(sequence, out);
        ASSERT_TRUE(frame) << c.command;
        EXPECT_EQ(frame->sequence, sequence + 1) << c.command;
        EXPECT_EQ(out, test::expectedPipeWireTestPicture(kWidth, kHeight, seed)) << c.command;
        sequence = frame->sequence;
    }
    EXPECT_EQ(consumer->phase(), PipeWireStreamPhase::streaming);

    // Each refusal is counted, but said once.
    ASSERT_TRUE(deliver(*producer, *consumer, "short-stride 9"));
    ASSERT_TRUE(deliver(*producer, *consumer, "past-maxsize 9"));
    EXPECT_EQ(consumer->bufferCount(PipeWireBufferProblem::shortStride), 2u);
    EXPECT_EQ(consumer->bufferCount(PipeWireBufferProblem::pastMaxsize), 2u);
    // Flushed first, so that everything logged so far is in the text read next.
    log->flush();
    const std::string said = logText.str();
    // These phrases belong to shortStride, pastMaxsize and unaskedSize. The first two happened
    // twice by now and must still appear on one line only.
    for (const char* refusal :
         {"rows shorter than its width", "past the end of its buffer", "another size than asked"})
        EXPECT_EQ(test::linesContaining(said, refusal).size(), 1u) << refusal << " in\n" << said;
    EXPECT_TRUE(test::linesContaining(said, "corrupted").empty())
        << "a corrupted buffer is no fault";
    EXPECT_EQ(consumer->bufferCount(PipeWireBufferProblem::unsupportedMemory), 0u);
}

// Collects what the pointer listener is told.
struct CursorLog {
    // Guards updates, since the listener may run on another thread than the test that reads them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<PipeWireCursorUpdate> updates;

    PipeWireStreamConsumer::CursorListener listener() {
        return [this](const PipeWireCursorUpdate& update) {
            {
                // The inner block ends the lock before the notification, so a woken waiter does
                // not run straight into a mutex that is still held.
                std::lock_guard lock(mutex);
                updates.push_back(update);
            }
            arrived.notify_all();
        };
    }
    // The update after `count` that were there, once it came.
    std::optional<PipeWireCursorUpdate> next(std::size_t count) {
        // next(0) is the first update, next(1) the second, and so on, regardless of how many came
        // since. The predicate is checked before sleeping, so an update that arrived earlier is
        // returned without waiting. The result is copied while the lock is held, because a later
        // push_back may move the vector's storage.
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, kBound, [&] { return updates.size() > count; }))
            return std::nullopt;
        return updates[count];
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return updates.size();
    }
};

TEST_F(PipeWireStreamConsumerTest, PointerMetadataReachesTheListener) {
    auto producer = startProducer();
    if (!producer->nodeID()) return;
    auto consumer = consume(*producer);
    Bytes out;
    // Remembered so that the last check can show that none of the pointer-only buffers in between
    // became a picture.
    const std::uint64_t pictures =
        consumer->copyLatestFrame(0, out).value_or(PipeWireFrame{}).sequence;
    CursorLog log;
    consumer->setCursorListener(log.listener());

    // The command gives position, picture size, hot spot and one RGBA colour for all pixels.
    // ff000080 is red at half alpha, which in BGRA order is 00 00 FF 80.
    ASSERT_TRUE(deliver(*producer, *consumer, "cursor 10 20 3 2 1 1 ff000080"));
    const auto shown = log.next(0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->x, 10);
    EXPECT_EQ(shown->y, 20);
    EXPECT_TRUE(shown->visible);
    EXPECT_EQ(shown->hotspotX, 1);
    EXPECT_EQ(shown->hotspotY, 1);
    ASSERT_TRUE(shown->bitmap);
    EXPECT_EQ(shown->bitmap->width, 3);
    EXPECT_EQ(shown->bitmap->height, 2);
    Bytes blue(3 * 2 * 4);
    for (std::size_t i = 0; i < blue.size(); i += 4) {
        blue[i] = 0x00;
        blue[i + 1] = 0x00;
        blue[i + 2] = 0xFF;
        blue[i + 3] = 0x80;
    }
    EXPECT_EQ(shown->bitmap->pixels, blue) << "RGBA red turned into BGRA";

    struct Case {
        const char* command;
        int x, y;
        bool visible;
    };
    // The order matters, since visibility and picture carry over from one case to the next. "empty
    // 32 42" is hidden only because "cursor-hidden" came before it, and "empty 319 199" is visible
    // again because leaving the stream hides the pointer without dropping its picture.
    const Case cases[] = {
        {"empty 30 40", 30, 40, true},
        {"cursor-hidden 31 41", 31, 41, false},
        {"empty 32 42", 32, 42, false},  // stays hidden until a picture comes
        {"cursor 33 43 2 2 0 0 00ff00ff", 33, 43, true},
        {"empty 320 43", 320, 43, false},  // off the stream
        {"empty -1 43", -1, 43, false},
        {"empty 319 199", 319, 199, true},
    };
    // Index 0 was the update checked above, so the first case reads index 1.
    std::size_t seen = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(deliver(*producer, *consumer, c.command)) << c.command;
        const auto update = log.next(seen++);
        ASSERT_TRUE(update) << c.command;
        EXPECT_EQ(update->x, c.x) << c.command;
        EXPECT_EQ(update->y, c.y) << c.command;
        EXPECT_EQ(update->visible, c.visible) << c.command;
        // Commands that start with "empty" move the pointer without sending an image. An update
        // carries a bitmap only when the picture changed and the pointer is visible, so
        // "cursor-hidden" brings none either.
        const bool pictureChanged = std::strncmp(c.command, "empty", 5) != 0;
        EXPECT_EQ(update->bitmap.has_value(), pictureChanged && c.visible) << c.command;
    }

    // Malformed metadata tells the listener nothing; the stream goes on.
    ASSERT_TRUE(deliver(*producer, *consumer, "cursor-malformed 50 50"));
    ASSERT_TRUE(deliver(*producer, *consumer, "empty 51 51"));
    // After the seven cases seen is 8. Had the malformed buffer told the listener anything, it
    // would hold this index with x = 50; finding 51 shows that it was passed over.
    const auto after = log.next(seen);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x, 51);
    EXPECT_EQ(consumer->malformedCursorCount(), 1u);
    EXPECT_EQ(log.size(), seen + 1);

    // A listener that comes later gets the picture with its first update.
    CursorLog later;
    consumer->setCursorListener(later.listener());
    ASSERT_TRUE(deliver(*producer, *consumer, "empty 60 61"));
    const auto first = later.next(0);
    ASSERT_TRUE(first);
    // "empty 60 61" carries no image itself. The 2 × 2 bitmap is the one kept from "cursor 33 43",
    // handed over because this listener has not had it yet.
    ASSERT_TRUE(first->bitmap);
    EXPECT_EQ(first->bitmap->width, 2);
    ASSERT_TRUE(deliver(*producer, *consumer, "empty 62 63"));
    const auto second = later.next(1);
    ASSERT_TRUE(second);
    // Once a listener has the picture, a mere move leaves it out.
    EXPECT_FALSE(second->bitmap);
    const auto latest = consumer->latestCursor();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->x, 62);
    // Unlike the updates, the polled state keeps the picture: the last update had no bitmap, yet
    // latestCursor() has one.
    ASSERT_TRUE(latest->bitmap);
    EXPECT_EQ(latest->bitmap->width, 2);
    EXPECT_EQ(log.size(), seen + 1) << "the replaced listener heard nothing more";

    // Pointer-only buffers never make a frame.
    EXPECT_FALSE(consumer->copyLatestFrame(pictures, out));
}

TEST_F(PipeWireStreamConsumerTest, AKilledProducerClosesTheStream) {
    auto producer = startProducer();
    if (!producer->nodeID()) return;
    auto consumer = consume(*producer);
    std::mutex mutex;
    std::condition_variable told;
    // Optional, so that "not told yet" differs from "told with an empty reason"; both are checked
    // below.
    std::optional<std::string> reason;
    consumer->setClosedListener([&](const std::string& why) {
        {
            std::lock_guard lock(mutex);
            reason = why;
        }
        told.notify_all();
    });
    producer->killHard();
    ASSERT_TRUE(consumer->waitUntilClosed(kBound));
    EXPECT_EQ(consumer->phase(), PipeWireStreamPhase::closed);
    Bytes out;
    // A closed stream throws instead of returning nothing, so callers can tell the end of the
    // stream from an unchanged picture.
    EXPECT_THROW(consumer->copyLatestFrame(0, out), PipeWireStreamError)
        << "the held picture is gone with its stream";
    std::unique_lock lock(mutex);
    // The phase can read closed before the listener has run, so its call is awaited separately.
    // The predicate also covers a call that came before this wait began.
    ASSERT_TRUE(told.wait_for(lock, kBound, [&] { return reason.has_value(); }));
    EXPECT_FALSE(reason->empty());
}

TEST_F(PipeWireStreamConsumerTest, APausedStreamOnlyWaits) {
    auto producer = startProducer();
    if (!producer->nodeID()) return;
    auto consumer = consume(*producer);
    Bytes out;
    const auto held = consumer->copyLatestFrame(0, out);
    ASSERT_TRUE(held);

    ASSERT_TRUE(producer->send("pause"));
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // The phase is polled up to a deadline, and the ASSERT after the loop tells a real pause from
    // a timeout.
    while (consumer->phase() != PipeWireStreamPhase::paused &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(consumer->phase(), PipeWireStreamPhase::paused);
    const auto stillHeld = consumer->copyLatestFrame(0, out);
    ASSERT_TRUE(stillHeld) << "a pause keeps the picture";
    EXPECT_EQ(stillHeld->sequence, held->sequence);

    ASSERT_TRUE(producer->send("resume"));
    ASSERT_TRUE(consumer->waitUntilStreaming(kBound));
    // The first buffers after a resume may be lost as they may after the first link, so the stream
    // is warmed up again before a new mark is taken.
    ASSERT_TRUE(warmUp(*producer, *consumer));
    const std::uint64_t sequence = consumer->copyLatestFrame(0, out)->sequence;
    ASSERT_TRUE(deliver(*producer, *consumer, "frame 5"));
    ASSERT_TRUE(consumer->copyLatestFrame(sequence, out));
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(kWidth, kHeight, 5));
}

TEST_F(PipeWireStreamConsumerTest, AStreamThatCannotBeHadCloses) {
    // A node nobody made.
    auto nowhere = PipeWireStreamConsumer::connect(request(4000));
    // connect() succeeds even for a node that is not there; the failure shows up later as a closed
    // stream.
    EXPECT_TRUE(nowhere->waitUntilClosed(kBound));
    // With no time to wait, this checks that a stream already closed does not count as streaming.
    EXPECT_FALSE(nowhere->waitUntilStreaming(0ms));
    Bytes out;
    EXPECT_THROW(nowhere->copyLatestFrame(0, out), PipeWireStreamError);

    // A producer that offers only another size.
    auto producer = startProducer(kWidth * 2, kHeight);
    if (!producer->nodeID()) return;
    auto refused = PipeWireStreamConsumer::connect(request(*producer->nodeID()));
    // The producer offers 640 × 200 against the 320 × 200 asked for. False alone could also mean
    // that time ran out, so the phase is checked as well.
    EXPECT_FALSE(refused->waitUntilStreaming(kBound));
    EXPECT_EQ(refused->phase(), PipeWireStreamPhase::closed) << "the format was refused";

    // A closed listener set after the end is told at once.
    std::string reason;
    // The string is read right after this call without a lock or a wait, so the listener has to
    // run before setClosedListener returns.
    refused->setClosedListener([&](const std::string& why) { reason = why; });
    EXPECT_FALSE(reason.empty());
}

TEST(PipeWireStreamConsumerConnect, RefusesWhatCannotWork) {
    PipeWireStreamRequest request;
    request.nodeID = 40;
    request.width = 320;
    request.height = 200;
    request.remote = "/nonexistent/quorvel/pipewire-0";
    EXPECT_THROW(PipeWireStreamConsumer::connect(request), PipeWireStreamError)
        << "no daemon on that socket";
    request.remote.clear();
    // The unary plus turns each lambda into a plain function pointer. Without it every lambda has
    // its own type and the braced list could not be deduced.
    for (auto edit : {+[](PipeWireStreamRequest& r) { r.width = 0; },
                      +[](PipeWireStreamRequest& r) { r.height = -1; },
                      +[](PipeWireStreamRequest& r) { r.refreshRate = 0; },
                      +[](PipeWireStreamRequest& r) { r.width = 1 << 20; }}) {
        // Each edit works on a fresh copy, so only one field is out of range at a time. The last
        // one asks for a width of 1 << 20, or 1048576 pixels.
        PipeWireStreamRequest bad = request;
        edit(bad);
        EXPECT_THROW(PipeWireStreamConsumer::connect(bad), PipeWireStreamError);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
