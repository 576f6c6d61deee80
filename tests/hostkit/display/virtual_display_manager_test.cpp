/*
 * Tests the manager that makes, awaits, arranges and releases virtual displays, together with the
 * descriptor, the painted pattern, the texts and the backend choice around it. The manager runs on
 * a software bridge whose faults a test sets, and on a task runner with virtual time: results
 * arrive when the runner is run or advanced, not inside the call, so waits can be checked to the
 * millisecond. One test instead puts the bridge on a thread of its own and has to poll in real
 * time.
 */
#include "hostkit/display/virtual_display_manager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Equal first bytes give equal device identifiers, so calling this twice with one number stands
// for the same receiver asking again. The fixed last byte keeps the identifier from being all zero
// when first is 0.
ReceiverDescriptor receiver(std::uint8_t first, std::string name = "Tablet") {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = 0x5A;
    ReceiverDescriptor descriptor;
    descriptor.id = DeviceID{Uuid(bytes)};
    descriptor.name = std::move(name);
    return descriptor;
}

// The default has a logical size of 1366x1024 at scale 2.
DisplayMode mode(std::int64_t width = 2732, std::int64_t height = 2048, double scale = 2.0) {
    return DisplayMode{width, height, scale, 60};
}

// A manager on the software bridge and virtual time; results are collected
// as they arrive.
struct ManagerHarness {
    // Declared before the manager that is given it, so it is destroyed after the manager.
    ManualTaskRunner mainActor;
    // Borrowed: the manager owns the bridge, and the pointer holds as long as the manager does.
    SoftwareVirtualDisplayBridge* bridge = nullptr;
    std::unique_ptr<VirtualDisplayManager> manager;
    std::vector<VirtualDisplayCreationResult> results;

    explicit ManagerHarness(SoftwareVirtualDisplayBridge::Faults faults = {}) {
        auto owned = std::make_unique<SoftwareVirtualDisplayBridge>(faults);
        bridge = owned.get();
        manager = std::make_unique<VirtualDisplayManager>(mainActor, std::move(owned));
    }

    void create(const ReceiverDescriptor& r, const DisplayMode& m = mode()) {
        // The callback captures this, so the harness must stay where it is until its results are
        // in.
        manager->createDisplay(r, m, 220, [this](VirtualDisplayCreationResult result) {
            results.push_back(std::move(result));
        });
    }
    // Creates and lets the display come online.
    ManagedVirtualDisplay created(const ReceiverDescriptor& r, const DisplayMode& m = mode()) {
        // runUntilIdle does not move the clock, so the display has to be online at the first
        // check. std::get throws when the creation failed, which makes this helper fit for
        // creations that must succeed.
        create(r, m);
        mainActor.runUntilIdle();
        return std::get<ManagedVirtualDisplay>(results.back());
    }
    std::optional<VirtualDisplayError> lastError() const {
        // Empty both when nothing has arrived and when the latest result is a display; errors
        // before the latest are not seen.
        if (results.empty()) return std::nullopt;
        if (auto* error = std::get_if<VirtualDisplayError>(&results.back())) return *error;
        return std::nullopt;
    }
};

TEST(VirtualDisplayDescriptor, PhysicalSizeFollowsTheDensityWithAFloorOf72) {
    struct Case {
        std::uint32_t ppi;
        double width, height;
    };
    // Millimetres are pixels / ppi * 25.4: 2732 at 220 gives 315.42 and 2048 gives 236.45.
    // Densities below 72 count as 72, so 0, 50 and 72 share the width of 963.79, and a density of
    // 0 does not end in a division by zero.
    for (const Case& c : {Case{220, 315.42, 236.45}, Case{0, 963.79, 722.49},
                          Case{50, 963.79, 722.49}, Case{72, 963.79, 722.49}}) {
        VirtualDisplayRequest request{"Tablet", 2732, 2048, c.ppi, true, 7, 60, 1366, 1024};
        VirtualDisplayDescriptor d = makeVirtualDisplayDescriptor(request);
        EXPECT_NEAR(d.widthMillimetres, c.width, 0.005) << c.ppi;
        EXPECT_NEAR(d.heightMillimetres, c.height, 0.005) << c.ppi;
        EXPECT_EQ(d.vendorID, 0x1F9u);
        EXPECT_EQ(d.productID, 0u);
        EXPECT_EQ(d.serialNumber, 7u);
    }
    EXPECT_EQ(makeVirtualDisplayDescriptor({std::nullopt, 1, 1, 220, false, 1, 60, 1, 1}).name,
              "Quorvel");
}

