#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "core/audio/program_audio_packet.hpp"
#include "core/audio/program_audio_packet_protector.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"
#include "transport/audio/program_audio_sequence_window.hpp"

namespace quorvel {

enum class ProgramAudioTransportErrorCase { connectionClosed, invalidRecordLength };

QUORVEL_ENUM_NAMES(ProgramAudioTransportErrorCase, "connectionClosed", "invalidRecordLength");

const std::error_category& programAudioTransportErrorCategory();
inline std::error_code make_error_code(ProgramAudioTransportErrorCase c) {
    return {static_cast<int>(c) + 1, programAudioTransportErrorCategory()};
}

}  // namespace quorvel

template <>
struct std::is_error_code_enum<quorvel::ProgramAudioTransportErrorCase> : std::true_type {};

namespace quorvel {

// Decides whether a parsed packet belongs to this receiver's stream: opens it
// and returns the plaintext, or nothing. It runs before a source may take
// over or the sequence window may move, so a forged packet of the right shape
// changes nothing; each packet is opened once and its plaintext goes on.
using ProgramAudioPacketValidator = std::function<std::optional<Bytes>(const ProgramAudioPacket&)>;

// The validator of one receiver's session: the packet must carry the stream
// id of its configuration (none known yet refuses everything) and open with
// the session's protector. The stream id may change (a new configuration);
// any thread.
class ProgramAudioStreamGate {
public:
    explicit ProgramAudioStreamGate(ProgramAudioPacketProtector protector)
        : protector_(std::move(protector)) {}

    void setStreamID(std::uint16_t streamID) { streamID_ = streamID; }
    std::optional<Bytes> open(const ProgramAudioPacket& packet) const;
    // A validator that holds the gate.
    static ProgramAudioPacketValidator validator(
        std::shared_ptr<const ProgramAudioStreamGate> gate);

private:
    const ProgramAudioPacketProtector protector_;
    std::atomic<std::uint16_t> streamID_{0};
};

// The receiving end of one receiver's program-audio channel. Packets that
// pass the validator arrive with their plaintext, in arrival order; the
// sequence window tells new, reordered, duplicate and too-old packets apart.
// Callbacks run on the receiver's queue; set them before start().
class ProgramAudioPacketReceiving {
public:
    virtual ~ProgramAudioPacketReceiving() = default;

    std::function<void(const ProgramAudioPacket&, const Bytes& plaintext)> onPacket;
    std::function<void(std::error_code)> onError;
    std::function<void(std::uint16_t port)> onReady;
    std::function<void(ProgramAudioSequenceDisposition)> onSequenceDisposition;

    // Opens the listener; the platform's error when it cannot.
    virtual std::error_code start() = 0;
    virtual void stop() = 0;
};

}  // namespace quorvel
