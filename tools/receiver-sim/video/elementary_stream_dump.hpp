#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/video/encoded_access_unit.hpp"

namespace quorvel {

// The elementary stream a receiver got, written to a file as the encoder
// produced it (Annex B: each parameter set and NAL unit after a start code),
// so an outside decoder (ffprobe, ffmpeg) can judge it. It begins at the
// first key frame, as a decoder needs, and keeps to that frame's codec: a
// stream reconfigured to the other codec would make the file undecodable, so
// its units are left out. The file is replaced when the first key frame
// arrives. One per video channel; not shared.
class ElementaryStreamDump {
public:
    explicit ElementaryStreamDump(std::filesystem::path path) : path_(std::move(path)) {}

    // False when the unit could not be written (the file is not writable, or
    // the unit's lengths run past its end).
    bool append(const EncodedAccessUnit& unit);

    std::uint64_t unitsWritten() const { return written_; }

private:
    std::filesystem::path path_;
    std::ofstream file_;
    std::optional<VideoCodec> codec_;
    std::uint64_t written_ = 0;
};

}  // namespace quorvel
