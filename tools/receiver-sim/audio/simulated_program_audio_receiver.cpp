/*
 * Acts as the receiving end of a program audio session without sound hardware: it opens a datagram
 * and a stream listener on one port, announces it with a token, and answers the host's control
 * messages. A start sets the configuration and a calibration the clock mapping; only then do audio
 * packets get a place in the record. Blocks not yet heard wait in a buffer, so that a pause, stop
 * or volume change can still alter them. Control messages, requests and timers run as tasks on the
 * queue and hold the receiver weakly.
 */
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/audio/program_audio_packet_protector.hpp"
#include "core/skin/speaker_skin_group_message_error.hpp"

namespace quorvel {

namespace {

// "room correction <revision> bass -1.5 warmth +0.0 mid … over 3000 ms".
std::string roomCorrectionText(const ProgramAudioRoomCorrection& correction) {
    // Indexed in step with the band gains, so the names must keep their order and be at least as
    // many as the gains.
    static constexpr const char* bands[] = {"bass", "warmth", "mid", "presence", "air"};
    std::string text = "room correction " + correction.revision.uuidString();
    const auto gains = correction.equalizer.bandGains();
    for (std::size_t i = 0; i < gains.size(); ++i) {
        char gain[16];
        std::snprintf(gain, sizeof gain, "%+.1f", gains[i]);
        text += std::string(" ") + bands[i] + " " + gain;
    }
    return text + " over " + std::to_string(correction.transitionMilliseconds) + " ms";
}

// 240 frames at 48 kHz last 5 ms, so this and kBlockFrames must change together.
constexpr std::uint64_t kBlockNanoseconds = 5'000'000;
constexpr std::uint32_t kBlockFrames = 240;
constexpr std::uint32_t kBurstBlocks = 4;  // what one concealment fault loses

using Kind = ControlMessage::Kind;
using FaultKind = SimulatedProgramAudioFault::Kind;

// Widens to int before taking the absolute value, because -32768 has no positive counterpart in 16
// bits; it gives exactly 1.0. The loop condition leaves out an odd last byte.
double peakOf(ByteView pcm) {
    int peak = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return std::min(1.0, peak / 32'768.0);
}

// The skin messages' own checks: binding, group size, fade. The refusal, or
// none when the message passes.
template <class SkinMessage>
std::optional<std::string> refusal(const SkinMessage& message) {
    // Turns the exception into its case name, so the skin handlers can report a refusal in a line
    // and return. Exceptions of other types pass through.
    try {
        message.validate();
        return std::nullopt;
    } catch (const SpeakerSkinGroupMessageError& error) {
        return std::string(caseName(error.errorCase()));
    }
}

std::string speakers(std::uint8_t count) {
    return std::to_string(count) + (count == 1 ? " speaker" : " speakers");
}

std::string withVolume(std::string_view event, double volume) {
    char text[32];
    std::snprintf(text, sizeof text, ", volume %.2f", volume);
    return std::string(event) + text;
}

}  // namespace

std::shared_ptr<SimulatedProgramAudioReceiver> SimulatedProgramAudioReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, Options options,
    ControlSender sendControl) {
    // weak_from_this gives a usable pointer only once a shared_ptr owns the object, and the queued
    // tasks and packet callbacks rely on it.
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
      clock_{options_.clockOffsetMilliseconds, options_.clockDriftPartsPerMillion,
             options_.clockAnchorNanoseconds.value_or(queue_->now())},
      gate_(std::make_shared<ProgramAudioStreamGate>(
          ProgramAudioPacketProtector(options_.audioKey, token_))) {
    for (const auto& fault : options_.faults) faults_.push_back({fault, fault.times});
}

SimulatedProgramAudioReceiver::~SimulatedProgramAudioReceiver() {
    healthTimer_.cancel();
    for (auto& timer : remoteTimers_) timer.cancel();
}

std::uint64_t SimulatedProgramAudioReceiver::receiverTime(std::uint64_t monotonic) const {
    return clock_.at(monotonic);
}

// Maps the receiver's clock back to monotonic time and adds the output latency in nanoseconds: 10
// ms adds 10,000,000. A result at or below zero becomes 0, since a negative value can't be cast to
// the unsigned type.
std::uint64_t SimulatedProgramAudioReceiver::heardAt(std::uint64_t receiverNanoseconds) const {
    const double monotonic = clock_.hostInstant(receiverNanoseconds);
    const double heard = monotonic + options_.outputLatencyMilliseconds * 1'000'000.0;
    return heard <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(heard));
}

std::error_code SimulatedProgramAudioReceiver::start() {
    std::weak_ptr<SimulatedProgramAudioReceiver> weak = weak_from_this();
    // Both transports share these two callbacks, so packets end in the same counters and the same
    // sequence tracking whichever way they came. The weak pointer makes a callback that outlives
    // the receiver do nothing.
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
        // The stream asks for the port the datagram side was just given. If it can't start there,
        // the datagram side is stopped and the next turn begins with a new one.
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
    // Still set when the last of the 16 attempts failed; the port is announced only once both
    // listeners have started.
    if (error) return error;
    sendControl_(ControlMessage::make<Kind::programAudioReady>(options_.receiver, port_, token_));
    return {};
}

void SimulatedProgramAudioReceiver::stop() {
    healthTimer_.cancel();
    for (auto& timer : remoteTimers_) timer.cancel();
    if (datagrams_) datagrams_->stop();
    if (stream_) stream_->stop();
}

void SimulatedProgramAudioReceiver::handleControlMessage(const ControlMessage& message) {
    queue_->post([weak = weak_from_this(), message] {
        if (auto self = weak.lock()) self->controlArrived(message);
    });
}

Uuid SimulatedProgramAudioReceiver::requestPlaybackState(ProgramAudioPlaybackState state) {
    return sendRemoteCommand({state, std::nullopt});
}

Uuid SimulatedProgramAudioReceiver::requestGroupVolume(double volume) {
    return sendRemoteCommand({std::nullopt, volume});
}

// Returns the ID at once, without waiting for the task. Without a configuration the request is
// only counted, so an ID in hand doesn't mean that a command was sent.
Uuid SimulatedProgramAudioReceiver::sendRemoteCommand(RemoteRequest request) {
    const Uuid requestID = Uuid::random();
    queue_->post([weak = weak_from_this(), requestID, request] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->configuration_) {
            ++self->counters_.requestsWithoutSession;
            return;
        }
        ++self->counters_.remoteCommandsSent;
        if (request.volume) {
            self->tell(withVolume("asks the group for its volume", *request.volume));
        } else {
            self->tell(request.state == ProgramAudioPlaybackState::paused
                           ? "asks the group to pause"
                           : "asks the group to play");
        }
        self->sendControl_(
            ControlMessage::make<Kind::programAudioRemoteCommand>(ProgramAudioRemoteCommand{
                requestID, self->configuration_->sessionID, self->options_.receiver, self->token_,
                request.state, request.volume}));
    });
    return requestID;
}

