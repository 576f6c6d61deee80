#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/support/bytes.hpp"
#include "core/support/enum_names.hpp"
#include "core/video/encoded_access_unit.hpp"
#include "core/video/stream_configuration.hpp"

namespace quorvel {

enum class AnnexBErrorCase {
    missingStartCode,      // the packet does not begin with 00 00 01 / 00 00 00 01
    emptyNalUnit,          // two start codes with nothing between them
    missingParameterSets,  // a key frame without the sets, and none seen before
    noSliceData,           // nothing but parameter sets, delimiters and SEI
};
QUORVEL_ENUM_NAMES(AnnexBErrorCase, "missingStartCode", "emptyNalUnit", "missingParameterSets",
                   "noSliceData");

// Splits an encoder's Annex B byte stream (start-code framed NAL units) into
// the access unit the receiver expects: the parameter sets apart (H.264 SPS,
// PPS; HEVC VPS, SPS, PPS, in that order), and the rest as 4-byte big-endian
// length-prefixed NAL units. Access unit delimiters are dropped. The sets of
// the last key frame that carried them are kept, so a key frame that comes
// without them still leaves complete. One builder per encoder; not shared.
class AnnexBAccessUnitBuilder {
public:
    explicit AnnexBAccessUnitBuilder(VideoCodec codec) : codec_(codec) {}

    // The unit, or the first rule the stream breaks (nothing is cached then).
    [[nodiscard]] std::optional<AnnexBErrorCase> build(ByteView annexB, bool isKeyFrame,
                                                       EncodedAccessUnit& out);

    // The NAL units of an Annex B stream, without their start codes; empty
    // when the stream is malformed.
    [[nodiscard]] static std::optional<AnnexBErrorCase> splitNalUnits(ByteView annexB,
                                                                      std::vector<ByteView>& units);

    // The inverse, as a decoder takes it: the sets, then the sample's units,
    // each after a 4-byte start code. Nothing when a length runs past the end.
    static std::optional<Bytes> toAnnexB(const EncodedAccessUnit& unit);

private:
    VideoCodec codec_;
    std::vector<Bytes> cachedParameterSets_;
    std::vector<ByteView> units_;
};

}  // namespace quorvel
