#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"

#include <cmath>

#include "core/audio/program_audio_packet_protector.hpp"

namespace quorvel {

namespace {

constexpr std::uint64_t kBlockNanoseconds = 5'000'000;

}  // namespace

std::shared_ptr<SimulatedProgramAudioReceiver> SimulatedProgramAudioReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, Options options,
    ControlSender sendControl) {
    return std::shared_ptr<SimulatedProgramAudioReceiver>(new SimulatedProgramAudioReceiver(
        context, std::move(queue), std::move(options), std::move(sendControl)));
}

SimulatedProgramAudioReceiver::SimulatedProgramAudioReceiver(asio::io_context& context,
                                                             std::shared_ptr<TaskRunner> queue,
                                                             Options options,
                                                             ControlSender sendControl)
    : context_(context),
      queue_(std::move(queue)),
      options_(std::move(options)),
      sendControl_(std::move(sendControl)),
      token_(ProgramAudioSessionToken::generate()),
      clockAnchor_(queue_->now()),
      gate_(std::make_shared<ProgramAudioStreamGate>(
          ProgramAudioPacketProtector(options_.audioKey, token_))) {}

SimulatedProgramAudioReceiver::~SimulatedProgramAudioReceiver() {
    healthTimer_.cancel();
}

std::uint64_t SimulatedProgramAudioReceiver::receiverTime(std::uint64_t monotonic) const {
    const double elapsed = static_cast<double>(monotonic) - static_cast<double>(clockAnchor_);
    const double shifted = static_cast<double>(monotonic) +
                           options_.clockOffsetMilliseconds * 1'000'000.0 +
                           elapsed * options_.clockDriftPartsPerMillion / 1'000'000.0;
    return shifted <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(shifted));
}

std::error_code SimulatedProgramAudioReceiver::start() {
    std::weak_ptr<SimulatedProgramAudioReceiver> weak = weak_from_this();
    auto onPacket = [weak](const ProgramAudioPacket& packet, const Bytes& plaintext) {
        if (auto self = weak.lock()) self->packetArrived(packet, plaintext);
    };
    auto onDisposition = [weak](ProgramAudioSequenceDisposition disposition) {
        auto self = weak.lock();
        if (!self) return;
        switch (disposition) {
            case ProgramAudioSequenceDisposition::reordered:
                ++self->counters_.reordered;
                break;
            case ProgramAudioSequenceDisposition::duplicate:
                ++self->counters_.duplicates;
                break;
            case ProgramAudioSequenceDisposition::tooOld:
                ++self->counters_.tooOld;
                break;
        }
    };
    std::error_code error;
    // One number for both: a free UDP port whose TCP twin is free as well.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto datagrams = ProgramAudioDatagramReceiver::create(
            context_, queue_, ConnectionPolicy::automatic, options_.expectedRemoteHost,
            ProgramAudioStreamGate::validator(gate_), options_.datagramBindAddress);
        datagrams->onPacket = onPacket;
        datagrams->onSequenceDisposition = onDisposition;
        error = datagrams->start();
        if (error) return error;
        auto stream = FramedProgramAudioReceiver::create(context_, queue_, datagrams->port(),
                                                         ProgramAudioStreamGate::validator(gate_));
        stream->onPacket = onPacket;
        stream->onSequenceDisposition = onDisposition;
        error = stream->start();
        if (!error) {
            datagrams_ = std::move(datagrams);
            stream_ = std::move(stream);
            port_ = datagrams_->port();
            break;
        }
        datagrams->stop();
    }
    if (error) return error;
    sendControl_(ControlMessage::make<ControlMessage::Kind::programAudioReady>(options_.receiver,
                                                                               port_, token_));
    return {};
}

void SimulatedProgramAudioReceiver::stop() {
    healthTimer_.cancel();
    if (datagrams_) datagrams_->stop();
    if (stream_) stream_->stop();
}

