#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/audio/program_audio_error.hpp"
#include "core/support/bytes.hpp"
#include "core/support/option_set.hpp"

namespace quorvel {

// Bit 0 marks the single silent frame a receiver gets when its endpoint is
// added; every audio packet carries the empty set. 2 or more is refused.
struct ProgramAudioPacketFlags : OptionSet<ProgramAudioPacketFlags, std::uint8_t> {
    using OptionSet::OptionSet;

    static const ProgramAudioPacketFlags primingFrame;
};

inline constexpr ProgramAudioPacketFlags ProgramAudioPacketFlags::primingFrame{std::uint8_t{0x01}};

struct ProgramAudioPacketHeader;
using ProgramAudioPacketHeaderResult =
    std::variant<ProgramAudioPacketHeader, ProgramAudioErrorCase>;

// The 36-byte big-endian header of a program-audio packet. It travels in
// clear and is the associated data of the sealed samples. Stored as given;
// validate() and parse() hold the rules. Plain value; any thread.
struct ProgramAudioPacketHeader {
    static constexpr std::array<std::uint8_t, 4> magic{'Q', 'V', 'A', '1'};
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t serializedLength = 36;

    ProgramAudioPacketFlags flags;
    std::uint16_t streamID = 0;
    std::uint64_t sequence = 0;  // also the nonce counter
    // Host uptime nanoseconds at which the first frame is to be heard.
    std::uint64_t presentationTimeNanoseconds = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t frameCount = 0;
    std::uint8_t channelCount = 0;
    std::uint16_t payloadLength = 0;

    // Writes the 36 bytes at `out`; never fails, does not validate.
    void serializeInto(std::uint8_t* out) const;
    std::array<std::uint8_t, serializedLength> serialized() const;
    // Reads the first 36 bytes of `bytes` and runs validate().
    [[nodiscard]] static ProgramAudioPacketHeaderResult parse(ByteView bytes);
    [[nodiscard]] std::optional<ProgramAudioErrorCase> validate() const;

    bool operator==(const ProgramAudioPacketHeader&) const = default;
};

struct ProgramAudioPacket;
using ProgramAudioPacketResult = std::variant<ProgramAudioPacket, ProgramAudioErrorCase>;

// One sealed block for one receiver: header, ciphertext (4 bytes per frame)
// and a 16-byte tag. The same bytes are one UDP datagram or the body of one
// stream record: header, ciphertext, tag, nothing else. Plain value.
struct ProgramAudioPacket {
    static constexpr std::size_t authenticationTagLength = 16;
    static constexpr std::size_t overheadLength =
        ProgramAudioPacketHeader::serializedLength + authenticationTagLength;
    static constexpr std::size_t minimumSerializedLength = overheadLength + 4;  // one frame
    static constexpr std::size_t maximumSerializedLength = overheadLength + 960;

    ProgramAudioPacketHeader header;
    Bytes encryptedPayload;
    Bytes authenticationTag;

    std::size_t serializedLength() const {
        return ProgramAudioPacketHeader::serializedLength + encryptedPayload.size() +
               authenticationTag.size();
    }
    Bytes serialized() const;
    // Writes serializedLength() bytes at `out`.
    void serializeInto(std::uint8_t* out) const;
    // Splits one received datagram or record body and checks its header; the
    // size is judged before anything is read or copied. Never throws.
    [[nodiscard]] static ProgramAudioPacketResult parse(ByteView bytes);
    // Header rules, then ciphertext length, then tag length.
    [[nodiscard]] std::optional<ProgramAudioErrorCase> validate() const;

    bool operator==(const ProgramAudioPacket&) const = default;
};

}  // namespace quorvel
