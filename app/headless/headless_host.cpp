#include "app/headless/headless_host.hpp"

#include <asio/signal_set.hpp>
#include <csignal>
#include <ostream>

#include "app/model/host_app_model.hpp"
#include "app/model/shell/host_application_delegate.hpp"
#include "app/model/shell/host_launch_at_login_controller.hpp"
#include "app/model/shell/host_service_handlers.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/discovery/avahi_service_discovery.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "hostkit/login/xdg_autostart_login_item.hpp"
#include "hostkit/permissions/host_permission_probe.hpp"
#include "hostkit/power/logind_power_session_monitor.hpp"
#include "hostkit/runtime/asio_main_actor.hpp"
#include "hostkit/secrets/libsecret_secret_store.hpp"
#include "hostkit/settings/file_user_defaults.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

#ifndef QUORVEL_APP_VERSION
#define QUORVEL_APP_VERSION "development"
#endif

namespace quorvel {

HeadlessHostOptions HeadlessHostOptions::parse(int argc, char** argv) {
    HeadlessHostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--background") {
            // Started at login: there is no window to keep closed here.
        } else if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
        } else {
            options.unknownArguments.push_back(argument);
        }
    }
    return options;
}

int runHeadlessHost(std::ostream& out, std::ostream& err) {
    // Declared first, destroyed last: every queue and socket lives on it.
    IoRuntime io(2);
    AsioMainActor mainActor;
    SystemClock clock;
    FileUserDefaults defaults(FileUserDefaults::defaultLocation());
    LibsecretSecretStore secrets;
    InProcessVirtualDisplayRuntime displays;
    LinuxHostPermissionProbe permissions(PermissionEnvironment::fromProcess());
    // Without a reachable Avahi daemon the host runs without network
    // discovery; receivers on USB and typed addresses do not need it.
    std::shared_ptr<ServiceDiscovery> discovery;
    try {
        discovery = std::make_shared<AvahiServiceDiscovery>();
    } catch (const std::exception& error) {
        err << "discovery: " << error.what() << "; browsing the network is off\n";
    }

    auto model = HostAppModel::create(
        HostAppModelServices{mainActor, clock, defaults, secrets, displays, permissions, discovery,
                             io.makeQueue("app.quorvel.discovery.browser"),
                             HostBuildInfo{QUORVEL_APP_VERSION, QUORVEL_APP_VERSION}});

    std::string lastStatus;
    auto printStatus = [&] {
        const std::string& status = model->state().statusMessage;
        if (status == lastStatus) return;
        lastStatus = status;
        out << "status: " << status << std::endl;
    };
    auto subscription = model->changes().subscribe(printStatus);
    if (model->identityErrorMessage())
        err << "identity: " << *model->identityErrorMessage() << "\n";
    if (!model->state().settingsProblem.empty()) {
        err << "settings: " << model->state().settingsProblem << "\n";
    }

    auto delegate = std::make_shared<HostApplicationDelegate>(mainActor);
    installHostServiceHandlers(*delegate, model);
    delegate->onShutdownTimedOut = [&err] {
        err << "stop: the orderly stop did not finish in time; quitting anyway\n";
    };

    LogindPowerSessionMonitor power(mainActor, {});
    power.onProblem = [&err](std::string problem) { err << "power: " << problem << "\n"; };
    delegate->installSecurityObservers(power);

    auto loginItem = XdgAutostartLoginItem::forCurrentUser();
    HostLaunchAtLoginController launchAtLogin(loginItem);
    launchAtLogin.refresh();

    asio::signal_set signals(mainActor.context(), SIGINT, SIGTERM);
    std::function<void()> waitForSignal;
    waitForSignal = [&] {
        signals.async_wait([&](const std::error_code& error, int) {
            if (error) return;
            auto reply = delegate->replyToTerminationRequest([&mainActor](bool terminate) {
                if (terminate) mainActor.quit();
            });
            if (reply == HostApplicationDelegate::TerminateReply::terminateNow) mainActor.quit();
            // A second signal while stopping is answered by the same stop.
            waitForSignal();
        });
    };
    waitForSignal();

    model->start();
    printStatus();
    mainActor.run();

    signals.cancel();
    power.stop();
    subscription.reset();
    model.reset();
    return 0;
}

}  // namespace quorvel
