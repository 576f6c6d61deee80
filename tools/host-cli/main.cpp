// quorvel-host-cli: connects to a receiver, pairs with the code the receiver
// shows (typed on stdin or given by option), exchanges sealed heartbeat pings
// and disconnects cleanly; or, with --range, measures the distance between
// two receivers by chirps.

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pairing/device_identity.hpp"
#include "tools/host-cli/program_audio_demo.hpp"
#include "tools/host-cli/range_command.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_listener.hpp"
#include "transport/control/control_path_log.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace {

using namespace quorvel;

// Turns the command line into one settings value, then either hands the receivers to the ranging
// command or runs a single pairing session from connect to disconnect. The session's callbacks
// write shared flags under one mutex, and main sleeps on a condition variable until the peer is
// paired and enough heartbeats came back, or the session ended. After that come the optional sound
// leg, the goodbye and a teardown in a fixed order.
struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = ControlListener::kDefaultPort;
    std::optional<std::string> code;
    // Zero is allowed: the tool then goes on as soon as the receiver is paired.
    int pings = 3;
    double pingInterval = 1.0;
    // Having a value is what asks for the sound leg. Both --tone and --system-sound write it, so
    // the later of the two sets the length.
    std::optional<double> toneSeconds;
    bool systemSound = false;
    bool range = false;
    // Kept in command-line order, which matters: the first receiver becomes the initiator.
    std::vector<RangeTarget> rangeTargets;
};

void usage() {
    std::cout
        << "usage: quorvel-host-cli [--address ADDRESS] [--port N] [--code CODE]\n"
           "                        [--pings N] [--ping-interval SECONDS]\n"
           "  --address ADDRESS receiver address (default 127.0.0.1)\n"
           "  --port N          receiver port (default 51349)\n"
           "  --code CODE       the six-digit code the receiver shows (else asked on stdin)\n"
           "  --pings N         sealed heartbeat round trips before disconnecting (default 3)\n"
           "  --ping-interval S seconds between heartbeats (default 1)\n"
           "  --tone SECONDS    then synchronize the receiver's program-audio clock and send\n"
           "                    it a 440 Hz tone of that length\n"
           "  --system-sound SECONDS\n"
           "                    instead of the tone, isolate the computer's own output and\n"
           "                    send its sound for that long\n"
           "  --range --receiver ADDRESS:PORT --receiver ADDRESS:PORT\n"
           "                    pair with both receivers (codes asked on stdin, in turn) and\n"
           "                    measure the distance between them; the first plays first\n";
}

