#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <system_error>

#include "core/support/bytes.hpp"

namespace quorvel {

// One datagram as three pieces sent without copying: header, payload, tag.
struct VideoDatagramParts {
    ByteView header;
    ByteView payload;
    ByteView tag;

    std::size_t size() const { return header.size() + payload.size() + tag.size(); }
};

// How many datagrams of a batch left, and the error of the first that did not.
struct VideoDatagramBatchOutcome {
    std::size_t sent = 0;
    std::error_code error;
};

// Where the datagram sender puts its datagrams: a connected, non-blocking UDP
// socket in the host, a scripted sink in tests. sendBatch never blocks: a
// full socket buffer is the error std::errc::resource_unavailable_try_again
// (or no_buffer_space) with the count of what did leave.
class VideoDatagramSink {
public:
    virtual ~VideoDatagramSink() = default;

    // Opens and connects; a failure is remembered and becomes the error of the
    // first batch, as a connectionless socket has no other way to report it.
    virtual void start() = 0;
    virtual VideoDatagramBatchOutcome sendBatch(std::span<const VideoDatagramParts> batch) = 0;
    // Calls `ready` (from any thread) once the socket can take more, or with
    // the error that ended the wait.
    virtual void waitWritable(std::function<void(std::error_code)> ready) = 0;
    virtual void cancel() = 0;
};

}  // namespace quorvel
