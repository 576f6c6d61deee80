/*
 * Rebuilds video frames from packets and estimates how many packets were lost. A packet is checked
 * against the retired keys, its stream's window and the recently finished frames before it may
 * join or open a pending frame. A pending frame that becomes complete, directly or by rebuilding
 * one fragment from parity, is returned and moves to the recent observations if packets are still
 * outstanding, otherwise to the retired keys. Loss is added when an incomplete entry is evicted or
 * leaves the window, and then its key is retired. The private helpers take no lock and rely on the
 * one held by the public operation.
 */
#include "core/video/video_frame_reassembler.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/support/xor_bytes.hpp"

namespace quorvel {

namespace {

using E = VideoPacketErrorCase;

// A linear scan, cheap because the tables are small. Callers use the result without testing for
// end(), which holds because they call it only on a full table and every table limit is at least
// 1. Equal times yield the lowest key.
template <class Map, class TimeOf>
auto oldestEntry(Map& map, TimeOf timeOf) {
    return std::min_element(map.begin(), map.end(), [&](const auto& a, const auto& b) {
        return timeOf(a.second) < timeOf(b.second);
    });
}

}  // namespace

// The other tables grow with the window but have floors: a limit of 3 gives 8 observations, 16
// retired keys and 8 streams, while 6 gives 12, 24 and 12. Limits above 8 are clamped first, so
// they give 16, 32 and 16.
VideoFrameReassembler::VideoFrameReassembler(std::int64_t maximumPendingFrames,
                                             std::int64_t maximumFrameBytes)
    : maximumPendingFrames_(
          static_cast<std::size_t>(std::clamp<std::int64_t>(maximumPendingFrames, 1, 8))),
      maximumFrameBytes_(static_cast<std::size_t>(
          std::clamp<std::int64_t>(maximumFrameBytes, 0, kMaximumFrameByteLimit))),
      maximumRecentObservations_(maximumPendingFrames > 3 ? 2 * maximumPendingFrames_ : 8),
      maximumRetiredFrames_(maximumPendingFrames > 3 ? 4 * maximumPendingFrames_ : 16),
      maximumTrackedStreams_(maximumPendingFrames > 3 ? 2 * maximumPendingFrames_ : 8) {}

VideoFrameReassembler::FrameShape VideoFrameReassembler::shapeOf(const VideoPacketHeader& header) {
    const bool hasFec = header.flags.contains(VideoPacketFlags::fec);
    FrameShape shape;
    shape.packetCount = header.packetCount;
    shape.dataPacketCount = static_cast<std::uint16_t>(header.packetCount - (hasFec ? 1 : 0));
    // The parity flag is removed so that the parity packet compares equal to the data packets of
    // its frame.
    shape.flags = header.flags.subtracting(VideoPacketFlags::parity);
    shape.presentationTimeNanoseconds = header.presentationTimeNanoseconds;
    shape.finalFragmentPayloadLength = header.finalFragmentPayloadLength;
    return shape;
}

std::size_t VideoFrameReassembler::missingPacketCount(const PendingFrame& frame) {
    const std::size_t held = frame.fragments.size() + (frame.parity ? 1 : 0);
    return frame.shape.packetCount > held ? frame.shape.packetCount - held : 0;
}

// Saturates at the maximum instead of wrapping, which would turn a huge loss into a small one.
void VideoFrameReassembler::addLoss(std::uint64_t count) {
    const auto room = std::numeric_limits<std::uint64_t>::max() - unreportedPacketLoss_;
    unreportedPacketLoss_ += std::min(count, room);
}

void VideoFrameReassembler::retire(const FrameKey& key, std::uint64_t now) {
    // A key already present only has its time refreshed, so it must not push another key out of a
    // full table.
    if (!retired_.contains(key) && retired_.size() >= maximumRetiredFrames_) {
        retired_.erase(oldestEntry(retired_, [](std::uint64_t at) { return at; }));
    }
    retired_[key] = now;
}

void VideoFrameReassembler::prune(std::uint16_t streamID, std::uint64_t highest,
                                  std::uint64_t now) {
    auto outOfWindow = [&](const FrameKey& key) {
        // The first comparison keeps the unsigned subtraction below from wrapping. With a limit of
        // 3 and a highest sequence of 10, frames 8 to 10 stay and frame 7 goes, since 10 - 7 = 3.
        return key.streamID == streamID && key.frameSequence <= highest &&
               highest - key.frameSequence >= maximumPendingFrames_;
    };
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!outOfWindow(it->first)) {
            ++it;
            continue;
        }
        addLoss(missingPacketCount(it->second));
        // The key is copied because erasing the entry destroys the one the iterator refers to.
        const FrameKey key = it->first;
        it = pending_.erase(it);
        retire(key, now);
    }
    for (auto it = recentObservations_.begin(); it != recentObservations_.end();) {
        if (!outOfWindow(it->first)) {
            ++it;
            continue;
        }
        // Gaps of a finished frame become loss only when its observation is given up; until then a
        // late packet can still fill them.
        addLoss(it->second.missingPacketIndices.size());
        const FrameKey key = it->first;
        it = recentObservations_.erase(it);
        retire(key, now);
    }
}

