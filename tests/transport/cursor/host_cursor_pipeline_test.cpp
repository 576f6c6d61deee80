// The cursor pipeline on the in-process pointer: targets and leavers, edges,
// shared displays, injected motion, endpoints and sequence numbers.
#include "transport/cursor/host_cursor_pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hostkit/input/in_process_pointer_event_source.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// This is the largest 32-bit value, so as a cursor type it stands apart from the shape numbers 0
// and 1 that the tests also expect.
constexpr std::uint32_t kHidden = 4'294'967'295u;

// Keeps the packets in the order they were sent. Tests read records straight after a pointer move,
// without waiting, so they rely on delivery happening inside that call.
class RecordingSender final : public CursorPacketSending {
public:
    std::vector<CursorPacket> records;
    void start() override {}
    void send(const CursorPacket& packet) override { records.push_back(packet); }
    void stop() override {}
};

// Member order matters here: pointer must exist before pipeline is created from it. The two
// lambdas capture this and read displays and now later, so a Rig has to stay where it was built
// and must not be copied or moved.
struct Rig {
    std::shared_ptr<InProcessPointerEventSource> pointer =
        std::make_shared<InProcessPointerEventSource>();
    // Bounds are x, y, width, height. Display 2 covers x from 1440 up to but not including 2464,
    // and display 3 lies left of display 1, from -1920 up to 0.
    std::map<std::uint32_t, CursorDisplayBounds> displays = {
        {1, {0, 0, 1440, 900}}, {2, {1440, 0, 1024, 768}}, {3, {-1920, 0, 1920, 1080}}};
    // The clock stands still, so a packet's time can be compared exactly.
    double now = 10;
    std::shared_ptr<HostCursorPipeline> pipeline = HostCursorPipeline::create(
        pointer,
        [this](std::uint32_t id) -> std::optional<CursorDisplayBounds> {
            auto found = displays.find(id);
            if (found == displays.end()) return std::nullopt;
            return found->second;
        },
        [this] { return now; });
    DeviceID a = DeviceID::random(), b = DeviceID::random();
    std::shared_ptr<RecordingSender> senderA = std::make_shared<RecordingSender>();
    std::shared_ptr<RecordingSender> senderB = std::make_shared<RecordingSender>();
    std::vector<HostCursorPipelineErrorCase> errors;

    Rig() {
        // The handler is set before start, so an error raised from then on lands in errors.
        pipeline->onError = [this](const HostCursorPipelineError& e) {
            errors.push_back(e.errorCase());
        };
        pipeline->start();
    }
};

TEST(HostCursorPipeline, TargetsLeaversAndEdges) {
    Rig rig;
    rig.pointer->move(100, 100);  // no endpoints: nothing
    rig.pipeline->setEndpoint(rig.a, 1, 1440, 900, rig.senderA);
    rig.pipeline->setEndpoint(rig.b, 2, 1024, 768, rig.senderB);
    rig.pointer->move(100, 200);
    rig.pointer->move(100, 200);  // one record per event, even unmoved
    ASSERT_EQ(rig.senderA->records.size(), 2u);
    // The sequence number is still 0, which shows that the earlier move, made before an endpoint
    // existed, used none up. The last value is the rig's clock.
    EXPECT_EQ(rig.senderA->records[0], (CursorPacket{0, 100, 200, 0, 10}));
    rig.pointer->move(1440, 10);  // A's right edge is outside; B's left edge inside
    ASSERT_EQ(rig.senderA->records.size(), 3u);
    EXPECT_EQ(rig.senderA->records[2].cursorType, kHidden);
    ASSERT_EQ(rig.senderB->records.size(), 1u);
    // Packets carry display-local positions: 1440 minus display 2's left edge of 1440 gives 0.
    EXPECT_EQ(rig.senderB->records[0].x, 0);
    // Both endpoints draw from one counter, and the endpoint being left is hidden before the new
    // one is shown.
    EXPECT_LT(rig.senderA->records[2].sequence, rig.senderB->records[0].sequence);
    rig.pointer->move(5000, 5000);  // leaves every display: one hidden each
    rig.pointer->move(5001, 5000);
    EXPECT_EQ(rig.senderB->records.size(), 2u);
    EXPECT_EQ(rig.senderB->records[1].cursorType, kHidden);
    // A was already hidden when the pointer crossed to display 2, so leaving the displays
    // altogether sends it nothing more.
    EXPECT_EQ(rig.senderA->records.size(), 3u);
    // x 2000 lies within display 2, but y 768 equals its height. B is already hidden, so its count
    // stays at 2.
    rig.pointer->move(2000, 768);  // B's bottom edge is outside
    EXPECT_EQ(rig.senderB->records.size(), 2u);
}

