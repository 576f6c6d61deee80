/*
 * Turns transport error cases into std::error_code and decides which packets belong to a
 * receiver's stream.
 */
#include "transport/audio/program_audio_packet_receiving.hpp"

#include <string>

namespace quorvel {

namespace {

class ProgramAudioTransportErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "ProgramAudioTransportError"; }
    std::string message(int value) const override {
        // make_error_code() adds 1 because an error_code of 0 means success; connectionClosed
        // travels as 1 and is turned back into 0 here.
        return std::string(caseName(static_cast<ProgramAudioTransportErrorCase>(value - 1)));
    }
};

}  // namespace

const std::error_category& programAudioTransportErrorCategory() {
    // Error codes compare their categories by address, so there must be just this one instance.
    static const ProgramAudioTransportErrorCategory category;
    return category;
}

std::optional<Bytes> ProgramAudioStreamGate::open(const ProgramAudioPacket& packet) const {
    // Read once, so both tests see the same id even if setStreamID() runs meanwhile.
    const std::uint16_t expected = streamID_.load();
    if (expected == 0 || packet.header.streamID != expected) return std::nullopt;
    auto opened = protector_.open(packet);
    if (auto* plaintext = std::get_if<Bytes>(&opened)) return std::move(*plaintext);
    return std::nullopt;
}

ProgramAudioPacketValidator ProgramAudioStreamGate::validator(
    std::shared_ptr<const ProgramAudioStreamGate> gate) {
    return
        [gate = std::move(gate)](const ProgramAudioPacket& packet) { return gate->open(packet); };
}

}  // namespace quorvel