// Needs no configuration, unlike the playback commands: the request carries the receiver and token
// but no session.
Uuid SimulatedProgramAudioReceiver::requestSkin(SpeakerSkinStyle skin) {
    const Uuid requestID = Uuid::random();
    queue_->post([weak = weak_from_this(), requestID, skin] {
        auto self = weak.lock();
        if (!self) return;
        ++self->counters_.skinRequestsSent;
        self->sendControl_(ControlMessage::make<Kind::speakerSkinGroupSelectionRequest>(
            SpeakerSkinGroupSelectionRequest{requestID, self->options_.receiver, self->token_,
                                             skin}));
    });
    return requestID;
}

bool SimulatedProgramAudioReceiver::names(const DeviceID& receiverID, const Bytes& token) const {
    return receiverID == options_.receiver && token == token_;
}

// False before a start and after a stop, because configuration_ is empty then. Update, probe,
// calibration, state and stop pass through here, so a message for an earlier session is counted as
// refused and changes nothing else.
bool SimulatedProgramAudioReceiver::namesSession(const Uuid& sessionID, const DeviceID& receiverID,
                                                 const Bytes& token) const {
    return names(receiverID, token) && configuration_ && configuration_->sessionID == sessionID;
}

// Skin messages leave before the audio validation, as their handlers check them on their own. Of
// the audio controls that fail validation, only a start is answered, with a rejection; the others
// are just counted.
void SimulatedProgramAudioReceiver::controlArrived(const ControlMessage& message) {
    if (const auto* context = message.getIf<Kind::speakerSkinGroupContext>()) {
        skinContextArrived(context->payload);
        return;
    }
    if (const auto* selection = message.getIf<Kind::speakerSkinGroupSelection>()) {
        skinSelectionArrived(selection->payload);
        return;
    }
    const auto* control = message.getIf<Kind::programAudio>();
    if (!control) return;
    try {
        control->payload.validate();
    } catch (const ProgramAudioError&) {
        ++counters_.refusedControls;
        if (const auto* start = std::get_if<ProgramAudioControl::Start>(&control->payload.value)) {
            const Uuid& session = start->configuration.sessionID;
            reject(session.isZero() ? std::nullopt : std::optional<Uuid>(session));
        }
        return;
    }
    apply(control->payload);
}

