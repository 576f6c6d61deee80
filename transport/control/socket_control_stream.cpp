/*
 * Implements control streams over Asio sockets, TCP or Unix, either connected here or adopted
 * already connected. Calls from other threads are brought onto one strand, where the socket and
 * the cancelled flag are used, and completions return to that same strand. The state handler and
 * the remote endpoint are guarded by a mutex instead, because callers read or set them directly
 * from their own threads. A connection may first swap the strand for its own queue, which has to
 * happen before any operation starts. Cancelling closes the socket, so pending operations finish
 * with an error and later ones are refused.
 */
#include "transport/control/socket_control_stream.hpp"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <mutex>
#include <optional>

#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {

// A socket completion that runs on `executor` and tells Asio that it
// continues the task that started the operation: when the operation is done
// at once (a write that fits the socket's buffer, a read of bytes already
// there), Asio queues the completion behind that task on the same thread
// instead of waking another thread to run it.
template <class Executor, class Handler>
class ContinuingHandler {
public:
    using executor_type = Executor;

    ContinuingHandler(Executor executor, Handler handler)
        : executor_(std::move(executor)), handler_(std::move(handler)) {}

    // Asio looks up this member and `executor_type` to find where to run the completion; without
    // them it would fall back to the socket's own executor and leave the strand.
    executor_type get_executor() const noexcept { return executor_; }

    template <class... Args>
    void operator()(Args&&... args) {
        handler_(std::forward<Args>(args)...);
    }

    // Asio finds this hook by argument-dependent lookup, so its name and signature must stay as
    // they are.
    friend bool asio_handler_is_continuation(ContinuingHandler*) { return true; }

private:
    Executor executor_;
    Handler handler_;
};

// Deduces both types, so that a lambda can be passed without naming its type.
template <class Executor, class Handler>
ContinuingHandler<Executor, Handler> continuing(const Executor& executor, Handler handler) {
    return {executor, std::move(handler)};
}