void SimulatedProgramAudioReceiver::handleControlMessage(const ControlMessage& message) {
    queue_->post([weak = weak_from_this(), message] {
        if (auto self = weak.lock()) self->controlArrived(message);
    });
}

bool SimulatedProgramAudioReceiver::names(const DeviceID& receiverID, const Bytes& token) const {
    return receiverID == options_.receiver && token == token_;
}

void SimulatedProgramAudioReceiver::controlArrived(const ControlMessage& message) {
    const auto* control = message.getIf<ControlMessage::Kind::programAudio>();
    if (!control) return;
    try {
        control->payload.validate();
    } catch (const ProgramAudioError&) {
        ++counters_.refusedControls;
        if (std::holds_alternative<ProgramAudioControl::Start>(control->payload.value)) {
            sendStatus(ProgramAudioStatusPhase::rejected,
                       ProgramAudioFailure::invalidConfiguration);
        }
        return;
    }
    apply(control->payload);
}

void SimulatedProgramAudioReceiver::apply(const ProgramAudioControl& control) {
    using C = ProgramAudioControl;
    std::visit(
        [this](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, C::Start> || std::is_same_v<Case, C::Update>) {
                const auto& configuration = payload.configuration;
                if (!names(configuration.receiverID, configuration.audioSessionToken)) {
                    ++counters_.refusedControls;
                    return;
                }
                configuration_ = configuration;
                gate_->setStreamID(configuration.streamID);
                if (std::is_same_v<Case, C::Start>) sendStatus(ProgramAudioStatusPhase::ready);
            } else if constexpr (std::is_same_v<Case, C::ClockProbe>) {
                const auto& probe = payload.probe;
                if (!names(probe.receiverID, probe.audioSessionToken) || !configuration_ ||
                    probe.sessionID != configuration_->sessionID) {
                    ++counters_.refusedControls;
                    return;
                }
                const std::uint64_t received = receiverNow();
                ProgramAudioClockReply reply{probe.sessionID,
                                             probe.receiverID,
                                             probe.audioSessionToken,
                                             probe.clockGeneration,
                                             probe.sequence,
                                             probe.hostSentNanoseconds,
                                             received,
                                             receiverNow()};
                sendControl_(
                    ControlMessage::make<ControlMessage::Kind::programAudioClockReply>(reply));
            } else if constexpr (std::is_same_v<Case, C::ClockCalibration>) {
                const auto& calibration = payload.calibration;
                if (!names(calibration.receiverID, calibration.audioSessionToken) ||
                    !configuration_ || calibration.sessionID != configuration_->sessionID) {
                    ++counters_.refusedControls;
                    return;
                }
                mapping_ = calibration.mapping;
                clockGeneration_ = calibration.clockGeneration;
                calibrationID_ = calibration.calibrationID;
                sendStatus(ProgramAudioStatusPhase::synchronized);
            } else if constexpr (std::is_same_v<Case, C::SetPlaybackState>) {
                if (!names(payload.control.receiverID, payload.control.audioSessionToken)) {
                    ++counters_.refusedControls;
                    return;
                }
                sendStatus(payload.control.state == ProgramAudioPlaybackState::paused
                               ? ProgramAudioStatusPhase::paused
                               : ProgramAudioStatusPhase::playing);
            } else {
                if (!names(payload.receiverID, payload.audioSessionToken)) {
                    ++counters_.refusedControls;
                    return;
                }
                healthTimer_.cancel();
                configuration_.reset();
                gate_->setStreamID(0);
                sendStatus(ProgramAudioStatusPhase::stopped);
            }
        },
        control.value);
}

