/*
 * Drives the display layout controller through arranging, repairing, saving and editing the places
 * of receiver displays, and through calibration transactions, mirroring and display mode changes.
 * A rig joins the controller to a real display manager on a software bridge, a scripted monitor
 * topology and a hand-run task runner, and also acts as its three delegates. Rows live in the
 * publisher's state; the controller reads them, computes origins and passes those to the manager.
 * Tests set the rig's fields first, call the controller, run the task runner where work is queued,
 * then compare rows, origins, saved settings and the recorded delegate calls.
 */
#include "app/model/layout/display_layout_controller.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/connection/host_app_error.hpp"
#include "app/model/host_display_topology_error.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/settings/saved_display_settings.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tests/app/model/video_stream_harness.hpp"
#include "tests/support/scripted_display_topology.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::ScriptedDisplayTopology;

// Many expected origins come from this width in points: beside a 1920 wide main display the first
// tablet on the right starts at 1920, the next at 1920 + 1366 = 3286, and one on the left at
// -1366.
const DisplayMode kTablet{2732, 2048, 2.0, 60};  // 1366 x 1024 points

// The same number gives the same ID in each rig, so tests can name devices by a byte. The fixed
// last byte keeps device(0) from being an all-zero ID.
DeviceID device(std::uint8_t first) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = 0x5A;
    return DeviceID{Uuid(bytes)};
}

// The layout over the real manager on the software bridge, a scripted
// computer and virtual time. The rig is the layout's delegate: it answers
// from the fields below and records what the layout asks.
class LayoutRig : public DisplayLayoutController::Delegate,
                  public DisplayLayoutController::PresentationDelegate,
                  public DisplayLayoutController::SettingsDelegate {
public:
    // The manager takes ownership of the bridge, so bridge_ is just a view for reading what was
    // applied and is valid no longer than the manager. The controller is created last because it
    // is given the runner, the settings, the topology, the manager and the publisher, and the rig
    // itself once for each delegate interface.
    LayoutRig() {
        auto bridge = std::make_unique<SoftwareVirtualDisplayBridge>();
        bridge_ = bridge.get();
        manager_ = std::make_unique<VirtualDisplayManager>(mainActor_, std::move(bridge));
        controller_ = DisplayLayoutController::create(
            {mainActor_, defaults_, topology_, *manager_, manager_.get()}, publisher_, *this, *this,
            *this);
        controller_->resetToMainDisplay();
    }

    // DisplayLayoutController::Delegate.
    DeviceID hostID() const override { return device(0xF0); }
    void releaseRemoteTouchLease() override {}
    void sendCursorOverlayConfigurations() override { ++overlayRounds_; }
    void scheduleDisplayTopologyCaptureRefresh() override { ++captureRefreshes_; }
    void cancelCalibrationFlows() override { ++calibrationCancels_; }
    bool headPointerFocusEnabled() const override { return false; }
    void resetHeadPointerFocus(const std::string&) override {}
    // The same flag answers streamSettledForPresentation, so clearing settled_ holds back position
    // edits and presentation switches alike.
    bool streamSettledForEdit(const DeviceID&) const override { return settled_; }
    void sendDisplayAppearance(const DisplayAppearanceConfiguration& appearance) override {
        sentAppearances_.push_back(appearance);
    }
    // No entry means that the receiver has no settings known to work yet; a calibration
    // transaction does not open then.
    std::optional<StreamSurfaceFingerprint> knownGoodStreamSurface(
        const DeviceID& receiver) const override {
        auto found = knownGood_.find(receiver);
        if (found == knownGood_.end()) return std::nullopt;
        return found->second;
    }
    // An entry marks a settings change that is still in flight. Beginning a calibration
    // transaction again during that time keeps the records of the first one.
    bool hasStreamSettingRollback(const DeviceID& receiver) const override {
        return rollbacks_.contains(receiver);
    }

    // DisplayLayoutController::PresentationDelegate.
    bool speakerTestActive() const override { return speakerTest_; }
    bool cameraCalibrationActive() const override { return calibrating_; }
    bool streamSettledForPresentation(const DeviceID&) const override { return settled_; }
    std::shared_ptr<VideoStreamSession> streamSession(const DeviceID& receiver) const override {
        auto found = sessions_.find(receiver);
        return found == sessions_.end() ? nullptr
                                        : std::shared_ptr<VideoStreamSession>(found->second);
    }
    std::optional<ReceiverDescriptor> receiverDescriptor(const DeviceID& receiver) const override {
        auto found = descriptors_.find(receiver);
        if (found == descriptors_.end()) return std::nullopt;
        return found->second;
    }
    void reconcileRemoteInputGrants() override {}
    void issueInputGrant(const DeviceID& receiver) override { grants_.push_back(receiver); }
    void revokeInputGrantWithNotice(const DeviceID& receiver) override {
        revocations_.push_back(receiver);
    }
    void setCaptureTuningPaused(const DeviceID&, bool paused) override { tuningPaused_ = paused; }
    void sendCursorOverlayConfiguration(const DeviceID& receiver) override {
        overlays_.push_back(receiver);
    }

    // DisplayLayoutController::SettingsDelegate.
    const PendingReceiver* receiverRecord(const DeviceID& receiver) const override {
        // The pointer leads into records_ and dies with its entry. Adding other receivers to the
        // map does not move it.
        auto found = records_.find(receiver);
        return found == records_.end() ? nullptr : &found->second;
    }
    void updatePending(const DeviceID& receiver,
                       const std::function<void(PendingReceiver&)>& edit) override {
        // A receiver without a record is skipped silently, so an edit cannot create one.
        if (auto found = records_.find(receiver); found != records_.end()) edit(found->second);
    }
    void beginStreamSettingsChange(const DeviceID& receiver) override {
        settingsChanges_.push_back(receiver);
    }
    void stopMeasurementsOfReceiver(const DeviceID& receiver) override {
        // calls_ is shared by several of these methods to keep the order between them, which the
        // separate vectors cannot show.
        calls_.push_back("stop measurements");
        measurementStops_.push_back(receiver);
    }
    void dropCalibrationWorkOfDisplay(const DeviceID&) override {
        calls_.push_back("drop calibration work");
    }
    bool hasStreamReconfiguration(const DeviceID& receiver) const override {
        return reconfiguring_.contains(receiver);
    }
    StreamRebuild detachStreamForRebuild(const DeviceID& receiver) override {
        calls_.push_back("detach");
        rebuilds_.push_back(receiver);
        // Imitates a receiver that leaves while its stream is being taken down. Pointers obtained
        // from receiverRecord before this call no longer hold after it, so the caller has to look
        // the record up again.
        if (leavesDuringTeardown_) records_.erase(receiver);
        return StreamRebuild{};
    }
    void startStreamRebuild(const DeviceID& receiver, StreamRebuild) override {
        calls_.push_back("start rebuild");
        // Nothing in the rig takes this mark away again, so a second change in the same test meets
        // a rebuild that is still in flight.
        reconfiguring_.insert(receiver);
    }
    bool cameraCalibrationRunning() const override { return calibrating_; }
    bool calibrationApplicationPending() const override { return applicationPending_; }
    void cancelCalibrationForNewDisplay() override {}

    // A receiver's display made by the manager, and its row.
    std::uint32_t addDisplay(std::uint8_t first, DisplayEdge edge, std::int64_t order,
                             std::int64_t offsetX = 0, std::int64_t offsetY = 0) {
        ReceiverDescriptor descriptor;
        descriptor.id = device(first);
        descriptor.name = "Tablet " + std::to_string(first);
        std::optional<VirtualDisplayCreationResult> result;
        manager_->createDisplay(descriptor, kTablet, 220,
                                [&](VirtualDisplayCreationResult value) { result = value; });
        // The creation reports back through the task runner, so result stays empty until the queue
        // has run.
        mainActor_.runUntilIdle();
        EXPECT_TRUE(result && std::holds_alternative<ManagedVirtualDisplay>(*result));
        descriptors_[descriptor.id] = descriptor;
        ConnectedDisplaySummary row;
        row.id = descriptor.id;
        row.name = descriptor.name;
        row.mode = kTablet;
        row.edge = edge;
        row.layoutOrder = order;
        row.offsetX = offsetX;
        row.offsetY = offsetY;
        row.appearance = DisplayAppearanceConfiguration::neutral(descriptor.id);
        publisher_.publish(
            [&](HostPublishedState& state) { state.connectedDisplays.push_back(row); });
        return std::get<ManagedVirtualDisplay>(*result).displayID;
    }
    // Gives a reference into the published state, which the next edit changes. A test that
    // compares before and after has to copy the row, and a missing row throws instead of returning
    // an empty one.
    const ConnectedDisplaySummary& row(std::uint8_t first) {
        for (const auto& display : publisher_.state().connectedDisplays) {
            if (display.id == device(first)) return display;
        }
        throw std::runtime_error("no row");
    }
    // Writes the row directly in the published state, past the controller: nothing is checked,
    // arranged or saved until a test calls the controller. That is how the tests set up places the
    // controller itself would refuse.
    void editRow(std::uint8_t first, const std::function<void(ConnectedDisplaySummary&)>& edit) {
        publisher_.publish([&](HostPublishedState& state) {
            for (auto& display : state.connectedDisplays) {
                if (display.id == device(first)) edit(display);
            }
        });
    }
    DisplayPoint origin(std::uint8_t first) {
        for (const auto& node : controller_->layout().displays) {
            if (node.id == device(first)) return node.origin;
        }
        // An origin no arrangement here produces; it tells a test that the display has no node in
        // the layout, as for a mirror.
        return {-99999, -99999};
    }
    bool saved(std::uint8_t first) {
        // Looks just for the presence of a stored layout. Tests remove the entry first and then
        // see whether the call under test wrote it again.
        return defaults_.dictionary(SavedDisplaySettings::layoutKey(device(first))).has_value();
    }
    void setStatus(std::string text) {
        publisher_.publish([&](HostPublishedState& state) { state.statusMessage = text; });
    }
    const std::string& status() { return publisher_.state().statusMessage; }
    // The second monitor is 1280 wide and by default touches the right side of the main display,
    // so it covers x from 1920 to 3200. A tablet on the right edge then starts at 3200.
    static DisplayTopologyReading withMonitorRight(std::int32_t x = 1920) {
        DisplayTopologyReading reading = test::mainDisplayOnly();
        reading.others.push_back({7, x, 0, 1280, 1024, false});
        return reading;
    }

    // The runner comes first because the publisher, the manager and the controller are built on
    // it. Members are destroyed in reverse order, so the rig lets go of the controller before the
    // manager, and the runner goes last of these.
    ManualTaskRunner mainActor_;
    InMemoryUserDefaults defaults_;
    HostStatePublisher publisher_{mainActor_};
    std::shared_ptr<ScriptedDisplayTopology> topology_ =
        std::make_shared<ScriptedDisplayTopology>();
    SoftwareVirtualDisplayBridge* bridge_ = nullptr;
    std::unique_ptr<VirtualDisplayManager> manager_;
    std::shared_ptr<DisplayLayoutController> controller_;
    int overlayRounds_ = 0;
    int captureRefreshes_ = 0;
    int calibrationCancels_ = 0;
    bool settled_ = true;
    std::vector<DisplayAppearanceConfiguration> sentAppearances_;
    std::map<DeviceID, StreamSurfaceFingerprint> knownGood_;
    std::set<DeviceID> rollbacks_;
    bool speakerTest_ = false;
    bool calibrating_ = false;
    bool applicationPending_ = false;
    std::map<DeviceID, std::shared_ptr<testing::FakeVideoStreamSession>> sessions_;
    std::map<DeviceID, ReceiverDescriptor> descriptors_;
    std::vector<DeviceID> grants_;
    std::vector<DeviceID> revocations_;
    std::vector<DeviceID> overlays_;
    bool tuningPaused_ = false;
    std::map<DeviceID, PendingReceiver> records_;
    std::vector<DeviceID> settingsChanges_;
    std::vector<DeviceID> rebuilds_;
    std::vector<DeviceID> measurementStops_;
    std::vector<std::string> calls_;
    std::set<DeviceID> reconfiguring_;
    bool leavesDuringTeardown_ = false;
};

