/*
 * Accepts program-audio records from a framed listener and hands on the packets that pass the
 * validator and are not repeats. A candidate stream's record goes to prove(), which may make that
 * stream the active one; the active stream's records go to deliver(). Both paths check against one
 * sequence window, so a packet seen on the old stream is still known as a repeat when it comes
 * over the new one. The validator runs before the window, which keeps a refused packet from moving
 * it.
 */
#include "transport/audio/framed_program_audio_receiver.hpp"

namespace quorvel {

std::shared_ptr<FramedProgramAudioReceiver> FramedProgramAudioReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::uint16_t port,
    ProgramAudioPacketValidator packetValidator) {
    // The constructor is private, so std::make_shared cannot reach it.
    auto receiver = std::shared_ptr<FramedProgramAudioReceiver>(new FramedProgramAudioReceiver(
        context, std::move(queue), port, std::move(packetValidator)));
    // Wiring waits until the shared_ptr owns the object: weak_from_this() is empty inside the
    // constructor, and callbacks made there would do nothing.
    receiver->connect();
    return receiver;
}

FramedProgramAudioReceiver::FramedProgramAudioReceiver(asio::io_context& context,
                                                       std::shared_ptr<TaskRunner> queue,
                                                       std::uint16_t port,
                                                       ProgramAudioPacketValidator packetValidator)
    : queue_(queue),
      packetValidator_(std::move(packetValidator)),
      listener_(FramedRecordListener::create(
          context, std::move(queue),
          {.port = port,
           .minimumRecordLength = minimumRecordLength,
           .maximumRecordLength = maximumRecordLength,
           .maximumCandidates = maximumCandidateConnections,
           .candidateLifetime = candidateLifetime,
           .invalidRecordLength = ProgramAudioTransportErrorCase::invalidRecordLength,
           .connectionClosed = ProgramAudioTransportErrorCase::connectionClosed})) {}

void FramedProgramAudioReceiver::connect() {
    // The receiver owns the listener, so a strong pointer in these callbacks would make a cycle
    // that keeps both alive.
    const std::weak_ptr<FramedProgramAudioReceiver> weak = weak_from_this();
    listener_->onReady = [weak](std::uint16_t port) {
        if (auto self = weak.lock(); self && self->onReady) self->onReady(port);
    };
    const auto report = [weak](std::error_code error) {
        if (auto self = weak.lock(); self && self->onError) self->onError(error);
    };
    listener_->onListenerError = report;
    listener_->onActiveStreamEnded = report;
    listener_->onCandidateRecord = [weak](FramedRecordListener::CandidateKey key,
                                          const Bytes& record) {
        if (auto self = weak.lock()) self->prove(key, record);
    };
    listener_->onActiveRecord = [weak](const Bytes& record) {
        if (auto self = weak.lock()) self->deliver(record);
    };
}

void FramedProgramAudioReceiver::post(std::function<void(FramedProgramAudioReceiver&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

std::error_code FramedProgramAudioReceiver::start() {
    // The reset is posted before the listener starts, so an earlier run's sequence numbers don't
    // make a new run's packets look old or repeated.
    post([](FramedProgramAudioReceiver& self) { self.window_ = {}; });
    return listener_->start();
}

void FramedProgramAudioReceiver::stop() {
    listener_->stop();
    post([](FramedProgramAudioReceiver& self) { self.window_ = {}; });
}

void FramedProgramAudioReceiver::deliver(const Bytes& record) {
    auto parsed = ProgramAudioPacket::parse(record);
    auto* packet = std::get_if<ProgramAudioPacket>(&parsed);
    std::optional<Bytes> plaintext;
    // Without a validator no plaintext is produced, so every record is dropped.
    if (packet && packetValidator_) plaintext = packetValidator_(*packet);
    if (!plaintext) return;
    const auto disposition = window_.insert(packet->header.sequence);
    if (disposition && onSequenceDisposition) onSequenceDisposition(*disposition);
    // No disposition means that the window had nothing to report, and the packet passes. A
    // reordered packet passes too, in order of arrival; sorting is left to onPacket's owner.
    if ((!disposition || disposition == ProgramAudioSequenceDisposition::reordered) && onPacket) {
        onPacket(*packet, *plaintext);
    }
}

void FramedProgramAudioReceiver::prove(FramedRecordListener::CandidateKey key,
                                       const Bytes& record) {
    auto parsed = ProgramAudioPacket::parse(record);
    auto* packet = std::get_if<ProgramAudioPacket>(&parsed);
    std::optional<Bytes> plaintext;
    if (packet && packetValidator_) plaintext = packetValidator_(*packet);
    if (!plaintext) return;
    const auto disposition = window_.insert(packet->header.sequence);
    if (disposition && onSequenceDisposition) onSequenceDisposition(*disposition);
    // A candidate that brings a packet already seen, or one behind the window, stays a candidate
    // and the active stream keeps its place.
    if (disposition == ProgramAudioSequenceDisposition::duplicate ||
        disposition == ProgramAudioSequenceDisposition::tooOld) {
        return;
    }
    // The proving record doesn't go through deliver(), so it is handed on here; otherwise the
    // first packet of each new stream would be lost.
    listener_->activate(key);
    if (onPacket) onPacket(*packet, *plaintext);
}

}  // namespace quorvel