void SimulatedProgramAudioReceiver::apply(const ProgramAudioControl& control) {
    using C = ProgramAudioControl;
    if (const auto* start = std::get_if<C::Start>(&control.value)) {
        startPlayout(start->configuration);
    } else if (const auto* update = std::get_if<C::Update>(&control.value)) {
        updatePlayout(update->configuration);
    } else if (const auto* probe = std::get_if<C::ClockProbe>(&control.value)) {
        answerProbe(probe->probe);
    } else if (const auto* calibration = std::get_if<C::ClockCalibration>(&control.value)) {
        applyCalibration(calibration->calibration);
    } else if (const auto* state = std::get_if<C::SetPlaybackState>(&control.value)) {
        setPlaybackState(state->control);
    } else if (const auto* stop = std::get_if<C::Stop>(&control.value)) {
        stopPlayout(*stop);
    }
}

void SimulatedProgramAudioReceiver::startPlayout(const ProgramAudioConfiguration& configuration) {
    if (!names(configuration.receiverID, configuration.audioSessionToken)) {
        // Another device's channel, or a token this channel never announced.
        ++counters_.refusedControls;
        reject(configuration.sessionID);
        return;
    }
    // A start always begins afresh: its session needs its own calibration.
    healthTimer_.cancel();
    configuration_ = configuration;
    gains_ = ProgramAudioOutputGains::of(configuration);
    gate_->setStreamID(configuration.streamID);
    // Audio packets that come before the new calibration are counted as unsynchronized and
    // dropped, so nothing is placed by the old mapping.
    mapping_.reset();
    clockGeneration_.reset();
    if (calibrationID_ && onClockCalibration) onClockCalibration(std::nullopt);
    calibrationID_.reset();
    nextAudioSequence_.reset();
    lastPresentationTime_ = 0;
    lastLeadMilliseconds_ = 0;
    worstLatenessMilliseconds_ = 0;
    peakScheduledFrames_ = 0;
    sourcePeak_ = 0;
    concealNext_ = 0;
    // Blocks of the previous playout that haven't been heard yet never will be, so they are
    // silenced in the record.
    cutBuffered();
    // The counters run on across starts; health subtracts this copy to report one playout. With
    // 1000 packets at this start and 1200 now, it reports 200.
    playoutStart_ = counters_;
    playout_ = Playout::ready;
    if (!firstStartAt_) firstStartAt_ = queue_->now();
    tell(withVolume("start", configuration.volume));
    say("volume " + volumeDialText(configuration.volume));
    if (configuration.roomCorrection) say(roomCorrectionText(*configuration.roomCorrection));
    sendStatus(ProgramAudioStatusPhase::ready);
}