// Inheriting the rig gives the test bodies its members directly. Table tests that need a fresh
// start for each case build a rig of their own inside the loop.
class DisplayLayoutControllerTest : public ::testing::Test, public LayoutRig {};

// The fields go by position. As the cases below show, the first allows a retry without
// calibrations, the second resets offsets that overlap, the third clears calibrations that
// overlap, the fourth keeps the layout generation, and the last forces saving on or off. Left
// empty, it lets the controller decide.
const StreamLayoutRefresh kMonitorChange{false, true, true, false, std::nullopt};

TEST_F(DisplayLayoutControllerTest, RowsChainOnTheirEdgeAndTheArrangementReachesTheDisplays) {
    // Display 2 has order 0 and display 1 has order 1, so chaining by ID or by name would swap
    // them and fail.
    const std::uint32_t first = addDisplay(2, DisplayEdge::right, 0);
    const std::uint32_t second = addDisplay(1, DisplayEdge::right, 1);
    const std::uint32_t left = addDisplay(3, DisplayEdge::left, 0);
    controller_->refreshDisplayLayout(kMonitorChange);

    // Centred on the shared side: (1080 - 1024) / 2.
    EXPECT_EQ(origin(2), (DisplayPoint{1920, 28}));
    EXPECT_EQ(origin(1), (DisplayPoint{1920 + 1366, 28}));
    EXPECT_EQ(origin(3), (DisplayPoint{-1366, 28}));
    EXPECT_EQ(row(2).anchorID, device(0xF0));
    EXPECT_EQ(row(1).anchorID, device(2)) << "order 1 hangs on order 0, not on the computer";
    EXPECT_EQ(row(3).anchorID, device(0xF0));
    // origin() reads the controller's arrangement, while the bridge holds what reached the
    // displays. Both have to agree: 1920 + 1366 = 3286 for the second one.
    const auto origins = bridge_->origins();
    EXPECT_EQ(origins.at(first), (SoftwareVirtualDisplayBridge::Origin{1920, 28}));
    EXPECT_EQ(origins.at(second), (SoftwareVirtualDisplayBridge::Origin{3286, 28}));
    EXPECT_EQ(origins.at(left), (SoftwareVirtualDisplayBridge::Origin{-1366, 28}));
    EXPECT_TRUE(saved(1) && saved(2) && saved(3));
    // One round of cursor overlays for the whole refresh, not one for each of the three displays.
    EXPECT_EQ(overlayRounds_, 1);
}

