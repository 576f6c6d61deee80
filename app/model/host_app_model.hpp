#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/change_signal.hpp"
#include "app/model/host_summary_types.hpp"
#include "app/model/privacy_safe_diagnostic_report.hpp"
#include "app/model/receiver_task_map.hpp"
#include "core/display/display_layout.hpp"
#include "core/pairing/active_connection_timeout.hpp"
#include "core/pairing/device_identity.hpp"
#include "core/pairing/trusted_peer_record.hpp"
#include "core/pairing/trusted_reconnect_window.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "core/readiness/host_permission_setup_planner.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/discovery/service_discovery.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "hostkit/permissions/host_permission_probe.hpp"
#include "hostkit/secrets/keychain_identity_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/discovery/discovered_receiver.hpp"
#include "transport/discovery/discovery_state.hpp"
#include "transport/discovery/receiver_browser.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// Everything the model shows; views read it and re-render when `changes()`
// fires. Only the model writes it, on the main actor.
struct HostPublishedState {
    std::vector<DiscoveredReceiver> discoveredReceivers;
    std::vector<USBMuxDevice> usbDevices;
    std::vector<ConnectedDisplaySummary> connectedDisplays;
    std::vector<ConnectedDeviceSessionSummary> connectedDeviceSessions;
    DiscoveryState discoveryState = DiscoveryState::stopped();
    std::string statusMessage = "주변 기기를 찾는 중입니다.";
    std::vector<TrustedPeerRecord> trustedDevices;
    bool automaticAmbienceAdaptiveEnabled = false;
    std::string automaticAmbienceAdaptiveRuntimeStatus =
        "꺼짐 · 마이크를 열거나 음색을 자동 변경하지 않습니다.";
    bool programAudioEnabled = false;
    bool includesMacLocalSpeaker = false;
    AutoMaterialSkinMode programAudioAutoSkinMode = AutoMaterialSkinMode::recommendOnly;
    // The group volume, 0...1.
    double programAudioVolume = 0.7;
    std::string pairingCode;
    StreamQualityProfile defaultQualityProfile = StreamQualityProfile::automatic;
    bool touchInputEnabled = true;
    bool accessoryInputEnabled = false;
    bool headPointerFocusEnabled = false;
    std::string headPointerFocusStatus =
        "기능을 켜고 AirPods를 연결하면 화면 방향을 등록할 수 있습니다.";
    bool screenCaptureAuthorized = false;
    bool accessibilityAuthorized = false;
    bool localNetworkAccessDenied = false;
    std::string permissionGuidance = "권한 상태를 확인하는 중입니다.";
    bool isShowingPermissionSetup = false;
    ConnectionPolicy connectionPolicy = ConnectionPolicy::automatic;
    DeviceSessionPreset newDeviceSessionPreset = DeviceSessionPreset::displayAndAudio;
    bool multiReceiverBetaEnabled = false;
    bool automaticReconnectEnabled = true;
    TrustedReconnectWindow automaticReconnectWindow = TrustedReconnectWindow::untilRevoked;
    ActiveConnectionTimeout activeConnectionTimeout = ActiveConnectionTimeout::disabled;
    // Receivers whose automatic reconnection the user paused (by disconnecting
    // them); kept across every stop, so a sleep cannot undo the choice.
    std::set<DeviceID> automaticReconnectSuppressed;
    // Why the settings could not be read or written, or empty.
    std::string settingsProblem;
};

// What the bundle of a build says about itself.
struct HostBuildInfo {
    std::string appVersion = "development";
    std::string buildNumber = "development";
};

// The platform the model runs on, given by whoever creates it (the headless
// host, the Qt application, a test). Every reference must outlive the model.
struct HostAppModelServices {
    MainActor& mainActor;
    const Clock& clock;
    UserDefaults& defaults;
    SecretStore& secrets;
    VirtualDisplayRuntime& displays;
    HostPermissionProbe& permissions;
    // DNS-SD for the receiver browser and the queue it runs on; without them
    // the host does not browse the network.
    std::shared_ptr<ServiceDiscovery> serviceDiscovery;
    std::shared_ptr<TaskRunner> browserQueue;
    HostBuildInfo build;
};

// The host's one model: owns the long-lived components, keeps the settings,
// starts and stops the host services and publishes what the interface shows.
// Created once per process by `create`; every method runs on the main actor,
// and every callback it installs hops there and holds the model weakly.
class HostAppModel : public std::enable_shared_from_this<HostAppModel> {
public:
    static constexpr std::int64_t protocolVersion = 33;

    static std::shared_ptr<HostAppModel> create(HostAppModelServices services);
    ~HostAppModel();
    HostAppModel(const HostAppModel&) = delete;
    HostAppModel& operator=(const HostAppModel&) = delete;

    const HostPublishedState& state() const { return state_; }
    ChangeSignal& changes() { return changes_; }

    const DeviceID& hostID() const { return hostID_; }
    bool hasIdentity() const { return identity_.has_value(); }
    const std::optional<std::string>& identityErrorMessage() const { return identityErrorMessage_; }
    const DisplayLayout& layout() const { return layout_; }

    // Lifecycle.
    bool isRunning() const { return isRunning_; }
    bool isStopping() const { return shutdownTask_ != nullptr; }
    void start();
    // Calls `completion` on the main actor once the services are fully stopped;
    // joins a stop in progress.
    void stop(std::function<void()> completion = nullptr);
    void refreshPermissions();
    void scheduleAutomaticAmbienceMaintenance();

