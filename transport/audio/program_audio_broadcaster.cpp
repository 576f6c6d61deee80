/*
 * Cuts captured program audio into packet-sized blocks, seals every block separately for each
 * enabled receiver and hands it to that receiver's sender with the time it is due to play. The
 * endpoint table, the sequence numbers and the broadcasting switch are used on one queue. Calls
 * that add, remove, query or adjust a single endpoint wait for that queue and can so return a
 * result or throw; the others post a step and return at once. Sequence numbers are remembered per
 * receiver apart from the endpoints, so they outlast an endpoint's removal.
 */
#include "transport/audio/program_audio_broadcaster.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/audio/program_audio_limits.hpp"
#include "core/runtime/run_synchronously.hpp"

namespace quorvel {

namespace {

using E = ProgramAudioBroadcasterErrorCase;

// Compares before adding, because an unsigned sum would wrap silently. With `a` at UINT64_MAX - 5,
// a `b` of 5 still fits and a `b` of 6 gives nothing.
std::optional<std::uint64_t> addChecked(std::uint64_t a, std::uint64_t b) {
    if (a > UINT64_MAX - b) return std::nullopt;
    return a + b;
}

}  // namespace

std::shared_ptr<ProgramAudioBroadcaster> ProgramAudioBroadcaster::create(
    std::shared_ptr<TaskRunner> queue, const Clock& clock) {
    return std::shared_ptr<ProgramAudioBroadcaster>(
        new ProgramAudioBroadcaster(std::move(queue), clock));
}

ProgramAudioBroadcaster::ProgramAudioBroadcaster(std::shared_ptr<TaskRunner> queue,
                                                 const Clock& clock)
    : queue_(std::move(queue)), clock_(clock) {}

// Accepts 0 to 500 ms, so 12.5 becomes 12,500,000 ns. The finite check is needed for NaN, which
// would pass both range comparisons.
std::optional<std::uint64_t> ProgramAudioBroadcaster::presentationDelayNanoseconds(
    double milliseconds) {
    if (!std::isfinite(milliseconds) || milliseconds < 0 || milliseconds > 500) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(milliseconds * 1'000'000.0));
}

