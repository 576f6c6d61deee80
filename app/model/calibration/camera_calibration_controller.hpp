#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/seams/stream_layout_seam.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "core/display/display_calibration_proposal.hpp"
#include "core/display/display_calibration_round.hpp"
#include "core/display/display_calibration_session.hpp"
#include "core/display/display_cluster_anchoring.hpp"
#include "core/layout/calibration_surface_state.hpp"
#include "core/layout/calibration_surface_validation_barrier.hpp"
#include "core/protocol/calibration_surface_validation.hpp"
#include "core/protocol/display_calibration_command.hpp"
#include "core/room/reference_calibration_sensor_readiness.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/display/display_topology.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

struct ControlMessage;

// A running camera calibration: the session, what the displays were when it
// started, the sensor report that admitted it, and the rounds so far.
struct ActiveHostCalibration {
    DisplayCalibrationSession session;
    std::map<DeviceID, DisplayMode> displayModes;
    std::optional<ReferenceCalibrationSensorReadiness> referenceSensorReadiness;
    std::int64_t currentCameraIndex = 0;
    std::optional<Uuid> currentRoundID;
    std::vector<DisplayCalibrationRound> rounds;
};

// A proposal waiting for every display to confirm its surface.
struct PendingCalibrationApplication {
    DisplayCalibrationProposal proposal;
    CalibrationSurfaceValidationBarrier barrier;
};

// The camera placement calibration, from the ready reference iPhone to the
// applied arrangement: whether a calibration may start and what the panel
// says, the session and its one round per camera, the checks of each
// observation and refusal, the 45 s round timeout and the 0.45 s
// reconciliation, the solved proposal, the surface confirmations (5 s) and
// the application of the confirmed proposal to the display rows.
//
// Every report from a receiver is tested against the running flow and the
// authenticated sender before it is used; nothing partial ever counts. The
// timers are delayed tasks on the main actor that hold the controller weakly
// and re-check the flow they were made for. Main actor only.
class CameraCalibrationController final
    : public std::enable_shared_from_this<CameraCalibrationController> {
public:
    struct Services {
        MainActor& mainActor;
        // The computer's monitors, which the calibrated cluster must avoid;
        // without it the main display stands alone.
        std::shared_ptr<DisplayTopology> topology;
        // The receivers' virtual displays, which are no monitors of the
        // computer.
        VirtualDisplayManager* displays = nullptr;
    };
    // What the calibration asks of the model and the other controllers.
    // Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual DeviceID hostID() const = 0;
        virtual const std::map<DeviceID, PendingReceiver>& pending() const = 0;
        virtual const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& sensorReadiness()
            const = 0;
        // Sends through the receiver's pairing session when it is connected.
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        // Ends the receiver's session, telling it `reason`.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
        virtual bool isVirtualDisplayMainDisplay() const = 0;
        // A speaker test, pulse, distance, listener or room measurement runs.
        virtual bool acousticFlowActive() const = 0;
        virtual void stopProgramAudio(const std::string& reason) = 0;
        virtual void releaseRemoteTouchLease() = 0;
        // Any stream starts, is reconfigured, switches its presentation or is
        // cleaned up.
        virtual bool streamWorkInProgress() const = 0;
        virtual bool captureRefreshPending() const = 0;
        virtual bool hasStreamSession(const DeviceID& receiver) const = 0;
        virtual std::optional<KnownGoodStreamSettings> knownGoodSettings(
            const DeviceID& receiver) const = 0;
        // The layout: a refresh (throws its error), a row's saved layout, and
        // fresh layout and validity generations.
        virtual void refreshDisplayLayout(const StreamLayoutRefresh& options) = 0;
        virtual void saveDisplayLayout(const DeviceID& receiver) = 0;
        virtual void renewCalibrationGenerations() = 0;
    };

    static constexpr std::chrono::seconds kRoundTimeout{45};
    static constexpr std::chrono::milliseconds kReconciliationDelay{450};
    static constexpr std::chrono::seconds kConfirmationTimeout{5};

    static std::shared_ptr<CameraCalibrationController> create(Services services,
                                                               HostStatePublisher& publisher,
                                                               Delegate& delegate);
    ~CameraCalibrationController();
    CameraCalibrationController(const CameraCalibrationController&) = delete;
    CameraCalibrationController& operator=(const CameraCalibrationController&) = delete;

    // Readiness and the panel's sentence; each computed afresh.
    std::optional<DeviceID> readyReferenceCalibrationSensorID() const;
    bool canStartCameraCalibration() const;
    std::string cameraCalibrationStatus() const;

    // The session and its rounds.
    void startCameraCalibration();
    void cancelCameraCalibration();
    void cancelPendingCalibrationApplication();
    // The panel's "keep the existing layout": the proposal goes.
    void keepExistingLayout();

    // Reports of the receivers, with the authenticated sender.
    void handleCalibrationObservation(const DisplayCalibrationRound& round, const DeviceID& sender);
    void handleCalibrationDeclined(const Uuid& sessionID, const Uuid& roundID,
                                   const DeviceID& cameraID, const DeviceID& sender);
    void handleCalibrationSurfaceValidationResponse(const CalibrationSurfaceValidation& validation,
                                                    bool accepted, const DeviceID& sender);

    // The user applies the proposal under review: confirmations first.
    void applyCalibrationProposal();

    // What a receiver's end or change means to the flows.
    bool isCalibrationDisplay(const DeviceID& receiver) const;
    bool isCalibrationParticipant(const DeviceID& receiver) const;
    bool isProposalDisplay(const DeviceID& receiver) const;
    bool isPendingApplicationDisplay(const DeviceID& receiver) const;
    // The receiver is cleaned up: a display of the session cancels it, a
    // display of the proposal drops its confirmation and the proposal.
    void receiverCleanedUp(const DeviceID& receiver);
    // The receiver's display is rebuilt for a new description or setting:
    // the same as its clean-up.
    void displayConfigurationChanged(const DeviceID& receiver) { receiverCleanedUp(receiver); }
    // The user disconnects the receiver.
    void receiverDisconnectedByUser(const DeviceID& receiver);
    // The computer's monitors changed: both flows and the proposal go.
    void displayTopologyChanged();
    // The host stops.
    void stop();

    // The steps the flows share; here for the layout's callers and tests.
    std::optional<std::map<DeviceID, DisplayMode>> currentCalibrationDisplayModes(
        const std::vector<DeviceID>& displays) const;
    std::optional<std::map<DeviceID, CalibrationSurfaceState>> currentCalibrationSurfaces(
        const std::vector<DeviceID>& displays) const;
    // Throws HostDisplayTopologyError or DisplayClusterAnchoringError.
    DisplayOrigins anchoredOrigins(const DisplayCalibrationProposal& proposal) const;
    void applyValidatedCalibrationProposal(const DisplayCalibrationProposal& proposal);

    const std::optional<ActiveHostCalibration>& activeCalibration() const {
        return activeCalibration_;
    }
    const std::optional<PendingCalibrationApplication>& pendingCalibrationApplication() const {
        return pendingApplication_;
    }