void SimulatedProgramAudioReceiver::updatePlayout(const ProgramAudioConfiguration& configuration) {
    if (!namesSession(configuration.sessionID, configuration.receiverID,
                      configuration.audioSessionToken)) {
        ++counters_.refusedControls;
        return;
    }
    configuration_ = configuration;
    gate_->setStreamID(configuration.streamID);
    tell(withVolume("update", configuration.volume));
    say("volume " + volumeDialText(configuration.volume));
    const auto gains = ProgramAudioOutputGains::of(configuration);
    // Equal gains would render the same samples again, so the buffer is left alone.
    if (gains == gains_) return;
    gains_ = gains;
    // What is still buffered is heard with the new mix and volume.
    forgetHeardBlocks();
    // Blocks already heard have just been let go, so they keep the gains they were played with.
    // The record holds scaled samples, which is why the rest is mixed again from the kept pcm.
    for (const auto& block : buffered_) record_.rerender(block.index, block.pcm, gains_);
}

void SimulatedProgramAudioReceiver::answerProbe(const ProgramAudioClockProbe& probe) {
    if (!namesSession(probe.sessionID, probe.receiverID, probe.audioSessionToken)) {
        ++counters_.refusedControls;
        return;
    }
    // The clock is read here and again while the reply is filled in; braces evaluate in order, so
    // the second reading is taken last.
    const std::uint64_t received = receiverNow();
    ProgramAudioClockReply reply{probe.sessionID,
                                 probe.receiverID,
                                 probe.audioSessionToken,
                                 probe.clockGeneration,
                                 probe.sequence,
                                 probe.hostSentNanoseconds,
                                 received,
                                 receiverNow()};
    sendControl_(ControlMessage::make<Kind::programAudioClockReply>(reply));
}

void SimulatedProgramAudioReceiver::applyCalibration(
    const ProgramAudioClockCalibration& calibration) {
    if (!namesSession(calibration.sessionID, calibration.receiverID,
                      calibration.audioSessionToken)) {
        ++counters_.refusedControls;
        return;
    }
    // Stored before the fault is tried, so a withheld acknowledgement still lets audio be placed
    // by this mapping; only the callback and the status are left out.
    mapping_ = calibration.mapping;
    clockGeneration_ = calibration.clockGeneration;
    calibrationID_ = calibration.calibrationID;
    if (strike(FaultKind::withholdAck)) {
        ++counters_.acknowledgementsWithheld;
        tell("fault: calibration not acknowledged");
        return;
    }
    // Held before anyone can hear it was acknowledged.
    if (onClockCalibration) onClockCalibration(calibration);
    sendStatus(ProgramAudioStatusPhase::synchronized);
}

void SimulatedProgramAudioReceiver::setPlaybackState(
    const ProgramAudioPlaybackStateControl& control) {
    // A failed playout takes no change of state; only a start or a stop leads out of it.
    if (!namesSession(control.sessionID, control.receiverID, control.audioSessionToken) ||
        playout_ == Playout::failed) {
        ++counters_.refusedControls;
        return;
    }
    if (control.state == ProgramAudioPlaybackState::paused) {
        healthTimer_.cancel();
        // The mapping and configuration stay, so playing can resume without a new calibration;
        // audio blocks that arrive meanwhile are counted as not playing.
        playout_ = Playout::paused;
        cutBuffered();
        tell(withVolume("paused", configuration_->volume));
        sendStatus(ProgramAudioStatusPhase::paused);
        return;
    }
    playout_ = Playout::playing;
    tell(withVolume("playing", configuration_->volume));
    sendStatus(ProgramAudioStatusPhase::playing);
    scheduleHealth();
}

void SimulatedProgramAudioReceiver::stopPlayout(const ProgramAudioControl::Stop& stop) {
    if (!namesSession(stop.sessionID, stop.receiverID, stop.audioSessionToken)) {
        ++counters_.refusedControls;
        return;
    }
    healthTimer_.cancel();
    playout_ = Playout::idle;
    cutBuffered();
    tell("stopped");  // while its calibration still places the instant
    mapping_.reset();
    gate_->setStreamID(0);
    // The configuration is cleared after this, because the status takes its session ID and volume
    // from it.
    sendStatus(ProgramAudioStatusPhase::stopped);
    configuration_.reset();
}

