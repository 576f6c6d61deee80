/*
 * Cuts length-prefixed frames out of one reusable buffer whose held bytes run from begin_ to end_.
 * The caller reads into space(), reports the count to commit(), then alternates next() and
 * consume() until next() returns Incomplete. acceptedLength_ links these steps: it sizes the
 * buffer in space() and tells consume() how far to advance.
 */
#include "transport/control/control_frame_reader.hpp"

#include <cstring>

#include "core/support/big_endian.hpp"

namespace quorvel {

ControlFrameReader::ControlFrameReader() : bytes_(kInitialCapacity) {}

std::span<std::uint8_t> ControlFrameReader::space() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        // A large frame made the buffer grow; give the memory back once it is
        // drained instead of keeping a megabyte per idle connection.
        if (bytes_.size() > kInitialCapacity) Bytes(kInitialCapacity).swap(bytes_);
    }
    const std::size_t needed =
        acceptedLength_ ? kHeaderByteCount + *acceptedLength_ : kHeaderByteCount;
    // Slides the held bytes to the front when under 16 KiB is free behind them, or when the
    // current frame would not fit from begin_.
    if (begin_ > 0 &&
        (bytes_.size() - end_ < kInitialCapacity / 4 || bytes_.size() - begin_ < needed)) {
        std::memmove(bytes_.data(), bytes_.data() + begin_, held());
        // Must precede the reset of begin_, because held() is end_ - begin_.
        end_ = held();
        begin_ = 0;
    }
    if (bytes_.size() - begin_ < needed) bytes_.resize(begin_ + needed);
    return std::span<std::uint8_t>(bytes_).subspan(end_);
}

void ControlFrameReader::commit(std::size_t count) {
    end_ += count;
}

ControlFrameReader::Next ControlFrameReader::next(std::uint32_t limit) {
    if (!acceptedLength_) {
        if (held() < kHeaderByteCount) return Incomplete{held(), false};
        const auto length = loadBigEndian<std::uint32_t>(bytes_.data() + begin_);
        if (length == 0 || length > limit) return InvalidLength{};
        acceptedLength_ = length;
    }
    const std::size_t frameSize = kHeaderByteCount + *acceptedLength_;
    if (held() < frameSize) return Incomplete{held(), true};
    // L counts the flag byte, so L = 1 yields an empty body.
    return Frame{bytes_[begin_ + kHeaderByteCount],
                 ByteView(bytes_).subspan(begin_ + kHeaderByteCount + 1, *acceptedLength_ - 1)};
}

void ControlFrameReader::consume() {
    if (!acceptedLength_) return;
    begin_ += kHeaderByteCount + *acceptedLength_;
    acceptedLength_.reset();
}

}  // namespace quorvel