// Every socket operation runs on the stream's strand, so callers on any
// thread and the stream's own completions never touch the socket at once.
// The strand is the stream's own, or its connection's queue when that queue
// is a postingThread strand of the same context: then reads and writes start
// in place and complete on the queue.
template <class Socket>
class SocketControlStream : public ControlStream,
                            public std::enable_shared_from_this<SocketControlStream<Socket>> {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    // `strand_` is declared before `socket_` and so initialised first, while the parameter still
    // holds its socket. Swapping the two members would query a socket that has already been moved
    // from.
    SocketControlStream(Socket socket, std::optional<ControlEndpoint> remote)
        : strand_(asio::require(ioContextOf(socket).get_executor(),
                                asio::execution::relationship.continuation)),
          socket_(std::move(socket)),
          remote_(std::move(remote)) {}
    SocketControlStream(Socket socket, std::optional<ControlEndpoint> remote, Strand strand)
        : strand_(std::move(strand)), socket_(std::move(socket)), remote_(std::move(remote)) {}

    void setStateHandler(StateHandler handler) override {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }

    // An adopted socket is already connected, so there is nothing to begin or report.
    void start() override {}

    // Posts rather than dispatches, so the handler never runs inside this call, not even when the
    // caller is already on the strand.
    void receive(std::size_t maximum, ReceiveHandler handler) override {
        asio::post(strand_, [self = this->shared_from_this(), maximum,
                             handler = std::move(handler)]() mutable {
            if (self->cancelled_) {
                handler({}, false, asio::error::operation_aborted);
                return;
            }
            // The shared pointer keeps the bytes at one address while Asio moves the handler
            // about. A maximum of 0 is raised to 1, because a read into an empty buffer would
            // complete at once with no bytes and no end-of-stream mark.
            auto buffer = std::make_shared<Bytes>(maximum == 0 ? 1 : maximum);
            self->socket_.async_read_some(
                asio::buffer(*buffer),
                asio::bind_executor(self->strand_,
                                    [buffer, handler = std::move(handler)](
                                        const std::error_code& error, std::size_t count) mutable {
                                        // Cuts the buffer from the requested maximum to what
                                        // arrived: with a maximum of 4096 and 10 bytes read, the
                                        // handler gets 10.
                                        buffer->resize(count);
                                        if (error == asio::error::eof) {
                                            handler(std::move(*buffer), true, {});
                                        } else if (error) {
                                            handler({}, false, error);
                                        } else {
                                            handler(std::move(*buffer), false, {});
                                        }
                                    }));
        });
    }

    void receiveInto(std::span<std::uint8_t> buffer, ReceiveIntoHandler handler) override {
        // Dispatch runs the body in place when the caller is already on the strand, which saves a
        // queue round trip. On a cancelled stream the handler can therefore run before this call
        // returns.
        asio::dispatch(strand_, [self = this->shared_from_this(), buffer,
                                 handler = std::move(handler)]() mutable {
            if (self->cancelled_) {
                handler(0, false, asio::error::operation_aborted);
                return;
            }
            self->socket_.async_read_some(
                asio::buffer(buffer.data(), buffer.size()),
                continuing(self->strand_,
                           [handler = std::move(handler)](const std::error_code& error,
                                                          std::size_t count) mutable {
                               deliverRead(handler, error, count);
                           }));
        });
    }

    void receiveIntoStanding(std::span<std::uint8_t> buffer) override {
        // Holds the stream strongly only until the read has started; the completion below no
        // longer does.
        asio::dispatch(strand_, [self = this->shared_from_this(), buffer] {
            if (self->cancelled_) {
                self->standingReceived()(0, false, asio::error::operation_aborted);
                return;
            }
            // Weak: a stream let go closes its socket, which ends the read,
            // instead of being kept open by it.
            self->socket_.async_read_some(
                asio::buffer(buffer.data(), buffer.size()),
                continuing(self->strand_, [weak = self->weak_from_this()](
                                              const std::error_code& error, std::size_t count) {
                    // The lock keeps the stream, and with it the standing handler stored inside,
                    // alive for the length of the call. If the stream is already gone, no handler
                    // is called.
                    if (auto stream = weak.lock()) {
                        deliverRead(stream->standingReceived(), error, count);
                    }
                }));
        });
    }

    // The bytes move into shared memory that the completion owns, so the caller need not keep
    // anything.
    void write(Bytes bytes, WriteHandler handler) override {
        asio::post(strand_, [self = this->shared_from_this(),
                             bytes = std::make_shared<Bytes>(std::move(bytes)),
                             handler = std::move(handler)]() mutable {
            if (self->cancelled_) {
                handler(asio::error::operation_aborted);
                return;
            }
            // async_write may take several socket writes to send everything. Nothing here queues
            // writes, so the next one must wait for this completion or the bytes of the two could
            // mix. The same holds for the other write methods.
            asio::async_write(
                self->socket_, asio::buffer(*bytes),
                asio::bind_executor(self->strand_, [bytes, handler = std::move(handler)](
                                                       const std::error_code& error, std::size_t) {
                    handler(error);
                }));
        });
    }

    void writeFrom(ByteView bytes, WriteHandler handler) override {
        // Unlike `write` this copies nothing and may start in place; on a cancelled stream the
        // handler can likewise run before the call returns.
        asio::dispatch(strand_, [self = this->shared_from_this(), bytes,
                                 handler = std::move(handler)]() mutable {
            if (self->cancelled_) {
                handler(asio::error::operation_aborted);
                return;
            }
            asio::async_write(self->socket_, asio::buffer(bytes.data(), bytes.size()),
                              continuing(self->strand_, [handler = std::move(handler)](
                                                            const std::error_code& error,
                                                            std::size_t) { handler(error); }));
        });
    }

    void writeFromStanding(ByteView bytes) override {
        asio::dispatch(strand_, [self = this->shared_from_this(), bytes] {
            if (self->cancelled_) {
                self->standingWritten()(asio::error::operation_aborted);
                return;
            }
            asio::async_write(
                self->socket_, asio::buffer(bytes.data(), bytes.size()),
                continuing(self->strand_, [weak = self->weak_from_this()](
                                              const std::error_code& error, std::size_t) {
                    // The handler lives in the stream, so the weak pointer has to be locked before
                    // it can be reached; a write that outlasts its stream ends without a call.
                    if (auto stream = weak.lock()) stream->standingWritten()(error);
                }));
        });
    }

    void cancel() override {
        // Posting keeps the state handler from running inside the caller's `cancel()`.
        asio::post(strand_, [self = this->shared_from_this()] {
            // A repeated cancel stops here, so `cancelled` is reported once.
            if (self->cancelled_) return;
            // The flag is set before anything is torn down, so completions already queued on the
            // strand find it when they run, and operations that start later are refused.
            self->cancelled_ = true;
            self->cancelTransport();
            std::error_code ignored;
            // Closing aborts the pending reads and writes. Their completions need the strand this
            // task occupies, so they run after `cancelled` has been reported. A close error
            // changes nothing for the caller and is ignored.
            self->socket_.close(ignored);
            self->report(ControlStreamState::cancelled, {});
        });
    }

    std::optional<ControlEndpoint> remoteEndpoint() const override {
        // Returns a copy made under the mutex, since connecting may replace the endpoint on the
        // strand at the same moment.
        std::lock_guard lock(mutex_);
        return remote_;
    }

    // Replaces `strand_` and perhaps `socket_` without synchronisation, which is why no operation
    // may have been started yet.
    bool completeOn(TaskRunner& queue) override {
        auto* serial = dynamic_cast<SerialQueue*>(&queue);
        // Another kind of queue, or a serial queue with different turns, is declined; the stream
        // keeps its own strand and the caller has to hop.
        if (serial == nullptr || serial->turns() != SerialQueueTurns::postingThread) return false;
        // A queue on the stream's own context needs only the strand swapped. Otherwise the socket
        // moves first, and the strand changes only once that has worked, so a failure leaves the
        // old pair intact.
        if (&serial->context() != &ioContextOf(socket_) && !moveTo(serial->context())) {
            return false;
        }
        strand_ = serial->executor();
        return true;
    }

protected:
    // Runs on the strand during `cancel()`, before the socket closes, for work that the socket
    // does not own.
    virtual void cancelTransport() {}

    // Hands the socket's descriptor to a socket of `context`, whose thread
    // then waits for it: a connection's queue and its socket on one lane.
    // Only while no operation is pending. False, with the socket left as it
    // was, when the descriptor cannot be moved.
    bool moveTo(asio::io_context& context) {
        // A socket not yet opened has no descriptor to carry over; a fresh one on the new context
        // is enough, and connecting opens it later.
        if (!socket_.is_open()) {
            socket_ = Socket(context);
            return true;
        }
        std::error_code error;
        // Read before the release, because assigning a descriptor needs its protocol (IPv4 or
        // IPv6, for instance) and a released socket can no longer tell. An error here returns with
        // the socket untouched.
        const auto protocol = socket_.local_endpoint(error).protocol();
        if (error) return false;
        // From here until an assign succeeds no socket object owns the descriptor, so a new early
        // return in between would leak it.
        const auto descriptor = socket_.release(error);
        if (error) return false;
        Socket moved(context);
        moved.assign(protocol, descriptor, error);
        if (error) {
            // The new context refused it: the old one takes it back.
            socket_.assign(protocol, descriptor, error);
            return false;
        }
        // The move also takes over the new socket's executor, so `ioContextOf(socket_)` gives the
        // new context from now on.
        socket_ = std::move(moved);
        return true;
    }

    // Asio reports the peer's close as an eof error; here it becomes the end-of-stream mark with
    // no error. Any other error passes through with a count of 0.
    static void deliverRead(const ReceiveIntoHandler& handler, const std::error_code& error,
                            std::size_t count) {
        if (error == asio::error::eof) {
            handler(count, true, {});
        } else if (error) {
            handler(0, false, error);
        } else {
            handler(count, false, {});
        }
    }

    void report(ControlStreamState state, std::error_code error) {
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Copied under the mutex but called after it is released: the handler may then call
            // `setStateHandler` or `remoteEndpoint`, which would deadlock on a mutex still held.
            handler = stateHandler_;
        }
        if (handler) handler(state, error);
    }

    void setRemote(ControlEndpoint endpoint) {
        std::lock_guard lock(mutex_);
        remote_ = std::move(endpoint);
    }

    static asio::io_context& ioContextOf(Socket& socket) {
        // Every socket of the transport is made on the runtime's io_context.
        return static_cast<asio::io_context&>(
            asio::query(socket.get_executor(), asio::execution::context));
    }

    // The stream's own strand or its connection's queue: its operations are
    // short, so a turn scheduled from a pool thread stays on that thread.
    Strand strand_;
    // Used on the strand once operations begin; construction and `completeOn` touch it directly,
    // before that point.
    Socket socket_;
    bool cancelled_ = false;  // strand only

