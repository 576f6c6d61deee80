/*
 * Pairs with two receivers in turn, runs one distance measurement between them and prints the
 * result. Sealed messages are split by kind: calibration statuses and observations are posted to
 * the run's queue, the rest wait in that receiver's inbox, where the readiness is picked up. The
 * calling thread sleeps through each stage, from pairing and readiness to outcome and goodbye.
 * Callbacks refer to this function's locals, so the runtime is stopped before it returns once
 * connections have begun.
 */
#include "tools/host-cli/range_command.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

#include "core/pairing/device_identity.hpp"
#include "tools/host-cli/host_ranging_run.hpp"
#include "tools/host-cli/program_audio_demo.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_path_log.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

// Lines come from the callbacks of two sessions, from the run and from the calling thread; the
// lock keeps them whole.
std::mutex outputMutex;

void print(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

// One paired receiver and what it said that the run does not take.
struct Peer {
    std::shared_ptr<ControlConnection> control;
    std::shared_ptr<HostPairingSession> session;
    ControlInbox inbox;
    // Guards `paired` and `ended`; the inbox has a lock of its own.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<PairedPeer> paired;
    // Having a value is the signal that the session is over, even if the reason is an empty text.
    std::optional<std::string> ended;
};

}  // namespace

// Returns 0 when a distance was measured, 1 when a step failed and 2 when the number of receivers
// is wrong. The order of `targets` counts: the first is the initiator.
int runRangeCommand(IoRuntime& runtime, const std::vector<RangeTarget>& targets) {
    if (targets.size() != 2) {
        print("range: two receivers are needed, the initiator first");
        return 2;
    }
    DeviceIdentity identity;
    const auto hostID = DeviceID::random();
    const auto hostName = "Brelvane Host · " + hostID.rawValue.uuidString().substr(0, 4);
    // The run does its work on this one queue, so messages from both sessions reach it one after
    // another.
    auto queue = runtime.makeQueue("app.quorvel.acoustic.ranging");
    std::shared_ptr<HostRangingRun> run;
    // Guards the pointer `run`, not the run itself: the message callbacks are installed before the
    // run exists and read the pointer from other threads.
    std::mutex runMutex;

    // Once we said goodbye, a receiver closing first is the normal end.
    auto disconnecting = std::make_shared<std::atomic<bool>>(false);
    // Peers are held by pointer so that their addresses stay the same as the vector grows; the
    // callbacks keep raw pointers to them.
    std::vector<std::unique_ptr<Peer>> peers;
    for (const auto& target : targets) {
        auto peer = std::make_unique<Peer>();
        ControlConnection::Options options;
        options.pathLog = makeControlPathLog();
        peer->control =
            ControlConnection::connectTcp(runtime, target.address, target.port, options);
        // Both sessions use the same host ID, name and identity, so both receivers see one host.
        peer->session = HostPairingSession::make(peer->control,
                                                 runtime.makeQueue(HostPairingSession::kQueueLabel),
                                                 hostID, hostName, identity, {}, false);
        Peer* raw = peer.get();
        std::weak_ptr<HostPairingSession> weak = peer->session;
        peer->session->onStateChange = [target, weak, disconnecting](PairingSessionState state) {
            if (auto* awaiting =
                    std::get_if<PairingSessionState::AwaitingCodeEntry>(&state.value)) {
                print("connected to " + awaiting->peerName);
                std::string code;
                if (target.code) {
                    code = *target.code;
                } else {
                    std::cout << "인증 번호를 입력하세요: " << std::flush;
                    std::getline(std::cin, code);
                }
                if (auto s = weak.lock()) s->submitPairingCode(code);
            } else if (auto* failed = std::get_if<PairingSessionState::Failed>(&state.value)) {
                if (!*disconnecting) print("failed: " + failed->message);
            }
        };
        peer->session->onPaired = [raw](PairedPeer paired) {
            print("paired with " + paired.name + "; the connection is sealed");
            std::lock_guard lock(raw->mutex);
            raw->paired = std::move(paired);
            raw->changed.notify_all();
        };
        peer->session->onTerminated = [raw](std::string reason) {
            std::lock_guard lock(raw->mutex);
            raw->ended = std::move(reason);
            raw->changed.notify_all();
        };
        peer->session->onSecureMessage = [raw, queue, &run, &runMutex](DeviceID sender,
                                                                       ControlMessage message) {
            const auto kind = message.kind();
            // Only these two kinds concern the measurement. The rest, among them the readiness
            // needed below, are kept in the inbox.
            if (kind != Kind::acousticCalibrationStatus &&
                kind != Kind::acousticCalibrationObservation) {
                raw->inbox.push(std::move(message));
                return;
            }
            std::shared_ptr<HostRangingRun> current;
            {
                std::lock_guard lock(runMutex);
                current = run;
            }
            // Reports that come before the run is created or after it is released are dropped.
            if (!current) return;
            // The posted task holds its own reference, so the run stays alive until the message is
            // handled even if `run` is reset meanwhile.
            queue->post([current, sender, message = std::move(message)] {
                current->handle(message, sender);
            });
        };
        peer->session->start();
        {
            std::unique_lock lock(peer->mutex);
            // Has no time limit, as the code may have to be typed. The next receiver is contacted
            // only after this one is paired, so the two prompts never compete for stdin.
            peer->changed.wait(lock, [&] { return peer->paired || peer->ended; });
            if (!peer->paired) {
                print("ended: " + peer->ended.value_or(""));
                // Released before the runtime stops, because a callback still running there may
                // need this mutex to finish.
                lock.unlock();
                runtime.stop();
                return 1;
            }
        }
        peers.push_back(std::move(peer));
    }

    HostRangingRun::Device devices[2];
    for (std::size_t i = 0; i < 2; ++i) {
        auto& peer = *peers[i];
        // The readiness may have come while the other receiver was being paired; then it is
        // already in the inbox. Otherwise each receiver gets 10 s.
        auto ready = peer.inbox.take(
            [](const ControlMessage& m) { return m.kind() == Kind::programAudioReady; }, 10s);
        if (!ready || ready->getIf<Kind::programAudioReady>()->receiver != peer.paired->id) {
            print("range: " + peer.paired->name + " announced no program-audio session");
            runtime.stop();
            return 1;
        }
        std::weak_ptr<HostPairingSession> weak = peer.session;
        // The token from the readiness binds the request to the receiver's current audio session.
        // The weak pointer keeps the run from holding the session alive; a message sent after the
        // session is gone is dropped.
        devices[i] = {peer.paired->id, peer.paired->name,
                      ready->getIf<Kind::programAudioReady>()->audioSessionToken,
                      [weak](ControlMessage message) {
                          if (auto s = weak.lock()) s->sendSecureMessage(std::move(message));
                      }};
    }

    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::optional<HostRangingRun::Outcome> outcome;
    {
        // From here on the message callbacks can see the run.
        std::lock_guard lock(runMutex);
        run = HostRangingRun::create(queue, devices[0], devices[1]);
    }
    run->onStatus = [](const std::string& line) { print("range: " + line); };
    run->onRefusal = [&peers](const DeviceID& sender, const std::string& reason) {
        print("range: refused a report: " + reason);
        // Disconnects just the receiver whose report was refused, found by its ID.
        for (auto& peer : peers) {
            if (peer->paired && peer->paired->id == sender) peer->session->disconnect(reason);
        }
    };
    run->onFinished = [&](const HostRangingRun::Outcome& finished) {
        std::lock_guard lock(doneMutex);
        outcome = finished;
        doneChanged.notify_all();
    };
    // Posted after the three callbacks are set, since the run may call them as soon as it starts.
    queue->post([run] { run->start(); });
    {
        std::unique_lock lock(doneMutex);
        // The run's own deadline ends it; this bound only guards the tool.
        doneChanged.wait_for(lock, HostRangingRun::kDeadline + 10s,
                             [&] { return outcome.has_value(); });
    }
    int status = 1;
    // Without an outcome the whole bound has passed: the 35 s deadline plus 10 s, so 45 s.
    if (!outcome) {
        print("range result: no outcome");
    } else if (outcome->succeeded && outcome->estimate) {
        // snprintf never writes past the buffer; a longer line would be cut at 199 characters.
        char line[200];
        std::snprintf(line, sizeof line,
                      "range result: distance %.4f m, confidence %.3f, attempts %d, environment %s",
                      outcome->estimate->distanceMeters, outcome->estimate->confidence,
                      outcome->attempts,
                      std::string(caseName(outcome->assessment->condition)).c_str());
        print(line);
        status = 0;
    } else {
        print("range result: no distance after " + std::to_string(outcome->attempts) +
              " attempt(s): " + outcome->status);
    }
    {
        // Reports that arrive during the goodbye now find no run and are ignored.
        std::lock_guard lock(runMutex);
        run.reset();
    }
    *disconnecting = true;
    // Both goodbyes go out before the first wait, so the receivers can close at the same time. The
    // waits take at most 5 s each, 10 s together.
    for (auto& peer : peers) peer->session->disconnect("호스트 명령줄 도구가 연결을 종료합니다.");
    for (auto& peer : peers) {
        std::unique_lock lock(peer->mutex);
        peer->changed.wait_for(lock, 5s, [&] { return peer->ended.has_value(); });
    }
    print("disconnected");
    // The sessions' callbacks hold this function's state: no thread may run
    // them once it returns.
    runtime.stop();
    return status;
}

}  // namespace quorvel
