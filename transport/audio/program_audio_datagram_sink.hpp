#pragma once

#include <system_error>

#include "core/support/bytes.hpp"

namespace quorvel {

// Where the datagram sender puts its datagrams: a connected, non-blocking UDP
// socket in the host, a scripted sink in tests. send() never blocks; a full
// socket buffer is std::errc::resource_unavailable_try_again (or
// operation_would_block, no_buffer_space) and that datagram is lost.
class ProgramAudioDatagramSink {
public:
    virtual ~ProgramAudioDatagramSink() = default;

    // Opens and connects; a failure becomes the error of the first send, as a
    // connectionless socket has no other way to report it.
    virtual void start() = 0;
    // One datagram of the three pieces, sent without joining them.
    virtual std::error_code send(ByteView header, ByteView payload, ByteView tag) = 0;
    virtual void cancel() = 0;
};

}  // namespace quorvel
