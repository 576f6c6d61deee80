// The channels a device session opens on the link: video with its cursor
// channel and the input session for the display role (program audio, for
// the audio role, is in simulated_receiver_link_audio.cpp); their
// announcements, their messages and their end.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/protocol/video_payload_validation.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "tools/receiver-sim/input/input_script_player.hpp"
#include "tools/receiver-sim/input/receiver_input_session.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver_link.hpp"
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"
#include "transport/cursor/cursor_datagram_receiver.hpp"
#include "transport/cursor/framed_cursor_receiver.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {

namespace {
using Kind = ControlMessageKind;
}  // namespace

// Opens the link's video, cursor and input channels with the paired peer's keys, announces them to
// the host and takes the messages meant for them. Pairing must have set the peer first, and video
// must start before the cursor channel, whose packets are protected under the video's token.
// Cursor packets and the host's overlay arrive separately, in either order, and meet in
// drawPointer, which hands the mark to the video receiver. What the channels learn is written
// through updateRecord, and record() adds the live cursor counts to a copy. Closing ends input
// first, then video and cursor, and leaves the continuation to the audio part.
SimulatedReceiver::HostRecord SimulatedReceiver::Link::record() const {
    std::lock_guard lock(recordMutex_);
    HostRecord copy = record_;
    // startVideo sets both cursor ends together, so testing one of them covers both.
    if (cursor_) {
        // A host may use the datagram end or the stream end, so the counts are summed: 40 packets
        // by datagram and 2 by stream give 42.
        copy.cursorRecords = cursor_->deliveredCount() + framedCursor_->deliveredCount();
        copy.cursorDropped = cursor_->droppedCount() + framedCursor_->droppedCount();
    }
    return copy;
}

void SimulatedReceiver::Link::recordRoundTrip(double milliseconds) {
    if (video_) video_->recordRoundTrip(milliseconds);
}

// Returns whether the message was taken, so that a false lets the caller offer it elsewhere. A
// refused overlay still counts as taken.
bool SimulatedReceiver::Link::handleChannelMessage(const ControlMessage& message) {
    // The input session sees each message first; one it does not take falls through to the kinds
    // below.
    if (input_ && input_->handle(message)) {
        updateInputRecord();
    } else if (auto* overlay = message.getIf<Kind::cursorOverlayConfiguration>()) {
        showOverlay(overlay->payload);
    } else if (auto* configuration = message.getIf<Kind::streamConfiguration>()) {
        // The mode is noted even with no video channel open, because the answers to surface
        // validation are made from it.
        showStreamMode(configuration->payload.displayMode);
        if (video_) video_->handleControlMessage(message);
    } else {
        return false;
    }
    return true;
}

void SimulatedReceiver::Link::announceOpenChannels() {
    if (video_) {
        send(ControlMessage::make<Kind::receiverReady>(peerReceiverID(), video_->videoPort(),
                                                       video_->videoSessionToken()));
    }
    // Both are tested because closeChannels drops video_ but only stops the cursor ends, and the
    // announcement needs the video's token.
    if (video_ && cursor_) {
        send(ControlMessage::make<Kind::cursorChannelReady>(peerReceiverID(), announcedCursorPort(),
                                                            video_->videoSessionToken()));
    }
    if (audio_) announceAudio();
}

// A host that came over the cable reaches the cursor channel through the
// device's fixed cursor port, which the cable maps to the stream end; any
// other host sends datagrams to the port the receiver bound.
std::uint16_t SimulatedReceiver::Link::announcedCursorPort() const {
    if (!overCable_) return cursor_->port();
    // With the owner gone, or no port of its own in the options, the standard cursor port is
    // announced.
    const auto owner = owner_.lock();
    return owner && owner->options_.cableCursorPort ? *owner->options_.cableCursorPort
                                                    : USBMuxPorts::cursor;
}