TEST(DisplayLayoutRefresh, ArgumentsDecideRepairStatusGenerationAndSaving) {
    struct Case {
        const char* what;
        StreamLayoutRefresh options;
        bool calibrated;  // the row carries a calibrated origin over the main display
        bool throws;
        const char* status;  // nullptr: left alone
        bool renewsLayoutGeneration;
        bool saves;
    };
    const char* offsetsReset =
        "현재 컴퓨터 모니터 구성과 겹치는 저장된 세부 위치를 기본 안전 위치로 초기화했습니다.";
    const char* calibrationReleased =
        "현재 컴퓨터 모니터 구성과 겹치는 이전 카메라 보정 위치를 해제했습니다.";
    // The same kind of overlap ends in a repair or in an error depending on the options alone. An
    // offset needs the second flag to be reset, and a calibration needs the third to be cleared;
    // without it the refresh throws.
    const std::vector<Case> cases = {
        {"an offset into the other monitor, reset", kMonitorChange, false, false, offsetsReset,
         true, true},
        {"an offset into the other monitor, preserving",
         {false, true, true, true, std::nullopt},
         false,
         false,
         offsetsReset,
         false,
         false},
        {"preserving but persisting",
         {false, true, true, true, true},
         false,
         false,
         offsetsReset,
         false,
         true},
        {"the fine-offset edit lets it fail",
         {false, false, true, false, std::nullopt},
         false,
         true,
         nullptr,
         false,
         false},
        {"a calibration over the main display, cleared",
         {false, false, true, false, false},
         true,
         false,
         calibrationReleased,
         true,
         false},
        {"a calibration over the main display, refused",
         {false, true, false, false, std::nullopt},
         true,
         true,
         nullptr,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutRig rig;
        rig.topology_->set(LayoutRig::withMonitorRight());
        rig.addDisplay(1, DisplayEdge::right, 0);
        rig.controller_->refreshDisplayLayout(kMonitorChange);
        // Beyond the other monitor; then an offset or a calibration that
        // brings it back onto something.
        ASSERT_EQ(rig.origin(1), (DisplayPoint{1920 + 1280, 28}));
        // Both variants cause an overlap. The offset moves the display from 3200 to 2600, inside
        // the other monitor's range of 1920 to 3200; the calibrated origin at x 1000 lies on the
        // 1920 wide main display.
        rig.editRow(1, [&](ConnectedDisplaySummary& r) {
            if (c.calibrated) {
                r.calibratedOrigin = DisplayPoint{1000, 0};
                r.placementProtection = SpeakerDisplayPlacementProtection::cameraCalibrated;
            } else {
                r.offsetX = -600;
            }
        });
        // The refresh above has already saved this row. Removing the entry makes saved(1) speak
        // for the refresh under test alone.
        rig.defaults_.remove(SavedDisplaySettings::layoutKey(device(1)));
        rig.setStatus("before");
        const DisplayLayout before = rig.controller_->layout();
        const auto rowsBefore = rig.publisher_.state().connectedDisplays;
        const Uuid generation = rig.controller_->calibrationLayoutGeneration();
        // A refused refresh must leave no trace: the arrangement and the rows are compared whole
        // with the copies taken before it, and the status, generation and store are checked after
        // the branch.
        if (c.throws) {
            EXPECT_ANY_THROW(rig.controller_->refreshDisplayLayout(c.options));
            EXPECT_EQ(rig.controller_->layout(), before);
            EXPECT_EQ(rig.publisher_.state().connectedDisplays, rowsBefore) << "nothing published";
        } else {
            rig.controller_->refreshDisplayLayout(c.options);
            // Whichever cause the case used, the repaired row has neither offset nor calibration
            // and returns to the automatic place at 1920 + 1280 = 3200.
            EXPECT_EQ(rig.row(1).offsetX, 0);
            EXPECT_FALSE(rig.row(1).calibratedOrigin.has_value());
            EXPECT_EQ(rig.row(1).placementProtection, SpeakerDisplayPlacementProtection::automatic);
            EXPECT_EQ(rig.origin(1), (DisplayPoint{1920 + 1280, 28}));
        }
        EXPECT_EQ(rig.status(), c.status ? std::string(c.status) : std::string("before"));
        EXPECT_EQ(rig.controller_->calibrationLayoutGeneration() != generation,
                  c.renewsLayoutGeneration);
        EXPECT_EQ(rig.saved(1), c.saves);
    }
}

TEST_F(DisplayLayoutControllerTest, AStreamStartRetriesWithoutCalibrationsThatHitAnotherMonitor) {
    topology_->set(withMonitorRight());
    addDisplay(1, DisplayEdge::right, 0);
    // Clear of the main display, so the anchoring check passes, but on the
    // other monitor: only the build sees it.
    editRow(1, [](ConnectedDisplaySummary& r) { r.calibratedOrigin = DisplayPoint{2000, 0}; });
    // x 2000 falls within the other monitor's 1920 to 3200. Without the first flag the error from
    // the build reaches the caller.
    EXPECT_THROW(controller_->refreshDisplayLayout({false, true, true, false, std::nullopt}),
                 DisplayLayoutError);
    // With the first flag set the refresh drops the calibration, builds again and puts the display
    // at its automatic place, 3200. The status line tells the user that a measured place was given
    // up.
    controller_->refreshDisplayLayout({true, true, true, false, std::nullopt});
    EXPECT_FALSE(row(1).calibratedOrigin.has_value());
    EXPECT_EQ(origin(1), (DisplayPoint{3200, 28}));
    EXPECT_EQ(status(), "현재 컴퓨터 모니터 구성과 겹치는 이전 카메라 보정 위치를 해제했습니다.");
}

TEST_F(DisplayLayoutControllerTest, ARefreshRefusesAnUnreadableComputerOrAVirtualMainDisplay) {
    const std::uint32_t ours = addDisplay(1, DisplayEdge::right, 0);
    controller_->refreshDisplayLayout(kMonitorChange);
    const DisplayLayout before = controller_->layout();
    // Carries a failure code, and the refresh has to turn it into the error's number and text
    // instead of arranging around an unknown computer.
    DisplayTopologyReading failed;
    failed.failureCode = 13;
    topology_->set(failed);
    try {
        controller_->refreshDisplayLayout(kMonitorChange);
        // Reached when no error was thrown. Without it the checks in the catch block would be
        // skipped and the test would pass.
        ADD_FAILURE() << "no error";
    } catch (const HostDisplayTopologyError& error) {
        EXPECT_EQ(error.code(), 13);
        EXPECT_EQ(error.description(), "컴퓨터의 실제 모니터 구성을 읽지 못했습니다(13).");
    }
    DisplayTopologyReading virtualMain = test::mainDisplayOnly(1366, 1024);
    // The main display is now the receiver's own virtual display. Arranging around it would anchor
    // the display to itself, so the refresh refuses.
    virtualMain.mainDisplayID = ours;
    topology_->set(virtualMain);
    try {
        controller_->refreshDisplayLayout(kMonitorChange);
        ADD_FAILURE() << "no error";
    } catch (const HostDisplayTopologyError& error) {
        EXPECT_EQ(error.errorCase(), HostDisplayTopologyErrorCase::managedVirtualDisplayIsPrimary);
    }
    EXPECT_EQ(controller_->layout(), before);
}

TEST_F(DisplayLayoutControllerTest, AMonitorChangeRearrangesOnlyWhenSomethingChanged) {
    const std::uint32_t ours = addDisplay(1, DisplayEdge::right, 0);
    controller_->refreshDisplayLayout(kMonitorChange);
    // Empties the store in place; the controller was given this same object, so a later saved(1)
    // shows what the monitor changes wrote.
    defaults_ = InMemoryUserDefaults();
    setStatus("before");

    // change() also announces the reading, and the controller reacts without a refresh call. set()
    // used elsewhere just prepares what the next refresh reads. This reading equals the present
    // one, so nothing is saved and no capture is refreshed.
    topology_->change(test::mainDisplayOnly());
    EXPECT_EQ(status(), "before") << "a change that changes nothing";
    EXPECT_FALSE(saved(1));
    EXPECT_EQ(captureRefreshes_, 0);

    // The new monitor takes 1920 to 3200, where the tablet stood, so the tablet moves to 3200. A
    // real change also saves the place, refreshes the captures and cancels running calibration
    // work, once each.
    topology_->change(withMonitorRight());
    EXPECT_EQ(origin(1), (DisplayPoint{1920 + 1280, 28})) << "moved beyond the new monitor";
    EXPECT_EQ(status(), "컴퓨터의 실제 모니터 구성이 바뀌어 화면을 겹치지 않게 다시 배치했습니다.");
    EXPECT_TRUE(saved(1));
    EXPECT_EQ(captureRefreshes_, 1);
    EXPECT_EQ(calibrationCancels_, 1);

    // The user made the receiver's display the main one.
    DisplayTopologyReading virtualMain = test::mainDisplayOnly(1366, 1024);
    virtualMain.mainDisplayID = ours;
    const Uuid generation = controller_->calibrationLayoutGeneration();
    topology_->change(virtualMain);
    EXPECT_TRUE(controller_->managedVirtualDisplayWasPrimary());
    // The generation is renewed although the display keeps its place at 3200, so a calibration
    // transaction opened before this moment no longer matches the arrangement.
    EXPECT_NE(controller_->calibrationLayoutGeneration(), generation);
    EXPECT_EQ(status(), HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description());
    EXPECT_EQ(origin(1), (DisplayPoint{1920 + 1280, 28})) << "left alone";

    // The tablet is already at the right place for these monitors, but the return from a virtual
    // main display is still handled: the flag is cleared and the status speaks of a recovery, not
    // of a changed monitor.
    topology_->change(withMonitorRight());
    EXPECT_FALSE(controller_->managedVirtualDisplayWasPrimary());
    EXPECT_EQ(status(),
              "실제 컴퓨터 모니터를 주 디스플레이로 복구해 확장 화면 배치를 다시 적용했습니다.");

    // An unreadable computer during a change is reported in the status line, where a direct
    // refresh throws. The arrangement stays as it was.
    DisplayTopologyReading failed;
    failed.failureCode = 13;
    const DisplayLayout before = controller_->layout();
    topology_->change(failed);
    EXPECT_EQ(status(), "컴퓨터의 실제 모니터 구성을 읽지 못했습니다(13).");
    EXPECT_EQ(controller_->layout(), before);
}

TEST_F(DisplayLayoutControllerTest, InvalidatingDropsEveryCalibrationButKeepsManualMarks) {
    addDisplay(1, DisplayEdge::right, 0);
    addDisplay(2, DisplayEdge::left, 0);
    editRow(1, [](ConnectedDisplaySummary& r) {
        r.calibratedOrigin = DisplayPoint{1920, 0};
        r.placementProtection = SpeakerDisplayPlacementProtection::cameraCalibrated;
    });
    editRow(2, [](ConnectedDisplaySummary& r) {
        r.placementProtection = SpeakerDisplayPlacementProtection::userCustomized;
    });
    // editRow does not save, so the calibrated origin has to be stored here for the test to see it
    // leave the store as well.
    controller_->saveDisplayLayout(device(1));
    ASSERT_TRUE(controller_->savedDisplayLayout(device(1), DisplayEdge::right).calibratedOrigin);
    const Uuid layoutGeneration = controller_->calibrationLayoutGeneration();
    const Uuid validity = controller_->calibrationValidityGeneration();
    // Renews both generations: the one of the arrangement and the one of the calibration's
    // validity. Moving displays to speaker positions, tested further down, can renew less than
    // that.
    controller_->invalidateCalibration();
    EXPECT_FALSE(row(1).calibratedOrigin.has_value());
    EXPECT_EQ(row(1).placementProtection, SpeakerDisplayPlacementProtection::automatic);
    EXPECT_EQ(row(2).placementProtection, SpeakerDisplayPlacementProtection::userCustomized);
    EXPECT_NE(controller_->calibrationLayoutGeneration(), layoutGeneration);
    EXPECT_NE(controller_->calibrationValidityGeneration(), validity);
    // The stored copy loses its origin too; otherwise a later load could bring back a place that
    // no longer counts.
    EXPECT_FALSE(controller_->savedDisplayLayout(device(1), DisplayEdge::right).calibratedOrigin);
}

TEST_F(DisplayLayoutControllerTest, EditsMoveNudgeAndResetAndMarkTheRowAsTheUsers) {
    addDisplay(1, DisplayEdge::right, 0);
    addDisplay(2, DisplayEdge::left, 0);
    controller_->refreshDisplayLayout(kMonitorChange);
    const Uuid generation = controller_->calibrationLayoutGeneration();

    // Display 2 already has order 0 on the left, so display 1 gets order 1, hangs on it and starts
    // at -1366 - 1366 = -2732. The move is saved and marked as the user's choice.
    controller_->moveDisplay(device(1), DisplayEdge::left);
    EXPECT_EQ(status(), "Tablet 1을(를) 왼쪽으로 이동했습니다.");
    EXPECT_EQ(row(1).edge, DisplayEdge::left);
    EXPECT_EQ(row(1).layoutOrder, 1) << "last on its new edge";
    EXPECT_EQ(row(1).anchorID, device(2));
    EXPECT_EQ(row(1).placementProtection, SpeakerDisplayPlacementProtection::userCustomized);
    EXPECT_EQ(origin(1), (DisplayPoint{-2 * 1366, 28}));
    EXPECT_NE(controller_->calibrationLayoutGeneration(), generation);
    // The call names the right edge and gets the left one back, so the answer comes from the
    // stored layout and not from the argument.
    EXPECT_EQ(controller_->savedDisplayLayout(device(1), DisplayEdge::right).edge,
              DisplayEdge::left);

    // The offsets add up, since each call starts from what the row holds: ten presses of 50 give
    // 500.
    for (int press = 0; press < 10; ++press) controller_->setDisplayFineOffset(0, 50, device(1));
    EXPECT_EQ(row(1).offsetY, 500);
    EXPECT_EQ(status(), "화면의 세부 위치를 저장했습니다.");
    // The sum is cut at -8192 instead of being refused, so one huge step ends at the limit.
    controller_->setDisplayFineOffset(-20000, 0, device(2));
    EXPECT_EQ(row(2).offsetX, -8192) << "held at the limit";

    // The reset clears the offsets but leaves the display on the edge the user moved it to.
    controller_->resetDisplayPlacement(device(1));
    EXPECT_EQ(status(), "화면의 세부 위치를 초기화했습니다.");
    EXPECT_EQ(row(1).offsetY, 0);
    EXPECT_EQ(row(1).edge, DisplayEdge::left);

    editRow(2, [](ConnectedDisplaySummary& r) { r.calibratedOrigin = DisplayPoint{-1366, 0}; });
    // A calibrated origin takes the step itself: -1366 - 50 = -1416. The stored offsets do not
    // apply to it and stay at -8192.
    controller_->setDisplayFineOffset(-50, 0, device(2));
    EXPECT_EQ(row(2).calibratedOrigin, (DisplayPoint{-1416, 0})) << "a calibrated origin moves";
    EXPECT_EQ(row(2).offsetX, -8192) << "its offsets stay";
}

TEST_F(DisplayLayoutControllerTest, ANudgeOntoAnotherMonitorIsRefusedAndTheOldPlaceReturns) {
    topology_->set(withMonitorRight());
    addDisplay(1, DisplayEdge::right, 0);
    controller_->refreshDisplayLayout(kMonitorChange);
    // Starts from a nonzero offset so that the refusal can be seen to restore the earlier value,
    // 50, and not to reset to 0.
    editRow(1, [](ConnectedDisplaySummary& r) { r.offsetX = 50; });
    controller_->refreshDisplayLayout(kMonitorChange);
    const Uuid generation = controller_->calibrationLayoutGeneration();
    // 50 - 600 gives -550, which would put the display at 3200 - 550 = 2650, on the other monitor.
    // The edit is undone as a whole, so the row keeps its offset, its automatic mark and its
    // layout generation.
    controller_->setDisplayFineOffset(-600, 0, device(1));
    // rfind with position 0 tests for a prefix; what follows it is the text of the layout error.
    EXPECT_EQ(status().rfind("세부 위치 변경 실패: ", 0), 0u) << status();
    EXPECT_EQ(row(1).offsetX, 50);
    EXPECT_EQ(row(1).placementProtection, SpeakerDisplayPlacementProtection::automatic);
    EXPECT_EQ(origin(1), (DisplayPoint{1920 + 1280 + 50, 28}));
    EXPECT_EQ(controller_->calibrationLayoutGeneration(), generation);
}

TEST_F(DisplayLayoutControllerTest, EditsWaitForASettledExtendedDisplay) {
    addDisplay(1, DisplayEdge::right, 0);
    controller_->refreshDisplayLayout(kMonitorChange);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> edit;
        const char* status;
    };
    // The cases run one after another on the same fixture, so each arrange step first lifts the
    // previous obstacle: the stream is settled again before the mirror, and the display is
    // extended again before its virtual display is released.
    const std::vector<Case> cases = {
        {"a stream restarting", [this] { settled_ = false; },
         [this] { controller_->moveDisplay(device(1), DisplayEdge::above); },
         "화면 위치 변경은 화면 확장 상태에서만 사용할 수 있습니다."},
        {"a mirrored display",
         [this] {
             settled_ = true;
             editRow(1, [](auto& r) { r.presentationMode = DisplayPresentationMode::mirrored; });
         },
         [this] { controller_->resetDisplayPlacement(device(1)); },
         "화면 위치 초기화는 화면 확장 상태에서만 사용할 수 있습니다."},
        {"a display without its virtual display",
         [this] {
             editRow(1, [](auto& r) { r.presentationMode = DisplayPresentationMode::extended; });
             // The row still says extended and just the manager has lost the display, so the row's
             // mode alone is not enough to allow an edit.
             manager_->releaseDisplay(device(1), std::nullopt);
         },
         [this] { controller_->setDisplayFineOffset(50, 0, device(1)); },
         "화면 세부 위치 변경은 화면 확장 상태에서만 사용할 수 있습니다."},
    };
    for (const Case& c : cases) {
        c.arrange();
        // A copy, because a refused edit may change the status line but no row.
        const auto rows = publisher_.state().connectedDisplays;
        c.edit();
        EXPECT_EQ(status(), c.status) << c.what;
        EXPECT_EQ(publisher_.state().connectedDisplays, rows) << c.what;
    }
}

