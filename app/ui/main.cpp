// The host application's entry: the window and the tray where a display
// server runs; without one it says so and runs the host without windows.

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/host_app_model.hpp"
#include "app/model/shell/host_application_delegate.hpp"
#include "app/platform/host_road_options.hpp"
#include "app/platform/linux_host_platform.hpp"
#include "app/presenters/host_app_model_command_target.hpp"
#include "app/presenters/host_command_channel.hpp"
#include "app/ui/host_app_model_shell.hpp"
#include "app/ui/host_shell.hpp"
#include "app/ui/qt_main_actor.hpp"
#include "app/ui/single_instance.hpp"
#include "app/ui/standalone_host_shell_model.hpp"
#include "app/ui/symbol_icon.hpp"
#include "app/ui/window/window_style.hpp"
#include "core/runtime/blocking_worker.hpp"
#include "hostkit/desktop/application_id.hpp"
#include "hostkit/power/logind_power_session_monitor.hpp"

namespace {

using namespace quorvel;

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT take the same orderly path as the quit command.
std::unique_ptr<QSocketNotifier> watchTerminationSignals(std::function<void()> quit) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [quit = std::move(quit)] {
                         char byte;
                         [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
                         quit();
                     });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return notifier;
}

bool argumentGiven(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

const char* argumentValue(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return nullptr;
}

// --usbmux-socket, --typed-address-port and --command-socket, as the headless
// host takes them.
std::optional<HostRoadOptions> roadOptions(int argc, char** argv) {
    HostRoadOptions road;
    std::string problem;
    for (int i = 1; i < argc; ++i) road.take(argc, argv, i, problem);
    if (!problem.empty()) {
        std::fprintf(stderr, "quorvel-host: %s\n", problem.c_str());
        return std::nullopt;
    }
    return road;
}

bool hasDisplayServer(int argc, char** argv) {
    auto set = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && *value != '\0';
    };
    return set("QT_QPA_PLATFORM") || argumentGiven(argc, argv, "-platform") || set("DISPLAY") ||
           set("WAYLAND_DISPLAY");
}

// The reply of a host that has not made its model yet.
constexpr const char* kNotReady = "오류: 호스트가 아직 준비되지 않았습니다.";

// The session's one command socket, or why there is none.
std::optional<QString> commandSocket(const HostRoadOptions& road) {
    const auto path = road.commandSocketPath();
    if (!path) {
        std::fprintf(stderr,
                     "quorvel-host: XDG_RUNTIME_DIR is not set, so the host has no command socket. "
                     "Start it from a desktop login, or give --command-socket PATH.\n");
        return std::nullopt;
    }
    return QString::fromStdString(*path);
}

