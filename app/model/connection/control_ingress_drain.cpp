/*
 * Carries each control message from the queue of the session that received it to the dispatcher on
 * the main actor. The callback that attach() installs offers the message to the shared ingress
 * queue, and the queue's decision says whether to post a drain, post a close or do nothing. A
 * posted drain dispatches a batch and posts itself again until the queue gives nothing more. Every
 * hop carries only weak references and the receiver's id, so deliversFor() is asked anew after
 * each hop and before each message; when it says no, abandonIngress() decides whether the queued
 * rest is removed.
 */
#include "app/model/connection/control_ingress_drain.hpp"

#include <utility>

#include "app/model/connection/receiver_records.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

ControlIngressDrain::ControlIngressDrain(MainActor& mainActor, HostStatePublisher& publisher,
                                         const ReceiverRecords& records,
                                         ConnectionController::Delegate& dispatcher,
                                         Delegate& delegate)
    : mainActor_(mainActor),
      publisher_(publisher),
      records_(records),
      dispatcher_(dispatcher),
      delegate_(delegate) {}

void ControlIngressDrain::attach(const std::shared_ptr<HostPairingSession>& session) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // The session holds this callback, so a strong pointer to the session in it would form a cycle
    // and keep the session alive. The queue is held strongly instead, so an offer still has a
    // target once the drain object is gone.
    std::weak_ptr<ControlIngressDrain> weak = weak_from_this();
    std::weak_ptr<HostPairingSession> weakSession = session;
    MainActor& mainActor = mainActor_;
    // On the session's queue: only the offer happens here; decoding is done
    // and every check waits for the main actor.
    session->onSecureMessageWithReceiveTime = [ingress = ingress_, weak, weakSession, &mainActor](
                                                  DeviceID sender, ControlMessage message,
                                                  std::uint64_t receivedAt) {
        const auto decision =
            ingress->offer(RemoteControlIngressSample{std::move(message), receivedAt}, sender);
        switch (decision) {
            // Only this decision posts a drain. A message answered with queued posts nothing and
            // is picked up by the drain already under way.
            case RemoteControlIngressOfferDecision::scheduleDrain:
                mainActor.post([weak, weakSession, sender] {
                    if (auto self = weak.lock()) self->startIngressDrain(sender, weakSession);
                });
                return;
            case RemoteControlIngressOfferDecision::overflow:
                mainActor.post([weak, weakSession, sender] {
                    if (auto self = weak.lock()) self->closeForControlFlood(sender, weakSession);
                });
                return;
            case RemoteControlIngressOfferDecision::queued:
            case RemoteControlIngressOfferDecision::coalescedPointer:
            case RemoteControlIngressOfferDecision::droppedContinuous:
                return;
        }
    };
}

bool ControlIngressDrain::deliversFor(const DeviceID& receiver,
                                      const std::shared_ptr<HostPairingSession>& session) const {
    // The null test matters: an expired weak pointer locks to null, which would equal the pairing
    // of a record that has none.
    if (!session || !publisher_.state().isRunning) return false;
    const auto* record = records_.find(receiver);
    return record != nullptr && record->pairing == session;
}

void ControlIngressDrain::abandonIngress(const DeviceID& receiver,
                                         const std::shared_ptr<HostPairingSession>& session) {
    const auto* record = records_.find(receiver);
    // With no record the queue is removed. An expired session arrives here as null, differs from a
    // newer session's pairing and so leaves that session's messages alone.
    if (record != nullptr && record->pairing != session) return;
    ingress_->removeReceiver(receiver);
}

void ControlIngressDrain::startIngressDrain(const DeviceID& receiver,
                                            const std::weak_ptr<HostPairingSession>& session) {
    auto delivering = session.lock();
    if (!deliversFor(receiver, delivering)) return abandonIngress(receiver, delivering);
    processControlIngress(receiver, delivering);
}

void ControlIngressDrain::processControlIngress(
    const DeviceID& receiver, const std::shared_ptr<HostPairingSession>& session) {
    // With 40 messages waiting and a batch of 16, three turns dispatch 16, 16 and 8; the third
    // ends at the empty queue.
    for (int dispatched = 0; dispatched < ConnectionController::kIngressBatch; ++dispatched) {
        // A message may have torn the receiver down, or replaced its session.
        if (!deliversFor(receiver, session)) return abandonIngress(receiver, session);
        auto sample = ingress_->drain(receiver);
        // The chain ends here without a new post, so the next drain starts only from another
        // scheduleDrain decision.
        if (!sample) return;
        dispatcher_.handleControlMessage(sample->message, receiver, sample->receivedAtNanoseconds);
    }
    // The batch is spent: other main-actor work runs before the rest.
    std::weak_ptr<HostPairingSession> weakSession = session;
    mainActor_.post([weak = weak_from_this(), weakSession, receiver] {
        if (auto self = weak.lock()) self->startIngressDrain(receiver, weakSession);
    });
}

void ControlIngressDrain::closeForControlFlood(const DeviceID& receiver,
                                               const std::weak_ptr<HostPairingSession>& session) {
    auto delivering = session.lock();
    if (!deliversFor(receiver, delivering)) return abandonIngress(receiver, delivering);
    delegate_.closeForControlFlood(receiver);
}

}  // namespace quorvel
