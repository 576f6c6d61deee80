#pragma once

// What HostAppModel is made of: its services, the state publisher and every
// controller with the model's side of its delegate (app/model/wiring/), in
// the order the model makes them. Only the model's own sources and its
// wiring include this; everyone else sees host_app_model.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/automatic_ambience_maintenance.hpp"
#include "app/model/ambience/ambience_maintenance_schedule.hpp"
#include "app/model/calibration/calibration_display_layout_seam.hpp"
#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/connection/connection_controller.hpp"
#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/connection/session_mode_controller.hpp"
#include "app/model/connection/usb_device_discovery.hpp"
#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "app/model/diagnostics/host_diagnostics.hpp"
#include "app/model/head_pointer/head_pointer_focus_controller.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/host_app_model_services.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/host_window_snapshot.hpp"
#include "app/model/identity/host_identity.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/lifecycle/host_service_lifecycle.hpp"
#include "app/model/lifecycle/shutdown_sequence.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/readiness/host_permission_readiness.hpp"
#include "app/model/readiness/permission_setup.hpp"
#include "app/model/reconnect/active_connection_timeouts.hpp"
#include "app/model/reconnect/automatic_reconnect_preferences.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/remote_input/remote_input_controller.hpp"
#include "app/model/seams/ambience_maintenance_seam.hpp"
#include "app/model/seams/cursor_channel_seam.hpp"
#include "app/model/seams/display_layout_seam.hpp"
#include "app/model/seams/program_audio_seam.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "app/model/seams/remote_input_seam.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "app/model/settings/host_settings.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "app/model/windows/window_transfer_controller.hpp"
#include "core/display/display_layout.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"

namespace quorvel {

class ReceiverDiscovery;

struct HostAppModel::Parts {
    Parts(HostAppModel& model, HostAppModelServices services);
    ~Parts();
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    // What each setting change means to the other controllers.
    HostSettings::Reactions settingReactions();
    // The work of each stop phase, by controller.
    ShutdownSequence::Phases shutdownPhases();
    bool hasActiveWork() const;
    // Runs when a permission refresh finds screen capture newly allowed.
    void resumePendingAudioOnlyProgramAudioStarts();
    // The display's frame in global points.
    std::optional<GlobalDisplayFrame> globalDisplayFrame(std::uint32_t displayID) const;
    HeadPointerFocusController::Services headPointerServices();
    // The managed virtual displays, by receiver, with their frames in global
    // points (the pointer's space less the main display's origin).
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> managedVirtualDisplayFrames() const;
    // The frames above and the main display's under the host's own ID.
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> remoteInputDisplayFrames() const;

    HostAppModel& model_;
    HostAppModelServices services_;
    // Created with the model, started by start(), stopped by the stop.
    std::shared_ptr<HostCursorPipeline> cursorPipeline_;
    // Declared before every controller: each holds it, and none may outlive it.
    HostStatePublisher publisher_;

