#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "core/support/bytes.hpp"

namespace quorvel {

// The inbound side of a control connection's framing: one buffer that a read
// fills with as many bytes as the socket has, and out of which every complete
// frame is taken before the next read. A frame is a 4-byte big-endian length
// L, a flag byte and L - 1 body bytes. The length is checked against the
// caller's limit as soon as its 4 bytes are held and before the buffer grows
// for the frame, so an announced length costs no memory until it is accepted.
// A value without locks, used on its connection's queue.
class ControlFrameReader {
public:
    static constexpr std::size_t kHeaderByteCount = 4;
    static constexpr std::size_t kInitialCapacity = 64 * 1024;

    struct Frame {
        std::uint8_t flag;
        // Valid until `consume()` or `space()`.
        ByteView body;
    };
    // More bytes are needed; `heldBytes` of the current frame are there, and
    // its header is complete (its length accepted) or not.
    struct Incomplete {
        std::size_t heldBytes;
        bool headerComplete;
    };
    // The header announced 0 or more than the limit; the reader is spent.
    struct InvalidLength {};
    using Next = std::variant<Frame, Incomplete, InvalidLength>;

    ControlFrameReader();

    // Where the next read writes: all the free room after the held bytes, at
    // least the missing bytes of a frame whose length was accepted.
    std::span<std::uint8_t> space();
    // A read wrote `count` bytes at the start of `space()`.
    void commit(std::size_t count);
    // The frame at the front. `limit` is the largest L accepted; it is applied
    // once per frame, when its header completes: a header already accepted
    // keeps the limit it was measured against.
    Next next(std::uint32_t limit);
    // Drops the frame that `next()` returned.
    void consume();

private:
    std::size_t held() const { return end_ - begin_; }

    Bytes bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // L of the frame at the front, once its header was accepted.
    std::optional<std::uint32_t> acceptedLength_;
};

}  // namespace quorvel
