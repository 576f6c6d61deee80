// quorvel-receiver-sim: a companion receiver assembled from the receiver-side
// transport. It listens for hosts, shows its six-digit code, approves locally
// (automatically or by asking on stdin), pairs, keeps the host's trust for
// later resumption, answers heartbeats and logs what it receives.

#include <spdlog/spdlog.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/secrets/libsecret_secret_store.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"
#include "tools/receiver-sim/receiver_trust_store.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_listener.hpp"
#include "transport/control/control_path_log.hpp"
#include "transport/pairing/pairing_admission_controller.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace {

using namespace quorvel;

struct Options {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = ControlListener::kDefaultPort;
    bool autoApprove = false;
    bool once = false;
    std::optional<std::string> trustDirectory;
    std::string name = "Quorvel 수신기 시뮬레이터";
    bool programAudio = false;
    double clockOffsetMilliseconds = 0;
    double clockDriftPartsPerMillion = 0;
    std::optional<std::string> wavPath;
};

void usage() {
    std::cout << "usage: quorvel-receiver-sim [--port N] [--listen ADDRESS] [--auto-approve]\n"
                 "                            [--trust-dir DIR] [--name NAME] [--once]\n"
                 "  --port N         TCP port to listen on (default 51349)\n"
                 "  --listen ADDRESS address to bind (default 127.0.0.1)\n"
                 "  --auto-approve   approve every code-verified host without asking\n"
                 "  --trust-dir DIR  keep this receiver's identity and trusted hosts in DIR\n"
                 "                   (made 0700 when missing; a folder that other users may\n"
                 "                   write into is refused, and its mode never changed). The\n"
                 "                   identity's private key goes to the Secret Service when\n"
                 "                   one runs, else into DIR/receiver-trust.json (0600)\n"
                 "  --name NAME      the receiver's display name\n"
                 "  --once           exit when the first session ends\n"
                 "  --program-audio  offer a program-audio channel once paired\n"
                 "  --clock-offset-ms MS    this receiver's clock ahead of the host's by MS\n"
                 "  --clock-drift-ppm PPM   and running fast by PPM parts per million\n"
                 "  --wav PATH       write what it played to PATH (and PATH.blocks)\n";
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--port") {
            auto v = value();
            if (!v) return std::nullopt;
            int port = std::atoi(v->c_str());
            if (port < 0 || port > 65535) return std::nullopt;
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--listen") {
            auto v = value();
            if (!v) return std::nullopt;
            options.listenAddress = *v;
        } else if (arg == "--auto-approve") {
            options.autoApprove = true;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--trust-dir") {
            auto v = value();
            if (!v) return std::nullopt;
            options.trustDirectory = *v;
        } else if (arg == "--program-audio") {
            options.programAudio = true;
        } else if (arg == "--clock-offset-ms" || arg == "--clock-drift-ppm") {
            auto v = value();
            if (!v) return std::nullopt;
            char* end = nullptr;
            const double number = std::strtod(v->c_str(), &end);
            if (end == v->c_str() || *end != '\0' || !std::isfinite(number) ||
                std::fabs(number) > (arg == "--clock-offset-ms" ? 1e6 : 1000)) {
                return std::nullopt;
            }
            (arg == "--clock-offset-ms" ? options.clockOffsetMilliseconds
                                        : options.clockDriftPartsPerMillion) = number;
        } else if (arg == "--wav") {
            auto v = value();
            if (!v) return std::nullopt;
            options.wavPath = *v;
        } else if (arg == "--name") {
            auto v = value();
            if (!v) return std::nullopt;
            options.name = *v;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

class SimulatedReceiver {
public:
    SimulatedReceiver(IoRuntime& runtime, Options options, ReceiverTrustStore& store)
        : runtime_(runtime), options_(std::move(options)), store_(store) {}

    void accept(std::shared_ptr<ControlStream> stream, const ControlEndpoint& endpoint) {
        // A flood of attempts from one address (or from everywhere) is refused.
        if (!admission_.allowsAttempt(endpoint, std::chrono::system_clock::now())) {
            stream->cancel();
            spdlog::warn("pairing attempt refused by the admission limits");
            return;
        }
        ControlConnection::Options connectionOptions;
        connectionOptions.pathLog = pathLog_;
        auto control = ControlConnection::wrap(runtime_, std::move(stream), connectionOptions);
        auto session = ReceiverPairingSession::make(
            control, runtime_.makeQueue(ReceiverPairingSession::kQueueLabel), store_.deviceID(),
            options_.name, store_.identity(), std::nullopt,
            [this](const DeviceID& host) { return store_.trustedHostKey(host); });
        std::weak_ptr<ReceiverPairingSession> weak = session;
        session->onStateChange = [this, weak](PairingSessionState state) { show(weak, state); };
        session->onPaired = [this, weak](PairedPeer peer) {
            try {
                store_.trustHost(peer.id, peer.signingPublicKey);
            } catch (const std::exception& error) {
                spdlog::error("could not keep the host's trust: {}", error.what());
            }
            say("paired: the connection is sealed");
            if (options_.programAudio) startProgramAudio(weak, peer);
        };
        session->onSecureMessage = [this, weak](DeviceID, ControlMessage message) {
            if (message.kind() == ControlMessageKind::programAudio) {
                // Probes come ten a second: not worth a line each.
                spdlog::debug("received {}", message.caseKey());
            } else {
                spdlog::info("received {}", message.caseKey());
            }
            if (auto audio = programAudio()) audio->handleControlMessage(message);
            // The host said goodbye: close our side rather than wait for its.
            if (message.kind() == ControlMessageKind::disconnect) {
                if (auto session = weak.lock()) session->cancel();
            }
        };
        session->onRoundTripMeasurement = [](double ms) {
            spdlog::debug("heartbeat round trip {:.3f} ms", ms);
        };
        session->onTerminated = [this, weak](std::string reason) {
            finishProgramAudio();
            say("session ended: " + reason);
            finished(weak.lock());
        };
        {
            std::lock_guard lock(mutex_);
            sessions_.push_back(session);
        }
        session->start();
    }

    // Until --once is satisfied or `interrupted` is set (by a signal handler,
    // which may only touch an atomic).
    void waitUntilDone(const std::atomic<bool>& interrupted) {
        std::unique_lock lock(mutex_);
        while (!stopping_ && !interrupted.load()) {
            done_.wait_for(lock, std::chrono::milliseconds(200));
        }
    }

    void cancelAll() {
        std::lock_guard lock(mutex_);
        for (auto& session : sessions_) session->cancel();
    }

private:
    std::shared_ptr<SimulatedProgramAudioReceiver> programAudio() {
        std::lock_guard lock(mutex_);
        return programAudio_;
    }

    void startProgramAudio(std::weak_ptr<ReceiverPairingSession> weak, const PairedPeer& peer) {
        SimulatedProgramAudioReceiver::Options audio;
        audio.receiver = store_.deviceID();
        audio.audioKey = peer.sessionKeys.hostToReceiverAudio;
        audio.expectedRemoteHost = options_.listenAddress;
        audio.datagramBindAddress = options_.listenAddress;
        audio.clockOffsetMilliseconds = options_.clockOffsetMilliseconds;
        audio.clockDriftPartsPerMillion = options_.clockDriftPartsPerMillion;
        auto receiver = SimulatedProgramAudioReceiver::create(
            runtime_.context(), runtime_.makeQueue("app.quorvel.audio.receiver"), audio,
            [weak](ControlMessage message) {
                if (auto session = weak.lock()) session->sendSecureMessage(std::move(message));
            });
        if (auto error = receiver->start()) {
            say("program audio unavailable: " + error.message());
            return;
        }
        say("program audio ready");
        std::lock_guard lock(mutex_);
        programAudio_ = std::move(receiver);
    }

    // Reads the channel's results on its queue and writes the record.
    void finishProgramAudio() {
        std::shared_ptr<SimulatedProgramAudioReceiver> audio;
        {
            std::lock_guard lock(mutex_);
            audio = std::exchange(programAudio_, nullptr);
        }
        if (!audio) return;
        audio->stop();
        std::promise<std::string> summary;
        auto done = summary.get_future();
        audio->runOnQueue([&summary, audio, path = options_.wavPath] {
            const auto& counters = audio->counters();
            std::string text = "sound: played " + std::to_string(counters.played) + " blocks, " +
                               std::to_string(counters.late) + " late, " +
                               std::to_string(counters.concealed) + " concealed";
            if (const auto& mapping = audio->appliedMapping()) {
                const std::uint64_t now = audio->monotonicNow();
                const auto mapped = mapping->receiverTime(now);
                const double error =
                    mapped ? std::fabs(static_cast<double>(*mapped) -
                                       static_cast<double>(audio->receiverTime(now))) /
                                 1e3
                           : -1;
                char line[96];
                std::snprintf(line, sizeof line, "; clock error %.1f us", error);
                text += line;
            }
            if (path) {
                text += audio->record().write(*path) ? "; could not write " + *path
                                                     : "; wrote " + *path;
            }
            summary.set_value(text);
        });
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) say(done.get());
    }

    void show(const std::weak_ptr<ReceiverPairingSession>& weak, const PairingSessionState& state) {
        using State = PairingSessionState;
        if (auto* code = std::get_if<State::DisplayingCode>(&state.value)) {
            // The code is this receiver's screen: it is shown, never logged.
            say("pairing code: " + code->code.description());
            say("QUORVEL-PAIRING-CODE " + code->code.digits());
        } else if (auto* resuming = std::get_if<State::Resuming>(&state.value)) {
            say("resuming trusted pairing with " + resuming->peerName);
        } else if (auto* approval = std::get_if<State::AwaitingLocalApproval>(&state.value)) {
            if (options_.autoApprove) {
                say("approving " + approval->peerName + " automatically");
                if (auto session = weak.lock()) session->approveLocalConnection();
            } else {
                askApproval(weak, approval->peerName);
            }
        } else if (auto* failed = std::get_if<State::Failed>(&state.value)) {
            say("failed: " + failed->message);
        } else if (state.is<State::WaitingForPeer>()) {
            say("host connected");
        }
    }

    void askApproval(std::weak_ptr<ReceiverPairingSession> weak, const std::string& hostName) {
        say("allow " + hostName + " to use this receiver? [y/N]");
        std::thread([weak] {
            std::string answer;
            std::getline(std::cin, answer);
            auto session = weak.lock();
            if (!session) return;
            if (answer == "y" || answer == "Y" || answer == "yes") {
                session->approveLocalConnection();
            } else {
                session->rejectLocalConnection();
            }
        }).detach();
    }

    void finished(const std::shared_ptr<ReceiverPairingSession>& session) {
        std::lock_guard lock(mutex_);
        std::erase(sessions_, session);
        if (options_.once) {
            stopping_ = true;
            done_.notify_all();
        }
    }

    IoRuntime& runtime_;
    const std::shared_ptr<spdlog::logger> pathLog_ = makeControlPathLog();
    Options options_;
    ReceiverTrustStore& store_;
    PairingAdmissionController admission_{5, 20, 60};
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<ReceiverPairingSession>> sessions_;
    std::shared_ptr<SimulatedProgramAudioReceiver> programAudio_;
};

