#include "app/model/host_app_model.hpp"

namespace quorvel {

void HostAppModel::start() {
    if (isRunning_ || shutdownTask_) return;
    refreshPermissions();

    std::int32_t code = services_.displays.runtimeCompatibilityCode();
    if (code != 0) {
        setStatusMessage(virtualDisplayCompatibilityMessage(code) +
                         " 이 Mac에서는 연결 서비스를 시작하지 않았습니다.");
        return;
    }
    if (!identity_) {
        setStatusMessage(
            identityErrorMessage_.value_or("호스트 암호화 신원을 사용할 수 없습니다."));
        return;
    }

    isRunning_ = true;
    state_.statusMessage = "주변 기기를 찾는 중입니다.";
    publish();

    if (browser_) {
        browser_->setPolicy(state_.connectionPolicy);
        browser_->start();
    }
    scheduleAutomaticAmbienceMaintenance();
}

void HostAppModel::refreshPermissions() {
    bool wasAccessibilityAuthorized = state_.accessibilityAuthorized;
    bool screenCapture = services_.permissions.isGranted(HostPermission::screenCapture);
    bool accessibility = services_.permissions.isGranted(HostPermission::accessibility);
    bool changed = false;
    if (screenCapture != state_.screenCaptureAuthorized) {
        state_.screenCaptureAuthorized = screenCapture;
        changed = true;
    }
    if (accessibility != state_.accessibilityAuthorized) {
        state_.accessibilityAuthorized = accessibility;
        changed = true;
    }
    if (changed) publish();
    updatePermissionGuidance();
    if (accessibility != wasAccessibilityAuthorized) refreshRemoteInputGrants();
}

void HostAppModel::scheduleAutomaticAmbienceMaintenance() {
    auto disarm = [this] {
        if (automaticAmbienceMaintenanceTask_) automaticAmbienceMaintenanceTask_->cancel();
        automaticAmbienceMaintenanceTask_.reset();
    };
    if (!state_.automaticAmbienceAdaptiveEnabled) {
        disarm();
        return;
    }
    if (!isRunning_) {
        disarm();
        state_.automaticAmbienceAdaptiveRuntimeStatus =
            "호스트를 시작하면 30분 주기 안전 점검을 예약합니다.";
        publish();
        return;
    }
    if (!automaticAmbienceMaintenanceEnabledAtNanoseconds_) {
        automaticAmbienceMaintenanceEnabledAtNanoseconds_ = services_.clock.uptimeNanoseconds();
    }
    // The evaluation itself (and the room measurement it may start) belongs to
    // the acoustic calibration orchestration.
}

bool HostAppModel::hasActiveWork() const {
    return isRunning_ || !state_.connectedDisplays.empty() ||
           !state_.connectedDeviceSessions.empty() || services_.displays.hasDisplays() ||
           state_.programAudioEnabled;
}

void HostAppModel::stop(std::function<void()> completion) {
    auto finish = [this, completion = std::move(completion)]() mutable {
        if (completion) services_.mainActor.post(std::move(completion));
    };
    if (shutdownTask_) {
        shutdownTask_->waiters.push_back(std::move(finish));
        return;
    }
    if (!hasActiveWork()) {
        finish();
        return;
    }

    isRunning_ = false;
    auto task = std::make_shared<ShutdownTask>();
    task->waiters.push_back(std::move(finish));
    shutdownTask_ = task;
    publish();
    // The shutdown runs as its own main-actor task; until it has finished the
    // model is stopping, and a start is refused.
    services_.mainActor.post([weak = weak_from_this(), task] {
        auto self = weak.lock();
        if (!self) return;
        self->performShutdown([weak, task] {
            auto self = weak.lock();
            if (!self) return;
            if (self->shutdownTask_ == task) self->shutdownTask_.reset();
            self->publish();
            auto waiters = std::move(task->waiters);
            for (auto& waiter : waiters) waiter();
        });
    });
}

void HostAppModel::performShutdown(std::function<void()> done) {
    // Phase A: what was running decides the texts.
    bool displayWork = !state_.connectedDisplays.empty();
    bool audioWork = false;
    for (const auto& session : state_.connectedDeviceSessions) {
        if (session.activeRoles.contains(DeviceSessionRoles::display)) displayWork = true;
        if (session.activeRoles.contains(DeviceSessionRoles::audio)) audioWork = true;
    }

    // Phase B: periodic work and per-receiver timers. The user's pauses of
    // automatic reconnection stay: a sleep or a session switch stops the host
    // too, and must not bring back a receiver the user disconnected.
    if (automaticAmbienceMaintenanceTask_) automaticAmbienceMaintenanceTask_->cancel();
    automaticAmbienceMaintenanceTask_.reset();
    automaticAmbienceMaintenanceEnabledAtNanoseconds_.reset();
    automaticAmbienceMaintenanceLastCompletedAtNanoseconds_.reset();
    if (state_.automaticAmbienceAdaptiveEnabled) {
        state_.automaticAmbienceAdaptiveRuntimeStatus =
            "호스트를 다시 시작하면 30분 주기 안전 점검을 재개합니다.";
    }
    automaticReconnectTasks_.cancelAll();
    automaticReconnectAttempts_.clear();
    activeConnectionTimeoutTasks_.cancelAll();
    activeAutomaticReconnectID_.reset();

    // Phase C: input.
    releaseRemoteTouchLease();

    // Phase E: discovery.
    if (browser_) browser_->stop();
    state_.discoveryState = DiscoveryState::stopped();
    state_.discoveredReceivers.clear();
    state_.usbDevices.clear();

    // Phase F: receivers and pairing.
    state_.connectedDeviceSessions.clear();
    state_.pairingCode.clear();
    if (displayWork) {
        state_.statusMessage = "입력·영상·오디오를 정리하고 연결을 안전하게 종료하는 중입니다.";
    } else if (audioWork) {
        state_.statusMessage =
            "공통 시계·오디오 통로를 정리하고 오디오 전용 연결을 안전하게 종료하는 중입니다.";
    } else {
        state_.statusMessage = "기기 연결을 안전하게 종료하는 중입니다.";
    }
    publish();

    // Phase H: displays, then the final text. The wait for graceful closes of
    // paired sessions comes with the sessions themselves.
    services_.displays.releaseAllDisplays();
    state_.connectedDisplays.clear();
    layout_ = DisplayLayout{{makeMainDisplayNode(hostID_, services_.displays)}};
    if (displayWork) {
        state_.statusMessage = "모든 확장 화면 연결을 안전하게 종료했습니다.";
    } else if (audioWork) {
        state_.statusMessage = "모든 오디오 전용 연결을 안전하게 종료했습니다.";
    } else {
        state_.statusMessage = "모든 기기 연결을 안전하게 종료했습니다.";
    }
    publish();
    done();
}

}  // namespace quorvel