// Each step that fails says so and returns. A video failure leaves nothing announced here; a
// cursor failure leaves the video channel running without a cursor.
void SimulatedReceiver::Link::startVideo(SimulatedReceiver& owner) {
    const auto& options = owner.options_;
    SimulatedVideoReceiver::Options video;
    video.receiver = owner.deviceID();
    video.videoKey = peer_->sessionKeys.hostToReceiverVideo;
    video.capabilities = options.hardware.capabilities();
    video.expectedRemoteHost = peerHost_;
    video.datagramBindAddress = options.channelBindAddress;
    video.answersStreamConfigurationReady = options.answersStreamConfigurationReady;
    // Writing frames out needs decoded pictures, so a frames directory turns decoding on even when
    // decodesVideo is false.
    video.decodes = options.decodesVideo || options.framesDirectory.has_value();
    video.framesDirectory = options.framesDirectory;
    video.streamDump = options.streamDump;
    video.statisticsInterval = options.statisticsInterval;
    auto receiver = SimulatedVideoReceiver::create(runtime_.context(), queue_, video, sender());
    // start() announces the channel in receiverReady.
    if (auto error = receiver->start()) {
        say("video unavailable: " + error.message());
        return;
    }
    spdlog::info(spdlog::string_view_t("video channel open on UDP and TCP port " +
                                       std::to_string(receiver->videoPort())));
    // Kept only after start() has succeeded, so a set video_ means a channel that did open.
    video_ = std::move(receiver);
    updateRecord([&](HostRecord& record) {
        record.videoPort = video_->videoPort();
        record.videoSessionToken = video_->videoSessionToken();
    });

    // The cursor channel shares the video's token; its datagram end hears
    // the control peer only, its stream end waits for the USB tunnel to the
    // device's cursor port.
    std::optional<CursorPacketProtector> protector;
    // The protector's constructor can throw; the optional lets it be built inside the try and used
    // after it.
    try {
        protector.emplace(peer_->sessionKeys.hostToReceiverVideo, video_->videoSessionToken());
    } catch (const CursorPacketError& error) {
        say(std::string("cursor channel unavailable: ") + error.what());
        return;
    }
    auto cursor = CursorDatagramReceiver::create(runtime_.context(), queue_, *protector,
                                                 ConnectionPolicy::automatic, peerHost_,
                                                 options.channelBindAddress);
    // The stream end asks for port 0 and learns its real port later, through onReady.
    auto framed = FramedCursorReceiver::create(runtime_.context(), queue_, 0, *protector);
    // The two ends are of different classes, and a braced list needs one element type, hence the
    // casts to the shared interface.
    for (CursorPacketReceiving* end : {static_cast<CursorPacketReceiving*>(cursor.get()),
                                       static_cast<CursorPacketReceiving*>(framed.get())}) {
        // The link owns these ends, so a strong capture would keep both alive for good. Whichever
        // end delivered last decides the pointer's place.
        end->onPacket = [weak = weak_from_this()](double, const CursorPacket& packet) {
            if (auto self = weak.lock()) {
                self->updateRecord([&](HostRecord& record) { record.lastCursor = packet; });
                self->lastCursor_ = packet;
                self->drawPointer();
            }
        };
    }
    // Set before start(), so that the port cannot be reported to nobody.
    framed->onReady = [weakOwner = owner_](std::uint16_t port) {
        if (auto owner = weakOwner.lock()) owner->cursorStreamPort_ = port;
    };
    if (auto error = cursor->start()) {
        say("cursor channel unavailable: " + error.message());
        return;
    }
    if (auto error = framed->start()) {
        // The datagram end is already listening at this point and must not stay open alone.
        cursor->stop();
        say("cursor channel unavailable: " + error.message());
        return;
    }
    spdlog::info(
        spdlog::string_view_t("cursor channel open on UDP port " + std::to_string(cursor->port())));
    // record() reads cursor_ under recordMutex_, so the pointers are set within the record's
    // update, together with the port.
    updateRecord([&](HostRecord& record) {
        record.cursorPort = cursor->port();
        cursor_ = cursor;
        framedCursor_ = framed;
    });
    // The ports close before the announcement goes out, so the host is told of a channel that no
    // longer listens.
    if (owner.options_.closesCursorPorts) closeCursorChannel();
    send(ControlMessage::make<Kind::cursorChannelReady>(owner.deviceID(), announcedCursorPort(),
                                                        video_->videoSessionToken()));
}

// Asks for every input kind the receiver declared; the script, when there is
// one, plays from the first grant.
void SimulatedReceiver::Link::startInput(SimulatedReceiver& owner) {
    const auto supported = owner.options_.hardware.capabilities().remoteInputCapabilities;
    if (!owner.options_.asksForInput || supported.isEmpty()) return;
    // The session's clock never reads 0: a queue standing at 0 gives 1, while 5000 stays 5000.
    input_ = std::make_shared<ReceiverInputSession>(
        owner.deviceID(), supported, sender(),
        [queue = queue_] { return std::max<std::uint64_t>(queue->now(), 1); });
    input_->sendAsJson =
        [weak = std::weak_ptr<ReceiverPairingSession>(session_)](ControlMessage message) {
            if (auto session = weak.lock()) session->sendSecureMessageAsJson(std::move(message));
        };
    input_->onLine = lineSink();
    // The callbacks are in place before requestCapabilities, so that a quick grant still starts
    // the script.
    input_->onGranted = [weak = weak_from_this()](const RemoteInputGrant&) {
        if (auto self = weak.lock()) self->playScript();
    };
    input_->requestCapabilities();
    updateInputRecord();
    scheduleInputState(owner.options_.inputStateInterval);
}