// A camera measures where the displays stand, and a proposal waits for them
// to confirm their surfaces: a place moved meanwhile would not match either.
TEST_F(DisplayLayoutControllerTest, PositionEditsWaitForTheCameraAndItsConfirmations) {
    addDisplay(1, DisplayEdge::right, 0);
    controller_->refreshDisplayLayout(kMonitorChange);
    const std::vector<std::function<void()>> edits = {
        [this] { controller_->moveDisplay(device(1), DisplayEdge::left); },
        [this] { controller_->setDisplayFineOffset(50, 0, device(1)); },
        [this] { controller_->resetDisplayPlacement(device(1)); },
    };
    struct Case {
        const char* what;
        bool calibrating;
        bool applicationPending;
        const char* status;
    };
    const Case cases[] = {
        {"a camera measuring", true, false, "카메라 측정 중에는 화면 위치를 바꿀 수 없습니다."},
        {"both: the measurement is named", true, true,
         "카메라 측정 중에는 화면 위치를 바꿀 수 없습니다."},
        {"a proposal confirming", false, true, "화면 상태 확인이 끝난 뒤 위치를 변경하세요."},
    };
    // Taken once for all nine attempts, three edits in three situations; one that got through
    // would renew it.
    const Uuid generation = controller_->calibrationLayoutGeneration();
    for (const Case& c : cases) {
        calibrating_ = c.calibrating;
        applicationPending_ = c.applicationPending;
        for (const auto& edit : edits) {
            const auto rows = publisher_.state().connectedDisplays;
            // Each edit has to write its own refusal; without this reset the message of the
            // previous edit would satisfy the check.
            setStatus("before");
            edit();
            EXPECT_EQ(status(), c.status) << c.what;
            EXPECT_EQ(publisher_.state().connectedDisplays, rows) << c.what;
        }
    }
    EXPECT_EQ(controller_->calibrationLayoutGeneration(), generation);

    // Once the confirmations are over the same edit goes through.
    calibrating_ = false;
    applicationPending_ = false;
    controller_->moveDisplay(device(1), DisplayEdge::left);
    EXPECT_EQ(status(), "Tablet 1을(를) 왼쪽으로 이동했습니다.");
}

// A decision taken before the user nudged a display must not undo the nudge:
// only an approval lets a confirmed speaker pair replace a manual place.
TEST_F(DisplayLayoutControllerTest, SpeakerPlacementKeepsAManualPlaceUnlessTheUserApproved) {
    addDisplay(1, DisplayEdge::right, 0);
    addDisplay(2, DisplayEdge::right, 1);
    controller_->refreshDisplayLayout(kMonitorChange);
    // The nudge marks display 2 as placed by the user; display 1 keeps its automatic mark. The two
    // policies below differ on that mark.
    controller_->setDisplayFineOffset(0, -50, device(2));
    const ConnectedDisplaySummary nudged = row(2);
    ASSERT_EQ(nudged.placementProtection, SpeakerDisplayPlacementProtection::userCustomized);
    const auto savedBefore = defaults_.dictionary(SavedDisplaySettings::layoutKey(device(2)));
    // Moves both displays to the left. The second list, empty here, names protected places that
    // the decision replaces.
    const SpeakerDisplayPlacementDecision decision{SpeakerDisplayPlacementDecision::Apply{
        {{{device(1), DisplayEdge::left}, {device(2), DisplayEdge::left}}, {}}}};
    const SpeakerDisplayPlacementDecision refused{SpeakerDisplayPlacementDecision::Reject{
        {SpeakerDisplayPlacementRejectionReason::MissingStereoEndpoints{}}}};

    // A rejected decision moves nothing even under the policy of explicit approval, and it shares
    // its outcome with a display that has gone.
    EXPECT_EQ(controller_->placeDisplaysAtSpeakerPositions(
                  refused,
                  SpeakerDisplayPlacementOverwritePolicy::replaceAllProtectedAfterExplicitApproval),
              SpeakerDisplayPlacementOutcome::missingDisplayRow);
    EXPECT_EQ(row(1).edge, DisplayEdge::right);

    // Without approval the pair is split: display 1 goes to the left and is saved, display 2 is
    // skipped. The outcome is still moved, so a caller cannot read from it that both displays
    // went.
    EXPECT_EQ(controller_->placeDisplaysAtSpeakerPositions(
                  decision, SpeakerDisplayPlacementOverwritePolicy::preserveProtectedPlacement),
              SpeakerDisplayPlacementOutcome::moved);
    EXPECT_EQ(row(1).edge, DisplayEdge::left);
    EXPECT_EQ(controller_->savedDisplayLayout(device(1), DisplayEdge::right).edge,
              DisplayEdge::left);
    EXPECT_EQ(row(2).edge, nudged.edge);
    EXPECT_EQ(row(2).offsetY, nudged.offsetY);
    EXPECT_EQ(row(2).placementProtection, SpeakerDisplayPlacementProtection::userCustomized);
    // The stored layout is compared as well, since a skipped display must not be written again
    // with other values.
    EXPECT_EQ(defaults_.dictionary(SavedDisplaySettings::layoutKey(device(2))), savedBefore);

    const Uuid validity = controller_->calibrationValidityGeneration();
    // The same decision with approval now also takes display 2: its nudge of -50 is dropped, its
    // mark returns to automatic, and it lines up behind display 1 at -1366 - 1366 = -2732.
    EXPECT_EQ(controller_->placeDisplaysAtSpeakerPositions(
                  decision,
                  SpeakerDisplayPlacementOverwritePolicy::replaceAllProtectedAfterExplicitApproval),
              SpeakerDisplayPlacementOutcome::moved);
    EXPECT_EQ(controller_->calibrationValidityGeneration(), validity)
        << "no camera-measured place was replaced";
    EXPECT_EQ(row(2).edge, DisplayEdge::left);
    EXPECT_EQ(row(2).offsetY, 0);
    EXPECT_EQ(row(2).placementProtection, SpeakerDisplayPlacementProtection::automatic);
    EXPECT_EQ(origin(2), (DisplayPoint{-1366 - 1366, 28}));

    // A camera-measured place replaced makes the recorded calibration stale.
    const SpeakerDisplayPlacementDecision camera{SpeakerDisplayPlacementDecision::Apply{
        {{{device(1), DisplayEdge::right}, {device(2), DisplayEdge::right}},
         {{device(2), SpeakerDisplayPlacementProtection::cameraCalibrated}}}}};
    const Uuid layoutBefore = controller_->calibrationLayoutGeneration();
    EXPECT_EQ(controller_->placeDisplaysAtSpeakerPositions(
                  camera,
                  SpeakerDisplayPlacementOverwritePolicy::replaceAllProtectedAfterExplicitApproval),
              SpeakerDisplayPlacementOutcome::moved);
    EXPECT_NE(controller_->calibrationValidityGeneration(), validity);
    EXPECT_NE(controller_->calibrationLayoutGeneration(), layoutBefore);

    // A display that left since the decision: neither of the pair moves.
    const auto rows = publisher_.state().connectedDisplays;
    // Device 1 still has a row and could move, but its partner has none. The pair goes together or
    // not at all, so the rows stay equal to the copy.
    const SpeakerDisplayPlacementDecision gone{SpeakerDisplayPlacementDecision::Apply{
        {{{device(1), DisplayEdge::left}, {DeviceID::random(), DisplayEdge::right}}, {}}}};
    EXPECT_EQ(
        controller_->placeDisplaysAtSpeakerPositions(
            gone, SpeakerDisplayPlacementOverwritePolicy::replaceAllProtectedAfterExplicitApproval),
        SpeakerDisplayPlacementOutcome::missingDisplayRow);
    EXPECT_EQ(publisher_.state().connectedDisplays, rows);

    // Mirrors have no side to go to: said as such, not as a missing row.
    for (std::uint8_t first : {1, 2}) {
        // Both rows exist and just their mode differs, which is why the outcome must be the one
        // for mirrors.
        editRow(first, [](auto& r) { r.presentationMode = DisplayPresentationMode::mirrored; });
    }
    const auto mirrors = publisher_.state().connectedDisplays;
    EXPECT_EQ(controller_->placeDisplaysAtSpeakerPositions(
                  decision,
                  SpeakerDisplayPlacementOverwritePolicy::replaceAllProtectedAfterExplicitApproval),
              SpeakerDisplayPlacementOutcome::mirroredDisplays);
    EXPECT_EQ(publisher_.state().connectedDisplays, mirrors);
}