    // Settings.
    static DeviceID loadOrCreateDeviceID(UserDefaults& defaults, std::string_view key);
    void setProgramAudioVolume(double volume);
    void setDefaultQualityProfile(StreamQualityProfile profile);
    void setTouchInputEnabled(bool enabled);
    void setAccessoryInputEnabled(bool enabled);
    void setNewDeviceSessionPreset(DeviceSessionPreset preset);
    void setMultiReceiverBetaEnabled(bool enabled);
    void setConnectionPolicy(ConnectionPolicy policy);
    void setAutomaticReconnectEnabled(bool enabled);
    void setAutomaticReconnectWindow(TrustedReconnectWindow window);
    void setActiveConnectionTimeout(ActiveConnectionTimeout timeout);
    void setPairingCode(std::string code);
    // Pauses the automatic reconnection of one trusted receiver until the
    // user turns automatic reconnection on again.
    void suppressAutomaticReconnect(const DeviceID& receiver);
    // Keeps digits only, at most six, with a blank after the third.
    static std::string formatPairingCode(std::string_view text);

    // Summaries, computed on every read.
    std::string deviceDisplayName(const DeviceID& device) const;
    std::vector<ConnectedDeviceSessionSummary> audioOnlyDeviceSessionSummaries() const;
    std::vector<ControlCenterNodeSummary> controlCenterNodes() const;
    int mediaSessionCount() const;
    int calibrationSensorSessionCount() const;
    int inputControllerSessionCount() const;
    std::string receiverLimitSummary() const;
    bool canReissueRemoteInputGrants() const;
    bool canRecallSecondaryDisplayWindows() const;
    std::vector<TrustedPeerRecord> automaticConnectionPausedDevices() const;
    void updatePermissionGuidance();
    void updateHeadPointerFocusAvailability();

    // Readiness, permission steps and diagnostics.
    ConnectionReadinessReport connectionReadinessReport() const;
    HostPermissionSetupStep currentPermissionSetupStep() const;
    bool isConnectionSetupComplete() const;
    PrivacySafeDiagnosticReport makePrivacySafeDiagnosticReport();
    // Writes the report atomically into `directory` under the report's file
    // name; the path written, or nothing when writing failed.
    std::optional<std::filesystem::path> exportPrivacySafeDiagnostics(
        const std::filesystem::path& directory);

    // Rows that the receiver connection code publishes; here so that the
    // summaries and the stop can be driven before that code exists.
    void setConnectedDisplays(std::vector<ConnectedDisplaySummary> displays);
    void setConnectedDeviceSessions(std::vector<ConnectedDeviceSessionSummary> sessions);

private:
    explicit HostAppModel(HostAppModelServices services);
    void initialize();
    void installReceiverBrowserCallbacks();
    void loadSettings();
    void publish() { changes_.notify(); }
    void setStatusMessage(std::string text);

    // Change handlers, run after the new value is stored.
    void defaultQualityProfileDidChange();
    void touchInputEnabledDidChange();
    void accessoryInputEnabledDidChange();
    void newDeviceSessionPresetDidChange(DeviceSessionPreset previous);
    void multiReceiverBetaEnabledDidChange(bool previous);
    void connectionPolicyDidChange(ConnectionPolicy previous);
    void automaticReconnectEnabledDidChange(bool previous);
    void automaticReconnectWindowDidChange(TrustedReconnectWindow previous);
    void activeConnectionTimeoutDidChange(ActiveConnectionTimeout previous);
    void normalizePairingCode();
    void releaseRemoteTouchLease();
    void refreshRemoteInputGrants();

    void connectedDisplaysDidChange(const std::vector<ConnectedDisplaySummary>& oldValue);
    bool hasActiveWork() const;
    void performShutdown(std::function<void()> done);
    static DisplayNode makeMainDisplayNode(const DeviceID& hostID,
                                           const VirtualDisplayRuntime& displays);

    // Completions of one stop, run when it finishes.
    struct ShutdownTask {
        std::vector<std::function<void()>> waiters;
    };

    HostAppModelServices services_;
    HostPublishedState state_;
    ChangeSignal changes_;

    // Components.
    std::shared_ptr<ReceiverBrowser> browser_;
    TrustedPeerStore trustedPeers_;

    // Identity and layout.
    DeviceID hostID_;
    std::optional<DeviceIdentity> identity_;
    std::optional<std::string> identityErrorMessage_;
    DisplayLayout layout_;

    // Per-receiver timers cleared by every stop.
    ReceiverTaskMap automaticReconnectTasks_;
    ReceiverTaskMap activeConnectionTimeoutTasks_;
    std::map<DeviceID, int> automaticReconnectAttempts_;
    std::optional<DeviceID> activeAutomaticReconnectID_;

    // Lifecycle.
    bool isRunning_ = false;
    std::shared_ptr<ShutdownTask> shutdownTask_;
    std::optional<TaskHandle> automaticAmbienceMaintenanceTask_;
    std::optional<std::uint64_t> automaticAmbienceMaintenanceEnabledAtNanoseconds_;
    std::optional<std::uint64_t> automaticAmbienceMaintenanceLastCompletedAtNanoseconds_;
    std::uint64_t remoteTouchLeaseGeneration_ = 0;
};

}  // namespace quorvel