void SimulatedProgramAudioReceiver::packetArrived(const ProgramAudioPacket& packet,
                                                  const Bytes& plaintext) {
    const auto& header = packet.header;
    ++counters_.packets;
    arrivals_.push_back({header.sequence, header.flags.rawValue, header.presentationTimeNanoseconds,
                         header.frameCount});
    // The priming frame only opens the stream.
    if (header.flags.contains(ProgramAudioPacketFlags::primingFrame)) {
        nextAudioSequence_ = header.sequence + 1;
        return;
    }
    if (!mapping_) {
        ++counters_.unsynchronized;
        return;
    }
    if (nextAudioSequence_ && header.sequence < *nextAudioSequence_) {
        ++counters_.late;  // a reordered block whose place has been concealed
        return;
    }
    concealUpTo(header.sequence, header.presentationTimeNanoseconds);
    const auto instant = mapping_->receiverTime(header.presentationTimeNanoseconds);
    PlayedBlock block{header.sequence,   header.presentationTimeNanoseconds, instant.value_or(0), 0,
                      header.frameCount, PlayedBlockOutcome::played};
    if (!instant || receiverNow() > *instant) {
        block.outcome = PlayedBlockOutcome::late;
        ++counters_.late;
    } else {
        ++counters_.played;
    }
    record_.place(block, plaintext);
    nextAudioSequence_ = header.sequence + 1;
    lastPresentationTime_ = header.presentationTimeNanoseconds;
    if (phase_ != ProgramAudioStatusPhase::playing) {
        sendStatus(ProgramAudioStatusPhase::playing);
        scheduleHealth();
    }
}

void SimulatedProgramAudioReceiver::concealUpTo(std::uint64_t sequence,
                                                std::uint64_t presentationTime) {
    if (!nextAudioSequence_ || lastPresentationTime_ == 0) return;
    const std::uint64_t missing = sequence - *nextAudioSequence_;
    for (std::uint64_t k = 0; k < missing; ++k) {
        // A lost block's place: the next 5 ms after the last one heard.
        const std::uint64_t time = lastPresentationTime_ + (k + 1) * kBlockNanoseconds;
        if (time >= presentationTime) break;
        PlayedBlock block{
            *nextAudioSequence_ + k,      time, mapping_->receiverTime(time).value_or(0), 0, 240,
            PlayedBlockOutcome::concealed};
        record_.place(block, {});
        ++counters_.concealed;
    }
}

ProgramAudioPlaybackHealth SimulatedProgramAudioReceiver::health() const {
    ProgramAudioPlaybackHealth h;
    h.receivedPackets = counters_.packets;
    h.scheduledPackets = counters_.played;
    h.reorderedPackets = std::min(counters_.reordered, counters_.packets);
    h.duplicatePackets = counters_.duplicates;
    h.latePacketDrops = counters_.late;
    h.concealedPackets = counters_.concealed;
    h.outputLatencyMilliseconds = 0;
    return h;
}

void SimulatedProgramAudioReceiver::sendStatus(ProgramAudioStatusPhase phase,
                                               std::optional<ProgramAudioFailure> failure) {
    phase_ = phase;
    ProgramAudioStatus status;
    if (configuration_) status.sessionID = configuration_->sessionID;
    status.receiverID = options_.receiver;
    status.phase = phase;
    status.outputVolume = configuration_ ? configuration_->volume : 1.0;
    status.failure = failure;
    if (phase == ProgramAudioStatusPhase::synchronized) {
        status.clockGeneration = clockGeneration_;
        status.clockCalibrationID = calibrationID_;
    }
    if (phase == ProgramAudioStatusPhase::playing) status.playbackHealth = health();
    ++counters_.statusesSent;
    sendControl_(ControlMessage::make<ControlMessage::Kind::programAudioStatus>(status));
}

void SimulatedProgramAudioReceiver::scheduleHealth() {
    healthTimer_.cancel();
    healthTimer_ = queue_->postDelayed(options_.healthInterval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->phase_ != ProgramAudioStatusPhase::playing) return;
        self->sendStatus(ProgramAudioStatusPhase::playing);
        self->scheduleHealth();
    });
}

}  // namespace quorvel