TEST(VirtualDisplayManager, SizesEveryDisplayByTheModesLogicalSize) {
    struct Case {
        double scale;
        std::uint32_t width, height;
        bool hiDPI;
    };
    // The logical size comes out whole: 2732 / 1.5 = 1821.33 becomes 1821 and 2048 / 1.5 = 1365.33
    // becomes 1365. Of the three scales, those above 1 set hiDPI.
    for (const Case& c :
         {Case{1.0, 2732, 2048, false}, Case{1.5, 1821, 1365, true}, Case{2.0, 1366, 1024, true}}) {
        ManagerHarness h;
        ManagedVirtualDisplay display = h.created(receiver(1), mode(2732, 2048, c.scale));
        auto software = h.bridge->display(display.displayID);
        ASSERT_NE(software, nullptr);
        const VirtualDisplayDescriptor& d = software->descriptor();
        EXPECT_EQ(d.modeWidth, c.width) << c.scale;
        EXPECT_EQ(d.modeHeight, c.height) << c.scale;
        EXPECT_EQ(d.hiDPI, c.hiDPI) << c.scale;
        EXPECT_EQ(software->width(), 2732u);  // the framebuffer keeps every pixel
        EXPECT_EQ(software->height(), 2048u);
    }
}

TEST(VirtualDisplayManager, SerialNumberIsTheFirstFourBytesBigEndianWithZeroAsOne) {
    auto id = [](std::array<std::uint8_t, 4> head) {
        std::array<std::uint8_t, 16> bytes{};
        std::copy(head.begin(), head.end(), bytes.begin());
        // A byte past the fourth is set to show that it takes no part.
        bytes[8] = 0xFF;
        return DeviceID{Uuid(bytes)};
    };
    EXPECT_EQ(VirtualDisplayManager::serialNumber(id({0, 0, 0, 0})), 1u);
    EXPECT_EQ(VirtualDisplayManager::serialNumber(id({0, 0, 1, 0})), 256u);
    EXPECT_EQ(VirtualDisplayManager::serialNumber(id({0x12, 0x34, 0x56, 0x78})), 0x12345678u);
}

TEST(VirtualDisplayManager, FourDisplaysAtMostWithWaitingOnesCounted) {
    ManagerHarness h;
    for (std::uint8_t i = 1; i <= 3; ++i) h.created(receiver(i));
    // The fourth is still waiting to come online: it already takes a place.
    h.bridge->faults().checksBeforeOnline = 5;
    h.create(receiver(4));
    h.create(receiver(5));
    h.mainActor.runUntilIdle();
    // Refused without the clock moving: three displays are online and one waits, which makes four.
    EXPECT_EQ(h.lastError(), VirtualDisplayError::receiverLimitReached());
    // Five checks ten milliseconds apart are over after 50 ms, so 100 ms bring the fourth display
    // online.
    h.mainActor.advance(100ms);
    ASSERT_EQ(h.manager->displays().size(), 4u);
    // The limit comes before handing back an existing display.
    h.create(receiver(2));
    h.mainActor.runUntilIdle();
    EXPECT_EQ(h.lastError(), VirtualDisplayError::receiverLimitReached());
}

TEST(VirtualDisplayManager, ASecondCreationReturnsTheFirstDisplayWithItsMode) {
    ManagerHarness h;
    ManagedVirtualDisplay first = h.created(receiver(1), mode(2732, 2048, 2.0));
    // The second request's mode is dropped: receiver 1 keeps the display and the mode of its first
    // creation, and the bridge makes no second display.
    ManagedVirtualDisplay again = h.created(receiver(1), mode(1920, 1080, 1.0));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again.mode, mode(2732, 2048, 2.0));
    EXPECT_EQ(h.bridge->displayIDs().size(), 1u);
}

TEST(VirtualDisplayManager, EveryRefusedStageIsReportedAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        SoftwareVirtualDisplayBridge::Faults faults;
        DisplayMode mode;
        VirtualDisplayError expected;
    };
    // Builds faults that make the bridge stop at the given stage; the error must carry the same
    // number.
    auto stage = [](std::int32_t s) {
        SoftwareVirtualDisplayBridge::Faults f;
        f.failingStage = s;
        return f;
    };
    SoftwareVirtualDisplayBridge::Faults wayland;
    wayland.runtimeCode = 12;
    // The zero width case sets no fault: the size itself ends the creation at stage 1. The runtime
    // case passes on the bridge's code instead of a stage.
    const Case cases[] = {
        {"runtime", wayland, mode(), VirtualDisplayError::incompatibleRuntime(12)},
        {"zero width", {}, mode(0, 2048, 1.0), VirtualDisplayError::creationFailed(1)},
        {"naming", stage(2), mode(), VirtualDisplayError::creationFailed(2)},
        {"no room", stage(3), mode(), VirtualDisplayError::creationFailed(3)},
        {"identifier 0", stage(4), mode(), VirtualDisplayError::creationFailed(4)},
        {"settings", stage(5), mode(), VirtualDisplayError::creationFailed(5)},
        {"mode", stage(6), mode(), VirtualDisplayError::creationFailed(6)},
        {"refused", stage(7), mode(), VirtualDisplayError::creationFailed(7)},
    };
    for (const Case& c : cases) {
        // Each case has its own harness, so a fault in one does not reach the next.
        ManagerHarness h(c.faults);
        h.create(receiver(1), c.mode);
        // A caller can therefore finish its own bookkeeping before its completion runs.
        EXPECT_TRUE(h.results.empty()) << c.what << ": completions never run inside the call";
        h.mainActor.runUntilIdle();
        EXPECT_EQ(h.lastError(), c.expected) << c.what;
        EXPECT_TRUE(h.manager->displays().empty()) << c.what;
        EXPECT_FALSE(h.manager->hasDisplays()) << c.what;
        EXPECT_EQ(h.mainActor.pendingTaskCount(), 0u) << c.what;
    }
}

