/*
 * Turns 16-bit stereo chunks into loudness levels for the active session. The analyze path feeds
 * the frames to the meter and, once a report interval of presentation time has passed, has the
 * envelope follower turn the meter's statistics into a level for the handler. One mutex guards the
 * session, meter, follower, last report time and handler. Chunks are ignored until begin sets a
 * session, and begin and end both discard what was measured before.
 */
#include "core/audio/host_program_audio_material_skin_analyzer.hpp"

#include <algorithm>

namespace quorvel {
namespace {

// Builds a little-endian sample byte by byte, so `p` needs no alignment. Bytes 00 80 give -32768,
// hence -1.0; FF 7F give 32767, just under 1.0.
float sampleAt(const std::uint8_t* p) {
    const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<float>(raw) / 32768.0f;
}

}  // namespace

HostProgramAudioMaterialSkinAnalyzer::HostProgramAudioMaterialSkinAnalyzer(std::uint64_t interval,
                                                                           LevelHandler handler)
    : reportIntervalNanoseconds_(
          std::clamp(interval, minimumReportIntervalNanoseconds, maximumReportIntervalNanoseconds)),
      levelHandler_(std::move(handler)) {}

void HostProgramAudioMaterialSkinAnalyzer::setLevelHandler(LevelHandler handler) {
    std::lock_guard lock(stateLock_);
    levelHandler_ = std::move(handler);
}

// The caller must hold stateLock_. With the last report time cleared, the next chunk only starts
// an interval.
void HostProgramAudioMaterialSkinAnalyzer::restartLocked() {
    signalMeter_.reset();
    envelopeFollower_.reset();
    lastReportPresentationTimeNanoseconds_.reset();
}

void HostProgramAudioMaterialSkinAnalyzer::begin(const Uuid& sessionID) {
    std::lock_guard lock(stateLock_);
    activeSessionID_ = sessionID;
    restartLocked();
}

void HostProgramAudioMaterialSkinAnalyzer::end(const std::optional<Uuid>& sessionID) {
    std::lock_guard lock(stateLock_);
    // An end that names another session is ignored, so a late one cannot stop its successor;
    // without an ID it ends whichever session is active.
    if (sessionID && sessionID != activeSessionID_) return;
    activeSessionID_.reset();
    restartLocked();
}

std::uint64_t HostProgramAudioMaterialSkinAnalyzer::skippedChunkCount() const {
    return skippedChunkCount_.load(std::memory_order_relaxed);
}

void HostProgramAudioMaterialSkinAnalyzer::analyze(const CapturedProgramAudioChunk& chunk) {
    analyzeIfFor(chunk, nullptr);
}

void HostProgramAudioMaterialSkinAnalyzer::analyze(const CapturedProgramAudioChunk& chunk,
                                                   const Uuid& sessionID) {
    analyzeIfFor(chunk, &sessionID);
}

void HostProgramAudioMaterialSkinAnalyzer::analyzeIfFor(const CapturedProgramAudioChunk& chunk,
                                                        const Uuid* sessionID) {
    std::unique_lock lock(stateLock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        skippedChunkCount_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!activeSessionID_ || (sessionID != nullptr && *sessionID != *activeSessionID_)) return;
    const std::int64_t n = chunk.frameCount;
    const ByteView bytes = chunk.bytes();
    // A frame is 4 bytes, so 480 frames need 1920. A chunk shorter than its stated count is
    // dropped whole, before the meter changes.
    if (n < 1 || static_cast<std::int64_t>(bytes.size() / 4) < n) return;
    for (std::int64_t frame = 0; frame < n; ++frame) {
        const std::uint8_t* p = bytes.data() + frame * 4;
        signalMeter_.process(sampleAt(p), sampleAt(p + 2));
    }
    const std::uint64_t c = chunk.presentationTimeNanoseconds;
    // The first chunk only sets the start of the interval; its frames are already in the meter and
    // count towards the first report.
    if (!lastReportPresentationTimeNanoseconds_) {
        lastReportPresentationTimeNanoseconds_ = c;
        return;
    }
    // Time went backwards. The unsigned subtraction below would wrap to a huge interval, so
    // measuring starts afresh from this time.
    if (c < *lastReportPresentationTimeNanoseconds_) {
        signalMeter_.reset();
        envelopeFollower_.reset();
        lastReportPresentationTimeNanoseconds_ = c;
        return;
    }
    const std::uint64_t elapsed = c - *lastReportPresentationTimeNanoseconds_;
    if (elapsed < reportIntervalNanoseconds_) return;
    lastReportPresentationTimeNanoseconds_ = c;
    const auto level = envelopeFollower_.level(signalMeter_.frameStatistics(), 1.0f,
                                               static_cast<double>(elapsed) / 1e9);
    // Handler and session are copied under the lock and used after unlocking, so the handler may
    // call setLevelHandler or end without deadlocking.
    auto handler = levelHandler_;
    const Uuid session = *activeSessionID_;
    lock.unlock();
    if (handler) handler(session, level);
}

}  // namespace quorvel