// Checks fragment lengths of frames sent with parity; frames without it pass unchecked. The
// partial form accepts gaps, the complete form also demands the full number of data fragments. For
// example, with a 1000-byte parity and a final length of 400, the last fragment must have 400
// bytes and the others 1000.
std::optional<VideoPacketErrorCase> VideoFrameReassembler::checkFragments(
    const PendingFrame& frame, FragmentCheck form) const {
    const FrameShape& shape = frame.shape;
    if (!shape.flags.contains(VideoPacketFlags::fec)) return std::nullopt;
    if (shape.dataPacketCount < 1) return E::invalidFECMetadata;
    if (form == FragmentCheck::complete && frame.fragments.size() != shape.dataPacketCount) {
        return E::invalidFECMetadata;
    }
    std::optional<std::size_t> reference;
    if (frame.parity) {
        // Without parity, fragment 0 supplies the common length. A single-fragment frame has no
        // such reference, as its only fragment is also the last and is held to the final length.
        reference = frame.parity->size();
    } else if (form == FragmentCheck::complete && shape.dataPacketCount > 1) {
        auto first = frame.fragments.find(0);
        if (first != frame.fragments.end()) reference = first->second.size();
    }
    if (reference &&
        (*reference < shape.finalFragmentPayloadLength || *reference > maximumFrameBytes_)) {
        return E::invalidFECMetadata;
    }
    const std::uint16_t lastIndex = static_cast<std::uint16_t>(shape.dataPacketCount - 1);
    for (const auto& [index, bytes] : frame.fragments) {
        if (index == lastIndex) {
            if (bytes.size() != shape.finalFragmentPayloadLength) return E::invalidFECMetadata;
        } else if (reference && bytes.size() != *reference) {
            return E::invalidFECMetadata;
        }
    }
    return std::nullopt;
}

std::variant<Bytes, VideoPacketErrorCase> VideoFrameReassembler::assemble(
    const PendingFrame& frame) const {
    if (auto error = checkFragments(frame, FragmentCheck::complete)) return *error;
    std::size_t total = 0;
    // Finding every index from 0 up, when the count already matches, proves there are no gaps or
    // strays, so the map's ascending order below is the frame's byte order.
    for (std::uint16_t i = 0; i < frame.shape.dataPacketCount; ++i) {
        auto it = frame.fragments.find(i);
        if (it == frame.fragments.end()) return E::inconsistentFrameMetadata;
        total += it->second.size();
    }
    if (total > maximumFrameBytes_) return E::frameTooLarge;
    Bytes data;
    data.reserve(total);
    for (const auto& [index, bytes] : frame.fragments) appendBytes(data, bytes);
    return data;
}