void SimulatedReceiver::Link::playScript() {
    auto owner = owner_.lock();
    // A set script_ means it has started already, so later grants do not play it again.
    if (!owner || !owner->options_.inputScript || script_) return;
    script_ =
        InputScriptPlayer::create(queue_, input_, *owner->options_.inputScript, owner->deviceID());
    script_->onLine = lineSink();
    script_->onCloseCursor = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closeCursorChannel();
    };
    script_->onCursorReady = [weak = weak_from_this()](InputScriptStep::CursorReady::Fault fault) {
        if (auto self = weak.lock()) self->announceCursorWrongly(fault);
    };
    script_->start();
}

// Each firing posts the next one. The chain ends when stopInput cancels the timer or when the link
// or its input session is gone.
void SimulatedReceiver::Link::scheduleInputState(std::chrono::nanoseconds interval) {
    inputStateTimer_ = queue_->postDelayed(interval, [weak = weak_from_this(), interval] {
        auto self = weak.lock();
        if (!self || !self->input_) return;
        self->updateInputRecord();
        self->say(self->input_->stateLine());
        self->scheduleInputState(interval);
    });
}

void SimulatedReceiver::Link::updateInputRecord() {
    if (!input_) return;
    updateRecord([&](HostRecord& record) {
        record.inputGrant = input_->grant();
        record.refusedInputGrants = input_->refusedGrants();
        record.inputEventsSent = input_->sentCount();
    });
}

// The script holds the input session and sends through it, so it is stopped before the session is
// let go. Clearing script_ also lets the next session's first grant play it anew.
void SimulatedReceiver::Link::stopInput() {
    inputStateTimer_.cancel();
    if (script_) script_->stop();
    script_.reset();
    input_.reset();
}

// The host's overlay configuration sizes the pointer's place; one for another
// receiver or session is refused and changes nothing.
void SimulatedReceiver::Link::showOverlay(const CursorOverlayConfiguration& configuration) {
    try {
        validate(configuration, peerReceiverID());
    } catch (const std::exception& error) {
        say(std::string("cursor overlay refused: ") + error.what());
        return;
    }
    if (!video_ || configuration.videoSessionToken != video_->videoSessionToken()) {
        say("cursor overlay refused: not this receiver's video session");
        return;
    }
    // Stored only after both checks, so a refused configuration leaves the earlier overlay in
    // force.
    overlay_ = configuration;
    updateRecord([&](HostRecord& record) { record.cursorOverlay = configuration; });
    drawPointer();
}

void SimulatedReceiver::Link::drawPointer() {
    if (!video_) return;
    std::optional<PointerMark> mark;
    // A mark needs both the overlay and a cursor packet; until both are there an empty one is
    // passed on.
    if (overlay_ && lastCursor_) mark = pointerMark(*overlay_, *lastCursor_);
    video_->showPointer(mark);
}

// A cursorChannelReady the host must refuse: port 0, another receiver's id,
// or another port than the one announced.
void SimulatedReceiver::Link::announceCursorWrongly(InputScriptStep::CursorReady::Fault fault) {
    auto owner = owner_.lock();
    if (!owner || !video_ || !cursor_) return;
    using Fault = InputScriptStep::CursorReady::Fault;
    const std::uint16_t announced = announcedCursorPort();
    // For an announced port of 5000, changed sends 5001. At 65535 it sends 1, since adding one
    // would wrap to 0, which is the bad case.
    const std::uint16_t port =
        fault == Fault::bad ? 0
        : fault == Fault::changed
            ? static_cast<std::uint16_t>(announced == 65535 ? 1 : announced + 1)
            : announced;
    // Only the id is foreign here; the port and the video's token stay right, so each fault is
    // tested alone.
    const DeviceID receiver = fault == Fault::foreign ? DeviceID::random() : owner->deviceID();
    send(ControlMessage::make<Kind::cursorChannelReady>(receiver, port,
                                                        video_->videoSessionToken()));
}

// Both ends stop listening; what the host sends next finds no port.
void SimulatedReceiver::Link::closeCursorChannel() {
    // The ends are stopped but kept, so record() can still read their counts.
    if (cursor_) cursor_->stop();
    if (framedCursor_) framedCursor_->stop();
    say("cursor channel closed");
}

void SimulatedReceiver::Link::closeChannels(std::function<void()> then) {
    stopInput();
    // Overlay and last packet belong to the ending session; left in place, they would draw an old
    // pointer on the next video.
    overlay_.reset();
    lastCursor_.reset();
    if (video_) video_->cancel();
    video_.reset();
    if (cursor_) cursor_->stop();
    if (framedCursor_) framedCursor_->stop();
    // Last, because `then` must run after the other channels have ended; with audio open it waits
    // for the audio queue too.
    finishAudio(std::move(then));
}

}  // namespace quorvel
