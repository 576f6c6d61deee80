#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/video/encoded_access_unit.hpp"
#include "hostkit/video/video_sample_buffer.hpp"

namespace quorvel {

// Decodes access units back into pictures, for the simulated receiver and
// tests: the unit is turned back into Annex B and fed to libavcodec. One
// decoder per stream; not shared between threads.
class LibavcodecVideoDecoder {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        Bytes luma;  // width × height, tightly packed
        Bytes bgra;  // width × height × 4, tightly packed (filled on request)
    };

    explicit LibavcodecVideoDecoder(VideoCodec codec);
    ~LibavcodecVideoDecoder();
    LibavcodecVideoDecoder(const LibavcodecVideoDecoder&) = delete;
    LibavcodecVideoDecoder& operator=(const LibavcodecVideoDecoder&) = delete;

    // The decoded picture, nothing while the decoder holds it back, or the
    // error text of a unit it cannot decode.
    struct Result {
        std::optional<Picture> picture;
        std::optional<std::string> error;
    };
    Result decode(const EncodedAccessUnit& unit, bool wantsColour = false);
    // Hands a picture this decoder gave back for its next one: a stream's
    // pictures are all one size, and a large one costs megabytes a frame to
    // allocate and fault in again.
    void recycle(Picture picture);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