void SimulatedProgramAudioReceiver::skinContextArrived(const SpeakerSkinGroupContext& context) {
    if (auto refused = refusal(context)) {
        ++counters_.refusedControls;
        say("skin group refused: " + *refused);
        return;
    }
    if (!names(context.receiverID, context.audioSessionToken)) {
        ++counters_.refusedControls;
        say("skin group refused: another receiver or session");
        return;
    }
    skinContext_ = context;
    say("skin group: " + speakers(context.connectedSpeakerCount));
}

void SimulatedProgramAudioReceiver::skinSelectionArrived(
    const SpeakerSkinGroupSelectionCommand& command) {
    if (auto refused = refusal(command)) {
        ++counters_.refusedControls;
        say("skin refused: " + *refused);
        return;
    }
    if (!names(command.receiverID, command.audioSessionToken)) {
        ++counters_.refusedControls;
        say("skin refused: another receiver or session");
        return;
    }
    skin_ = command.skin;
    ++counters_.skinsApplied;
    std::string line = "skin: " + std::string(caseName(command.skin)) + " for " +
                       speakers(command.connectedSpeakerCount);
    if (command.transitionMilliseconds) {
        line += ", fading " + std::to_string(*command.transitionMilliseconds) + " ms";
    }
    note(line);
    // The composition worn until now is copied out before wornSkin_ is replaced, and is empty for
    // the first skin.
    const std::optional<MaterialDSPComposition> previous =
        wornSkin_ ? wornSkin_->composition : std::nullopt;
    wornSkin_ = SimulatedSpeakerSkin::wear(command.skin, playbackLevelDBFS_, previous,
                                           command.transitionMilliseconds);
    for (const std::string& applied : wornSkin_->lines()) note(applied);
}

void SimulatedProgramAudioReceiver::say(const std::string& line) const {
    if (onLine) onLine(line);
}

