#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/support/bytes.hpp"
#include "transport/control/control_endpoint.hpp"

namespace quorvel {

class TaskRunner;

// What a byte stream reports about itself.
enum class ControlStreamState { setup, preparing, waiting, ready, failed, cancelled };

// One ordered, reliable byte stream under a control connection: TCP, a Unix
// stream, a USB tunnel. The connection needs only these few operations of it.
// Methods may be called from any thread; handlers run on an I/O thread and
// must hop to their owner's queue before touching its state. After
// `cancel()` the stream reports `cancelled` once, and operations still pending
// complete with an error.
class ControlStream {
public:
    using StateHandler = std::function<void(ControlStreamState, std::error_code)>;
    // Bytes received (possibly none), whether the peer closed its side, and an
    // error or none.
    using ReceiveHandler = std::function<void(Bytes, bool endOfStream, std::error_code)>;
    // How many bytes were written into the caller's memory (possibly none),
    // whether the peer closed its side, and an error or none.
    using ReceiveIntoHandler = std::function<void(std::size_t, bool endOfStream, std::error_code)>;
    using WriteHandler = std::function<void(std::error_code)>;

    virtual ~ControlStream() = default;

    // Set once, before `start()` or, for a stream started by its creator,
    // before `cancel()` can be called.
    virtual void setStateHandler(StateHandler handler) = 0;
    // Begins connecting: `preparing`, then `ready` or `failed`. A stream that
    // was handed over connected reports nothing here.
    virtual void start() = 0;
    // Completes once with between 1 and `maximum` bytes, or none with the
    // end-of-stream mark or an error.
    virtual void receive(std::size_t maximum, ReceiveHandler handler) = 0;
    // The same into the caller's memory, as many bytes as the stream has up
    // to `buffer.size()`. The memory must outlive the completion: let the
    // handler hold what owns it. Streams that can read in place override
    // this; the fallback copies what `receive` brings.
    virtual void receiveInto(std::span<std::uint8_t> buffer, ReceiveIntoHandler handler) {
        receive(buffer.size(), [buffer, handler = std::move(handler)](Bytes bytes, bool endOfStream,
                                                                      std::error_code error) {
            std::copy(bytes.begin(), bytes.end(), buffer.begin());
            handler(bytes.size(), endOfStream, error);
        });
    }
    // Writes all the bytes, then completes.
    virtual void write(Bytes bytes, WriteHandler handler) = 0;
    // The same from the caller's memory, which must outlive the completion:
    // let the handler hold what owns it. Streams that can write in place
    // override this; the fallback copies.
    virtual void writeFrom(ByteView bytes, WriteHandler handler) {
        write(Bytes(bytes.begin(), bytes.end()), std::move(handler));
    }
    // The completions of every later `receiveIntoStanding` and
    // `writeFromStanding`, set once before the first of them: a connection
    // that reads and writes all the time then builds no handler per
    // operation. Streams that can keep them override all three; the
    // fallback hands a copy to `receiveInto` or `writeFrom` each time.
    virtual void setStandingCompletions(ReceiveIntoHandler received, WriteHandler written) {
        standingReceived_ = std::move(received);
        standingWritten_ = std::move(written);
    }
    // `receiveInto` and `writeFrom` with the standing completions; the same
    // rules for the memory.
    virtual void receiveIntoStanding(std::span<std::uint8_t> buffer) {
        receiveInto(buffer, standingReceived_);
    }
    virtual void writeFromStanding(ByteView bytes) { writeFrom(bytes, standingWritten_); }
    virtual void cancel() = 0;
    // Asks the stream to run its handlers on `queue` itself, so that they
    // reach the queue's owner without a hop: true when it does (the queue is
    // a postingThread serial queue; a socket stream moves its socket onto the
    // queue's I/O context, so that one thread waits for the socket and runs
    // the queue). Only before any other call but `setStateHandler`.
    virtual bool completeOn(TaskRunner& queue) {
        (void)queue;
        return false;
    }

    // The far end, as far as the stream knows it.
    virtual std::optional<ControlEndpoint> remoteEndpoint() const = 0;

protected:
    const ReceiveIntoHandler& standingReceived() const { return standingReceived_; }
    const WriteHandler& standingWritten() const { return standingWritten_; }

private:
    ReceiveIntoHandler standingReceived_;
    WriteHandler standingWritten_;
};

}  // namespace quorvel
