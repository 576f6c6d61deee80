#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/audio/program_audio_packet_protector.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "transport/audio/program_audio_packet_sending.hpp"

namespace quorvel {

enum class ProgramAudioBroadcasterErrorCase {
    unknownEndpoint,
    invalidPresentationDelay,
    packetSequenceExhausted,
    presentationTimeOverflow,
};

QUORVEL_ENUM_NAMES(ProgramAudioBroadcasterErrorCase, "unknownEndpoint", "invalidPresentationDelay",
                   "packetSequenceExhausted", "presentationTimeOverflow");
QUORVEL_ERROR_TEXTS(ProgramAudioBroadcasterErrorCase,
                    "오디오 예약 지연을 적용할 수신기 통로가 없습니다.",
                    "기기별 오디오 예약 지연 값이 안전 범위를 벗어났습니다.",
                    "오디오 패킷 순서를 더 만들 수 없어 재연결이 필요합니다.",
                    "오디오 공통 재생 시각을 안전하게 계산하지 못했습니다.");

using ProgramAudioBroadcasterError = CaseError<ProgramAudioBroadcasterErrorCase>;

// What the broadcaster reports after an operation returned: its own cases, a
// malformed chunk, a sealing rule broken for one receiver, or a sender's
// channel error.
using ProgramAudioBroadcastFailure =
    std::variant<ProgramAudioBroadcasterErrorCase, SystemAudioCaptureErrorCase,
                 ProgramAudioErrorCase, std::error_code>;

// The host's sending side of the speaker group: one endpoint per receiver
// (sender, packet protector, stream id, delay, enabled flag). Every captured
// chunk is cut into blocks of at most 240 frames; each block gets the chunk's
// presentation time plus its offset plus the receiver's delay and is sealed
// once per enabled receiver and handed to that receiver's sender. A
// receiver's sequence numbers run without gaps across its priming packet,
// every chunk and every replacement of its endpoint, and never restart while
// the broadcaster lives. All state and both callbacks live on `queue`
// ("app.quorvel.audio.broadcast"). The synchronous operations wait for the
// queue and must never be called from it (debug builds stop); the others
// return at once and keep their order.
class ProgramAudioBroadcaster final : public std::enable_shared_from_this<ProgramAudioBroadcaster> {
public:
    static constexpr std::uint64_t defaultPresentationLeadTimeNanoseconds = 55'000'000;

    // `clock` (uptime) must outlive the broadcaster.
    static std::shared_ptr<ProgramAudioBroadcaster> create(std::shared_ptr<TaskRunner> queue,
                                                           const Clock& clock);
    ProgramAudioBroadcaster(const ProgramAudioBroadcaster&) = delete;
    ProgramAudioBroadcaster& operator=(const ProgramAudioBroadcaster&) = delete;

    // The receiver is absent for failures of a whole chunk. Set once, before use.
    std::function<void(std::optional<DeviceID>, ProgramAudioBroadcastFailure)> onError;
    std::function<void(DeviceID)> onPacketDropped;

    // Synchronous. Installs (or replaces) the receiver's endpoint, starts its
    // sender and sends it one silent priming frame. Throws
    // ProgramAudioBroadcasterError (delay, exhausted sequence) or
    // ProgramAudioError (token, sealing); on failure nothing changes and the
    // new sender is cancelled.
    void addEndpoint(DeviceID receiverID, std::shared_ptr<ProgramAudioPacketSending> sender,
                     const SymmetricKey& audioKey, ByteView audioSessionToken,
                     std::uint16_t streamID, bool isEnabled, double presentationDelayMilliseconds);
    void removeEndpoint(DeviceID receiverID);
    bool hasEndpoint(DeviceID receiverID);
    void setPresentationDelay(double milliseconds, DeviceID receiverID);
    void setEndpointEnabled(bool isEnabled, DeviceID receiverID);

    // Asynchronous.
    void removeAllEndpoints();
    void setBroadcasting(bool isBroadcasting);
    void setPresentationLeadTime(std::uint16_t milliseconds);
    // `presentationTimeNanoseconds`: when the chunk's first frame sounds on
    // every receiver, before each receiver's own delay.
    void broadcast(CapturedProgramAudioChunk chunk, std::uint64_t presentationTimeNanoseconds);
    // Base time max(now, capture time) + the lead time.
    void broadcast(CapturedProgramAudioChunk chunk);

    // Milliseconds to nanoseconds, halves away from zero; absent unless
    // finite and within 0...500.
    static std::optional<std::uint64_t> presentationDelayNanoseconds(double milliseconds);
    // Offset of the block starting `frame` frames into a chunk (truncated).
    static std::uint64_t blockOffsetNanoseconds(std::int64_t frame);

private:
    struct Endpoint {
        std::uint64_t generation = 0;
        std::shared_ptr<ProgramAudioPacketSending> sender;
        std::shared_ptr<const ProgramAudioPacketProtector> protector;
        std::uint16_t streamID = 0;
        std::uint64_t nextSequence = 0;
        std::uint64_t presentationDelayNanoseconds = 0;
        bool isEnabled = true;
    };

    ProgramAudioBroadcaster(std::shared_ptr<TaskRunner> queue, const Clock& clock);

    void post(std::function<void(ProgramAudioBroadcaster&)> step);
    void broadcastOnQueue(const CapturedProgramAudioChunk& chunk, std::uint64_t base);
    void report(std::optional<DeviceID> receiver, ProgramAudioBroadcastFailure failure);

    const std::shared_ptr<TaskRunner> queue_;
    const Clock& clock_;

    // Queue-only state.
    std::map<DeviceID, Endpoint> endpoints_;
    std::map<DeviceID, std::uint64_t> nextSequenceByReceiver_;
    bool isBroadcasting_ = false;
    std::uint64_t presentationLeadTimeNanoseconds_ = defaultPresentationLeadTimeNanoseconds;
    std::atomic<std::uint64_t> nextGeneration_{1};
};

}  // namespace quorvel