// Puts a packet through a fixed order of tests: priming, playout state, mapping, sequence. An
// audio block that fails one is counted and dropped without moving the expected sequence; one that
// passes goes to the record, even when late or concealed, and moves it on.
void SimulatedProgramAudioReceiver::packetArrived(const ProgramAudioPacket& packet,
                                                  const Bytes& plaintext) {
    const auto& header = packet.header;
    ++counters_.packets;
    arrivals_.push_back({header.sequence, header.flags.rawValue, header.presentationTimeNanoseconds,
                         header.frameCount});
    // The priming frame only opens the stream.
    if (header.flags.contains(ProgramAudioPacketFlags::primingFrame)) {
        // Comes before the test of the playout state, so priming sets the expected sequence while
        // paused too, and an audio block that follows on directly shows no gap.
        nextAudioSequence_ = header.sequence + 1;
        return;
    }
    if (playout_ != Playout::ready && playout_ != Playout::playing) {
        ++counters_.notPlaying;
        return;
    }
    if (!mapping_) {
        ++counters_.unsynchronized;
        return;
    }
    // Also keeps the subtraction in concealUpTo from wrapping, as a sequence below the expected
    // one ends here.
    if (nextAudioSequence_ && header.sequence < *nextAudioSequence_) {
        ++counters_.late;  // a reordered block whose place has been concealed
        return;
    }
    forgetHeardBlocks();
    concealUpTo(header.sequence, header.presentationTimeNanoseconds);
    const auto instant = mapping_->receiverTime(header.presentationTimeNanoseconds);
    const std::uint64_t now = receiverNow();
    PlayedBlock block{header.sequence,   header.presentationTimeNanoseconds, instant.value_or(0), 0,
                      header.frameCount, PlayedBlockOutcome::played};
    block.arrivedNanoseconds = queue_->now();
    if (instant) {
        block.trueNanoseconds = heardAt(*instant);
        // Positive when the block came early: an instant 80 ms ahead of the receiver's clock gives
        // 80, one 5 ms past gives -5, which counts below as a lateness of 5.
        lastLeadMilliseconds_ =
            (static_cast<double>(*instant) - static_cast<double>(now)) / 1'000'000.0;
    }
    // A burst takes effect before lateness is looked at. The block keeps its content fingerprint,
    // since its samples are still passed to place, but the record leaves its stretch silent.
    if (concealNext_ > 0) {
        --concealNext_;
        block.outcome = PlayedBlockOutcome::concealed;
        ++counters_.concealed;
    } else if (!instant || now > *instant) {
        block.outcome = PlayedBlockOutcome::late;
        ++counters_.late;
        worstLatenessMilliseconds_ = std::max(worstLatenessMilliseconds_, -lastLeadMilliseconds_);
    } else {
        ++counters_.played;
        const double peak = peakOf(plaintext);
        sourcePeak_ = std::max(sourcePeak_, peak);
        // An upper bound for the peak after the mix, as the channels needn't peak together. The
        // floor of 1e-6 keeps the logarithm finite for silence, at -120 dB; a rendered peak of 0.5
        // gives about -6 dB.
        const double rendered = std::min(1.0, peak * loudestGain());
        playbackLevelDBFS_ = 20 * std::log10(std::max(rendered, 1e-6));
        if (!firstSoundAt_ && peak >= kAudiblePeak) firstSoundAt_ = queue_->now();
    }
    const std::size_t index = record_.place(block, plaintext, gains_);
    // Only a block that will sound and has a place is buffered, since the buffer is what a later
    // cut or rerender works through. A played outcome implies that the instant is set.
    if (block.outcome == PlayedBlockOutcome::played &&
        index != ProgramAudioPlayRecord::kNotRecorded) {
        buffered_.push_back({index, *instant, plaintext});
    }
    nextAudioSequence_ = header.sequence + 1;
    lastPresentationTime_ = header.presentationTimeNanoseconds;
    scheduleRemoteActions();
    // In the ready state the first block to get this far starts the playing, even if it was late.
    // Later ones skip this and so don't restart the health timer.
    if (playout_ != Playout::playing) {
        playout_ = Playout::playing;
        sendStatus(ProgramAudioStatusPhase::playing);
        scheduleHealth();
    }
}

void SimulatedProgramAudioReceiver::concealUpTo(std::uint64_t sequence,
                                                std::uint64_t presentationTime) {
    if (!nextAudioSequence_ || lastPresentationTime_ == 0) return;
    // With 10 expected, 13 arriving and the last block at 100 ms, three places are filled, at 105,
    // 110 and 115 ms. A place at or after the arriving block's own time ends the loop, so the
    // concealment doesn't run into it.
    const std::uint64_t missing = sequence - *nextAudioSequence_;
    for (std::uint64_t k = 0; k < missing; ++k) {
        // A lost block's place: the next 5 ms after the last one heard.
        const std::uint64_t time = lastPresentationTime_ + (k + 1) * kBlockNanoseconds;
        if (time >= presentationTime) break;
        const std::uint64_t instant = mapping_->receiverTime(time).value_or(0);
        PlayedBlock block{
            *nextAudioSequence_ + k, time, instant, 0, kBlockFrames, PlayedBlockOutcome::concealed,
            heardAt(instant)};
        record_.place(block, {});
        ++counters_.concealed;
    }
}

// Blocks whose instant has passed are let go first, so sound already heard stays in the record and
// only the rest is silenced.
void SimulatedProgramAudioReceiver::cutBuffered() {
    forgetHeardBlocks();
    for (const auto& block : buffered_) record_.cut(block.index);
    buffered_.clear();
}

// Stops at the first block still to come, which relies on the buffer being in order of instant;
// blocks are appended by rising sequence. The record itself isn't touched.
void SimulatedProgramAudioReceiver::forgetHeardBlocks() {
    const std::uint64_t now = receiverNow();
    while (!buffered_.empty() && buffered_.front().receiverNanoseconds <= now) {
        buffered_.pop_front();
    }
}