private:
    // Guards the two members below. It is mutable so that the const `remoteEndpoint` can lock it.
    mutable std::mutex mutex_;
    StateHandler stateHandler_;
    std::optional<ControlEndpoint> remote_;
};

ControlEndpoint endpointOf(const asio::ip::tcp::endpoint& endpoint) {
    return ControlEndpoint{
        ControlEndpoint::HostPort{endpoint.address().to_string(), endpoint.port()}};
}

// Adds name resolution and connecting to the shared socket stream. `connects_` separates the two
// uses: a stream made from host and port connects on `start()`, while an adopted one ignores that
// call.
class TcpControlStream final : public SocketControlStream<asio::ip::tcp::socket> {
public:
    // The base is built first and takes a copy of `host`, so moving it into `host_` afterwards is
    // fine. Until a connection succeeds, the remote endpoint shows the host as it was given.
    TcpControlStream(asio::io_context& context, std::string host, std::uint16_t port)
        : SocketControlStream(asio::ip::tcp::socket(context),
                              ControlEndpoint{ControlEndpoint::HostPort{host, port}}),
          resolver_(context),
          host_(std::move(host)),
          port_(port),
          connects_(true) {}

    // The resolver takes its executor from the member `socket_`, because the base has already
    // moved the parameter away. An adopted stream never resolves anything, but the member has to
    // be constructed.
    explicit TcpControlStream(asio::ip::tcp::socket socket)
        : SocketControlStream(std::move(socket), std::nullopt),
          resolver_(socket_.get_executor()),
          connects_(false) {
        adopted();
    }