// A moved display hangs on the main display; the refresh then chains an
// edge's displays in their order, so one placed after another already there
// hangs on that one, where the arrangement puts it.
TEST_F(DisplayLayoutControllerTest, SpeakerPlacementHangsEachEdgeOnTheMainDisplayThenInOrder) {
    addDisplay(1, DisplayEdge::right, 0);
    addDisplay(2, DisplayEdge::right, 1);
    addDisplay(3, DisplayEdge::left, 0);
    controller_->refreshDisplayLayout(kMonitorChange);
    // Display 2 changes its edge while display 1 is sent to the edge it already stands on. Both
    // are still given a new order: 0 for display 1, and 1 for display 2 behind display 3.
    const SpeakerDisplayPlacementDecision decision{SpeakerDisplayPlacementDecision::Apply{
        {{{device(2), DisplayEdge::left}, {device(1), DisplayEdge::right}}, {}}}};
    EXPECT_EQ(controller_->placeDisplaysAtSpeakerPositions(
                  decision,
                  SpeakerDisplayPlacementOverwritePolicy::replaceAllProtectedAfterExplicitApproval),
              SpeakerDisplayPlacementOutcome::moved);
    EXPECT_EQ(row(1).anchorID, device(0xF0));
    EXPECT_EQ(row(1).layoutOrder, 0) << "alone on its edge once the other left it";
    EXPECT_EQ(row(2).edge, DisplayEdge::left);
    EXPECT_EQ(row(2).layoutOrder, 1);
    EXPECT_EQ(row(2).anchorID, device(3)) << "behind the display already on the left";
    EXPECT_EQ(origin(1), (DisplayPoint{1920, 28}));
    // Display 3 holds -1366 to 0 on the left, so display 2 starts one width further out, at -2732.
    EXPECT_EQ(origin(2), (DisplayPoint{-2 * 1366, 28}));
    for (std::uint8_t first : {1, 2}) {
        EXPECT_EQ(row(first).offsetX, 0);
        EXPECT_EQ(row(first).placementProtection, SpeakerDisplayPlacementProtection::automatic);
        // The anchor in the store has to be the one the refresh settled on, not the main display
        // that a moved display hangs on at first.
        EXPECT_EQ(controller_->savedDisplayLayout(device(first), DisplayEdge::below).anchorID,
                  row(first).anchorID);
    }
}