// Every option except --range takes the next argument as its value, so the value is fetched before
// the name is compared. An unknown name, a missing value or a number out of range gives nothing,
// and main then prints the usage and returns 2.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--range") {
            options.range = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        std::string value = argv[++i];
        if (arg == "--address") {
            options.address = value;
        } else if (arg == "--port") {
            // Checked as an int before it is narrowed: 65536 would wrap to 0 in sixteen bits. Text
            // without leading digits reads as 0 and is refused by the same test.
            int port = std::atoi(value.c_str());
            if (port <= 0 || port > 65535) return std::nullopt;
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--code") {
            options.code = value;
        } else if (arg == "--pings") {
            options.pings = std::atoi(value.c_str());
            if (options.pings < 0) return std::nullopt;
        } else if (arg == "--tone") {
            options.toneSeconds = std::atof(value.c_str());
            // Written as a negated range so that NaN, which atof can return for "nan", is refused
            // too: every comparison with NaN is false.
            if (!(*options.toneSeconds > 0 && *options.toneSeconds <= 60)) return std::nullopt;
        } else if (arg == "--system-sound") {
            options.toneSeconds = std::atof(value.c_str());
            options.systemSound = true;
            if (!(*options.toneSeconds > 0 && *options.toneSeconds <= 3600)) return std::nullopt;
        } else if (arg == "--receiver") {
            const auto colon = value.rfind(':');
            // Splits at the last colon, so the address may hold colons itself: "::1:51349" gives
            // "::1" and 51349. A colon in first place would leave an empty address.
            if (colon == std::string::npos || colon == 0) return std::nullopt;
            const int port = std::atoi(value.c_str() + colon + 1);
            if (port <= 0 || port > 65535) return std::nullopt;
            options.rangeTargets.push_back(
                {value.substr(0, colon), static_cast<std::uint16_t>(port), std::nullopt});
        } else if (arg == "--ping-interval") {
            options.pingInterval = std::atof(value.c_str());
            if (!(options.pingInterval > 0)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Both or neither: --range without a receiver is refused, and so is a receiver without
    // --range. That there are exactly two is checked later, by runRangeCommand.
    if (options.range != !options.rangeTargets.empty()) return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    // Created before the state that the callbacks capture by reference, so by scope alone it would
    // be destroyed after that state. Main therefore stops and resets it by hand at the end.
    auto runtime = std::make_unique<IoRuntime>(2);
    if (options->range) {
        const int status = runRangeCommand(*runtime, options->rangeTargets);
        runtime->stop();
        return status;
    }
    DeviceIdentity identity;
    // Drawn anew for each run; the first four characters of the ID go into the name, which helps
    // to tell runs apart.
    auto hostID = DeviceID::random();
    auto hostName = "Brelvane Host · " + hostID.rawValue.uuidString().substr(0, 4);

    ControlConnection::Options connectionOptions;
    connectionOptions.timeouts.heartbeatInterval = options->pingInterval;
    connectionOptions.pathLog = makeControlPathLog();
    auto control =
        ControlConnection::connectTcp(*runtime, options->address, options->port, connectionOptions);
    auto session =
        HostPairingSession::make(control, runtime->makeQueue(HostPairingSession::kQueueLabel),
                                 hostID, hostName, identity, {}, false);

    std::mutex mutex;
    std::condition_variable changed;
    bool terminated = false;
    bool paired = false;
    // Atomic because the state callback reads it without taking the mutex.
    std::atomic<bool> disconnecting{false};
    int roundTrips = 0;
    std::optional<std::string> failure;
    std::string endReason;

    using State = PairingSessionState;
    // The callbacks are stored in the session, so a strong pointer captured there would keep the
    // session alive in a cycle.
    std::weak_ptr<HostPairingSession> weak = session;
    session->onStateChange = [&, weak](State state) {
        if (auto* awaiting = std::get_if<State::AwaitingCodeEntry>(&state.value)) {
            std::cout << "connected to " << awaiting->peerName << std::endl;
            std::string code;
            if (options->code) {
                code = *options->code;
            } else {
                std::cout << "인증 번호를 입력하세요: " << std::flush;
                // Blocks the thread that runs this callback until a line is typed.
                std::getline(std::cin, code);
            }
            if (auto s = weak.lock()) s->submitPairingCode(code);
        } else if (auto* failed = std::get_if<State::Failed>(&state.value)) {
            // Once we said goodbye, the receiver closing first is the normal end.
            if (disconnecting) return;
            std::cout << "failed: " << failed->message << std::endl;
            std::lock_guard lock(mutex);
            failure = failed->message;
            // A wrong code with attempts left: ask again.
            if (!options->code && failed->message == "인증 번호가 일치하지 않습니다.") {
                // Asks on its own thread so that the callback can return. The thread is detached
                // and may outlast main's locals, so it captures just the weak pointer; a code
                // typed after the session is gone goes nowhere. With --code there is no second
                // try, as the same code would be sent again.
                std::thread([weak] {
                    std::cout << "인증 번호를 입력하세요: " << std::flush;
                    std::string code;
                    std::getline(std::cin, code);
                    if (auto s = weak.lock()) s->submitPairingCode(code);
                }).detach();
            }
        } else if (state.is<State::Resuming>()) {
            std::cout << "resuming a trusted pairing" << std::endl;
        } else if (state.is<State::Verifying>()) {
            std::cout << "verifying" << std::endl;
        }
    };
    // Collects sealed messages from the start, so a readiness that arrives while main still waits
    // for heartbeats is kept for the sound leg.
    ControlInbox inbox;
    std::optional<PairedPeer> pairedPeer;
    session->onSecureMessage = [&inbox](DeviceID, ControlMessage message) {
        inbox.push(std::move(message));
    };
    session->onPaired = [&](PairedPeer peer) {
        std::cout << "paired with " << peer.name << "; the connection is sealed" << std::endl;
        std::lock_guard lock(mutex);
        // Set under the same lock as `paired`, so whoever sees the flag also finds the peer.
        pairedPeer = peer;
        paired = true;
        changed.notify_all();
    };
    session->onRoundTripMeasurement = [&](double milliseconds) {
        std::cout << "sealed ping round trip: " << milliseconds << " ms" << std::endl;
        std::lock_guard lock(mutex);
        ++roundTrips;
        changed.notify_all();
    };
    session->onTerminated = [&](std::string reason) {
        std::lock_guard lock(mutex);
        terminated = true;
        endReason = reason;
        changed.notify_all();
    };
    // Started after all callbacks are in place, so that no early event finds a handler unset.
    session->start();

    {
        std::unique_lock lock(mutex);
        // Has no time limit, since a person may be typing the code. It ends when the session
        // terminates or the goal is met; with --pings 3 that is pairing plus three round trips.
        changed.wait(lock, [&] { return terminated || (paired && roundTrips >= options->pings); });
    }
    int status = 0;
    // Tests the goal and not `terminated`, so a session that closed just after its last needed
    // heartbeat still takes this branch.
    if (paired && roundTrips >= options->pings) {
        if (options->toneSeconds) {
            ProgramAudioDemoOptions demo;
            demo.receiverAddress = options->address;
            demo.toneSeconds = *options->toneSeconds;
            demo.systemSound = options->systemSound;
            const bool played = runProgramAudioDemo(
                *runtime, *pairedPeer, inbox,
                [weak](ControlMessage message) {
                    if (auto s = weak.lock()) s->sendSecureMessage(std::move(message));
                },
                demo);
            // A failed sound leg changes the exit status but does not skip the goodbye.
            if (!played) status = 1;
        }
        // Must be set before disconnecting: the receiver's closing can raise a Failed state, which
        // would otherwise be printed as an error.
        disconnecting = true;
        session->disconnect("호스트 명령줄 도구가 연결을 종료합니다.");
        std::unique_lock lock(mutex);
        // Waits at most five seconds for the session to end, then goes on regardless.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return terminated; });
        std::cout << "disconnected" << std::endl;
    } else {
        std::cout << "ended: " << endReason << std::endl;
        status = 1;
    }
    // The session and connection are released and the runtime is stopped and destroyed while the
    // mutex, flags and inbox still exist, because the callbacks refer to them.
    session.reset();
    control.reset();
    runtime->stop();
    runtime.reset();
    return status;
}