    TcpControlStream(asio::ip::tcp::socket socket, Strand strand)
        : SocketControlStream(std::move(socket), std::nullopt, std::move(strand)),
          resolver_(socket_.get_executor()),
          connects_(false) {
        adopted();
    }

    void start() override {
        // `connects_` does not change after construction, so it can be read off the strand.
        if (!connects_) return;
        asio::post(strand_, [self =
                                 std::static_pointer_cast<TcpControlStream>(shared_from_this())] {
            // A second `start()`, or one that runs after a cancel, does nothing.
            if (self->cancelled_ || self->started_) return;
            self->started_ = true;
            self->report(ControlStreamState::preparing, {});
            // The handlers hold the stream strongly, so resolving and connecting go on even if the
            // caller drops its pointer; `cancel()` cuts them short.
            self->resolver_.async_resolve(
                self->host_, std::to_string(self->port_),
                asio::bind_executor(
                    self->strand_, [self](const std::error_code& error,
                                          asio::ip::tcp::resolver::results_type results) {
                        // The resolver's result may already be queued when `cancel()` runs.
                        // Without this check a `failed` could follow `cancelled`, or async_connect
                        // could reopen the socket that was just closed.
                        if (self->cancelled_) return;
                        if (error) {
                            self->report(ControlStreamState::failed, error);
                            return;
                        }
                        // Tries the resolved addresses in turn until one connects; `error` is set
                        // only when none did.
                        asio::async_connect(
                            self->socket_, results,
                            asio::bind_executor(
                                self->strand_, [self](const std::error_code& error,
                                                      const asio::ip::tcp::endpoint& connected) {
                                    // A finished connect can likewise be waiting behind a cancel,
                                    // and `ready` must not follow `cancelled`.
                                    if (self->cancelled_) return;
                                    if (error) {
                                        self->report(ControlStreamState::failed, error);
                                        return;
                                    }
                                    std::error_code ignored;
                                    // Turns off Nagle's algorithm, so small messages are sent
                                    // without waiting for earlier data to be acknowledged. The
                                    // stream works without the option, so an error is ignored.
                                    self->socket_.set_option(asio::ip::tcp::no_delay(true),
                                                             ignored);
                                    // Set before `ready` is reported, so a handler that asks for
                                    // the remote endpoint gets the address actually connected, not
                                    // the host name.
                                    self->setRemote(endpointOf(connected));
                                    self->report(ControlStreamState::ready, {});
                                }));
                    }));
        });
    }

private:
    // Called from the constructors, before the stream is shared, so it may use the socket off the
    // strand. If the peer's address cannot be read, the endpoint stays empty and the stream is
    // still usable.
    void adopted() {
        std::error_code error;
        auto remote = socket_.remote_endpoint(error);
        if (!error) setRemote(endpointOf(remote));
        socket_.set_option(asio::ip::tcp::no_delay(true), error);
    }

