#include "app/model/host_app_model.hpp"

#include <cmath>
#include <utility>

#include "app/model/host_settings_keys.hpp"

namespace quorvel {

std::shared_ptr<HostAppModel> HostAppModel::create(HostAppModelServices services) {
    std::shared_ptr<HostAppModel> model(new HostAppModel(std::move(services)));
    model->initialize();
    return model;
}

// The components, in the order the model creates them. The receiver browser
// always starts under `automatic`; start() gives it the stored policy.
HostAppModel::HostAppModel(HostAppModelServices services)
    : services_(std::move(services)),
      trustedPeers_(services_.secrets),
      automaticReconnectTasks_(services_.mainActor),
      activeConnectionTimeoutTasks_(services_.mainActor) {
    if (services_.serviceDiscovery && services_.browserQueue) {
        browser_ = ReceiverBrowser::create(services_.browserQueue, services_.serviceDiscovery,
                                           ConnectionPolicy::automatic);
    }
}

HostAppModel::~HostAppModel() {
    automaticReconnectTasks_.cancelAll();
    activeConnectionTimeoutTasks_.cancelAll();
    if (automaticAmbienceMaintenanceTask_) automaticAmbienceMaintenanceTask_->cancel();
    if (browser_) {
        browser_->onStateChange = nullptr;
        browser_->onReceiversChange = nullptr;
        browser_->stop();
    }
}

void HostAppModel::initialize() {
    // The permission flags start as the platform reports them, without asking.
    state_.screenCaptureAuthorized = services_.permissions.isGranted(HostPermission::screenCapture);
    state_.accessibilityAuthorized = services_.permissions.isGranted(HostPermission::accessibility);

    hostID_ = loadOrCreateDeviceID(services_.defaults, host_settings_keys::deviceID);

    // Only a store that answers "no such item" leads to a new identity; a
    // locked or missing secret store is an error the user sees, and the next
    // launch tries again, so the host never replaces its identity by accident.
    try {
        identity_ = KeychainIdentityStore(services_.secrets).loadOrCreateIdentity();
    } catch (const IdentityStoreError&) {
        identity_.reset();
        identityErrorMessage_ =
            "호스트 암호화 신원을 Keychain에서 불러오지 못했습니다. Keychain 접근을 확인한 뒤 "
            "앱을 다시 여세요.";
    }

    layout_ = DisplayLayout{{makeMainDisplayNode(hostID_, services_.displays)}};

    installReceiverBrowserCallbacks();

    try {
        state_.trustedDevices = trustedPeers_.allRecords().records;
    } catch (const std::exception&) {
        state_.trustedDevices.clear();
    }

    loadSettings();

    if (auto headPointer =
            services_.defaults.boolean(host_settings_keys::headPointerFocusEnabled)) {
        state_.headPointerFocusEnabled = *headPointer;
    }
    state_.settingsProblem = services_.defaults.persistenceProblem();
    if (!state_.settingsProblem.empty()) state_.statusMessage = state_.settingsProblem;

    updatePermissionGuidance();
    updateHeadPointerFocusAvailability();
}

DeviceID HostAppModel::loadOrCreateDeviceID(UserDefaults& defaults, std::string_view key) {
    if (auto stored = defaults.string(key)) {
        if (auto uuid = Uuid::parse(*stored)) return DeviceID{*uuid};
    }
    DeviceID created{Uuid::random()};
    defaults.set(key, created.rawValue.uuidString());
    return created;
}

DisplayNode HostAppModel::makeMainDisplayNode(const DeviceID& hostID,
                                              const VirtualDisplayRuntime& displays) {
    VirtualDisplayRuntime::MainDisplay main = displays.mainDisplay();
    auto extent = [](double value) {
        double rounded = std::isfinite(value) ? std::round(value) : 1.0;
        return static_cast<std::int64_t>(std::max(1.0, std::min(rounded, 1.0e9)));
    };
    DisplayNode node;
    node.id = hostID;
    node.displayID = main.displayID;
    // The machine's host name is not sent to receivers; the main display is
    // named the way the interface names it when no name is known.
    node.name = "Host Mac";
    node.origin = DisplayPoint{0, 0};
    node.size = DisplaySize{extent(main.width), extent(main.height)};
    node.isPrimary = true;
    return node;
}

void HostAppModel::setStatusMessage(std::string text) {
    state_.statusMessage = std::move(text);
    publish();
}

void HostAppModel::setConnectedDisplays(std::vector<ConnectedDisplaySummary> displays) {
    std::vector<ConnectedDisplaySummary> oldValue =
        std::exchange(state_.connectedDisplays, std::move(displays));
    publish();
    connectedDisplaysDidChange(oldValue);
}

void HostAppModel::setConnectedDeviceSessions(std::vector<ConnectedDeviceSessionSummary> sessions) {
    state_.connectedDeviceSessions = std::move(sessions);
    publish();
}

}  // namespace quorvel