// Frame 480 lies 10,000,000 ns into the chunk; frame 1 gives 20,833 with the fraction cut off.
// Each offset is computed from the chunk's start, so these cuts do not add up from block to block.
std::uint64_t ProgramAudioBroadcaster::blockOffsetNanoseconds(std::int64_t frame) {
    return static_cast<std::uint64_t>((static_cast<double>(frame) / 48'000.0) * 1'000'000'000.0);
}

// Queued steps hold only a weak pointer: they do not keep the broadcaster alive, and those that
// run after its end do nothing.
void ProgramAudioBroadcaster::post(std::function<void(ProgramAudioBroadcaster&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

// An empty receiver means the failure concerns the chunk as a whole, not one endpoint.
void ProgramAudioBroadcaster::report(std::optional<DeviceID> receiver,
                                     ProgramAudioBroadcastFailure failure) {
    if (onError) onError(receiver, std::move(failure));
}

void ProgramAudioBroadcaster::addEndpoint(DeviceID receiverID,
                                          std::shared_ptr<ProgramAudioPacketSending> sender,
                                          const SymmetricKey& audioKey, ByteView audioSessionToken,
                                          std::uint16_t streamID, bool isEnabled,
                                          double presentationDelayMilliseconds) {
    // Checked before the sender is given callbacks or any endpoint changes, so a bad delay leaves
    // everything as it was.
    const auto delay = presentationDelayNanoseconds(presentationDelayMilliseconds);
    if (!delay) throw ProgramAudioBroadcasterError(E::invalidPresentationDelay);
    auto protector =
        std::make_shared<const ProgramAudioPacketProtector>(audioKey, audioSessionToken);
    // Tells two endpoints of the same receiver apart. If the old one has generation 4 and its
    // replacement 5, a late error from the old sender no longer matches and is dropped.
    const std::uint64_t generation = nextGeneration_++;

    // Reports of a sender count only while its endpoint is the current one.
    auto current = [receiverID, generation](ProgramAudioBroadcaster& self) {
        auto found = self.endpoints_.find(receiverID);
        return found != self.endpoints_.end() && found->second.generation == generation;
    };
    std::weak_ptr<ProgramAudioBroadcaster> weak = weak_from_this();
    // Set before `start`, so early reports are not missed. The weak pointer avoids a cycle, since
    // the endpoint table owns the sender, and the hop to the queue is needed because `current`
    // reads that table.
    sender->onError = [weak, current, receiverID](std::error_code error) {
        if (auto self = weak.lock()) {
            self->post([current, receiverID, error](ProgramAudioBroadcaster& b) {
                if (current(b)) b.report(receiverID, error);
            });
        }
    };
    sender->onPacketDropped = [weak, current, receiverID] {
        if (auto self = weak.lock()) {
            self->post([current, receiverID](ProgramAudioBroadcaster& b) {
                if (current(b) && b.onPacketDropped) b.onPacketDropped(receiverID);
            });
        }
    };

    std::shared_ptr<ProgramAudioPacketSending> replaced;
    try {
        runSynchronously(*queue_, "broadcast queue", [&] {
            // A returning receiver continues its numbering. With 41 stored, the priming packet
            // below takes 41 and the first audio packet 42; a new receiver primes with 0 and
            // starts its audio at 1.
            auto known = nextSequenceByReceiver_.find(receiverID);
            const std::uint64_t sequence =
                known == nextSequenceByReceiver_.end() ? 0 : known->second;
            // The highest value is never sent, because the number after it would wrap to 0.
            if (sequence == UINT64_MAX)
                throw ProgramAudioBroadcasterError(E::packetSequenceExhausted);
            // One frame of silence, stamped with the current time without lead or delay. It is
            // sealed before the old endpoint is touched, so a sealing failure leaves that one
            // running.
            const Bytes silentFrame(ProgramAudioLimits::bytesPerFrame, 0);
            auto sealed =
                protector->seal(silentFrame, streamID, sequence, clock_.uptimeNanoseconds(),
                                ProgramAudioPacketFlags::primingFrame);
            if (auto* error = std::get_if<ProgramAudioErrorCase>(&sealed)) {
                throw ProgramAudioError(*error);
            }
            nextSequenceByReceiver_[receiverID] = sequence + 1;
            if (auto old = endpoints_.find(receiverID); old != endpoints_.end()) {
                replaced = old->second.sender;
                endpoints_.erase(old);
                replaced->cancel();
            }
            endpoints_[receiverID] =
                Endpoint{generation, sender, protector, streamID, sequence + 1, *delay, isEnabled};
            // Still within the same queue step, so the priming packet goes out before any
            // broadcast step can send audio through this sender.
            sender->start();
            sender->send(std::move(std::get<ProgramAudioPacket>(sealed)));
        });
    } catch (...) {
        // A sender that could not be added is cancelled here; the caller gets the original error.
        sender->cancel();
        throw;
    }
}

void ProgramAudioBroadcaster::removeEndpoint(DeviceID receiverID) {
    auto removed = runSynchronously(*queue_, "broadcast queue",
                                    [&]() -> std::shared_ptr<ProgramAudioPacketSending> {
                                        auto found = endpoints_.find(receiverID);
                                        if (found == endpoints_.end()) return nullptr;
                                        auto sender = found->second.sender;
                                        endpoints_.erase(found);
                                        return sender;
                                    });
    // Cancelled after the queue step, once no broadcast can find the endpoint. An unknown receiver
    // is ignored.
    if (removed) removed->cancel();
}

bool ProgramAudioBroadcaster::hasEndpoint(DeviceID receiverID) {
    return runSynchronously(*queue_, "broadcast queue",
                            [&] { return endpoints_.contains(receiverID); });
}

void ProgramAudioBroadcaster::setPresentationDelay(double milliseconds, DeviceID receiverID) {
    const auto delay = presentationDelayNanoseconds(milliseconds);
    if (!delay) throw ProgramAudioBroadcasterError(E::invalidPresentationDelay);
    // A chunk is sent within one step, so a new delay takes effect between chunks and never in the
    // middle of one.
    runSynchronously(*queue_, "broadcast queue", [&] {
        auto found = endpoints_.find(receiverID);
        if (found == endpoints_.end()) throw ProgramAudioBroadcasterError(E::unknownEndpoint);
        found->second.presentationDelayNanoseconds = *delay;
    });
}

void ProgramAudioBroadcaster::setEndpointEnabled(bool isEnabled, DeviceID receiverID) {
    runSynchronously(*queue_, "broadcast queue", [&] {
        auto found = endpoints_.find(receiverID);
        if (found == endpoints_.end()) throw ProgramAudioBroadcasterError(E::unknownEndpoint);
        // A disabled endpoint keeps its sender and uses up no sequence numbers, so enabling it
        // again continues without a gap.
        found->second.isEnabled = isEnabled;
    });
}

// Also switches broadcasting off: endpoints added later stay without audio until
// `setBroadcasting(true)`.
void ProgramAudioBroadcaster::removeAllEndpoints() {
    post([](ProgramAudioBroadcaster& self) {
        for (auto& [id, endpoint] : self.endpoints_) endpoint.sender->cancel();
        self.endpoints_.clear();
        self.isBroadcasting_ = false;
    });
}

void ProgramAudioBroadcaster::setBroadcasting(bool isBroadcasting) {
    post(
        [isBroadcasting](ProgramAudioBroadcaster& self) { self.isBroadcasting_ = isBroadcasting; });
}

void ProgramAudioBroadcaster::setPresentationLeadTime(std::uint16_t milliseconds) {
    // Values outside the range are pulled in, not refused: 5 becomes 10 ms and 900 becomes 500 ms.
    const std::uint64_t lead =
        std::uint64_t{std::clamp<std::uint16_t>(milliseconds, 10, 500)} * 1'000'000;
    post([lead](ProgramAudioBroadcaster& self) { self.presentationLeadTimeNanoseconds_ = lead; });
}

// The caller's time is taken as it is, without the lead time; each endpoint's own delay is still
// added.
void ProgramAudioBroadcaster::broadcast(CapturedProgramAudioChunk chunk,
                                        std::uint64_t presentationTimeNanoseconds) {
    post([chunk = std::move(chunk), presentationTimeNanoseconds](ProgramAudioBroadcaster& self) {
        self.broadcastOnQueue(chunk, presentationTimeNanoseconds);
    });
}

void ProgramAudioBroadcaster::broadcast(CapturedProgramAudioChunk chunk) {
    post([chunk = std::move(chunk)](ProgramAudioBroadcaster& self) {
        if (!self.isBroadcasting_ || self.endpoints_.empty()) return;
        // The clock is read when the step runs, so a chunk that waited is not scheduled from a
        // moment already past. With the clock at 1,000 ms, a chunk stamped 980 ms and a lead of
        // 100 ms, playback is due at 1,100 ms.
        const std::uint64_t start =
            std::max(self.clock_.uptimeNanoseconds(), chunk.presentationTimeNanoseconds);
        const auto base = addChecked(start, self.presentationLeadTimeNanoseconds_);
        if (!base) {
            self.report(std::nullopt, E::presentationTimeOverflow);
            return;
        }
        self.broadcastOnQueue(chunk, *base);
    });
}

void ProgramAudioBroadcaster::broadcastOnQueue(const CapturedProgramAudioChunk& chunk,
                                               std::uint64_t base) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (!isBroadcasting_ || endpoints_.empty()) return;
    const std::int64_t frames = chunk.frameCount;
    const ByteView pcm = chunk.bytes();
    // The check below divides first, so an oversized frame count is refused before the
    // multiplication could wrap.
    constexpr auto kFrameBytes = static_cast<std::size_t>(ProgramAudioLimits::bytesPerFrame);
    // The byte count is checked before any block is cut from it.
    if (frames < 1 || static_cast<std::uint64_t>(frames) > pcm.size() / kFrameBytes ||
        pcm.size() != static_cast<std::size_t>(frames) * kFrameBytes) {
        report(std::nullopt, SystemAudioCaptureErrorCase::malformedSampleBuffer);
        return;
    }
    // The IDs are copied because an endpoint may be erased during the loop, which would break an
    // iteration over the table itself. Every block looks its receivers up again.
    std::vector<DeviceID> receivers;
    receivers.reserve(endpoints_.size());
    for (const auto& [id, endpoint] : endpoints_) receivers.push_back(id);

    constexpr std::int64_t kBlock = ProgramAudioLimits::maximumFramesPerPacket;
    for (std::int64_t k = 0; k < frames; k += kBlock) {
        const std::int64_t count = std::min(frames - k, kBlock);
        // Sealed straight from the chunk's shared bytes: no copy per block.
        const ByteView block = pcm.subspan(static_cast<std::size_t>(k) * kFrameBytes,
                                           static_cast<std::size_t>(count) * kFrameBytes);
        // Later blocks would overflow too, so the rest of the chunk is given up for all receivers;
        // blocks already sent stay sent.
        const auto blockTime = addChecked(base, blockOffsetNanoseconds(k));
        if (!blockTime) {
            report(std::nullopt, E::presentationTimeOverflow);
            return;
        }
        for (const DeviceID& id : receivers) {
            auto found = endpoints_.find(id);
            if (found == endpoints_.end() || !found->second.isEnabled) continue;
            Endpoint& endpoint = found->second;
            // The endpoint is dropped for good: the remembered number is at its maximum as well,
            // so `addEndpoint` refuses this receiver from now on. The sender is copied first
            // because erasing destroys the endpoint that holds it.
            if (endpoint.nextSequence == UINT64_MAX) {
                report(id, E::packetSequenceExhausted);
                auto sender = endpoint.sender;
                endpoints_.erase(found);
                sender->cancel();
                continue;
            }
            // An overflow here comes from this receiver's own delay, so only its packet is skipped
            // and the others still get the block.
            const auto time = addChecked(*blockTime, endpoint.presentationDelayNanoseconds);
            if (!time) {
                report(id, E::presentationTimeOverflow);
                continue;
            }
            auto sealed =
                endpoint.protector->seal(block, endpoint.streamID, endpoint.nextSequence, *time);
            if (auto* error = std::get_if<ProgramAudioErrorCase>(&sealed)) {
                report(id, *error);
                continue;
            }
            // Advanced only after a successful seal, so a failed block leaves no gap in the
            // numbering. The second copy is what a later `addEndpoint` continues from.
            ++endpoint.nextSequence;
            nextSequenceByReceiver_[id] = endpoint.nextSequence;
            endpoint.sender->send(std::move(std::get<ProgramAudioPacket>(sealed)));
        }
    }
}

}  // namespace quorvel
