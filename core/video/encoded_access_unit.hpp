#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/support/bytes.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"
#include "core/video/stream_configuration.hpp"

namespace quorvel {

enum class AccessUnitErrorCase {
    malformed,
    unsupportedVersion,
    tooManyParameterSets,
    invalidParameterSets,
    emptySampleData,
    payloadTooLarge,
};
QUORVEL_ENUM_NAMES(AccessUnitErrorCase, "malformed", "unsupportedVersion", "tooManyParameterSets",
                   "invalidParameterSets", "emptySampleData", "payloadTooLarge");

using AccessUnitError = CaseError<AccessUnitErrorCase>;

// One encoded frame as the encoder produced it, and its "QVAU" binary form:
// the plaintext of the per-frame seal. The receiver parses the form back after
// opening, so every length is checked against what remains before anything is
// allocated. Plain value; any thread.
struct EncodedAccessUnit {
    static constexpr std::size_t kHeaderByteCount = 8;
    static constexpr std::size_t kMaximumParameterSets = 8;
    static constexpr std::size_t kMaximumParameterSetBytes = 1'048'576;
    static constexpr std::size_t kMaximumSampleBytes = 33'554'432;

    VideoCodec codec = VideoCodec::hevc;
    bool isKeyFrame = false;
    std::vector<Bytes> parameterSets;  // in the encoder's order; none for a delta frame
    Bytes sampleData;

    // Throws AccessUnitError; writes nothing when a rule fails.
    Bytes encode() const;
    // The same into `out` (resized, its capacity reused).
    void encodeInto(Bytes& out) const;
    // Throws AccessUnitError, or SessionCryptoError(malformedEnvelope) when the
    // input ends inside a length field.
    static EncodedAccessUnit parse(ByteView encoded);

    // The first rule the unit breaks, in rule order, or nothing.
    [[nodiscard]] std::optional<AccessUnitErrorCase> validationError() const;

    bool operator==(const EncodedAccessUnit&) const = default;
};

}  // namespace quorvel
