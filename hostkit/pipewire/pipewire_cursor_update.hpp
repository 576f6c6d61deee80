#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/support/bytes.hpp"

namespace quorvel {

// The pointer's picture as a stream carries it: BGRA rows of width × 4 bytes,
// with the alpha the producer drew.
struct PipeWireCursorBitmap {
    int width = 0;
    int height = 0;
    Bytes pixels;
    bool operator==(const PipeWireCursorBitmap&) const = default;
};

// What one buffer's pointer metadata says. The position is the pointer's
// hot spot in the stream's pixels; `visible` is false when the producer hides
// the pointer or it lies outside the stream. `bitmap` is present only when
// the picture changed (a hidden pointer has none); `hotspot` is the point of
// the latest picture that sits at the position.
struct PipeWireCursorUpdate {
    int x = 0;
    int y = 0;
    bool visible = false;
    int hotspotX = 0;
    int hotspotY = 0;
    std::optional<PipeWireCursorBitmap> bitmap;
    bool operator==(const PipeWireCursorUpdate&) const = default;
};

// What one buffer's pointer metadata says, before it is joined with what
// earlier buffers said: the position, and the picture when it changed.
struct PipeWireCursorReading {
    enum class Kind { unchanged, moved, malformed };
    enum class Picture { same, hidden, shown };
    Kind kind = Kind::unchanged;
    int x = 0;
    int y = 0;
    Picture picture = Picture::same;
    int hotspotX = 0;             // with Picture::shown
    int hotspotY = 0;             // with Picture::shown
    PipeWireCursorBitmap bitmap;  // with Picture::shown
};

PipeWireCursorReading readPipeWireCursor(const void* meta, std::size_t size);

}  // namespace quorvel
