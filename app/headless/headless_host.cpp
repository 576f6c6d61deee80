#include "app/headless/headless_host.hpp"

#include <asio/signal_set.hpp>
#include <csignal>
#include <ostream>

#include "app/model/host_app_model.hpp"
#include "app/model/shell/host_application_delegate.hpp"
#include "app/model/shell/host_launch_at_login_controller.hpp"
#include "app/model/shell/host_service_handlers.hpp"
#include "app/platform/linux_host_platform.hpp"
#include "hostkit/runtime/asio_main_actor.hpp"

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
    AsioMainActor mainActor;
    auto platform =
        makeLinuxHostPlatform(mainActor, HostBuildInfo{QUORVEL_APP_VERSION, QUORVEL_APP_VERSION},
                              [&err](const std::string& problem) { err << problem << "\n"; });
    HostPlatform& host = platform->bundle();

    auto model = HostAppModel::create(host.model);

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
    delegate->installSecurityObservers(host.shell.powerMonitor);

    HostLaunchAtLoginController launchAtLogin(host.shell.loginItems);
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
    host.shell.powerMonitor.stop();
    subscription.reset();
    model.reset();
    return 0;
}

}  // namespace quorvel