// Finds a fault of this kind that is due and uses up one of its strikes, so calling it has an
// effect. One with times=2 answers twice and is then passed over for the next entry of the kind;
// one without a limit doesn't run out.
std::optional<SimulatedProgramAudioFault> SimulatedProgramAudioReceiver::strike(FaultKind kind) {
    // No origin yet means no fault: the tone timetable waits for the first audible block, the
    // other for the first start.
    const auto& origin = options_.timetable == Timetable::tone ? firstSoundAt_ : firstStartAt_;
    if (!origin) return std::nullopt;
    const double elapsed = static_cast<double>(queue_->now() - *origin) / 1e9;
    for (auto& state : faults_) {
        if (state.fault.kind != kind || elapsed < state.fault.afterSeconds) continue;
        if (state.remaining) {
            if (*state.remaining == 0) continue;
            --*state.remaining;
        }
        return state.fault;
    }
    return std::nullopt;
}

// More than a read: it lets heard blocks go, raises the peak depth and clears sourcePeak_, so the
// amplitude covers the time since the previous report.
ProgramAudioPlaybackHealth SimulatedProgramAudioReceiver::health() {
    forgetHeardBlocks();
    const Counters& c = counters_;
    const Counters& s = playoutStart_;
    ProgramAudioPlaybackHealth h;
    h.receivedPackets = c.packets - s.packets;
    h.scheduledPackets = std::min(c.played - s.played, h.receivedPackets);
    h.reorderedPackets = std::min(c.reordered - s.reordered, h.receivedPackets);
    h.duplicatePackets = c.duplicates - s.duplicates;
    h.latePacketDrops = c.late - s.late;
    h.concealedPackets = c.concealed - s.concealed;
    h.underrunCount = c.underruns - s.underruns;
    h.pendingPacketCount = static_cast<std::uint16_t>(std::min<std::size_t>(buffered_.size(), 128));
    // Ten buffered blocks are 2400 frames, or 50 ms. The limit is applied before the cast, so a
    // long buffer can't wrap in the narrower type.
    h.scheduledFrameDepth =
        static_cast<std::uint32_t>(std::min<std::size_t>(buffered_.size() * kBlockFrames, 240'000));
    peakScheduledFrames_ = std::max(peakScheduledFrames_, h.scheduledFrameDepth);
    h.peakScheduledFrameDepth = peakScheduledFrames_;
    h.currentScheduleLeadMilliseconds = std::clamp(lastLeadMilliseconds_, -120.0, 500.0);
    h.maximumScheduleLatenessMilliseconds = std::clamp(worstLatenessMilliseconds_, 0.0, 120.0);
    h.outputLatencyMilliseconds = options_.outputLatencyMilliseconds;
    h.thermalStateRawValue = 0;
    h.isLowPowerModeEnabled = false;
    h.sourcePeakAmplitude = sourcePeak_;
    h.renderedPeakAmplitude = std::min(1.0, sourcePeak_ * loudestGain());
    sourcePeak_ = 0;
    return h;
}

void SimulatedProgramAudioReceiver::reject(std::optional<Uuid> sessionID) {
    // The refused start's own session; a running playout goes on.
    ProgramAudioStatus status;
    status.sessionID = sessionID;
    status.receiverID = options_.receiver;
    status.phase = ProgramAudioStatusPhase::rejected;
    status.outputVolume = configuration_ ? configuration_->volume : 1.0;
    status.failure = ProgramAudioFailure::invalidConfiguration;
    ++counters_.statusesSent;
    sendControl_(ControlMessage::make<Kind::programAudioStatus>(status));
}

void SimulatedProgramAudioReceiver::sendStatus(ProgramAudioStatusPhase phase,
                                               std::optional<ProgramAudioFailure> failure) {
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
    if (phase == ProgramAudioStatusPhase::ready) {
        status.outputLatencyMilliseconds = options_.outputLatencyMilliseconds;
    }
    // Taken only for playing, since health clears the peak it reports and a call for another phase
    // would lose that reading.
    if (phase == ProgramAudioStatusPhase::playing) status.playbackHealth = health();
    ++counters_.statusesSent;
    sendControl_(ControlMessage::make<Kind::programAudioStatus>(status));
}

void SimulatedProgramAudioReceiver::scheduleHealth() {
    // Cancels the pending report first, so repeated calls leave a single chain of reports.
    healthTimer_.cancel();
    healthTimer_ = queue_->postDelayed(options_.healthInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reportHealth();
    });
}

void SimulatedProgramAudioReceiver::reportHealth() {
    if (playout_ != Playout::playing) return;
    // Failure is tried first: when it strikes, no other fault is used up and no further report is
    // scheduled.
    if (auto failure = strike(FaultKind::failed)) {
        playout_ = Playout::failed;
        cutBuffered();
        tell("fault: failed, " + std::string(caseName(failure->reason)));
        sendStatus(ProgramAudioStatusPhase::failed, failure->reason);
        return;
    }
    // The underrun is counted before the status below is built, so this same report shows it.
    if (strike(FaultKind::underrun)) {
        ++counters_.underruns;
        tell("fault: underrun");
    }
    if (strike(FaultKind::concealment)) {
        // Adds to what is left of an earlier burst: 2 left and a new strike make 6 blocks to
        // conceal.
        concealNext_ += kBurstBlocks;
        tell("fault: concealment");
    }
    sendStatus(ProgramAudioStatusPhase::playing);
    scheduleHealth();
}

void SimulatedProgramAudioReceiver::scheduleRemoteActions() {
    // The actions are scheduled once and not again by a later start. Under the tone timetable the
    // calls return until an audible block has come, and the delays count from the call that gets
    // through.
    if (remoteActionsScheduled_) return;
    if (options_.timetable == Timetable::tone && !firstSoundAt_) return;
    remoteActionsScheduled_ = true;
    for (const auto& action : options_.remoteActions) {
        const auto delay = std::chrono::nanoseconds(std::llround(action.atSeconds * 1e9));
        remoteTimers_.push_back(queue_->postDelayed(delay, [weak = weak_from_this(), action] {
            if (auto self = weak.lock()) self->perform(action);
        }));
    }
}

void SimulatedProgramAudioReceiver::perform(const SimulatedRemoteAction& action) {
    if (const auto* state = std::get_if<ProgramAudioPlaybackState>(&action.request)) {
        // Takes the same path as a request from outside, so after a stop it is only counted and
        // not sent.
        requestPlaybackState(*state);
    } else if (const auto* volume =
                   std::get_if<SimulatedRemoteAction::GroupVolume>(&action.request)) {
        requestGroupVolume(volume->volume);
    } else if (const auto* skin = std::get_if<SpeakerSkinStyle>(&action.request)) {
        requestSkin(*skin);
    }
}

// An output is loudest when both channels peak together and add up, so the magnitudes are summed:
// gains of 0.4 and 0.4 give 0.8. The larger of the two outputs counts.
double SimulatedProgramAudioReceiver::loudestGain() const {
    return std::max({std::fabs(gains_.leftFromLeft) + std::fabs(gains_.leftFromRight),
                     std::fabs(gains_.rightFromLeft) + std::fabs(gains_.rightFromRight)});
}

void SimulatedProgramAudioReceiver::mark(const std::string& text) {
    std::optional<std::uint64_t> presenting;
    if (mapping_) presenting = mapping_->hostTime(receiverNow());
    record_.mark(text, queue_->now(), presenting);
}

// The prefix goes only to the line handed out, not to the mark in the record; note gives both the
// same text.
void SimulatedProgramAudioReceiver::tell(const std::string& event) {
    mark(event);
    say("sound: " + event);
}

void SimulatedProgramAudioReceiver::note(const std::string& line) {
    mark(line);
    say(line);
}

}  // namespace quorvel