    // While a name is being resolved the socket has nothing pending, so closing it alone would not
    // end the lookup.
    void cancelTransport() override { resolver_.cancel(); }

    asio::ip::tcp::resolver resolver_;
    // Host and port are filled in only for a stream that connects.
    std::string host_;
    std::uint16_t port_ = 0;
    bool connects_;
    bool started_ = false;  // strand only
};

using LocalSocket = asio::local::stream_protocol::socket;

}  // namespace

// Nothing touches the network until `start()`, which leaves time to set the state handler and call
// `completeOn`.
std::shared_ptr<ControlStream> makeTcpControlStream(asio::io_context& context, std::string host,
                                                    std::uint16_t port) {
    return std::make_shared<TcpControlStream>(context, std::move(host), port);
}

// The stream owns the socket from here on. It reports neither `preparing` nor `ready`, so the
// caller can read and write at once.
std::shared_ptr<ControlStream> adoptTcpControlStream(asio::ip::tcp::socket socket) {
    return std::make_shared<TcpControlStream>(std::move(socket));
}

// Uses the given strand from the start, in place of one the stream would make for itself.
std::shared_ptr<ControlStream> adoptTcpControlStream(
    asio::ip::tcp::socket socket, asio::strand<asio::io_context::executor_type> strand) {
    return std::make_shared<TcpControlStream>(std::move(socket), std::move(strand));
}

// The description is stored as the remote endpoint and does not affect how the socket is used.
std::shared_ptr<ControlStream> adoptLocalControlStream(LocalSocket socket,
                                                       std::string description) {
    return std::make_shared<SocketControlStream<LocalSocket>>(
        std::move(socket), ControlEndpoint{ControlEndpoint::Opaque{std::move(description)}});
}

std::pair<std::shared_ptr<ControlStream>, std::shared_ptr<ControlStream>>
makeLocalControlStreamPair(asio::io_context& context) {
    LocalSocket first(context);
    LocalSocket second(context);
    // This overload throws on failure; both sockets are still local then and close themselves, so
    // no half-made pair gets out.
    asio::local::connect_pair(first, second);
    return {adoptLocalControlStream(std::move(first)), adoptLocalControlStream(std::move(second))};
}

}  // namespace quorvel