private:
    struct PassKey {};

public:
    CameraCalibrationController(PassKey, Services services, HostStatePublisher& publisher,
                                Delegate& delegate);

private:
    // The proposal names exactly the connected displays, one placement for
    // each but the reference.
    static bool proposalFitsDisplays(const DisplayCalibrationProposal& proposal,
                                     const std::vector<ConnectedDisplaySummary>& rows);
    const std::map<DeviceID, PendingReceiver>& pending() const;
    const PendingReceiver* record(const DeviceID& receiver) const;
    bool displayStreamsSettled() const;
    bool streamWorkInProgress() const;
    void setStatusMessage(std::string text);
    void publishProgress(std::optional<HostCalibrationProgress> progress);
    void publishProposal(std::optional<DisplayCalibrationProposal> proposal);
    std::string cameraName(const DeviceID& camera) const;

    void beginNextCalibrationRound();
    void advanceCalibrationCamera();
    void sendCalibrationCommand(const DisplayCalibrationCommand& command,
                                const std::vector<DeviceID>& receivers);
    void finishCameraCalibration();
    void roundTimedOut(const Uuid& sessionID, const Uuid& roundID, const DeviceID& camera,
                       const std::string& cameraName);
    void reconcileObservation(const Uuid& sessionID, const Uuid& roundID, const DeviceID& camera,
                              const DeviceID& sender, const DisplayCalibrationRound& round);
    void confirmationTimedOut(const Uuid& challengeID);
    void cancelRoundTimers();

    Services services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    std::optional<ActiveHostCalibration> activeCalibration_;
    std::optional<PendingCalibrationApplication> pendingApplication_;
    TaskHandle calibrationTimeoutTask_;
    std::optional<TaskHandle> calibrationObservationReconciliationTask_;
    TaskHandle calibrationApplicationTimeoutTask_;
};

}  // namespace quorvel