TEST(VirtualDisplayManager, OnlineWaitIs200ChecksTenMillisecondsApartPlusALastOne) {
    {
        SoftwareVirtualDisplayBridge::Faults late;
        // 200 checks fail, then the display is online: the checks fall at 0, 10, 20 and so on up
        // to 2000 ms, which makes 201, and the last one finds it.
        late.checksBeforeOnline = 200;  // listed at the very last check
        ManagerHarness h(late);
        h.create(receiver(1));
        // At 1999 ms, 200 checks have run, the latest at 1990 ms.
        h.mainActor.advance(1999ms);
        EXPECT_TRUE(h.results.empty());
        h.mainActor.advance(1ms);
        ASSERT_EQ(h.results.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<ManagedVirtualDisplay>(h.results[0]));
        EXPECT_EQ(h.bridge->onlineChecks(), 201);
    }
    {
        SoftwareVirtualDisplayBridge::Faults never;
        // -1 keeps the display from ever being listed.
        never.checksBeforeOnline = -1;
        ManagerHarness h(never);
        h.create(receiver(1));
        h.mainActor.advance(1999ms);
        EXPECT_TRUE(h.results.empty());
        EXPECT_TRUE(h.manager->hasDisplays());
        h.mainActor.advance(1ms);
        // Stage 8 stands for a display that was made but did not come online, here because the
        // wait ran out.
        EXPECT_EQ(h.lastError(), VirtualDisplayError::creationFailed(8));
        EXPECT_EQ(h.bridge->onlineChecks(), 201);
        EXPECT_TRUE(h.bridge->displayIDs().empty()) << "the display is released again";
        EXPECT_FALSE(h.manager->hasDisplays());
        // Another second shows that the wait has ended and no check is left running.
        h.mainActor.advance(1s);
        EXPECT_EQ(h.bridge->onlineChecks(), 201);
    }
}

TEST(VirtualDisplayManager, CreationsWhileWaitingJoinAndAReleaseCancelsTheWait) {
    SoftwareVirtualDisplayBridge::Faults slow;
    // Three failed checks put the display online at the fourth, 30 ms in, which leaves time to
    // join or cancel the wait.
    slow.checksBeforeOnline = 3;
    {
        ManagerHarness h(slow);
        h.create(receiver(1), mode(2732, 2048, 2.0));
        // The same receiver asks again during the wait: it gets no display of its own but the
        // outcome of the first request, mode included.
        h.create(receiver(1), mode(1920, 1080, 1.0));
        h.mainActor.advance(100ms);
        ASSERT_EQ(h.results.size(), 2u);
        EXPECT_EQ(h.results[0], h.results[1]);
        EXPECT_EQ(std::get<ManagedVirtualDisplay>(h.results[0]).mode, mode(2732, 2048, 2.0));
        EXPECT_EQ(h.bridge->displayIDs().size(), 1u);
    }
    {
        ManagerHarness h(slow);
        h.create(receiver(1));
        h.create(receiver(1));
        h.mainActor.advance(10ms);
        int checks = h.bridge->onlineChecks();
        std::uint32_t pending = h.bridge->displayIDs().at(0);
        // An identifier that is not the awaited display's changes nothing, so the release after it
        // still finds the wait going.
        EXPECT_FALSE(h.manager->releaseDisplay(receiver(1).id, pending + 1));
        EXPECT_TRUE(h.manager->releaseDisplay(receiver(1).id, pending));
        h.mainActor.advance(1s);
        // Both callers hear of the cancelled wait; no completion is dropped.
        ASSERT_EQ(h.results.size(), 2u);
        EXPECT_EQ(h.lastError(), VirtualDisplayError::creationFailed(8));
        EXPECT_EQ(h.bridge->onlineChecks(), checks);
        EXPECT_TRUE(h.bridge->displayIDs().empty());
        EXPECT_FALSE(h.manager->hasDisplays());
    }
    {
        ManagerHarness h(slow);
        h.create(receiver(1));
        h.create(receiver(2));
        h.manager->releaseAllDisplays();
        h.mainActor.advance(1s);
        ASSERT_EQ(h.results.size(), 2u);
        EXPECT_EQ(h.lastError(), VirtualDisplayError::creationFailed(8));
        EXPECT_FALSE(h.manager->hasDisplays());
    }
}

TEST(VirtualDisplayManager, ReleaseByAnOlderIdentifierKeepsTheCurrentDisplay) {
    ManagerHarness h;
    ManagedVirtualDisplay old = h.created(receiver(1));
    EXPECT_TRUE(h.manager->releaseDisplay(receiver(1).id, std::nullopt));
    EXPECT_FALSE(h.manager->releaseDisplay(receiver(1).id, std::nullopt));
    ManagedVirtualDisplay current = h.created(receiver(1));
    EXPECT_NE(current.displayID, old.displayID) << "identifiers are never reused";
    // A late release meant for the earlier display must not take down its successor, so receiver
    // and identifier both have to match.
    EXPECT_FALSE(h.manager->releaseDisplay(receiver(1).id, old.displayID));
    EXPECT_EQ(h.manager->displays().at(receiver(1).id), current);
    EXPECT_NE(h.bridge->display(current.displayID), nullptr);
    EXPECT_FALSE(h.manager->releaseDisplay(receiver(9).id, std::nullopt));
}