std::atomic<bool> interrupted{false};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    std::unique_ptr<ReceiverTrustStore> store;
    LibsecretSecretStore secrets;
    try {
        store = options->trustDirectory
                    ? std::make_unique<ReceiverTrustStore>(*options->trustDirectory, &secrets)
                    : std::make_unique<ReceiverTrustStore>();
    } catch (const std::exception& error) {
        std::cerr << "quorvel-receiver-sim: " << error.what() << std::endl;
        return 1;
    }

    auto runtime = std::make_unique<IoRuntime>(2);
    auto receiver = std::make_unique<SimulatedReceiver>(*runtime, *options, *store);
    std::shared_ptr<ControlListener> listener;
    try {
        listener = ControlListener::listen(
            runtime->context(), options->listenAddress, options->port,
            [&receiver](std::shared_ptr<ControlStream> stream, ControlEndpoint endpoint) {
                receiver->accept(std::move(stream), endpoint);
            });
    } catch (const std::exception& error) {
        std::cerr << "quorvel-receiver-sim: cannot listen: " << error.what() << std::endl;
        return 1;
    }
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    say("listening on port " + std::to_string(listener->port()));
    receiver->waitUntilDone(interrupted);
    listener->close();
    receiver->cancelAll();
    // Give the cancels a moment to reach the sockets before the pool stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runtime->stop();
    receiver.reset();
    listener.reset();
    runtime.reset();
    return 0;
}
