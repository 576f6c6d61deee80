#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/host_state_publisher.hpp"
#include "app/model/readiness/host_permission_readiness.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/desktop/desktop_launcher.hpp"
#include "hostkit/desktop/desktop_session.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// The permission assistant's model side: when it opens by itself (once per
// run), its one action for the current step, the two permission requests
// and the short poll after them, and the local-network re-check that
// restarts discovery.
//
// On Linux no permission has a prompt: a request probes the desktop again.
// A pane opens the desktop's settings panel only where one grants it (the
// sound panel under GNOME); every other pane opens nothing and shows what
// the user does instead. Programs start with fixed arguments, never through
// a shell.
//
// Main actor only. The poll is a chain of main-actor timers that holds this
// weakly; a new request replaces it.
class PermissionSetup : public std::enable_shared_from_this<PermissionSetup> {
public:
    // What the assistant asks of the connection road and discovery. Main
    // actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // Whether a pairing or a service resolution is in progress.
        virtual bool isConnectionAttemptBusy() const = 0;
        // Restarts network browsing.
        virtual void refreshDiscovery() = 0;
    };

    static constexpr std::string_view kScreenCapturePromptedKey =
        "Quorvel.Host.Permission.ScreenCapturePrompted.v1";
    static constexpr std::string_view kAccessibilityPromptedKey =
        "Quorvel.Host.Permission.AccessibilityPrompted.v1";
    static constexpr int kPollPasses = 20;
    static constexpr std::chrono::milliseconds kPollInterval{500};

    static std::shared_ptr<PermissionSetup> create(
        MainActor& mainActor, HostStatePublisher& publisher, UserDefaults& defaults,
        HostPermissionReadiness& readiness, const VirtualDisplayRuntime& displays,
        Delegate& delegate, DesktopLauncher* desktop = nullptr, DesktopSession session = {});
    ~PermissionSetup();
    PermissionSetup(const PermissionSetup&) = delete;
    PermissionSetup& operator=(const PermissionSetup&) = delete;

    // The pane's settings panel, with the return-to-the-host guidance; where
    // none exists, the pane's instruction. `failureText` when the panel's
    // program could not start. True when a panel opened.
    bool openPrivacySettings(std::string_view pane, const std::string& failureText);
    // After a refused local network: the Local Network pane, opened by
    // itself at most once per run.
    void openLocalNetworkSettingsOnce();
    // The install folder in the file manager (xdg-open); false, with the
    // failure text, when it could not be opened.
    bool openApplicationsFolder();
    void presentPermissionSetupIfNeeded();
    void recheckLocalNetworkPermission();
    void continuePermissionSetup();
    void requestScreenCapturePermission();
    void requestAccessibilityPermission();
    void refreshPermissionStatus();

    bool isPolling() const { return pollGeneration_ != 0; }
    bool hasAutomaticallyOpenedLocalNetworkSettings() const {
        return hasAutomaticallyOpenedLocalNetworkSettings_;
    }
    // The user opened the Local Network pane: the host no longer opens it by
    // itself after a later refusal.
    void markLocalNetworkSettingsOpened() { hasAutomaticallyOpenedLocalNetworkSettings_ = true; }
    void stop();

private:
    PermissionSetup(MainActor& mainActor, HostStatePublisher& publisher, UserDefaults& defaults,
                    HostPermissionReadiness& readiness, const VirtualDisplayRuntime& displays,
                    Delegate& delegate, DesktopLauncher* desktop, DesktopSession session);
    // Starts `argv`; false when it could not start.
    bool launch(const std::vector<std::string>& argv);

    struct Request {
        bool (*isAuthorized)(const HostPublishedState&);
        std::string_view promptedKey;
        const char* alreadyText;
        const char* grantedText;
        const char* guidanceText;
        std::string_view pane;
        const char* paneFailedText;
    };
    void request(const Request& request);
    void setStatus(std::string text);
    void showAssistant();
    // Restarts the poll: up to 20 passes 0.5 s apart.
    void restartPoll();
    void poll(std::uint64_t generation, int pass);

    MainActor& mainActor_;
    HostStatePublisher& publisher_;
    UserDefaults& defaults_;
    HostPermissionReadiness& readiness_;
    const VirtualDisplayRuntime& displays_;
    Delegate& delegate_;
    DesktopLauncher* desktop_;
    DesktopSession session_;
    bool hasAutomaticallyOpenedLocalNetworkSettings_ = false;
    TaskHandle pollTask_;
    // The running poll's generation; 0 when none runs.
    std::uint64_t pollGeneration_ = 0;
    std::uint64_t lastPollGeneration_ = 0;
};

}  // namespace quorvel