// `--command show|status|quit|panel` or a verb: hands it to the running host.
int sendCommand(int argc, char** argv, const HostRoadOptions& road, const char* command) {
    QCoreApplication app(argc, argv);
    const auto socket = commandSocket(road);
    if (!socket) return 2;
    auto reply = SingleInstance::send(*socket, command);
    if (!reply) {
        std::fprintf(stderr, "quorvel-host: no running host answered on %s\n",
                     socket->toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s\n", reply->constData());
    return 0;
}

// Another host of this session answers on the socket: the window's brings
// its window forward; the headless one cannot show a window, and stays as it
// is. Either way this launch says so and ends.
int leaveToRunningHost(const QString& socket) {
    const auto reply = SingleInstance::send(socket, "show");
    if (!reply) {
        std::fprintf(stderr,
                     "quorvel-host: cannot serve the command socket %s (a file that is not a "
                     "socket is in the way, or its folder cannot be written)\n",
                     socket.toLocal8Bit().constData());
        return 1;
    }
    if (*reply == kNotReady) {
        std::fprintf(stderr,
                     "quorvel-host: a host is starting in this session on %s; it is left as it "
                     "is\n",
                     socket.toLocal8Bit().constData());
        return 1;
    }
    if (*reply == "ok") {
        std::fprintf(stderr,
                     "quorvel-host: the host already runs in this session; its window comes "
                     "forward\n");
        return 0;
    }
    std::fprintf(stderr,
                 "quorvel-host: a host without a window (quorvel-host-headless) already runs in "
                 "this session and answers on %s; it is left as it is. Send it verbs with "
                 "quorvel-host-headless VERB, or stop it before starting the window.\n",
                 socket.toLocal8Bit().constData());
    return 1;
}

// Prefers the dedicated host without windows when it was built next to us.
void execHeadlessHostIfPresent(char** argv) {
    const auto self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteDir();
    const QStringList candidates = {
        self.filePath(QStringLiteral("quorvel-host-headless")),
        self.filePath(QStringLiteral("../headless/quorvel-host-headless")),
    };
    for (const auto& candidate : candidates) {
        QFileInfo info(candidate);
        if (!info.isFile() || !info.isExecutable()) continue;
        const auto path = info.canonicalFilePath().toLocal8Bit();
        ::execv(path.constData(), argv);
    }
}

int runWithoutWindows(int argc, char** argv, const HostRoadOptions& road) {
    std::fprintf(stderr,
                 "quorvel-host: no display server (DISPLAY and WAYLAND_DISPLAY are unset); "
                 "running without windows\n");
    execHeadlessHostIfPresent(argv);

    const auto socket = commandSocket(road);
    if (!socket) return 2;
    QCoreApplication app(argc, argv);
    QtMainActor mainActor;
    StandaloneHostShellModel model(mainActor);
    LogindPowerSessionMonitor monitor(mainActor, {});
    monitor.onProblem = [](const std::string& problem) {
        std::fprintf(stderr, "quorvel-host: %s\n", problem.c_str());
    };
    auto delegate = std::make_shared<HostApplicationDelegate>(mainActor);
    delegate->stopHandler = [&model](HostApplicationDelegate::Completion done) {
        model.stop(std::move(done));
    };
    delegate->startHandler = [&model] { model.start(); };
    delegate->installSecurityObservers(monitor);
    model.start();

    auto quit = [&delegate] {
        auto reply = delegate->replyToTerminationRequest([](bool terminate) {
            if (terminate) QCoreApplication::quit();
        });
        if (reply == HostApplicationDelegate::TerminateReply::terminateNow) {
            QCoreApplication::quit();
        }
    };
    SingleInstance instance(mainActor, *socket);
    if (!instance.listen([&](const QByteArray& command) -> QByteArray {
            if (command == "quit") {
                quit();
                return "ok";
            }
            return command == "status" ? QByteArray("{\"window\":false,\"tray\":false}")
                                       : QByteArray("error unknown command");
        })) {
        std::fprintf(stderr,
                     "quorvel-host: a host already runs in this session and answers on %s; it "
                     "is left as it is\n",
                     socket->toLocal8Bit().constData());
        return 1;
    }
    auto signals = watchTerminationSignals(quit);
    return app.exec();
}

int runHost(int argc, char** argv) {
    const auto road = roadOptions(argc, argv);
    if (!road) return 2;
    if (const char* command = argumentValue(argc, argv, "--command")) {
        return sendCommand(argc, argv, *road, command);
    }
    if (!hasDisplayServer(argc, argv)) return runWithoutWindows(argc, argv, *road);
    const auto socket = commandSocket(*road);
    if (!socket) return 2;

    QApplication app(argc, argv);
    // The name is the windows' X11 class, which the desktop entry's
    // StartupWMClass names; under Wayland the desktop file name is their app
    // id, by which launchers and KWin's interface grants find that entry.
    QApplication::setApplicationName(QStringLiteral("quorvel-host"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brelvane"));
    QApplication::setDesktopFileName(
        QString::fromUtf8(kApplicationID.data(), static_cast<qsizetype>(kApplicationID.size())));
    QApplication::setWindowIcon(applicationIcon());
    // Light whatever the desktop's scheme is.
    applyLightAppearance(app);

    QtMainActor mainActor;
    HostShell* shell = nullptr;
    std::unique_ptr<HostAppModelCommandTarget> commandTarget;
    // One host per session: the window's requests and every verb of the
    // command channel on the one socket the headless host would serve.
    SingleInstance instance(mainActor, *socket);
    if (!instance.listen([&shell, &commandTarget](const QByteArray& command) -> QByteArray {
            if (shell == nullptr || !commandTarget) return QByteArray(kNotReady);
            if (HostShell::isInstanceCommand(command)) return shell->handleInstanceCommand(command);
            return QByteArray::fromStdString(
                HostCommandChannel::handle(command.toStdString(), *commandTarget));
        })) {
        return leaveToRunningHost(*socket);
    }

    LinuxHostPlatformSettings platformSettings;
    if (road->usbmuxSocket) platformSettings.usbmuxSocketPath = *road->usbmuxSocket;
    auto platform = makeLinuxHostPlatform(
        mainActor, HostBuildInfo{},
        [](const std::string& problem) {
            std::fprintf(stderr, "quorvel-host: %s\n", problem.c_str());
        },
        platformSettings);
    if (road->typedAddressPort) platform->bundle().model.typedAddressPort = *road->typedAddressPort;
    auto hostModel = HostAppModel::create(platform->bundle().model);
    platform->attachModel(hostModel);
    HostAppModelShell model(std::move(hostModel));
    if (const auto& problem = model.model().state().settingsProblem; !problem.empty()) {
        std::fprintf(stderr, "quorvel-host: settings: %s\n", problem.c_str());
    }

    HostShell::Options options;
    // Desktop sessions mark the programs they start at login.
    const char* autostart = std::getenv("DESKTOP_AUTOSTART_ID");
    options.launchedInBackground =
        argumentGiven(argc, argv, "--background") || (autostart != nullptr && *autostart != '\0');
    options.terminate = [] { QCoreApplication::quit(); };
    options.openLoginItemSettings = [&platform] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(platform->loginItemFolder().string())));
    };
    HostShell hostShell(model, platform->bundle().shell, std::move(options));
    commandTarget = std::make_unique<HostAppModelCommandTarget>(model.model(), hostHomeFolder());
    shell = &hostShell;
    auto signals = watchTerminationSignals([&hostShell] { hostShell.requestQuit(); });
    hostShell.launch();
    const int status = app.exec();
    shell = nullptr;
    commandTarget.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = runHost(argc, argv);
    // Everything the host made is gone; a job it left to a worker (a code's
    // key stretching) finishes before the process tears down what it uses.
    quorvel::BlockingWorker::waitForJobsInFlight(std::chrono::seconds(3));
    return status;
}
