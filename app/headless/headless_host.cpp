/*
 * Parses the command line, prints the help, forwards one verb to a running host, or runs the host
 * itself on the calling thread. Running it claims the command socket first, so a second host
 * leaves early, then builds the platform, the model and the command target in that order, each
 * needing the one before. From there the main loop drives everything: socket commands reach the
 * model through the command target, and each model change calls printers that compare the state
 * with the last printed copies. A signal asks the delegate for an orderly stop, and after the loop
 * the parts are taken down so that nothing outlives what it refers to.
 */
#include "app/headless/headless_host.hpp"

#include <algorithm>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdint>
#include <map>
#include <ostream>
#include <string_view>

#include "app/headless/host_command_server.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/shell/host_application_delegate.hpp"
#include "app/model/shell/host_launch_at_login_controller.hpp"
#include "app/model/shell/host_service_handlers.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "app/platform/linux_host_platform.hpp"
#include "app/presenters/host_app_model_command_target.hpp"
#include "app/presenters/host_command_channel.hpp"
#include "hostkit/runtime/asio_main_actor.hpp"

#ifndef QUORVEL_APP_VERSION
#define QUORVEL_APP_VERSION "development"
#endif

namespace quorvel {

namespace {

struct Flag {
    const char* usage;
    const char* meaning;
};

constexpr Flag kFlags[] = {
    {"--headless", "runs the host services without a window"},
    {"--background", "started at login (no window to keep closed here)"},
    {"--usbmux-socket PATH", "the USB multiplexing service's socket (usbmuxd's by default)"},
    {"--typed-address-port N", "dials typed addresses at port N (the receiver's default port)"},
    {"--command-socket PATH",
     "the command socket, the windowed host's too ($XDG_RUNTIME_DIR/quorvel-host.sock)"},
    {"-h, --help", "prints this help"},
};

// The host keeps its identity and its trusted receivers in the Secret Service
// of the session bus; a bare shell has none.
constexpr const char* kNoKeyringMessage =
    "잠금 해제된 키링(Secret Service)이 없어 호스트를 시작하지 않았습니다. 데스크톱 세션에서 "
    "로그인 키링(GNOME 키링 또는 KeePassXC)을 잠금 해제한 뒤 다시 시작하세요. 데스크톱이 없는 "
    "셸에서는 make run으로 시작하면 임시 키링을 엽니다.";

// Pads the usage so that every meaning starts at column 28. "--headless" has 10 characters, so 28
// - 2 - 10 = 16 spaces follow it. A usage of 25 characters still leaves one space; from 26 on, the
// meaning moves to its own line, indented by 28.
void writeRow(std::ostream& out, std::string_view usage, std::string_view meaning) {
    constexpr std::size_t kColumn = 28;
    out << "  " << usage;
    if (usage.size() + 2 < kColumn) {
        out << std::string(kColumn - 2 - usage.size(), ' ');
    } else {
        out << "\n" << std::string(kColumn, ' ');
    }
    out << meaning << "\n";
}

}  // namespace

void writeHeadlessHelp(std::ostream& out) {
    out << "usage: quorvel-host-headless --headless [OPTIONS]   runs the host\n"
           "       quorvel-host-headless VERB [ARGUMENTS]       sends one verb to the running "
           "host\n\noptions:\n";
    for (const Flag& flag : kFlags) writeRow(out, flag.usage, flag.meaning);
    out << "\nverbs (UUID: a connected receiver's or channel's, as `receivers` and `speakers` "
           "show):\n";
    // The rows come from the same table forwardHostCommand checks a verb against, so a verb added
    // there is listed and accepted together.
    for (const auto& verb : HostCommandChannel::verbs) writeRow(out, verb.usage, verb.meaning);
}

// Only sorts the arguments and prints nothing; problems and unknown options are collected for the
// caller to report. Because the branches are tried in order, moving one changes what the command
// line means.
HeadlessHostOptions HeadlessHostOptions::parse(int argc, char** argv) {
    HeadlessHostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Once a verb has been seen, every later word belongs to it, even one that begins with a
        // dash. Host options such as --command-socket therefore have to come before the verb.
        if (!options.command.empty()) {
            options.command.push_back(argument);
        } else if (options.road.take(argc, argv, i, options.problem)) {
            // --usbmux-socket, --typed-address-port or --command-socket, with
            // its value.
        } else if (!argument.starts_with("-")) {
            // The first word without a dash is the verb. Storing it makes the command non-empty,
            // which sends the rest of the arguments to the first branch.
            options.command.push_back(argument);
        } else if (argument == "--headless") {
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

namespace {

// Puts one space between words, so {"a", "b"} becomes "a b". Shell quoting is not kept: an
// argument that itself holds a space looks like two words to the receiver.
std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

}  // namespace

// Needs a non-empty command, as it reads the first word without checking; main calls it only then.
// The verb is checked before the socket path, so a mistyped verb gives the same answer whether or
// not a host runs.
int forwardHostCommand(const HeadlessHostOptions& options, std::ostream& out, std::ostream& err) {
    const auto& verbs = HostCommandChannel::verbs;
    if (std::none_of(verbs.begin(), verbs.end(), [&](const HostCommandChannel::Verb& verb) {
            return verb.name() == options.command.front();
        })) {
        // The host's own reply to a verb it does not know, without asking it.
        err << HostCommandChannel::unknownVerbReply() << "\n";
        return 2;
    }
    const auto path = options.road.commandSocketPath();
    if (!path) {
        err << "command: no host can be reached: XDG_RUNTIME_DIR is not set, so no host serves "
               "the default command socket; start one with: quorvel-host-headless --headless "
               "--command-socket PATH, and give this command the same --command-socket PATH\n";
        return 2;
    }
    HostCommandServer::SendFailure failure;
    const auto reply = HostCommandServer::send(*path, joined(options.command), failure);
    if (!reply) {
        err << "command: " << failure.text << "\n";
        // Set only when nothing listens at the path. Other failures, such as a connection closed
        // without a reply, are not cured by starting a host, so they get no such hint.
        if (failure.noHostRuns) {
            // The path is repeated only if the user gave one. Without it the suggested host would
            // serve the default socket, and the same command would miss it again.
            err << "command: start one with: quorvel-host-headless --headless"
                << (options.road.commandSocket ? " --command-socket " + *path : std::string())
                << "\n";
        }
        return 1;
    }
    // A refusal is printed to the same stream as a success; only the exit status tells them apart.
    out << *reply << std::endl;
    // A script reads the host's refusal from the status, as from any command.
    return HostCommandChannel::isRefusal(*reply) ? 1 : 0;
}

// Returns 2 when the socket path or the identity is missing, 1 when another host answers, and 0
// once the main loop has run and ended. Many callbacks below capture locals of this frame by
// reference, so they must not run after it returns.
int runHeadlessHost(const HeadlessHostOptions& options, std::ostream& out, std::ostream& err) {
    // Without its socket the host could not be told anything: say what is
    // missing before anything starts.
    const auto socketPath = options.road.commandSocketPath();
    if (!socketPath) {
        err << "quorvel-host: XDG_RUNTIME_DIR is not set, so the host has no command socket. "
               "Start it from a desktop login, or give --command-socket PATH.\n";
        return 2;
    }
    // Declared before everything that refers to it, so it is destroyed last: the server keeps a
    // reference to it, and the signal set works on its context.
    AsioMainActor mainActor;
    // One host per user session: a second one finds the socket answered and
    // leaves before it makes a platform or a model of its own, so nothing the
    // running host uses is opened twice.
    std::shared_ptr<HostCommandServer> commands;
    // Empty until the model exists. The socket handler captures this pointer by reference, so the
    // socket can be claimed early and still reach the target made later; until then the handler
    // answers with an error line.
    std::unique_ptr<HostAppModelCommandTarget> commandTarget;
    {
        std::error_code error;
        // At most 4 connections at once and 5 seconds for a peer to send its line. The empty user
        // field makes the server fall back to the user of this process.
        commands = HostCommandServer::listen(
            mainActor.context(), mainActor,
            HostCommandServer::Options{*socketPath, 4, std::chrono::seconds(5), std::nullopt,
                                       [&err] {
                                           err << "command: out of file descriptors; the command "
                                                  "socket accepts again with waits of up to 1 s\n";
                                       }},
            [&commandTarget](const std::string& line) {
                if (!commandTarget) return std::string("오류: 호스트가 아직 준비되지 않았습니다.");
                return HostCommandChannel::handle(line, *commandTarget);
            },
            error);
        if (error == std::errc::address_in_use) {
            err << "quorvel-host: a host already runs in this session and answers on "
                << *socketPath
                << "; it is left as it is. Send it verbs with quorvel-host-headless VERB, or stop "
                   "it before starting another.\n";
            return 1;
        }
        // Any other failure, such as a path that is too long or an ordinary file in the way, costs
        // only the command socket. The host goes on with a null server, which is why later uses
        // test the pointer.
        if (!commands) err << "command: the command socket is off: " << error.message() << "\n";
    }

    LinuxHostPlatformSettings platformSettings;
    if (options.road.usbmuxSocket) platformSettings.usbmuxSocketPath = *options.road.usbmuxSocket;
    auto platform = makeLinuxHostPlatform(
        mainActor, HostBuildInfo{QUORVEL_APP_VERSION, QUORVEL_APP_VERSION},
        [&err](const std::string& problem) { err << problem << "\n"; }, platformSettings);
    HostPlatform& host = platform->bundle();
    // Written into the bundle before the model is created from it. An absent option leaves the
    // platform's own value in place.
    if (options.road.typedAddressPort) {
        host.model.typedAddressPort = *options.road.typedAddressPort;
    }

    auto model = HostAppModel::create(host.model);
    platform->attachModel(model);
    // A settings problem is reported but does not stop the start, unlike a missing identity below.
    if (!model->state().settingsProblem.empty()) {
        err << "settings: " << model->state().settingsProblem << "\n";
    }
    // Without its identity the host can neither pair nor resume a trusted
    // receiver: say what is missing and how to get it instead of running on.
    if (!model->hasIdentity()) {
        err << "identity: "
            << model->identityErrorMessage().value_or("호스트 암호화 신원을 사용할 수 없습니다.")
            << "\nidentity: " << kNoKeyringMessage << "\n";
        if (commands) commands->close();
        model.reset();
        return 2;
    }
    // Holds on to the model by reference, so it has to be reset before the model is released at
    // the end. From here on, socket commands are carried out instead of refused.
    commandTarget = std::make_unique<HostAppModelCommandTarget>(*model, hostHomeFolder());

    // Starts empty rather than from the current state, so the first printStatus() call shows a
    // message that is already set.
    std::string lastStatus;
    // An outcome that repeats the last line word for word is printed again.
    std::uint64_t lastStatusRevision = model->state().statusMessageRevision;
    // Also empty at first, so an existing sound status is printed once. The copies below start
    // from the current text instead and stay silent until it changes.
    std::string lastSoundStatus;
    // The acoustic flows' lines, each once it changes from its idle text.
    std::string lastPulseStatus = model->state().synchronizedSurroundPulseStatus;
    std::string lastRangeStatus = model->state().acousticCalibrationStatus;
    // The left/right speaker test's line from its first change on.
    std::string lastStereoStatus = model->state().stereoTestStatus;
    std::string lastListenStatus = model->state().listenerLocalizationStatus;
    std::string lastAmbienceStatus = model->state().automaticAmbienceAdaptiveRuntimeStatus;
    // The room measurement's line and the room correction's, each from its
    // first change on.
    std::string lastRoomStatus = model->state().roomAcousticMeasurementStatus;
    std::string lastRoomEQStatus = roomCorrectionStatusText(model->state());
    // Compares the state with the copies above and prints what differs, so it can be called at any
    // time without repeating lines. Several changes between two calls show only the latest text.
    // Each line is flushed, so a reader on a pipe sees it at once.
    auto printStatus = [&] {
        const std::string& status = model->state().statusMessage;
        const std::uint64_t revision = model->state().statusMessageRevision;
        // The revision tells a repeated outcome from an unrelated change: the same text at
        // revision 5 after revision 4 is printed again, while a notification that leaves both
        // alone prints nothing.
        if (status != lastStatus || revision != lastStatusRevision) {
            lastStatus = status;
            lastStatusRevision = revision;
            out << "status: " << status << std::endl;
        }
        const std::string& sound = model->state().programAudioStatus;
        if (sound != lastSoundStatus) {
            lastSoundStatus = sound;
            out << "sound: " << sound << std::endl;
        }
        const std::string& pulse = model->state().synchronizedSurroundPulseStatus;
        if (pulse != lastPulseStatus) {
            lastPulseStatus = pulse;
            out << "pulse: " << pulse << std::endl;
        }
        const std::string& range = model->state().acousticCalibrationStatus;
        if (range != lastRangeStatus) {
            lastRangeStatus = range;
            out << "range: " << range << std::endl;
        }
        const std::string& stereo = model->state().stereoTestStatus;
        if (stereo != lastStereoStatus) {
            lastStereoStatus = stereo;
            out << "lr: " << stereo << std::endl;
        }
        const std::string& listen = model->state().listenerLocalizationStatus;
        if (listen != lastListenStatus) {
            lastListenStatus = listen;
            out << "listen: " << listen << std::endl;
        }
        const std::string& ambience = model->state().automaticAmbienceAdaptiveRuntimeStatus;
        if (ambience != lastAmbienceStatus) {
            lastAmbienceStatus = ambience;
            out << "ambience: " << ambience << std::endl;
        }
        const std::string& room = model->state().roomAcousticMeasurementStatus;
        if (room != lastRoomStatus) {
            lastRoomStatus = room;
            out << "room: " << room << std::endl;
        }
        const std::string roomEQ = roomCorrectionStatusText(model->state());
        if (roomEQ != lastRoomEQStatus) {
            lastRoomEQStatus = roomEQ;
            out << "room-eq: " << roomEQ << std::endl;
        }
    };
    // Each display row's stream status, once per change: "연결 중", the first
    // frame check, then the quality line about once a second.
    std::map<DeviceID, std::string> lastDisplayStatus;
    // Builds a fresh map on each call and swaps it in at the end, so a row that has gone is
    // forgotten. If that display comes back with the same status, its line is printed again.
    auto printDisplays = [&] {
        std::map<DeviceID, std::string> now;
        for (const auto& row : model->state().connectedDisplays) {
            // Recorded before the checks below, so an empty status is remembered though not
            // printed. A row going from "A" to empty and back to "A" prints "A" twice.
            now[row.id] = row.status;
            auto last = lastDisplayStatus.find(row.id);
            if (last != lastDisplayStatus.end() && last->second == row.status) continue;
            if (row.status.empty()) continue;
            out << "display: " << row.name << ": " << row.status << std::endl;
        }
        lastDisplayStatus = std::move(now);
    };
    // The callback uses the printers and their copies by reference, so the subscription is kept in
    // a local and reset before the model during the stop.
    auto subscription = model->changes().subscribe([&] {
        printStatus();
        printDisplays();
    });

    auto delegate = std::make_shared<HostApplicationDelegate>(mainActor);
    installHostServiceHandlers(*delegate, model);
    delegate->onShutdownTimedOut = [&err] {
        err << "stop: the orderly stop did not finish in time; quitting anyway\n";
    };
    delegate->installSecurityObservers(host.shell.powerMonitor);

    HostLaunchAtLoginController launchAtLogin(host.shell.loginItems);
    launchAtLogin.refresh();

    // Waiting through the main actor's context means the handler runs as ordinary code on the
    // loop, not inside a signal handler, so it may call the delegate and allocate.
    asio::signal_set signals(mainActor.context(), SIGINT, SIGTERM);
    // A named function object, because the handler has to start the next wait itself. It is
    // captured by reference and must stay alive while a wait is pending.
    std::function<void()> waitForSignal;
    waitForSignal = [&] {
        signals.async_wait([&](const std::error_code& error, int) {
            // A cancelled wait arrives here with an error and ends the chain instead of waiting
            // again.
            if (error) return;
            // The stop can end in two ways: terminateNow quits the loop right here, while a later
            // answer comes through the callback, which quits only if it is given true. Until then
            // the loop keeps running, so the services can finish stopping.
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
    // Printed before the assistant's own status replaces it: a start the
    // host refused must be read on the terminal.
    printStatus();
    model->presentPermissionSetupIfNeeded();
    printStatus();
    // Blocks until one of the quit() calls above. Socket commands, timers and signals are handled
    // inside this call.
    mainActor.run();

    signals.cancel();
    // The order matters from here. The socket closes first so that no command can reach the
    // target, the target goes before the model it refers to, and the subscription ends before the
    // model is released.
    if (commands) commands->close();
    commandTarget.reset();
    host.shell.powerMonitor.stop();
    subscription.reset();
    model.reset();
    return 0;
}

}  // namespace quorvel