TEST(HostCursorPipeline, SharedDisplaysNegativeOriginAndInjectedMotion) {
    Rig rig;
    rig.pipeline->setEndpoint(rig.a, 3, 1920, 1080, rig.senderA);
    rig.pipeline->setEndpoint(rig.b, 3, 1920, 1080, rig.senderB);
    rig.pointer->move(-1000, 50);
    ASSERT_EQ(rig.senderA->records.size(), 1u);
    ASSERT_EQ(rig.senderB->records.size(), 1u);
    // The origin is subtracted with its sign: -1000 - (-1920) = 920.
    EXPECT_EQ(rig.senderA->records[0].x, 920);
    const auto sa = rig.senderA->records[0].sequence, sb = rig.senderB->records[0].sequence;
    // Which of the two is served first is left open; the numbers just have to be neighbours.
    // Taking the smaller from the larger keeps the unsigned difference from wrapping.
    EXPECT_EQ(std::max(sa, sb) - std::min(sa, sb), 1u);
    rig.pointer->move(-900, 50, /*isInjected=*/true);
    EXPECT_EQ(rig.senderA->records.size(), 1u);
}

TEST(HostCursorPipeline, EndpointsHideRemoveAndGeometry) {
    Rig rig;
    EXPECT_EQ(rig.pipeline->removeEndpoint(rig.a), nullptr);
    rig.pipeline->setEndpoint(rig.a, 1, 1440, 900, rig.senderA);
    // A zero, negative or infinite size is refused, and the earlier endpoint stays whole. These
    // calls also name display 2 and senderB, so a half-applied update would show in the geometry
    // or in senderA's records.
    for (auto [w, h] :
         std::vector<std::pair<double, double>>{{0, 900}, {1440, -1}, {INFINITY, 900}}) {
        rig.pipeline->setEndpoint(rig.a, 2, w, h, rig.senderB);
    }
    EXPECT_EQ(rig.pipeline->geometry(rig.a), (CursorSourceGeometry{1, 1440, 900}));
    rig.pointer->move(10, 10);
    rig.pipeline->hideCursor(rig.a);
    rig.pointer->move(11, 10);  // shown again after a hide
    ASSERT_EQ(rig.senderA->records.size(), 3u);
    EXPECT_EQ(rig.senderA->records[1].cursorType, kHidden);
    EXPECT_EQ(rig.senderA->records[2].cursorType, 0u);
    rig.pipeline->stop();
    // A second stop is harmless, and stopping sends no packet: the count below is still 3.
    rig.pipeline->stop();
    rig.pointer->move(12, 10);
    EXPECT_EQ(rig.senderA->records.size(), 3u);
    // Endpoints outlive stop. Removal hands the sender back to the caller and still sends it a
    // closing hidden packet.
    EXPECT_EQ(rig.pipeline->removeEndpoint(rig.a), rig.senderA);  // also after stop
    EXPECT_EQ(rig.senderA->records.back().cursorType, kHidden);
    EXPECT_FALSE(rig.pipeline->geometry(rig.a));
}

TEST(HostCursorPipeline, SequenceContinuesAndExhaustionIsReported) {
    Rig rig;
    rig.pipeline->setEndpoint(rig.a, 1, 1440, 900, rig.senderA);
    rig.pointer->move(1, 1);
    rig.pipeline->stop();
    rig.pipeline->start();
    // Starting twice must not subscribe twice, or the next move would be recorded more than once.
    rig.pipeline->start();
    rig.pointer->move(2, 2);
    ASSERT_EQ(rig.senderA->records.size(), 2u);
    // A restart carries on the numbering: 0 before the stop, 1 after it.
    EXPECT_EQ(rig.senderA->records[1].sequence, 1u);
    rig.pipeline->updatePointerType(CursorPointerType::hidden);
    rig.pipeline->updatePointerType(CursorPointerType::iBeam);
    // The two type changes and this refresh add one record between them, as the count of 3 further
    // down shows. It carries the type set last.
    rig.pipeline->refreshCurrentPointer();
    EXPECT_EQ(rig.senderA->records.back().cursorType, 1u);
    // The largest sequence value is not sent. The move that meets it yields one error and no
    // packet.
    rig.pipeline->setNextSequenceForTesting(std::numeric_limits<std::uint64_t>::max());
    rig.pointer->move(3, 3);
    EXPECT_EQ(rig.senderA->records.size(), 3u);
    EXPECT_EQ(rig.errors, std::vector{HostCursorPipelineErrorCase::sequenceExhausted});
}

TEST(HostCursorPipeline, NoPointerSourceNeedsThePermission) {
    Rig rig;
    rig.pipeline->stop();
    rig.pointer->setAvailable(false);
    try {
        rig.pipeline->start();
        FAIL();
    } catch (const HostCursorPipelineError& e) {
        // A failed start throws to the caller and does not also go through onError: errors holds a
        // single entry at the end, from the later failure.
        EXPECT_EQ(e.errorCase(), HostCursorPipelineErrorCase::eventTapPermissionRequired);
    }
    EXPECT_FALSE(rig.pipeline->isRunning());
    rig.pointer->setAvailable(true);
    rig.pipeline->start();
    // A source that fails while running has no caller to throw to, so the pipeline stops itself
    // and reports through onError.
    rig.pointer->fail();
    EXPECT_FALSE(rig.pipeline->isRunning());
    EXPECT_EQ(rig.errors, std::vector{HostCursorPipelineErrorCase::eventTapPermissionRequired});
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
