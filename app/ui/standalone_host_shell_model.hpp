#pragma once

#include "app/presenters/host_shell_model.hpp"
#include "app/ui/quiet_window_actions.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The shell's model while no host model is wired in: it keeps the state the
// shell shows (status line, running flag, permission sheet, preset, the
// typed address) and answers the shell's calls, so the window, tray and
// commands run end to end. It finds and connects no receiver and keeps no
// setting or trust record: those calls do nothing. It stands in where the
// host model cannot run (the windowless fallback, tests). Main actor only;
// completions of stop() are posted to `mainActor`.
class StandaloneHostShellModel final : public QuietWindowActions<HostShellModel> {
public:
    explicit StandaloneHostShellModel(MainActor& mainActor);

    HostShellSnapshot snapshot() const override;
    HostWindowSnapshot windowSnapshot() const override;
    void start() override;
    void stop(std::function<void()> completion) override;

    void presentPermissionSetupIfNeeded() override;
    void setHasPresentedPermissionSetupThisLaunch(bool presented) override;
    void setShowingPermissionSetup(bool showing) override;
    void setStatusMessage(std::string message) override;
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override;
    void setManualAddress(std::string text) override;

    bool isRunning() const { return isRunning_; }
    int startCount() const { return startCount_; }
    DeviceSessionPreset newDeviceSessionPreset() const { return newDeviceSessionPreset_; }

private:
    void publish();
    ConnectionReadinessReport readiness() const;

    MainActor& mainActor_;
    HostShellSnapshot state_;
    std::string manualAddress_;
    bool isRunning_ = false;
    int startCount_ = 0;
    bool hasPresentedPermissionSetupThisLaunch_ = false;
    DeviceSessionPreset newDeviceSessionPreset_ = DeviceSessionPreset::displayAndAudio;
};

}  // namespace quorvel
