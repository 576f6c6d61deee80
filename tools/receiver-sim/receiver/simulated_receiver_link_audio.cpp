// The link's program-audio channel, for the audio role (or as soon as the
// host has paired, for hosts that never begin a device session): its start,
// its announcement, the messages no other part takes, and the record of
// what it played.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver_link.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {
using Kind = ControlMessageKind;
}  // namespace

void SimulatedReceiver::Link::handleAudioMessage(const ControlMessage& message) {
    if (audio_) audio_->handleControlMessage(message);
}

void SimulatedReceiver::Link::announceAudio() {
    auto audio = audio_;
    // The audio channel's values are read on its own queue.
    audio->runOnQueue([audio, send = sender(), receiver = peerReceiverID()] {
        send(ControlMessage::make<Kind::programAudioReady>(receiver, audio->audioPort(),
                                                           audio->audioSessionToken()));
    });
}

void SimulatedReceiver::Link::startAudio(SimulatedReceiver& owner) {
    const auto& options = owner.options_;
    SimulatedProgramAudioReceiver::Options audio;
    audio.receiver = owner.deviceID();
    audio.audioKey = peer_->sessionKeys.hostToReceiverAudio;
    audio.expectedRemoteHost = peerHost_.value_or(options.channelBindAddress);
    audio.datagramBindAddress = options.channelBindAddress;
    audio.clockOffsetMilliseconds = options.clockOffsetMilliseconds;
    audio.clockDriftPartsPerMillion = options.clockDriftPartsPerMillion;
    // On the process's clock it is the device clock's own; a test's virtual
    // queue keeps a time of its own.
    if (!options.queue) audio.clockAnchorNanoseconds = owner.clockAnchor_;
    audio.outputLatencyMilliseconds = options.outputLatencyMilliseconds;
    audio.faults = options.audioFaults;
    audio.remoteActions = options.remoteActions;
    audio.timetable = options.timetable;
    auto queue = options.queue ? options.queue : runtime_.makeQueue("app.quorvel.audio.receiver");
    auto receiver = SimulatedProgramAudioReceiver::create(runtime_.context(), std::move(queue),
                                                          audio, sender());
    receiver->onLine = lineSink();
    receiver->onClockCalibration =
        [weak = weak_from_this()](const std::optional<ProgramAudioClockCalibration>& c) {
            if (auto self = weak.lock()) {
                self->updateRecord([&](HostRecord& record) { record.clockCalibration = c; });
            }
        };
    // start() announces the channel in programAudioReady.
    if (auto error = receiver->start()) {
        say("program audio unavailable: " + error.message());
        return;
    }
    say("program audio ready");
    audio_ = std::move(receiver);
    audio_->runOnQueue([weak = weak_from_this(), audio = audio_] {
        if (auto self = weak.lock()) {
            self->updateRecord([&](HostRecord& record) {
                record.audioPort = audio->audioPort();
                record.audioSessionToken = audio->audioSessionToken();
            });
        }
    });
}

// Reads the channel's results on its queue and writes the record of what it
// played; `then` runs once that is done.
void SimulatedReceiver::Link::finishAudio(std::function<void()> then) {
    auto audio = std::exchange(audio_, nullptr);
    // Its calibration went with it.
    updateRecord([](HostRecord& record) { record.clockCalibration.reset(); });
    if (!audio) {
        if (then) then();
        return;
    }
    audio->stop();
    auto owner = owner_.lock();
    std::optional<std::filesystem::path> path = owner ? owner->options_.wavPath : std::nullopt;
    audio->runOnQueue([audio, path, weakOwner = owner_, then = std::move(then)] {
        const auto& counters = audio->counters();
        std::string text = "sound: played " + std::to_string(counters.played) + " blocks, " +
                           std::to_string(counters.late) + " late, " +
                           std::to_string(counters.concealed) + " concealed, " +
                           std::to_string(counters.underruns) + " underruns";
        if (const auto& mapping = audio->appliedMapping()) {
            const std::uint64_t now = audio->monotonicNow();
            const auto mapped = mapping->receiverTime(now);
            const double error = mapped ? std::fabs(static_cast<double>(*mapped) -
                                                    static_cast<double>(audio->receiverTime(now))) /
                                              1e3
                                        : -1;
            char line[96];
            std::snprintf(line, sizeof line, "; clock error %.1f us", error);
            text += line;
        }
        if (path) {
            text += audio->record().write(path->string()) ? "; could not write " + path->string()
                                                          : "; wrote " + path->string();
        }
        if (auto owner = weakOwner.lock()) owner->say(text);
        if (then) then();
    });
}

}  // namespace quorvel