TEST(VirtualDisplayManager, AThousandCyclesEndAsTheyBegan) {
    ManagerHarness h;
    std::uint32_t last = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ManagedVirtualDisplay display = h.created(receiver(1), mode(64, 48, 1.0));
        // Strictly rising, which rules out both reuse and wrapping within the run.
        ASSERT_GT(display.displayID, last);
        last = display.displayID;
        ASSERT_TRUE(h.manager->releaseDisplay(display.id, display.displayID));
    }
    EXPECT_FALSE(h.manager->hasDisplays());
    EXPECT_EQ(h.mainActor.pendingTaskCount(), 0u);
    // The main display, which the manager did not make, is what remains.
    EXPECT_EQ(h.manager->onlineDisplayCount(), 1);
}

// The receiver number gives the node its identity, while displayID names the system display it
// stands for; 1 is the main display.
DisplayNode node(std::uint8_t first, std::optional<std::uint32_t> displayID, DisplayPoint origin,
                 bool primary = false) {
    return DisplayNode{receiver(first).id, displayID, "node", origin, {100, 100}, primary};
}

TEST(VirtualDisplayManager, ArrangementsClampOriginsAndRollBackWhenAStepIsRefused) {
    ManagerHarness h;
    ManagedVirtualDisplay display = h.created(receiver(1));
    const std::uint32_t id = display.displayID;
    using Origin = SoftwareVirtualDisplayBridge::Origin;

    // -3,000,000,000 does not fit into 32 bits; it is clamped to the smallest value, -2147483648,
    // rather than wrapped to 1294967296.
    DisplayLayout layout{{node(0, 1, {0, 0}, true), node(1, id, {-3'000'000'000, 10})}};
    h.manager->applyArrangement(layout, false);
    EXPECT_EQ(h.bridge->origins().at(id), (Origin{-2147483648, 10}));
    const auto arranged = h.bridge->origins();

    DisplayLayout moved{{node(0, 1, {0, 0}, true), node(1, id, {1920, 0})}};
    struct Case {
        const char* what;
        std::function<void(SoftwareVirtualDisplayBridge::Faults&)> fault;
        VirtualDisplayError expected;
    };
    const Case cases[] = {
        {"begin", [](auto& f) { f.beginStatus = 1000; },
         VirtualDisplayError::layoutConfigurationFailed("begin", std::nullopt, 1000)},
        {"set-origin",
         [id](auto& f) {
             f.refusedOrigin = id;
             f.originStatus = 2;
         },
         VirtualDisplayError::layoutConfigurationFailed("set-origin", id, 2)},
        {"complete", [](auto& f) { f.completeStatus = 1001; },
         VirtualDisplayError::layoutConfigurationFailed("complete", std::nullopt, 1001)},
    };
    for (const Case& c : cases) {
        // Clears the fault of the case before; a begin status left over would stop the later cases
        // at begin.
        h.bridge->faults() = {};
        c.fault(h.bridge->faults());
        try {
            h.manager->applyArrangement(moved, false);
            ADD_FAILURE() << c.what << " was not refused";
        } catch (const VirtualDisplayError& error) {
            EXPECT_EQ(error, c.expected) << c.what;
        }
        // Whichever step is refused, no origin may have moved, including one set before the
        // refusal.
        EXPECT_EQ(h.bridge->origins(), arranged) << c.what;
    }

    // Two nodes on one system display: refused before anything begins.
    h.bridge->faults() = {};
    // If anything did begin, this status would surface as a VirtualDisplayError, which the catch
    // below does not take, so the test would fail.
    h.bridge->faults().beginStatus = 1000;
    DisplayLayout twice{{node(0, 1, {0, 0}, true), node(1, id, {1920, 0}), node(2, id, {0, 1080})}};
    try {
        h.manager->applyArrangement(twice, false);
        ADD_FAILURE() << "duplicate system display accepted";
    } catch (const DisplayLayoutError& error) {
        EXPECT_EQ(error.errorCase(), DisplayLayoutErrorCase::duplicateSystemDisplay);
    }
}

// The software bridge behind a recorder of the threads each call runs on,
// and of whether the bridge is gone.
class ThreadRecordingBridge final : public VirtualDisplayBridge {
public:
    // Shared by the test and the bridge, so it can still be read after the bridge is gone. The
    // lock is needed because the bridge writes here from a thread other than the test's.
    struct Record {
        std::mutex lock;
        std::vector<std::thread::id> callers;
        std::optional<std::thread::id> destroyedOn;
        // Off at first, so calls made while the manager is being built are not recorded.
        bool recording = false;
    };

    ThreadRecordingBridge(SoftwareVirtualDisplayBridge::Faults faults,
                          std::shared_ptr<Record> record)
        : inner_(faults), record_(std::move(record)) {}
    ~ThreadRecordingBridge() override {
        std::lock_guard guard(record_->lock);
        record_->destroyedOn = std::this_thread::get_id();
    }

    // Calls made through this go past the recorder, so the test's own looks at the bridge are not
    // counted as the manager's.
    SoftwareVirtualDisplayBridge& inner() { return inner_; }

    // Here and below the caller's thread is noted before the inner bridge is asked, so the note is
    // there even for a call that has not returned yet.
    std::int32_t checkRuntime() override { return called(), inner_.checkRuntime(); }
    Creation createDisplay(const VirtualDisplayDescriptor& descriptor) override {
        return called(), inner_.createDisplay(descriptor);
    }
    bool isDisplayOnline(std::uint32_t displayID) override {
        return called(), inner_.isDisplayOnline(displayID);
    }
    void releaseDisplay(std::uint32_t displayID) override {
        called();
        inner_.releaseDisplay(displayID);
    }
    void releaseAllDisplays() override {
        called();
        inner_.releaseAllDisplays();
    }
    bool hasDisplays() const override { return called(), inner_.hasDisplays(); }
    int onlineDisplayCount() override { return called(), inner_.onlineDisplayCount(); }
    MainDisplay mainDisplay() override { return called(), inner_.mainDisplay(); }
    std::int32_t beginConfiguration() override { return called(), inner_.beginConfiguration(); }
    std::int32_t configureOrigin(std::uint32_t displayID, std::int32_t x, std::int32_t y) override {
        return called(), inner_.configureOrigin(displayID, x, y);
    }
    std::int32_t completeConfiguration(bool permanently) override {
        return called(), inner_.completeConfiguration(permanently);
    }
    void cancelConfiguration() override {
        called();
        inner_.cancelConfiguration();
    }

private:
    // Const because hasDisplays() is const; the record is reached through a pointer and can still
    // be written.
    void called() const {
        std::lock_guard guard(record_->lock);
        if (record_->recording) record_->callers.push_back(std::this_thread::get_id());
    }

    SoftwareVirtualDisplayBridge inner_;
    const std::shared_ptr<Record> record_;
};

// A display server the main actor must never wait on: the bridge runs on a
// thread of the manager's own. Every call after construction runs there,
// answers come back to the main actor, the main display and the count are
// what the bridge last told, a refused arrangement is told instead of
// thrown, a display released while it was being made leaves again, and the
// bridge ends on its thread before the manager's destructor returns.
TEST(VirtualDisplayManager, OnAThreadOfItsOwnTheBridgeIsNeverCalledOnTheMainActor) {
    ManualTaskRunner mainActor;
    auto record = std::make_shared<ThreadRecordingBridge::Record>();
    auto owned =
        std::make_unique<ThreadRecordingBridge>(SoftwareVirtualDisplayBridge::Faults{}, record);
    // Taken before ownership moves to the manager; it may be used up to manager.reset() below.
    SoftwareVirtualDisplayBridge& bridge = owned->inner();
    auto manager = std::make_unique<VirtualDisplayManager>(mainActor, std::move(owned),
                                                           VirtualDisplayBridgeThread::own);
    record->recording = true;
    std::vector<VirtualDisplayCreationResult> results;
    std::vector<VirtualDisplayError> refused;
    // With the bridge on another thread a refusal cannot be thrown to the caller of
    // applyArrangement, which does not wait for the bridge, so it comes through this handler.
    manager->onArrangementFailed = [&](const VirtualDisplayError& error) {
        refused.push_back(error);
    };
    // The bridge's thread answers in real time; the main actor runs what it
    // posted back.
    auto until = [&](const std::function<bool()>& done) {
        // Each round gives the bridge's thread 1 ms of real time and the main actor 1 ms of
        // virtual time; after 5000 rounds it gives up and returns the condition's last value.
        for (int i = 0; i < 5000 && !done(); ++i) {
            mainActor.advance(1ms);
            std::this_thread::sleep_for(1ms);
        }
        return done();
    };
    auto create = [&](std::uint8_t first) {
        manager->createDisplay(receiver(first), mode(), 220,
                               [&](VirtualDisplayCreationResult r) { results.push_back(r); });
    };

    // Answered without running the main actor, so it must be known from the manager's
    // construction.
    EXPECT_EQ(manager->mainDisplay(),
              (VirtualDisplayRuntime::MainDisplay{1, SoftwareVirtualDisplayBridge::mainWidth,
                                                  SoftwareVirtualDisplayBridge::mainHeight}));
    EXPECT_EQ(manager->onlineDisplayCount(), 1);
    create(1);
    EXPECT_TRUE(manager->hasDisplays()) << "a display being made counts at once";
    ASSERT_TRUE(until([&] { return results.size() == 1; }));
    const auto made = std::get<ManagedVirtualDisplay>(results[0]);
    EXPECT_EQ(manager->displays().at(receiver(1).id), made);
    EXPECT_EQ(manager->onlineDisplayCount(), 2) << "told along with the creation";

    DisplayLayout layout{{node(0, 1, {0, 0}, true), node(1, made.displayID, {1920, 0})}};
    manager->applyArrangement(layout, false);
    // The call returns without waiting for the bridge, so the origin has to be polled for.
    ASSERT_TRUE(until([&] { return bridge.origins().count(made.displayID) > 0; }));
    EXPECT_EQ(bridge.origins().at(made.displayID), (SoftwareVirtualDisplayBridge::Origin{1920, 0}));
    bridge.faults().completeStatus = 1001;
    DisplayLayout moved{{node(0, 1, {0, 0}, true), node(1, made.displayID, {0, 1080})}};
    EXPECT_NO_THROW(manager->applyArrangement(moved, false));
    ASSERT_TRUE(until([&] { return !refused.empty(); }));
    EXPECT_EQ(refused[0],
              VirtualDisplayError::layoutConfigurationFailed("complete", std::nullopt, 1001));
    EXPECT_EQ(bridge.origins().at(made.displayID), (SoftwareVirtualDisplayBridge::Origin{1920, 0}));
    DisplayLayout twice{{node(0, 1, {0, 0}, true), node(1, made.displayID, {1920, 0}),
                         node(2, made.displayID, {0, 1080})}};
    // This check needs no answer from the bridge, so it still throws on the caller's thread.
    EXPECT_THROW(manager->applyArrangement(twice, false), DisplayLayoutError)
        << "the identifiers are checked at once";

    // Released before the bridge made it: made, then released again.
    create(2);
    EXPECT_TRUE(manager->releaseDisplay(receiver(2).id, std::nullopt));
    ASSERT_TRUE(until([&] { return results.size() == 2; }));
    // The caller is told stage 8, as with a cancelled wait, even if the bridge did make the
    // display in the meantime.
    EXPECT_EQ(std::get<VirtualDisplayError>(results[1]), VirtualDisplayError::creationFailed(8));
    ASSERT_TRUE(until([&] { return bridge.displayIDs().size() == 1; }));

    EXPECT_TRUE(manager->releaseDisplay(receiver(1).id, made.displayID));
    // A repeated release is refused at once, without waiting for the bridge to catch up.
    EXPECT_FALSE(manager->releaseDisplay(receiver(1).id, made.displayID));
    // Awaited, since hasDisplays() may stay true until the bridge has finished the release.
    ASSERT_TRUE(until([&] { return !manager->hasDisplays(); }));
    EXPECT_TRUE(bridge.displayIDs().empty());
    // Ended with everything asked of it, the last creation included.
    create(3);
    manager->releaseAllDisplays();
    // The destructor ends the bridge's thread; a result still queued for the main actor is then
    // delivered by runUntilIdle, after the manager is gone.
    manager.reset();
    mainActor.runUntilIdle();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::get<VirtualDisplayError>(results[2]), VirtualDisplayError::creationFailed(8));

    std::lock_guard guard(record->lock);
    // Without this, an empty record would pass the loop below without proving anything.
    EXPECT_GT(record->callers.size(), 10u);
    for (const std::thread::id& caller : record->callers)
        EXPECT_NE(caller, std::this_thread::get_id()) << "a bridge call on the main actor";
    ASSERT_TRUE(record->destroyedOn.has_value()) << "the bridge outlived the manager";
    EXPECT_NE(*record->destroyedOn, std::this_thread::get_id());
}

TEST(VirtualDisplayTexts, ErrorsAndCompatibilityReports) {
    EXPECT_EQ(VirtualDisplayError::incompatibleRuntime(12).description(),
              "이 Linux의 가상 화면 런타임이 호환되지 않습니다(진단 12).");
    EXPECT_EQ(VirtualDisplayError::creationFailed(8).description(),
              "Linux가 가상 화면 생성을 거부했습니다(단계 8).");
    // A failed step that concerns no single display reads none in place of a number.
    EXPECT_EQ(VirtualDisplayError::layoutConfigurationFailed("complete", std::nullopt, 1001)
                  .description(),
              "Linux 화면 배치를 적용하지 못했습니다(complete, 화면 none, 1001).");
    EXPECT_EQ(VirtualDisplayError::layoutConfigurationFailed("set-origin", 5u, -2).description(),
              "Linux 화면 배치를 적용하지 못했습니다(set-origin, 화면 5, -2).");
    EXPECT_EQ(VirtualDisplayError::receiverLimitReached().description(),
              "가상 확장 화면은 최대 4대까지 만들 수 있습니다.");
    EXPECT_EQ(VirtualDisplayError::unknownDisplay().description(),
              "해제할 가상 화면을 찾지 못했습니다.");
    EXPECT_NE(VirtualDisplayError::creationFailed(2), VirtualDisplayError::creationFailed(3));

    EXPECT_EQ(VirtualDisplayCompatibilityReport{0}.message(), "가상 확장 화면 런타임 확인 완료");
    EXPECT_TRUE(VirtualDisplayCompatibilityReport{0}.isCompatible());
    EXPECT_EQ(VirtualDisplayCompatibilityReport{12}.message(),
              "이 Linux에는 필요한 가상 화면 구성요소가 없습니다(진단 12).");
    EXPECT_EQ(VirtualDisplayCompatibilityReport{21}.message(),
              "Linux 업데이트로 가상 화면 인터페이스가 변경됐습니다(진단 21).");
    // Codes outside the known ones fall back to a general sentence that still shows the number.
    for (std::int32_t code : {14, 19, 24, -1}) {
        EXPECT_EQ(VirtualDisplayCompatibilityReport{code}.message(),
                  "가상 화면 호환성을 확인할 수 없습니다(진단 " + std::to_string(code) + ").");
    }
}

TEST(SoftwareDisplay, ThePatternCarriesSerialAndFrameIndexThroughNoise) {
    VirtualDisplayDescriptor descriptor =
        makeVirtualDisplayDescriptor({"Tablet", 640, 360, 220, false, 0xA5C3'0F17, 60, 640, 360});
    SoftwareDisplay display(2, descriptor);
    EXPECT_EQ(display.stride(), 640u * 4);
    // The pattern holds the low 32 bits of the index, so 0x1'0000'0007 comes back as 7.
    for (std::uint64_t index : {0ull, 1ull, 0xDEAD'BEEFull, 0x1'0000'0007ull}) {
        std::uint64_t before = display.changeCounter();
        display.drawFrame(index);
        EXPECT_EQ(display.changeCounter(), before + 1);
        display.readFrame([&](const SoftwareDisplay::Frame& frame) {
            // Coding noise of +-60 on every byte keeps every cell's bit.
            std::vector<std::uint8_t> noisy(frame.pixels.begin(), frame.pixels.end());
            for (std::size_t i = 0; i < noisy.size(); ++i) {
                // The product modulo 121 lies between 0 and 120, so delta runs from -60 to 60 and
                // is the same in each run.
                int delta = static_cast<int>((i * 2654435761u) % 121) - 60;
                // Clamped so that 250 + 60 becomes 255 instead of wrapping to 54, which would turn
                // a bright byte dark.
                noisy[i] = static_cast<std::uint8_t>(std::clamp(noisy[i] + delta, 0, 255));
            }
            auto reading =
                SoftwareDisplayPattern::read(noisy, frame.width, frame.height, frame.stride);
            ASSERT_TRUE(reading.has_value());
            EXPECT_EQ(reading->serialNumber, 0xA5C3'0F17u);
            EXPECT_EQ(reading->frameIndex, static_cast<std::uint32_t>(index));
        });
    }
    // A 4x4 picture is too small to hold the pattern, and the answer is empty instead of a made-up
    // reading.
    std::vector<std::uint8_t> tiny(4 * 4 * 4);
    EXPECT_FALSE(SoftwareDisplayPattern::read(tiny, 4, 4, 16).has_value());
}

TEST(VirtualDisplayBackendSelection, CompositorsAnswerInAWaylandSessionAndXNeedsRandr15) {
    using Kind = VirtualDisplayBackendKind;
    using Answer = std::optional<std::int32_t>;
    const std::optional<std::string> none;
    const Answer absent;
    auto session = [](std::optional<std::string> display, std::optional<std::string> wayland,
                      std::optional<std::string> type, std::optional<std::string> chosen) {
        DisplayBackendEnvironment environment;
        environment.display = std::move(display);
        environment.waylandDisplay = std::move(wayland);
        environment.sessionType = std::move(type);
        environment.backendOverride = std::move(chosen);
        return environment;
    };
    // xCode is what the X probe answers, 0 meaning usable. For the compositors an empty answer
    // means not present, 0 usable, and another code present but lacking something.
    struct Case {
        const char* what;
        DisplayBackendEnvironment environment;
        std::int32_t xCode;
        Answer mutter;
        Answer sway;
        VirtualDisplayBackendChoice expected;
    };
    // A Wayland session shows by its display or its session type. In one, a usable Mutter comes
    // first, then a usable sway, then a broken compositor with its code, and code 12 if neither
    // answers; X is not used even if its server works under XWayland. Outside one, X needs code 0
    // or software takes over. A known override goes before detection, an unknown one is ignored.
    const Case cases[] = {
        {"no display server",
         session(none, none, none, none),
         13,
         absent,
         absent,
         {Kind::software, 0}},
        {"X with RandR 1.5", session(":5", none, "x11", none), 0, absent, absent, {Kind::x11, 0}},
        {"X without RandR",
         session(":5", none, none, none),
         10,
         absent,
         absent,
         {Kind::software, 0}},
        {"X with an old RandR",
         session(":5", none, none, none),
         11,
         absent,
         absent,
         {Kind::software, 0}},
        {"a compositor outside a Wayland session is not asked",
         session(":5", none, none, none),
         0,
         0,
         0,
         {Kind::x11, 0}},
        {"another compositor under XWayland",
         session(":5", "wayland-0", none, none),
         0,
         absent,
         absent,
         {Kind::waylandSession, 12}},
        {"another compositor by session type",
         session(none, none, "wayland", none),
         13,
         absent,
         absent,
         {Kind::waylandSession, 12}},
        {"GNOME", session(":0", "wayland-0", "wayland", none), 0, 0, absent, {Kind::mutter, 0}},
        {"GNOME without RemoteDesktop or PipeWire",
         session(none, "wayland-0", none, none),
         13,
         10,
         absent,
         {Kind::mutter, 10}},
        {"GNOME without RecordVirtual",
         session(none, "wayland-0", none, none),
         13,
         11,
         absent,
         {Kind::mutter, 11}},
        {"sway", session(none, "wayland-1", none, none), 13, absent, 0, {Kind::sway, 0}},
        {"sway before 1.7",
         session(none, "wayland-1", none, none),
         13,
         absent,
         11,
         {Kind::sway, 11}},
        {"sway without screencopy",
         session(none, "wayland-1", none, none),
         13,
         absent,
         10,
         {Kind::sway, 10}},
        {"sway lost while asked",
         session(none, "wayland-1", none, none),
         13,
         absent,
         13,
         {Kind::sway, 13}},
        {"a usable sway before a broken Mutter",
         session(none, "wayland-1", none, none),
         13,
         11,
         0,
         {Kind::sway, 0}},
        {"a usable Mutter first",
         session(none, "wayland-1", none, none),
         13,
         0,
         0,
         {Kind::mutter, 0}},
        {"forced software",
         session(":5", "wayland-0", none, "software"),
         0,
         0,
         0,
         {Kind::software, 0}},
        {"forced X11", session(none, none, none, "x11"), 13, absent, absent, {Kind::x11, 0, true}},
        {"forced X11 in a Wayland session",
         session(":0", "wayland-0", none, "x11"),
         0,
         0,
         absent,
         {Kind::x11, 0, true}},
        {"forced sway", session(":5", none, none, "sway"), 0, absent, 0, {Kind::sway, 0}},
        {"forced sway that does not answer",
         session(":5", none, none, "sway"),
         0,
         absent,
         absent,
         {Kind::sway, 10}},
        {"forced Mutter that is too old",
         session(none, none, none, "mutter"),
         13,
         11,
         0,
         {Kind::mutter, 11}},
        {"unknown override", session(":5", none, none, "vnc"), 0, absent, absent, {Kind::x11, 0}},
    };
    for (const Case& c : cases) {
        // The probes give the case's answers whatever they are passed, so no real display server
        // is asked.
        DisplayBackendProbes probes{[&](const std::optional<std::string>&) { return c.xCode; },
                                    [&](const DisplayBackendEnvironment&) { return c.mutter; },
                                    [&](const DisplayBackendEnvironment&) { return c.sway; },
                                    {}};
        // Two forced cases stand out: X11 is chosen with code 0 although its probe says 13, and a
        // sway that does not answer gets code 10.
        EXPECT_EQ(chooseVirtualDisplayBackend(c.environment, probes), c.expected) << c.what;
    }
    // A compositor without a probe is never detected.
    EXPECT_EQ(chooseVirtualDisplayBackend(session(none, "wayland-0", none, none), {}),
              (VirtualDisplayBackendChoice{Kind::waylandSession, 12}));

    struct Bridge {
        VirtualDisplayBackendChoice choice;
        std::int32_t code;
    };
    // A bridge chosen with a code reports that code. Mutter chosen with 0 still reports 10 when
    // made from an empty environment, so a choice of 0 is no promise that the runtime works.
    const Bridge bridges[] = {
        {{Kind::waylandSession, 12}, 12}, {{Kind::mutter, 11}, 11}, {{Kind::mutter, 0}, 10},
        {{Kind::sway, 10}, 10},           {{Kind::sway, 13}, 13},   {{Kind::software, 0}, 0},
    };
    for (const Bridge& b : bridges) {
        auto bridge = makeVirtualDisplayBridge(b.choice, {});
        EXPECT_EQ(bridge->checkRuntime(), b.code) << caseName(b.choice.kind);
    }
    auto software = makeVirtualDisplayBridge({Kind::software, 0}, {});
    EXPECT_EQ(software->mainDisplay(), (VirtualDisplayRuntime::MainDisplay{1u, 1920, 1080}));
}

TEST(VirtualDisplayBackendSelection, WaylandCodesReadAsTheComputersMissingParts) {
    struct Case {
        std::int32_t code;
        const char* text;
    };
    // Codes 10 to 13 share one sentence and differ in the number alone.
    const Case cases[] = {
        {10, "이 Linux에는 필요한 가상 화면 구성요소가 없습니다(진단 10)."},
        {11, "이 Linux에는 필요한 가상 화면 구성요소가 없습니다(진단 11)."},
        {12, "이 Linux에는 필요한 가상 화면 구성요소가 없습니다(진단 12)."},
        {13, "이 Linux에는 필요한 가상 화면 구성요소가 없습니다(진단 13)."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(virtualDisplayCompatibilityMessage(c.code), c.text) << c.code;
        EXPECT_EQ(VirtualDisplayError::incompatibleRuntime(c.code).description(),
                  "이 Linux의 가상 화면 런타임이 호환되지 않습니다(진단 " + std::to_string(c.code) +
                      ").");
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