TEST_F(DisplayLayoutControllerTest, AppearanceStepsHoldAtTheirRangeAndEachIsSavedAndSent) {
    addDisplay(1, DisplayEdge::right, 0);
    // Ten steps of 0.05 from 0 add up in binary floating point to just under 0.5. The eleventh
    // press therefore still changes the value and is cut at 0.5, and the twelfth finds it there
    // already.
    for (int press = 0; press < 10; ++press) controller_->increaseDisplayBrightness(device(1));
    EXPECT_EQ(row(1).appearance.brightness, 0.49999999999999994) << "not rounded to the step";
    controller_->increaseDisplayBrightness(device(1));
    EXPECT_EQ(row(1).appearance.brightness, 0.5);
    controller_->increaseDisplayBrightness(device(1));
    EXPECT_EQ(row(1).appearance.brightness, 0.5);
    // 10 + 1 + 1 presses, and each one sends the whole appearance, whether or not the value
    // changed.
    EXPECT_EQ(sentAppearances_.size(), 12u) << "a step at the limit is still sent";
    EXPECT_EQ(status(), "Tablet 1의 화면 보정값을 적용했습니다.");
    EXPECT_EQ(controller_->savedDisplayAppearance(device(1)).brightness, 0.5);

    // These runs go on until a bound holds them: 4000 and 8000 kelvin for the white point, 0 for
    // saturation and 0.5 for contrast.
    for (int press = 0; press < 12; ++press) controller_->warmDisplayWhitePoint(device(1));
    EXPECT_EQ(row(1).appearance.whitePointKelvin, 4000);
    for (int press = 0; press < 30; ++press) controller_->coolDisplayWhitePoint(device(1));
    EXPECT_EQ(row(1).appearance.whitePointKelvin, 8000);
    for (int press = 0; press < 30; ++press) controller_->decreaseDisplaySaturation(device(1));
    EXPECT_EQ(row(1).appearance.saturation, 0.0);
    for (int press = 0; press < 30; ++press) controller_->decreaseDisplayContrast(device(1));
    EXPECT_EQ(row(1).appearance.contrast, 0.5);

    // Pairs of the value given and the value kept: 0.05 is raised to 0.1, 1.4 is lowered to 1.0,
    // 0.6 passes unchanged, and an empty value clears the setting in the row and in the store.
    const std::vector<std::pair<std::optional<double>, std::optional<double>>> panels = {
        {0.05, 0.1}, {1.4, 1.0}, {0.6, 0.6}, {std::nullopt, std::nullopt}};
    for (const auto& [given, stored] : panels) {
        controller_->setDisplayPanelBrightness(given, device(1));
        EXPECT_EQ(row(1).appearance.panelBrightness, stored);
        EXPECT_EQ(controller_->savedDisplayAppearance(device(1)).panelBrightness, stored);
    }
    const std::size_t sent = sentAppearances_.size();
    const auto before = row(1).appearance;
    // NaN compares false with each bound, so it cannot be brought into the range like the values
    // above. It is refused with a message, and the row stays as it was.
    controller_->setDisplayPanelBrightness(std::nan(""), device(1));
    EXPECT_EQ(status().rfind("화면 보정값을 적용하지 않았습니다: ", 0), 0u) << status();
    EXPECT_EQ(row(1).appearance, before);
    EXPECT_EQ(sentAppearances_.size(), sent) << "a refused value is never sent";

    // The reset applies even over an appearance that no longer passes.
    editRow(1, [](ConnectedDisplaySummary& r) { r.appearance.contrast = 9; });
    controller_->resetDisplayAppearance(device(1));
    EXPECT_EQ(row(1).appearance, DisplayAppearanceConfiguration::neutral(device(1)));
    EXPECT_EQ(status(), "선택한 화면 보정을 초기화하고 iPad의 현재 밝기를 유지합니다.");
    // Device 9 has no row. The one further message counted below is that of the reset.
    controller_->increaseDisplayBrightness(device(9));
    EXPECT_EQ(sentAppearances_.size(), sent + 1) << "no row, nothing";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The surface on which the rig's calibration counts as measured. A transaction that finishes with
// the same mode and size takes the calibration as still good; any other surface drops it.
const StreamSurfaceFingerprint kMeasured{kTablet, DisplaySize{2732, 2048}};

// Two calibrated displays side by side on the right; the first one's
// settings change.
class CalibrationRig : public LayoutRig {
public:
    // The calibrated origins have y 0 where the automatic places have 28, so a test can tell a
    // kept calibration from a place worked out anew. The known-good surface is needed as well, or
    // no transaction would open.
    CalibrationRig() {
        addDisplay(1, DisplayEdge::right, 0);
        addDisplay(2, DisplayEdge::right, 1);
        calibrate(1, {1920, 0});
        calibrate(2, {1920 + 1366, 0});
        controller_->refreshDisplayLayout(kMonitorChange);
        knownGood_[device(1)] = kMeasured;
    }
    void calibrate(std::uint8_t first, DisplayPoint origin) {
        editRow(first, [&](ConnectedDisplaySummary& r) {
            r.calibratedOrigin = origin;
            r.placementProtection = SpeakerDisplayPlacementProtection::cameraCalibrated;
        });
    }
};

class CalibrationTransactionTest : public ::testing::Test, public CalibrationRig {};

TEST_F(CalibrationTransactionTest, FinishingRestoresKeepsOrDropsByTheSurfaceAndTheMarkers) {
    struct Case {
        const char* what;
        std::function<void(CalibrationRig&)> meanwhile;
        StreamSurfaceFingerprint surface;
        std::optional<DisplayPoint> first;
        std::optional<DisplayPoint> second;
    };
    const StreamSurfaceFingerprint rotated{DisplayMode{2048, 2732, 2.0, 60}, {2048, 2732}};
    // Two things decide the end. With the same surface and the same layout generation the y of 300
    // goes back to 0; with a renewed generation the 300 stays; with another surface both displays
    // lose their calibration, not just the one that changed.
    const Case cases[] = {
        {"same surface, nothing else changed: the recorded origins return", nullptr, kMeasured,
         DisplayPoint{1920, 0}, DisplayPoint{3286, 0}},
        {"another arrangement meanwhile: what the user sees stays",
         [](CalibrationRig& rig) { rig.controller_->renewCalibrationLayoutGeneration(); },
         kMeasured, DisplayPoint{1920, 300}, DisplayPoint{3286, 0}},
        {"a new surface: the calibration goes everywhere", nullptr, rotated, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalibrationRig rig;
        rig.controller_->beginCalibrationLayoutTransaction(device(1));
        ASSERT_TRUE(rig.controller_->hasCalibrationLayoutTransaction(device(1)));
        // The restart placed the display elsewhere.
        rig.calibrate(1, {1920, 300});
        if (c.meanwhile) c.meanwhile(rig);
        // Display 2 is not the one being finished, so its entry coming back shows that the save
        // covers the whole arrangement.
        rig.defaults_.remove(SavedDisplaySettings::layoutKey(device(2)));
        rig.controller_->finishCalibrationLayoutTransaction(device(1), c.surface.displayMode,
                                                            c.surface.nativeSurface);
        EXPECT_FALSE(rig.controller_->hasAnyCalibrationLayoutTransaction());
        EXPECT_EQ(rig.row(1).calibratedOrigin, c.first);
        EXPECT_EQ(rig.row(2).calibratedOrigin, c.second);
        // The row's calibrated origin is a wish; the node in the layout shows that a refresh has
        // carried it out.
        if (c.first) {
            EXPECT_EQ(rig.origin(1), *c.first) << "applied to the displays";
        }
        EXPECT_TRUE(rig.saved(2)) << "finishing saves every row";
        EXPECT_EQ(rig.controller_->savedDisplayLayout(device(2), DisplayEdge::right)
                      .calibratedOrigin.has_value(),
                  c.second.has_value());
    }
}

TEST_F(CalibrationTransactionTest, OnlyACalibratedArrangementWithKnownGoodSettingsOpensOne) {
    // The arrangement is calibrated here but nothing is known to work for the receiver. Further
    // down it is the other way round, and each half alone keeps the transaction from opening.
    knownGood_.clear();
    controller_->beginCalibrationLayoutTransaction(device(1));
    EXPECT_FALSE(controller_->hasCalibrationLayoutTransaction(device(1))) << "no first frame yet";

    knownGood_[device(1)] = kMeasured;
    controller_->invalidateCalibration();
    controller_->beginCalibrationLayoutTransaction(device(1));
    EXPECT_FALSE(controller_->hasCalibrationLayoutTransaction(device(1))) << "nothing calibrated";
    // The overlay rounds count refreshes, since each refresh sends one round. An unchanged number
    // shows that finishing without a transaction returns early.
    const int rounds = overlayRounds_;
    controller_->finishCalibrationLayoutTransaction(device(1), kTablet, {2732, 2048});
    EXPECT_EQ(overlayRounds_, rounds) << "no transaction, no refresh";
}

// A second change while the first is still in flight (a new description
// that arrives while a new quality cap starts) keeps the first's records,
// whoever begins it: they are what the receiver comes back to.
TEST_F(CalibrationTransactionTest, ABeginWhileAChangeIsInFlightKeepsTheFirstRecords) {
    controller_->beginCalibrationLayoutTransaction(device(1));
    ASSERT_TRUE(controller_->hasCalibrationLayoutTransaction(device(1)));
    // A copy, since the second begin could write over the entry in the map.
    const auto first = controller_->calibrationLayoutTransactions().at(device(1));
    // Tells the controller that the first change is still in flight. Together with the missing
    // row, the moved display 2 and the new generation, a fresh record would differ from the first
    // in each field compared below.
    rollbacks_.insert(device(1));
    // The rebuild took the display's row away and the arrangement moved on.
    publisher_.publish([](HostPublishedState& state) {
        std::erase_if(state.connectedDisplays, [](const auto& r) { return r.id == device(1); });
    });
    calibrate(2, {1920, 200});
    controller_->renewCalibrationLayoutGeneration();

    controller_->beginCalibrationLayoutTransaction(device(1));
    const auto kept = controller_->calibrationLayoutTransactions().at(device(1));
    EXPECT_EQ(kept.layoutGeneration, first.layoutGeneration);
    EXPECT_EQ(kept.displayIDs, first.displayIDs);
    EXPECT_EQ(kept.calibratedOrigins, first.calibratedOrigins);

    // Without a change in flight a begin records what is there now.
    rollbacks_.clear();
    // Overwrites the old records. Display 1 has no row any more, so the new record names display 2
    // alone.
    controller_->beginCalibrationLayoutTransaction(device(1));
    EXPECT_EQ(controller_->calibrationLayoutTransactions().at(device(1)).displayIDs,
              std::set<DeviceID>{device(2)});
}

TEST_F(CalibrationTransactionTest, WhileOneIsOpenARefreshSavesNothingUnlessAsked) {
    controller_->beginCalibrationLayoutTransaction(device(1));
    defaults_.remove(SavedDisplaySettings::layoutKey(device(2)));
    // The places during a change are provisional, so the default is not to write them while a
    // transaction is open. An explicit true in the last option, as in the next call, overrides
    // that.
    controller_->refreshDisplayLayout(kMonitorChange);
    EXPECT_FALSE(saved(2));
    controller_->refreshDisplayLayout({false, true, true, false, true});
    EXPECT_TRUE(saved(2));
    // Removes the transaction without finishing it: nothing is restored, and the next plain
    // refresh saves again.
    controller_->removeCalibrationLayoutTransaction(device(1));
    defaults_.remove(SavedDisplaySettings::layoutKey(device(2)));
    controller_->refreshDisplayLayout(kMonitorChange);
    EXPECT_TRUE(saved(2)) << "the receiver left: its transaction went with it";
}

TEST_F(CalibrationTransactionTest, AFallbackPutsCurrentOriginsBackAndLeavesTheTransactionOpen) {
    controller_->beginCalibrationLayoutTransaction(device(1));
    calibrate(1, {1920, 300});
    // A display that joins later keeps what it has.
    addDisplay(3, DisplayEdge::left, 0);
    calibrate(3, {-1366, 0});
    // Confirming restores like finishing does, from y 300 back to 0, but keeps the transaction for
    // the change that is still running. Display 3 was not there at the begin, so it has no record
    // to return to and keeps its origin.
    controller_->confirmCalibrationLayoutTransaction(device(1));
    EXPECT_EQ(row(1).calibratedOrigin, (DisplayPoint{1920, 0}));
    EXPECT_EQ(row(3).calibratedOrigin, (DisplayPoint{-1366, 0}));
    EXPECT_EQ(row(1).placementProtection, SpeakerDisplayPlacementProtection::cameraCalibrated);
    EXPECT_TRUE(controller_->hasCalibrationLayoutTransaction(device(1)));

    calibrate(1, {1920, 300});
    // A renewed generation means that the arrangement has moved on since the begin, so the
    // recorded origins no longer apply and the 300 stays.
    controller_->renewCalibrationLayoutGeneration();
    controller_->confirmCalibrationLayoutTransaction(device(1));
    EXPECT_EQ(row(1).calibratedOrigin, (DisplayPoint{1920, 300})) << "stale: nothing restored";

    // Stopping the controller drops the open transactions without waiting for their receivers.
    controller_->stop();
    EXPECT_FALSE(controller_->hasAnyCalibrationLayoutTransaction());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::FakeVideoStreamSession;

// Two displays on the right; the first one's stream captures its own.
class PresentationRig : public LayoutRig {
public:
    // The session is made with the ID of the first display, so its capture starts there and a
    // switch back can be checked against firstDisplay. The status is set last to replace anything
    // the set-up wrote.
    PresentationRig() {
        firstDisplay = addDisplay(1, DisplayEdge::right, 0);
        addDisplay(2, DisplayEdge::right, 1);
        controller_->refreshDisplayLayout(kMonitorChange);
        VideoStreamSessionRequest request;
        request.displayID = firstDisplay;
        session = std::make_shared<FakeVideoStreamSession>(request);
        sessions_[device(1)] = session;
        setStatus("before");
    }
    // Ends the pending capture switch, with an error if one is given, and then runs the queue,
    // because the controller carries on with the result in a later turn.
    void completeSwitch(std::exception_ptr error = nullptr) {
        FakeVideoStreamSession::complete(session->switches, error);
        mainActor_.runUntilIdle();
    }

    std::uint32_t firstDisplay = 0;
    std::shared_ptr<FakeVideoStreamSession> session;
};

class PresentationModeTest : public ::testing::Test, public PresentationRig {};

// The ID of the scripted main display, which a mirroring capture has to switch to.
constexpr std::uint32_t kMainDisplay = 1;

TEST_F(PresentationModeTest, MirroringAndRestoringMoveOnlyTheCaptureAndTheDisplay) {
    controller_->changePresentationMode(device(1), DisplayPresentationMode::mirrored);
    // The row's text, the transition mark and the tuning pause are there before the queue runs, so
    // a second request in the same turn already meets a switch under way.
    EXPECT_EQ(row(1).status, "미러링 준비 중");
    EXPECT_TRUE(controller_->hasPresentationModeTransition(device(1)));
    EXPECT_TRUE(tuningPaused_);
    mainActor_.runUntilIdle();
    ASSERT_EQ(session->switchTargets, (std::vector<std::uint32_t>{kMainDisplay}));
    // The order matters: the capture leaves the virtual display first, and the display is released
    // after that. The other way round the stream would capture a display that is gone.
    EXPECT_TRUE(manager_->displays().contains(device(1))) << "kept until the capture moved";
    const int refreshes = captureRefreshes_;
    completeSwitch();

    EXPECT_EQ(row(1).presentationMode, DisplayPresentationMode::mirrored);
    EXPECT_EQ(row(1).status, "컴퓨터 주 화면 미러링 중");
    EXPECT_FALSE(manager_->displays().contains(device(1)));
    EXPECT_EQ(origin(1), (DisplayPoint{-99999, -99999})) << "no node for a mirror";
    // With the mirror out of the arrangement, display 2 moves up from 3286 to the place beside the
    // main display.
    EXPECT_EQ(origin(2), (DisplayPoint{1920, 28})) << "the other display takes its place";
    EXPECT_EQ(status(),
              "Tablet 1에서 컴퓨터 주 화면을 미러링합니다. 개인정보 보호를 위해 수신기 "
              "터치·키보드는 확장 모드까지 잠깁니다.");
    EXPECT_EQ(overlays_, (std::vector<DeviceID>{device(1)}));
    EXPECT_EQ(captureRefreshes_, refreshes + 1);
    EXPECT_TRUE(grants_.empty()) << "a mirror takes no input";
    EXPECT_FALSE(controller_->hasPresentationModeTransition(device(1)));
    EXPECT_FALSE(tuningPaused_);

    controller_->changePresentationMode(device(1), DisplayPresentationMode::extended);
    EXPECT_EQ(row(1).status, "확장 화면 복원 중");
    mainActor_.runUntilIdle();
    ASSERT_TRUE(manager_->displays().contains(device(1)));
    // Here the order is reversed: the new virtual display has to exist before the capture can be
    // sent to it, so its ID is known while the switch is still pending.
    const std::uint32_t restored = manager_->displays().at(device(1)).displayID;
    EXPECT_NE(restored, firstDisplay) << "a new display";
    ASSERT_EQ(session->switchTargets.back(), restored);
    completeSwitch();
    EXPECT_EQ(row(1).presentationMode, DisplayPresentationMode::extended);
    EXPECT_EQ(row(1).status, "확장 화면 사용 중");
    EXPECT_EQ(status(), "Tablet 1을 독립 확장 화면으로 복원했습니다.");
    // The row kept its edge and order while it mirrored, so the restored display gets its old
    // place back and display 2 makes room again.
    EXPECT_EQ(origin(1), (DisplayPoint{1920, 28}));
    // Input is granted once the display is extended again; the mirrored half of the test left this
    // list empty.
    EXPECT_EQ(grants_, (std::vector<DeviceID>{device(1)}));
    EXPECT_EQ(overlays_.size(), 2u);
    EXPECT_EQ(captureRefreshes_, refreshes + 2);
}

TEST_F(PresentationModeTest, ASwitchWaitsForSettledStreamsAndRunsOneAtATime) {
    struct Case {
        const char* what;
        std::function<void(PresentationRig&)> arrange;
        const char* status;  // none: nothing happens and nothing is said
    };
    // Some requests are answered with a reason and others have nothing to do. An already mirrored
    // display and a receiver without a session are passed over without a word, which the null
    // status expresses.
    const Case cases[] = {
        {"a speaker test", [](PresentationRig& rig) { rig.speakerTest_ = true; },
         "스피커 시험이 끝난 뒤 표시 방식을 변경하세요."},
        {"a camera calibration", [](PresentationRig& rig) { rig.calibrating_ = true; },
         "화면 보정이 끝난 뒤 표시 방식을 변경하세요."},
        {"a stream still starting", [](PresentationRig& rig) { rig.settled_ = false; },
         "화면 방향과 해상도 준비가 끝난 뒤 표시 방식을 변경하세요."},
        {"already mirrored",
         [](PresentationRig& rig) {
             rig.editRow(1, [](ConnectedDisplaySummary& r) {
                 r.presentationMode = DisplayPresentationMode::mirrored;
             });
         },
         nullptr},
        {"no stream session", [](PresentationRig& rig) { rig.sessions_.clear(); }, nullptr},
        {"a switch under way",
         [](PresentationRig& rig) {
             // Starts a first switch and leaves it unfinished; the status is reset so that the
             // refusal of the second one can be seen.
             rig.controller_->changePresentationMode(device(1), DisplayPresentationMode::mirrored);
             rig.setStatus("before");
         },
         "이 화면의 표시 방식을 변경하는 중입니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PresentationRig rig;
        c.arrange(rig);
        // Copied after the arrange step, since that step itself may change rows.
        const auto rows = rig.publisher_.state().connectedDisplays;
        rig.controller_->changePresentationMode(device(1), DisplayPresentationMode::mirrored);
        rig.mainActor_.runUntilIdle();
        EXPECT_EQ(rig.status(), c.status ? c.status : "before");
        EXPECT_EQ(rig.publisher_.state().connectedDisplays, rows);
        // In the last case the first switch does ask for one target once the queue runs. A second
        // target would mean that both requests went through.
        EXPECT_LE(rig.session->switchTargets.size(), 1u);
    }
}

TEST_F(PresentationModeTest, AnOvertakenSwitchPutsTheCaptureBackAndSaysNothing) {
    controller_->changePresentationMode(device(1), DisplayPresentationMode::mirrored);
    mainActor_.runUntilIdle();
    // The receiver's clean-up while the capture moves.
    controller_->receiverRemoved(device(1));
    // The capture has reached the main display although nobody wants the mirror any more. The
    // controller answers with a second switch to the first display, which needs a completion of
    // its own.
    completeSwitch();
    ASSERT_EQ(session->switchTargets, (std::vector<std::uint32_t>{kMainDisplay, firstDisplay}));
    completeSwitch();
    EXPECT_EQ(session->currentCaptureDisplayID(), firstDisplay);
    // The virtual display was not released, since that step follows a successful switch that still
    // counts.
    EXPECT_TRUE(manager_->displays().contains(device(1)));
    EXPECT_EQ(row(1).presentationMode, DisplayPresentationMode::extended);
    EXPECT_EQ(status(), "before");
    EXPECT_TRUE(grants_.empty());
    EXPECT_TRUE(revocations_.empty());

    // A capture that fails after the attempt was cancelled is no failure to
    // report either.
    controller_->changePresentationMode(device(1), DisplayPresentationMode::mirrored);
    mainActor_.runUntilIdle();
    controller_->receiverRemoved(device(1));
    // The error belongs to an attempt that is already over, so neither the status line nor the row
    // reports it and no input is granted.
    completeSwitch(std::make_exception_ptr(std::runtime_error("세션이 멈췄습니다.")));
    EXPECT_EQ(status(), "before");
    EXPECT_NE(row(1).status, "표시 방식 변경 실패");
    EXPECT_TRUE(grants_.empty());
}

TEST_F(PresentationModeTest, AFailedSwitchSaysWhyAndLeavesInputAsTheDisplayIs) {
    const std::string prefix = "표시 방식을 변경하지 못했습니다: ";
    // The capture could not move: still extended, the receiver gets input.
    controller_->changePresentationMode(device(1), DisplayPresentationMode::mirrored);
    mainActor_.runUntilIdle();
    // The exception's own text follows the prefix in the status line. The display was never
    // released, so the receiver is still extended and gets its input back.
    completeSwitch(std::make_exception_ptr(std::runtime_error("캡처를 옮기지 못했습니다.")));
    EXPECT_EQ(status(), prefix + "캡처를 옮기지 못했습니다.");
    EXPECT_EQ(row(1).status, "표시 방식 변경 실패");
    EXPECT_EQ(row(1).presentationMode, DisplayPresentationMode::extended);
    EXPECT_TRUE(manager_->displays().contains(device(1)));
    EXPECT_EQ(grants_, (std::vector<DeviceID>{device(1)}));
    EXPECT_FALSE(controller_->hasPresentationModeTransition(device(1)));

    // A receiver's display as the main display cannot mirror it.
    DisplayTopologyReading taken = test::mainDisplayOnly();
    // Makes the receiver's own display the main one. Mirroring would then capture the very display
    // it is about to give up, so the switch fails; the receiver stays extended and is granted
    // input a second time.
    taken.mainDisplayID = firstDisplay;
    topology_->set(taken);
    controller_->changePresentationMode(device(1), DisplayPresentationMode::mirrored);
    mainActor_.runUntilIdle();
    EXPECT_EQ(
        status(),
        prefix +
            std::string(HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description()));
    EXPECT_EQ(grants_.size(), 2u);
    // Puts a normal computer back, so the next failure can come from the missing description
    // alone.
    topology_->set(test::mainDisplayOnly());

    // A mirror whose record lost its description stays a mirror, without
    // input.
    editRow(1, [](ConnectedDisplaySummary& r) {
        r.presentationMode = DisplayPresentationMode::mirrored;
    });
    // Without a description no virtual display can be made again. The row stays mirrored, and
    // because a mirror takes no input the grant is revoked where the two failures above issued
    // one.
    descriptors_.clear();
    controller_->changePresentationMode(device(1), DisplayPresentationMode::extended);
    mainActor_.runUntilIdle();
    EXPECT_EQ(
        status(),
        prefix + std::string(
                     HostAppError(HostAppErrorCase::presentationSurfaceUnavailable).description()));
    EXPECT_EQ(revocations_, (std::vector<DeviceID>{device(1)}));
    EXPECT_EQ(row(1).presentationMode, DisplayPresentationMode::mirrored);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A receiver whose panel allows 4K at 120 Hz, streaming its recommended mode
// under the automatic profile.
class ModeRig : public LayoutRig {
public:
    // The record has to be stored before the options are asked for, since they are worked out from
    // its description and quality profile. The first option is then taken as the running mode and
    // written into the row, so that choosing it again needs no rebuild.
    ModeRig() {
        addDisplay(1, DisplayEdge::right, 0);
        ReceiverDescriptor descriptor = descriptors_.at(device(1));
        descriptor.capabilities.nativeWidth = 3840;
        descriptor.capabilities.nativeHeight = 2160;
        descriptor.capabilities.maximumRefreshRate = 120;
        PendingReceiver record =
            testing::displayReceiverRecord(descriptor, SymmetricKey(Bytes(32, 0x42)));
        record.qualityProfile = StreamQualityProfile::automatic;
        records_.insert_or_assign(device(1), std::move(record));
        running = controller_->displayModeOptions(device(1)).front().mode;
        editRow(1, [&](ConnectedDisplaySummary& r) { r.mode = running; });
        setStatus("before");
    }
    // Refers to the entry in the map and throws if it is gone, so it is no use once a test has
    // cleared the records.
    const PendingReceiver& record() { return records_.at(device(1)); }
    DisplayMode running;
};

class DisplayModeTest : public ::testing::Test, public ModeRig {};

TEST_F(DisplayModeTest, TheOptionsFollowTheQualityProfile) {
    // Takes the longer side, so the limit holds for portrait and landscape modes alike.
    auto longest = [](const DisplayMode& m) { return std::max(m.pixelWidth, m.pixelHeight); };
    const auto automatic = controller_->displayModeOptions(device(1));
    ASSERT_FALSE(automatic.empty());
    EXPECT_TRUE(std::any_of(automatic.begin(), automatic.end(),
                            [&](const auto& o) { return o.mode.refreshRate > 60; }));
    records_.at(device(1)).qualityProfile = StreamQualityProfile::lowLatency;
    const auto low = controller_->displayModeOptions(device(1));
    ASSERT_FALSE(low.empty());
    for (const auto& option : low) {
        EXPECT_LE(longest(option.mode), 1600);
        EXPECT_LE(option.mode.refreshRate, 60);
    }
    // A record can exist without a description; the list is then empty and not a set of default
    // modes.
    records_.at(device(1)).descriptor.reset();
    EXPECT_TRUE(controller_->displayModeOptions(device(1)).empty());
}

TEST_F(DisplayModeTest, AModeIsRecordedAndRebuildsOnlyWhenTheDisplayRunsAnother) {
    const auto options = controller_->displayModeOptions(device(1));
    DisplayMode other = options.back().mode;
    ASSERT_NE(other, running);
    // One hertz more than an offered mode is enough to make it a mode that is not on the list.
    DisplayMode faster = running;
    faster.refreshRate += 1;

    // Not offered: refused, nothing recorded.
    controller_->setReceiverDisplayMode(device(1), faster);
    EXPECT_EQ(status(), "현재 기기와 화질 설정에서 지원하지 않는 화면 모드입니다.");
    EXPECT_FALSE(record().selectedDisplayMode);

    // While a camera measures: refused.
    calibrating_ = true;
    controller_->setReceiverDisplayMode(device(1), other);
    EXPECT_EQ(status(), "카메라 측정이 끝난 뒤 화면 모드를 변경하세요.");
    calibrating_ = false;

    // The mode the display runs: recorded, no rebuild.
    setStatus("before");
    // The choice is stored even though the display already runs it. beginStreamSettingsChange is
    // still called, which makes one entry in settingsChanges_, but nothing is torn down.
    controller_->setReceiverDisplayMode(device(1), running);
    EXPECT_EQ(record().selectedDisplayMode, running);
    EXPECT_TRUE(rebuilds_.empty());
    EXPECT_EQ(settingsChanges_.size(), 1u) << "the fallback is kept first";
    // Again: nothing at all.
    controller_->setReceiverDisplayMode(device(1), running);
    EXPECT_EQ(settingsChanges_.size(), 1u);

    // Now the chosen mode differs from the one in the row, so the record is changed and exactly
    // one rebuild follows.
    controller_->setReceiverDisplayMode(device(1), other);
    EXPECT_EQ(record().selectedDisplayMode, other);
    EXPECT_EQ(rebuilds_, (std::vector<DeviceID>{device(1)}));
    EXPECT_EQ(status(),
              record().descriptor->name + "의 화면 방향 또는 크기 변경을 적용하는 중입니다.");

    // The edit precondition guards the choice too.
    settled_ = false;
    // This mode was accepted earlier in the test, so the refusal comes from the unsettled stream
    // alone.
    controller_->setReceiverDisplayMode(device(1), running);
    EXPECT_EQ(status(), "해상도 변경은 화면 확장 상태에서만 사용할 수 있습니다.");
}

TEST_F(DisplayModeTest, ALowerQualityCapReplacesAModeItNoLongerOffers) {
    // Selects the mode in the record directly, without the controller, so no settings change or
    // rebuild has been counted yet.
    records_.at(device(1)).selectedDisplayMode = running;
    controller_->setQualityCap(StreamQualityProfile::automatic, device(1));
    EXPECT_TRUE(rebuilds_.empty()) << "the same cap does nothing";
    EXPECT_EQ(status(), "before");

    // Low latency allows at most 1600 pixels on the longer side and 60 Hz, so the selected mode
    // falls off the list. The controller replaces it with one that is offered instead of clearing
    // the selection, and cap and mode together cause a single rebuild.
    controller_->setQualityCap(StreamQualityProfile::lowLatency, device(1));
    EXPECT_EQ(record().qualityProfile, StreamQualityProfile::lowLatency);
    ASSERT_TRUE(record().selectedDisplayMode);
    EXPECT_NE(*record().selectedDisplayMode, running);
    EXPECT_LE(record().selectedDisplayMode->refreshRate, 60);
    EXPECT_EQ(settingsChanges_.size(), 1u);
    EXPECT_EQ(rebuilds_.size(), 1u);
    EXPECT_EQ(status(),
              record().descriptor->name + "의 화면 방향 또는 크기 변경을 적용하는 중입니다.");

    calibrating_ = true;
    // Refused before anything is written: the record still holds the low-latency cap.
    controller_->setQualityCap(StreamQualityProfile::quality, device(1));
    EXPECT_EQ(status(), "카메라 측정이 끝난 뒤 화질 상한을 변경하세요.");
    EXPECT_EQ(record().qualityProfile, StreamQualityProfile::lowLatency);
}

// A new description, mode or quality profile: what stops, what the record
// keeps and what the rebuild is handed, case by case.
TEST_F(DisplayModeTest, AConfigurationChangeStopsWhatItInterruptsThenRebuildsOnce) {
    const std::string applying = "의 화면 방향 또는 크기 변경을 적용하는 중입니다.";
    const std::string latest = "의 최신 화면 방향 또는 크기를 반영하는 중입니다.";
    struct Case {
        const char* what;
        bool hasRecord;
        bool inFlight;
        bool leavesDuringTeardown;
        std::vector<std::string> calls;
        std::string statusSuffix;  // empty: the status stays "before"
    };
    // The expected calls are compared in order: measurements stop even for a receiver without a
    // record, calibration work is dropped next, and just then is the stream detached and rebuilt.
    // A rebuild already in flight ends the list before the detach.
    const Case cases[] = {
        {"no record: only the measurements stop", false, false, false, {"stop measurements"}, ""},
        {"idle: one teardown and one rebuild",
         true,
         false,
         false,
         {"stop measurements", "drop calibration work", "detach", "start rebuild"},
         applying},
        {"in flight: the record and the status line only",
         true,
         true,
         false,
         {"stop measurements", "drop calibration work"},
         latest},
        {"gone during the teardown: its old session still stops, nothing is announced",
         true,
         false,
         true,
         {"stop measurements", "drop calibration work", "detach", "start rebuild"},
         ""},
    };
    for (const auto& c : cases) {
        ModeRig rig;
        if (!c.hasRecord) rig.records_.clear();
        if (c.inFlight) rig.reconfiguring_.insert(device(1));
        rig.leavesDuringTeardown_ = c.leavesDuringTeardown;
        // A copy with another name and swapped sides. The name also appears in the status line,
        // which shows that the text is built from the new description.
        ReceiverDescriptor turned = rig.descriptors_.at(device(1));
        turned.name = "세로 iPad";
        std::swap(turned.capabilities.nativeWidth, turned.capabilities.nativeHeight);

        rig.controller_->handleDisplayConfigurationChange(device(1), turned);
        EXPECT_EQ(rig.calls_, c.calls) << c.what;
        EXPECT_EQ(rig.measurementStops_, (std::vector<DeviceID>{device(1)})) << c.what;
        EXPECT_EQ(rig.status(), c.statusSuffix.empty() ? "before" : turned.name + c.statusSuffix)
            << c.what;
        // Without a record, or after the detach erased it, there is nothing to compare. In the
        // other two cases the description is stored, also when the rebuild is left to the one in
        // flight.
        if (c.hasRecord && !c.leavesDuringTeardown) {
            EXPECT_EQ(rig.records_.at(device(1)).descriptor, turned) << c.what;
        }
    }
}

// Two changes in quick succession: one teardown, one rebuild, and the record
// the rebuild starts from holds the second description.
TEST_F(DisplayModeTest, TwoChangesInARowGiveOneRebuildThatStartsFromTheNewest) {
    ReceiverDescriptor turned = descriptors_.at(device(1));
    turned.name = "세로 iPad";
    controller_->handleDisplayConfigurationChange(device(1), turned);
    turned.name = "가로 iPad";
    // The first call left the receiver marked as reconfiguring, so this one just replaces the
    // description in the record and the status line. The rebuild under way reads the record and so
    // starts from the newer name.
    controller_->handleDisplayConfigurationChange(device(1), turned);
    EXPECT_EQ(rebuilds_.size(), 1u);
    EXPECT_EQ(status(), "가로 iPad의 최신 화면 방향 또는 크기를 반영하는 중입니다.");
    EXPECT_EQ(record().descriptor->name, "가로 iPad");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