// Rebuilds the single missing fragment by XORing the parity with the fragments held: parity 0x3C
// and a held byte 0x0F give 0x33. The caller ensures that exactly one data fragment is absent; the
// result is stored in the frame before it is assembled.
std::variant<Bytes, VideoPacketErrorCase> VideoFrameReassembler::recover(
    PendingFrame& frame) const {
    if (auto error = checkFragments(frame, FragmentCheck::partial)) return *error;
    if (!frame.parity || frame.shape.dataPacketCount == 0) return E::invalidFECMetadata;
    std::uint16_t missing = 0;
    while (missing < frame.shape.dataPacketCount && frame.fragments.contains(missing)) ++missing;
    if (missing == frame.shape.dataPacketCount) return E::invalidFECMetadata;

    Bytes rebuilt = *frame.parity;
    for (const auto& [index, bytes] : frame.fragments) xorInto(rebuilt, bytes);
    const bool isLast = missing + 1 == frame.shape.dataPacketCount;
    // The parity is as long as a full fragment, so a rebuilt last fragment must be cut to its own,
    // possibly shorter, length.
    const std::size_t length =
        isLast ? frame.shape.finalFragmentPayloadLength : frame.parity->size();
    if (rebuilt.size() < length) return E::invalidFECMetadata;
    if (frame.receivedBytes + length > maximumFrameBytes_) return E::frameTooLarge;
    rebuilt.resize(length);
    frame.receivedBytes += length;
    frame.fragments.emplace(missing, std::move(rebuilt));
    return assemble(frame);
}

std::set<std::uint16_t> VideoFrameReassembler::missingIndices(const PendingFrame& frame) {
    std::set<std::uint16_t> missing;
    // Parity travels under the last index and is held apart from the fragments. With five packets,
    // of which 0, 1, 3 and the parity arrived, the result is {2}.
    const std::uint32_t parityIndex = frame.shape.packetCount - 1u;
    for (std::uint32_t i = 0; i < frame.shape.packetCount; ++i) {
        const auto index = static_cast<std::uint16_t>(i);
        if (frame.fragments.contains(index)) continue;
        if (frame.parity && i == parityIndex) continue;
        missing.insert(index);
    }
    return missing;
}

void VideoFrameReassembler::recordFinished(const FrameKey& key, const FrameShape& shape,
                                           std::set<std::uint16_t> missing, std::uint64_t now) {
    // With nothing outstanding there is no late packet to wait for, so the key is retired at once.
    // Otherwise the observation keeps refusing the frame's packets while it collects the late
    // ones.
    if (missing.empty()) {
        retire(key, now);
        return;
    }
    if (recentObservations_.size() >= maximumRecentObservations_) {
        auto oldest = oldestEntry(recentObservations_,
                                  [](const RecentFrameObservation& o) { return o.createdAt; });
        addLoss(oldest->second.missingPacketIndices.size());
        const FrameKey evicted = oldest->first;
        recentObservations_.erase(oldest);
        retire(evicted, now);
    }
    recentObservations_[key] = RecentFrameObservation{shape, now, std::move(missing)};
}

