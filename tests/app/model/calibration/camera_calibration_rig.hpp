/*
 * Runs the real calibration, layout and display manager code in a test, with the rig itself
 * standing in as the calibration's delegate. A test first adds displays and a sensor, which fills
 * the published rows, the receiver maps and the stream tables together, then starts a calibration
 * and feeds it rounds made from a simulated scene. Questions from the calibration are answered
 * from plain fields the test can change at any moment. Its requests are appended to lists or
 * counted, except layout refreshes and saves, which go on to the real layout controller. Delayed
 * work runs when the test drives the task runner forward.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/settings/saved_display_settings.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tests/app/model/layout/fake_layout_delegate.hpp"
#include "tests/core/display/display_test_support.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"
#include "tests/support/scripted_display_topology.hpp"
#include "tools/receiver-sim/calibration/calibration_scene.hpp"

namespace quorvel::test {

// 1366 x 1024 points.
inline const DisplayMode kTabletMode{2732, 2048, 2.0, 60};

// The camera calibration over the real layout controller and display manager
// on the software bridge, a scripted computer with a 1920 x 1080 main
// display, fake receivers and stream tables, and virtual time. Displays are
// device(0x10 + i), the camera device(0xCA), the host device(0xF0).
class CameraCalibrationRig : public CameraCalibrationController::Delegate {
public:
    // Built from the bottom up, because each step uses the one before: the manager takes over the
    // bridge, the layout controller takes the manager, and the calibration comes last with the rig
    // as its delegate. By then layout_ is set, so a refresh or save asked through the delegate has
    // a controller to reach.
    CameraCalibrationRig() {
        auto bridge = std::make_unique<SoftwareVirtualDisplayBridge>();
        manager_ = std::make_unique<VirtualDisplayManager>(mainActor_, std::move(bridge));
        layout_ = DisplayLayoutController::create(
            {mainActor_, defaults_, topology_, *manager_, manager_.get()}, publisher_,
            layoutDelegate_, layoutDelegate_, layoutDelegate_);
        layout_->resetToMainDisplay();

        calibration_ = CameraCalibrationController::create({mainActor_, topology_, manager_.get()},
                                                           publisher_, *this);
    }

    // CameraCalibrationController::Delegate: answers from the fields below
    // and records what the calibration asks.
    DeviceID hostID() const override { return device(0xF0); }
    // Hands out the live map rather than a snapshot, so a test that edits pending_ during a
    // calibration changes what the next call sees. The same holds for the readiness map below.
    const std::map<DeviceID, PendingReceiver>& pending() const override { return pending_; }
    const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& sensorReadiness()
        const override {
        return readiness_;
    }
    // Only records the message. No receiver answers by itself, so a test has to supply each reply,
    // as confirmAll() does for surface validations.
    void send(const DeviceID& to, ControlMessage message) override {
        sent_.emplace_back(to, std::move(message));
    }
    void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
        cleanedUp_.emplace_back(id, reason);
    }
    bool isVirtualDisplayMainDisplay() const override { return virtualMain_; }
    bool acousticFlowActive() const override { return acousticFlow_; }
    void stopProgramAudio(const std::string& reason) override {
        programAudioStops_.push_back(reason);
    }
    void releaseRemoteTouchLease() override { ++touchLeaseReleases_; }
    bool streamWorkInProgress() const override { return streamWork_; }
    bool captureRefreshPending() const override { return captureRefresh_; }
    // Answers from sessions_, not pending_. addDisplay() fills both but addSensor() only the
    // latter, so the camera has a record without a stream session unless a test inserts one.
    bool hasStreamSession(const DeviceID& id) const override { return sessions_.contains(id); }
    std::optional<KnownGoodStreamSettings> knownGoodSettings(const DeviceID& id) const override {
        const auto found = knownGood_.find(id);
        if (found == knownGood_.end()) return std::nullopt;
        return found->second;
    }
    void refreshDisplayLayout(const StreamLayoutRefresh& options) override {
        // The hook runs ahead of the layout work, so a test can change state that the refresh will
        // then meet. The check is needed because calling an empty std::function throws.
        if (beforeRefresh_) beforeRefresh_();
        layout_->refreshDisplayLayout(options);
    }
    // Writes through the real controller, which is why saved() looks for the result in defaults_
    // instead of in a recorded call.
    void saveDisplayLayout(const DeviceID& id) override { layout_->saveDisplayLayout(id); }
    void renewCalibrationGenerations() override { ++generationRenewals_; }

    static DeviceID display(std::size_t index) {
        // The sum is cut to one byte: index 1 gives 0x11, but index 186 would give 0xCA, the
        // camera's own ID, and 240 would wrap to 0. Keep indexes small.
        return device(static_cast<std::uint8_t>(0x10 + index));
    }
    static DeviceID camera() { return device(0xCA); }

    // A streaming display receiver with its managed display, row, record and
    // known-good settings.
    void addDisplay(std::size_t index, DisplayEdge edge = DisplayEdge::right) {
        ReceiverDescriptor descriptor{display(index), "Tablet " + std::to_string(index),
                                      testing::validCapabilities()};
        // The creation result is dropped, so a failure is not reported here. Running the task
        // runner until idle lets queued creation work finish before the row is published.
        manager_->createDisplay(descriptor, kTabletMode, 220, [](VirtualDisplayCreationResult) {});
        mainActor_.runUntilIdle();
        ConnectedDisplaySummary row;
        row.id = descriptor.id;
        row.name = descriptor.name;
        row.mode = kTabletMode;
        row.edge = edge;
        row.layoutOrder = static_cast<std::int64_t>(index);
        row.appearance = DisplayAppearanceConfiguration::neutral(descriptor.id);
        // Appends without looking for an existing row, whereas the maps below replace their entry.
        // Adding the same index twice therefore leaves two rows, of which row() finds the first.
        publisher_.publish(
            [&](HostPublishedState& state) { state.connectedDisplays.push_back(row); });
        PendingReceiver record = receiver(descriptor.id, DeviceSessionRoles::display);
        record.descriptor = descriptor;
        pending_.insert_or_assign(descriptor.id, std::move(record));
        sessions_.insert(descriptor.id);
        // The known-good size comes from the capabilities in the descriptor, not from the pixel
        // size of kTabletMode.
        knownGood_[descriptor.id] = {
            StreamQualityProfile::automatic,
            kTabletMode,
            {descriptor.capabilities.nativeWidth, descriptor.capabilities.nativeHeight}};
        // Comes last, once the row and tables are in place. It calls the controller directly, so
        // beforeRefresh_ does not run and tests see only the refreshes asked through the delegate.
        layout_->refreshDisplayLayout(StreamLayoutRefresh{});
    }

    // The ready reference iPhone with its report.
    void addSensor(const DeviceID& id = camera(), bool withDescriptor = true) {
        // Adding the same ID again replaces both record and report, and the new report carries
        // fresh random revisions.
        PendingReceiver record = receiver(id, DeviceSessionRoles::calibrationSensor);
        if (withDescriptor) {
            auto capabilities = testing::validCapabilities();
            capabilities.platform = DevicePlatform::iOS;
            record.descriptor = ReceiverDescriptor{id, "거실 iPhone", capabilities};
        }
        pending_.insert_or_assign(id, std::move(record));
        readiness_[id] = readyReport(id);
    }

    // The granted roles are the requested ones masked by `ready`. With the default mask a display
    // request stays fully ready, while a mask lacking the display role gives a receiver that asked
    // for it but is not ready in it.
    static PendingReceiver receiver(
        const DeviceID& id, DeviceSessionRoles roles,
        DeviceSessionRoles ready = DeviceSessionRoles::allKnown,
        DeviceSessionConnectionPhase phase = DeviceSessionConnectionPhase::ready) {
        PendingReceiver record{
            PairedPeer{id,
                       "peer " + id.rawValue.uuidString().substr(0, 4),
                       {},
                       DirectionalSessionKeys(SymmetricKey(Bytes(32, 1)), {})},
            nullptr,
            std::nullopt,
            ConnectionPolicy::automatic,
            std::nullopt,
            std::nullopt,
            LinkKind::other,
            StreamQualityProfile::automatic,
            DeviceSessionConnectionState::restored(DeviceSessionRequest{Uuid::random(), id, roles},
                                                   roles, roles & ready, phase, std::nullopt)};
        return record;
    }

    // Both revisions are random, so two reports for the same device differ in them even though all
    // else matches.
    static ReferenceCalibrationSensorReadiness readyReport(const DeviceID& id) {
        ReferenceCalibrationSensorReadiness report;
        report.receiverID = id;
        report.supportsRearCamera = true;
        report.cameraPermissionGranted = true;
        report.microphonePermissionGranted = true;
        report.cameraConfigurationRevision = Uuid::random();
        report.microphoneProfile.sampleRate = 48000;
        report.microphoneProfile.channelCount = 1;
        report.microphoneProfile.routeRevision = Uuid::random();
        return report;
    }

    // Two displays right of the computer and the sensor: ready to start.
    void twoDisplaysAndSensor() {
        addDisplay(0);
        addDisplay(1);
        addSensor();
    }

    // The last command of kind T sent to `to`.
    template <class T>
    std::optional<T> lastCommand(const DeviceID& to) const {
        // Walks the history backwards, so the first match is the newest. Messages to others, of
        // other kinds, or with another command type are skipped, and the result is a copy that
        // later sends cannot invalidate.
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
            if (it->first != to) continue;
            const auto* command = it->second.getIf<ControlMessageKind::calibrationCommand>();
            if (command == nullptr) continue;
            if (const auto* value = std::get_if<T>(&command->payload.value)) return *value;
        }
        return std::nullopt;
    }
    // Collects the requests to all receivers since the rig was built, oldest first, including
    // those already answered.
    std::vector<CalibrationSurfaceValidation> surfaceRequests() const {
        std::vector<CalibrationSurfaceValidation> requests;
        for (const auto& [to, message] : sent_) {
            if (const auto* request =
                    message.getIf<ControlMessageKind::calibrationSurfaceValidationRequest>())
                requests.push_back(request->payload);
        }
        return requests;
    }

    // What the camera sees of the displays standing at `origins` (points,
    // session order), for the round now awaited, with a steady hold.
    DisplayCalibrationRound round(const std::vector<DisplayPoint>& origins,
                                  std::uint64_t seed = 7) const {
        CalibrationScene scene;
        scene.camera = camera();
        for (std::size_t i = 0; i < origins.size(); ++i)
            scene.displays.push_back({display(i), {1366, 1024}, origins[i]});
        // A fresh engine with a fixed seed on each call makes the scene draw from the same random
        // sequence; pass another seed for different noise.
        std::mt19937_64 random(seed);
        DisplayCalibrationRound result = scene.round(1, random, 0.0005);
        // The round must carry the IDs of the running session, so call this after the calibration
        // has started. With none active, the scene's own IDs stay in place.
        const auto& active = calibration_->activeCalibration();
        if (active) {
            result.sessionID = active->session.id;
            if (active->currentRoundID) result.roundID = *active->currentRoundID;
        }
        // Copies the camera revision from the current report of camera(), so evidence and report
        // agree. Replacing that report afterwards makes an earlier round's revision differ from
        // it.
        const auto report = readiness_.find(camera());
        ReferenceCalibrationCaptureEvidence evidence;
        if (report != readiness_.end())
            evidence.cameraConfigurationRevision = report->second.cameraConfigurationRevision;
        evidence.handheldMotionSample = {1.0, 1.5, 0.1, 0.02, 2500, true};
        result.referenceCaptureEvidence = evidence;
        return result;
    }
    // The tablet is 2732 / 2.0 = 1366 points wide, so the second display begins exactly at the
    // first one's right edge, shifted by 40 points in y.
    DisplayCalibrationRound worldRound() const { return round({{0, 0}, {1366, 40}}); }

    // Every display confirms exactly what it was asked.
    void confirmAll() {
        // Loops over a copy, so a request sent in response to a confirmation cannot disturb the
        // loop; it waits for another call. Such a call also repeats the confirmations for the
        // older requests.
        for (const auto& request : surfaceRequests())
            calibration_->handleCalibrationSurfaceValidationResponse(request, true,
                                                                     request.receiverID);
    }

    // Measures the world's two displays and leaves the proposal for review.
    void measure() {
        // Needs the two displays and the sensor to be added already. Starting comes first because
        // worldRound() reads the session and round IDs, and the virtual clock must then pass the
        // reconciliation delay for the delayed work to run.
        calibration_->startCameraCalibration();
        calibration_->handleCalibrationObservation(worldRound(), camera());
        mainActor_.advance(CameraCalibrationController::kReconciliationDelay);
    }

    // Refers to an element of the published rows, so fetch it again after adding a display, which
    // can move them. An unknown index throws rather than giving a default row.
    const ConnectedDisplaySummary& row(std::size_t index) const {
        for (const auto& candidate : publisher_.state().connectedDisplays) {
            if (candidate.id == display(index)) return candidate;
        }
        throw std::runtime_error("no row");
    }
    // Publishes even if no row matches, in which case the edit is silently not applied.
    void editRow(std::size_t index, const std::function<void(ConnectedDisplaySummary&)>& edit) {
        publisher_.publish([&](HostPublishedState& state) {
            for (auto& candidate : state.connectedDisplays) {
                if (candidate.id == display(index)) edit(candidate);
            }
        });
    }
    const std::string& status() const { return publisher_.state().statusMessage; }
    void setStatus(std::string text) {
        publisher_.publish([&](HostPublishedState& state) { state.statusMessage = text; });
    }
    bool saved(std::size_t index) {
        return defaults_.dictionary(SavedDisplaySettings::layoutKey(display(index))).has_value();
    }

    // Members are destroyed in reverse order, so the task runner, publisher and layout delegate
    // are declared ahead of the controllers that were given them.
    ManualTaskRunner mainActor_;
    InMemoryUserDefaults defaults_;
    HostStatePublisher publisher_{mainActor_};
    // One scripted instance is shared by the layout controller and the calibration, so both see
    // the same computer displays.
    std::shared_ptr<ScriptedDisplayTopology> topology_ =
        std::make_shared<ScriptedDisplayTopology>();
    std::unique_ptr<VirtualDisplayManager> manager_;
    FakeLayoutDelegate layoutDelegate_{device(0xF0)};
    std::shared_ptr<DisplayLayoutController> layout_;
    std::shared_ptr<CameraCalibrationController> calibration_;

    std::map<DeviceID, PendingReceiver> pending_;
    std::map<DeviceID, ReferenceCalibrationSensorReadiness> readiness_;
    std::set<DeviceID> sessions_;
    std::map<DeviceID, KnownGoodStreamSettings> knownGood_;
    // These four flags start false and nothing in the rig changes them; a test sets one to make
    // the matching delegate question answer yes.
    bool virtualMain_ = false;
    bool acousticFlow_ = false;
    bool streamWork_ = false;
    bool captureRefresh_ = false;
    // Grows for the rig's whole life, in sending order. lastCommand() and surfaceRequests() both
    // depend on that order.
    std::vector<std::pair<DeviceID, ControlMessage>> sent_;
    std::vector<std::pair<DeviceID, std::string>> cleanedUp_;
    std::vector<std::string> programAudioStops_;
    int touchLeaseReleases_ = 0;
    int generationRenewals_ = 0;
    // Runs before each refresh the calibration asks for.
    std::function<void()> beforeRefresh_;
};

}  // namespace quorvel::test