    // The periodic ambience check; its delegate reaches the controllers made
    // below only when its timer or the user acts.
    std::unique_ptr<AmbienceMaintenanceWiring> ambienceMaintenanceWiring_;
    std::shared_ptr<AutomaticAmbienceMaintenance> ambienceMaintenance_;
    // Seams of the feature areas that do not exist yet.
    // The grant statuses reach the display rows; the calibration's reports
    // reach the calibration, made below.
    std::unique_ptr<DisplayLayoutSeam> displayLayout_ =
        std::make_unique<CalibrationDisplayLayoutSeam>(
            publisher_, [this] { return calibration_.get(); },
            // A new description is tried with the settings that last showed
            // a picture kept as the one fallback; a change already in flight
            // keeps the fallback and the transaction it recorded.
            [this](const DeviceID& receiver) {
                if (video_) video_->beginSettingsChange(receiver);
            },
            [this](const DeviceID& receiver, const ReceiverDescriptor& descriptor) {
                displayLayouts_->handleDisplayConfigurationChange(receiver, descriptor);
            });
    // The device clocks and the acoustic flows on them; their delegates reach
    // the controllers made below only when a receiver or the user acts.
    std::unique_ptr<AcousticsWiring> acousticsWiring_;
    std::shared_ptr<AcousticFlowsController> acoustics_;
    // The arrangement of the receivers' displays; the streams hand it every
    // row they add or remove. Its wiring reaches the controllers made below
    // only when the user, a receiver or the computer's monitors act.
    std::unique_ptr<DisplayLayoutWiring> displayLayoutWiring_;
    std::shared_ptr<DisplayLayoutController> displayLayouts_;
    // The receivers' input grants, admission and touch lease.
    std::unique_ptr<RemoteInputWiring> remoteInputWiring_;
    std::shared_ptr<RemoteInputController> remoteInput_;
    // The cursor channels: one object for the dispatcher and the streams.
    std::unique_ptr<CursorChannelWiring> cursorChannelWiring_;
    std::shared_ptr<CursorChannelController> cursorChannels_;
    // The video streams, where the platform gives what they need; otherwise
    // no receiver streams.
    std::unique_ptr<VideoStreamWiring> videoStreamWiring_;
    std::shared_ptr<VideoStreamController> video_;
    std::shared_ptr<ReceiverStreamsSeam> receiverStreams_ =
        video_ ? std::shared_ptr<ReceiverStreamsSeam>(video_)
               : std::make_shared<NullReceiverStreamsSeam>();
    // Moving the applications' windows onto and off the receivers' displays.
    std::unique_ptr<WindowTransferWiring> windowTransferWiring_;
    std::shared_ptr<WindowTransferController> windows_;
    // Computer sound to the speaker group, where the platform gives what it
    // needs; otherwise no sound is sent.
    std::unique_ptr<ProgramAudioWiring> programAudioWiring_;
    std::shared_ptr<ProgramAudioController> programAudioController_;
    std::shared_ptr<ProgramAudioSeam> programAudio_ =
        programAudioController_ ? std::shared_ptr<ProgramAudioSeam>(programAudioController_)
                                : std::make_shared<NullProgramAudioSeam>();
    // The camera calibration; its wiring reaches the controllers made below
    // only when a receiver or the user acts.
    std::unique_ptr<CameraCalibrationWiring> cameraCalibrationWiring_;
    std::shared_ptr<CameraCalibrationController> calibration_;

    // Components and controllers, in the order they are made.
    std::shared_ptr<ReceiverDiscovery> discovery_;
    TrustedPeerStore trustedPeers_;
    HostIdentity identity_;
    ReconnectBookkeeping reconnect_;
    HostPermissionReadiness readiness_;
    std::unique_ptr<QRQuickConnectionWiring> qrWiring_;
    std::unique_ptr<ConnectionWiring> connectionWiring_;
    QRQuickConnection qr_;
    std::shared_ptr<ConnectionController> connection_;
    std::shared_ptr<SessionModeController> sessionModes_;
    std::unique_ptr<ControlMessageDispatcherWiring> dispatcherWiring_;
    std::shared_ptr<ControlMessageDispatcher> dispatcher_;
    std::unique_ptr<PermissionSetupWiring> permissionSetupWiring_;
    std::shared_ptr<PermissionSetup> permissionSetup_;
    std::shared_ptr<USBDeviceDiscovery> usbDevices_;
    std::unique_ptr<ReconnectWiring> reconnectWiring_;
    ActiveConnectionTimeouts timeouts_;
    AutomaticReconnectPreferences preferences_;
    std::unique_ptr<HeadPointerWiring> headPointerWiring_;
    HeadPointerFocusController headPointer_;
    AmbienceMaintenanceSchedule ambience_;
    HostSettings settings_;
    HostDiagnostics diagnostics_;
    ShutdownSequence shutdown_;
    HostServiceLifecycle lifecycle_;
};

}  // namespace quorvel