VideoFrameReassemblyResult VideoFrameReassembler::receive(const VideoPacket& packet,
                                                          std::uint64_t now) {
    if (auto error = packet.validate()) return *error;
    const VideoPacketHeader& header = packet.header;
    const FrameKey key{header.streamID, header.frameSequence};
    std::lock_guard guard(lock_);

    // Comes before the progress update, so packets of retired frames neither move the window nor
    // refresh the stream's time.
    if (retired_.contains(key)) return std::monostate{};

    auto progress = streamProgress_.find(header.streamID);
    if (progress != streamProgress_.end()) {
        StreamProgress& stream = progress->second;
        if (stream.highestSequence < header.frameSequence) {
            stream.highestSequence = header.frameSequence;
        } else if (stream.highestSequence - header.frameSequence >= maximumPendingFrames_) {
            return std::monostate{};
        }
        stream.observedAt = now;
    } else {
        // An evicted stream starts again from whatever sequence its next packet carries.
        if (streamProgress_.size() >= maximumTrackedStreams_) {
            streamProgress_.erase(
                oldestEntry(streamProgress_, [](const StreamProgress& s) { return s.observedAt; }));
        }
        progress =
            streamProgress_.emplace(header.streamID, StreamProgress{header.frameSequence, now})
                .first;
    }
    // Runs before the lookups so that frames the advancing window has passed free their slots
    // first.
    prune(header.streamID, progress->second.highestSequence, now);

    const FrameShape shape = shapeOf(header);
    if (auto seen = recentObservations_.find(key); seen != recentObservations_.end()) {
        // A packet whose shape differs from the finished frame is ignored without an error and
        // fills no gap.
        if (seen->second.shape == shape) {
            seen->second.missingPacketIndices.erase(header.packetIndex);
            if (seen->second.missingPacketIndices.empty()) {
                recentObservations_.erase(seen);
                retire(key, now);
            }
        }
        return std::monostate{};
    }

    if (packet.payload.size() > maximumFrameBytes_) return E::frameTooLarge;

    auto found = pending_.find(key);
    if (found == pending_.end()) {
        // The window is kept per stream, but this limit is shared by the pending frames of all
        // streams, so a busy stream can displace another's oldest frame. Retiring the displaced
        // key stops its late packets from reopening a frame whose gaps were already counted.
        if (pending_.size() >= maximumPendingFrames_) {
            auto oldest = oldestEntry(pending_, [](const PendingFrame& f) { return f.createdAt; });
            addLoss(missingPacketCount(oldest->second));
            const FrameKey abandoned = oldest->first;
            pending_.erase(oldest);
            retire(abandoned, now);
        }
        PendingFrame fresh;
        fresh.shape = shape;
        fresh.createdAt = now;
        found = pending_.emplace(key, std::move(fresh)).first;
    }
    PendingFrame& frame = found->second;
    // Discards the whole frame, not just the packet, and leaves `frame` and `found` invalid, so
    // callers return at once. It neither counts loss nor retires the key, so a later packet of
    // that sequence opens a new frame.
    auto drop = [&](VideoPacketErrorCase error) -> VideoFrameReassemblyResult {
        pending_.erase(found);
        return error;
    };
    if (frame.shape != shape) return drop(E::inconsistentFrameMetadata);

    if (header.flags.contains(VideoPacketFlags::parity)) {
        if (frame.parity) {
            if (*frame.parity == packet.payload) return std::monostate{};
            return drop(E::conflictingDuplicatePacket);
        }
        frame.parity = packet.payload;
    } else {
        auto held = frame.fragments.find(header.packetIndex);
        if (held != frame.fragments.end()) {
            if (held->second == packet.payload) return std::monostate{};
            return drop(E::conflictingDuplicatePacket);
        }
        frame.fragments.emplace(header.packetIndex, packet.payload);
        // Parity bytes are left out of this sum, which bounds the size of the assembled frame.
        frame.receivedBytes += packet.payload.size();
        if (frame.receivedBytes > maximumFrameBytes_) return drop(E::frameTooLarge);
    }

    std::variant<Bytes, VideoPacketErrorCase> completed;
    int recovered = 0;
    // The finished frame is recorded as it arrived, so a rebuilt fragment
    // stays missing and its late packet is absorbed rather than counted lost.
    std::set<std::uint16_t> missing;
    // Completion does not wait for parity; a parity packet not yet seen stays in the missing set.
    if (frame.fragments.size() == frame.shape.dataPacketCount) {
        missing = missingIndices(frame);
        completed = assemble(frame);
    } else if (frame.shape.flags.contains(VideoPacketFlags::fec) && frame.parity &&
               frame.fragments.size() + 1 == frame.shape.dataPacketCount) {
        // The gaps must be taken before recovery, which inserts the rebuilt fragment into the
        // frame.
        missing = missingIndices(frame);
        completed = recover(frame);
        recovered = 1;
    } else {
        // Checking lengths while packets are still outstanding drops a contradictory frame early
        // instead of holding its slot.
        if (auto error = checkFragments(frame, FragmentCheck::partial)) return drop(*error);
        return std::monostate{};
    }
    if (auto* error = std::get_if<VideoPacketErrorCase>(&completed)) return drop(*error);

    // `key` and `shape` are local copies and `completed` owns its bytes, so they outlive the
    // erased entry.
    pending_.erase(found);
    recordFinished(key, shape, std::move(missing), now);
    ReassembledVideoFrame result;
    result.streamID = key.streamID;
    result.frameSequence = key.frameSequence;
    result.presentationTimeNanoseconds = shape.presentationTimeNanoseconds;
    result.codec =
        shape.flags.contains(VideoPacketFlags::h264) ? VideoCodec::h264 : VideoCodec::hevc;
    result.isKeyFrame = shape.flags.contains(VideoPacketFlags::keyFrame);
    result.recoveredPacketCount = recovered;
    result.data = std::get<Bytes>(std::move(completed));
    return result;
}

std::uint64_t VideoFrameReassembler::drainEstimatedPacketLoss() {
    std::lock_guard guard(lock_);
    // Reading and clearing under one lock reports each counted loss once. Gaps in frames still
    // pending or under observation are not included yet.
    return std::exchange(unreportedPacketLoss_, 0);
}

}  // namespace quorvel
