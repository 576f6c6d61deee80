/*
 * Dials a host and port or a discovered service, and offers the result as a control stream that
 * can be used before it is connected. start() leads to begin(), which obtains a list of addresses;
 * tryNext() tries them one after another until connected() adopts the socket as the inner stream.
 * Operations requested earlier wait in a queue and are then passed to that stream, or aborted if
 * the dial fails or is cancelled. The public methods mostly just move work onto one strand, which
 * protects the dialing state; the handler, remote endpoint and interface are under a mutex so
 * other threads can reach them.
 */
#include "transport/connection/dialed_control_stream.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transport/connection/resolved_address_order.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/paths/transport_socket_options.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

// Kept apart from the public object so that pending completions can hold it by shared_ptr and
// still find valid fields after the public object is gone.
struct DialedControlStream::State : std::enable_shared_from_this<DialedControlStream::State> {
    State(asio::io_context& context, NetworkEndpoint target, TransportParameters parameters,
          std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
          std::shared_ptr<ServiceDiscovery> discovery)
        : context(&context),
          strand(asio::make_strand(context)),
          resolver(context),
          socket(context),
          target(std::move(target)),
          parameters(std::move(parameters)),
          interfaces(std::move(interfaces)),
          discovery(std::move(discovery)) {
        // Until a connection exists, the remote endpoint shows what was asked for. connected()
        // replaces it with the numeric address and port that answered.
        if (auto* hostPort = std::get_if<HostPortEndpoint>(&this->target.value)) {
            remote = ControlEndpoint{ControlEndpoint::HostPort{hostPort->host, hostPort->port}};
        } else if (auto* service = std::get_if<ServiceEndpoint>(&this->target.value)) {
            remote = ControlEndpoint{ControlEndpoint::Service{
                service->name, service->type, service->domain,
                service->interface ? service->interface->name : std::string()}};
        }
    }

    // --- strand only ---------------------------------------------------------

    void begin() {
        // A cancel that reached the strand first wins: the stream then does not report preparing
        // and does not dial.
        if (cancelled || started) return;
        started = true;
        report(ControlStreamState::preparing, {});
        if (auto* hostPort = std::get_if<HostPortEndpoint>(&target.value)) {
            resolver.async_resolve(
                hostPort->host, std::to_string(hostPort->port),
                asio::bind_executor(strand, [self = shared_from_this()](
                                                const std::error_code& error,
                                                asio::ip::tcp::resolver::results_type results) {
                    // A completion may already be queued when cancelNow() runs, so cancelling the
                    // resolver is not enough and the flag has to be tested here too.
                    if (self->cancelled) return;
                    if (error) return self->fail(error);
                    std::vector<asio::ip::tcp::endpoint> endpoints;
                    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
                    self->tryEach(std::move(endpoints));
                }));
            return;
        }
        auto* service = std::get_if<ServiceEndpoint>(&target.value);
        if (service == nullptr || !discovery) {
            return fail(std::make_error_code(std::errc::address_family_not_supported));
        }
        // The session is stored in this state, so a strong pointer in its callback would keep both
        // alive. Posting moves the result onto the strand whichever thread delivers it, and means
        // resolved() runs after begin() has returned, even if the callback fires inside resolve().
        // The strand is copied because the state may be gone by then.
        std::weak_ptr<State> weak = shared_from_this();
        auto strandCopy = strand;
        resolution = discovery->resolve(ServiceName{service->name, service->type, service->domain},
                                        [weak, strandCopy](const ServiceResolutionResult& result) {
                                            asio::post(strandCopy, [weak, result] {
                                                if (auto self = weak.lock()) self->resolved(result);
                                            });
                                        });
    }

    void resolved(const ServiceResolutionResult& result) {
        // The first result decides. The session stays open until the cancel, so further results
        // can arrive and must not restart the dial.
        if (cancelled || resolutionDone) return;
        resolutionDone = true;
        const auto* found = std::get_if<ServiceResolution>(&result);
        if (found == nullptr || found->hostName.empty() || found->port == 0) {
            return fail(std::make_error_code(std::errc::host_unreachable));
        }
        std::vector<asio::ip::tcp::endpoint> endpoints;
        // The order of this list is the order of the attempts. Text that does not parse as an
        // address is skipped, and the dial fails only when none is left.
        for (const auto& text : ResolvedAddressOrder::localAddressesInOrder(found->addresses)) {
            std::error_code error;
            auto address = asio::ip::make_address(text, error);
            if (!error) endpoints.emplace_back(address, found->port);
        }
        if (endpoints.empty()) return fail(std::make_error_code(std::errc::host_unreachable));
        tryEach(std::move(endpoints));
    }

    void tryEach(std::vector<asio::ip::tcp::endpoint> endpoints) {
        candidates = std::move(endpoints);
        next = 0;
        // This is the error reported if the list is empty and no attempt can supply a better one.
        lastError = std::make_error_code(std::errc::host_unreachable);
        tryNext();
    }

    // Makes one attempt and moves on at any failure. With three candidates, where the first
    // rejects its socket options and the second refuses the connection, the third is tried with
    // next at 3; if that fails too, the following call finds 3 >= 3 and reports the third one's
    // error.
    void tryNext() {
        if (cancelled) return;
        if (next >= candidates.size()) return fail(lastError);
        const auto endpoint = candidates[next++];
        std::error_code error;
        // Each attempt gets a new socket, since the next address may be of another family and
        // options set for the last one must not carry over.
        socket = asio::ip::tcp::socket(*context);
        socket.open(endpoint.protocol(), error);
        if (!error) {
            // The options go on between open and connect: they need a descriptor, and they should
            // already apply to the handshake.
            error = applySocketParameters(parameters, socket.native_handle(),
                                          endpoint.protocol().family());
        }
        if (error) {
            lastError = error;
            closeSocket();
            return tryNext();
        }
        socket.async_connect(endpoint,
                             asio::bind_executor(strand, [self = shared_from_this(),
                                                          endpoint](const std::error_code& error) {
                                 if (self->cancelled) return;
                                 if (!error) return self->connected(endpoint);
                                 self->lastError = error;
                                 self->closeSocket();
                                 self->tryNext();
                             }));
    }

    // A completed connect is not yet success: a connection whose egress interface fails the check
    // is closed and the next candidate is tried. Without an interface catalog the check is skipped
    // and no interface is recorded.
    void connected(const asio::ip::tcp::endpoint& endpoint) {
        std::optional<NetworkInterface> egress;
        if (interfaces) {
            if (auto error =
                    checkEgressInterface(parameters, socket.native_handle(), *interfaces)) {
                lastError = error;
                closeSocket();
                return tryNext();
            }
            egress = egressInterface(socket.native_handle(), *interfaces);
        }
        // The socket is moved away here, so everything that reads its native handle has to come
        // before. From now on a non-null inner is the sign of being connected that defer() and the
        // direct paths test.
        inner = adoptTcpControlStream(std::move(socket), strand);
        // The standing handlers must be in place before the waiting operations run, because some
        // of those complete through them.
        if (standingReceived) inner->setStandingCompletions(standingReceived, standingWritten);
        {
            std::lock_guard lock(mutex);
            remote = ControlEndpoint{
                ControlEndpoint::HostPort{endpoint.address().to_string(), endpoint.port()}};
            interface = std::move(egress);
        }
        // The waiting operations run in the order they were asked for, and before ready is
        // reported, so anything the state handler starts comes after them. They are moved to a
        // local first so the loop does not depend on the member.
        auto waiting = std::move(deferred);
        deferred.clear();
        for (auto& operation : waiting) operation(true);
        report(ControlStreamState::ready, {});
    }

    // Ends the dial once. Waiting operations get their abort before the failed state is reported.
    // A later cancel is still carried out and reported as cancelled.
    void fail(std::error_code error) {
        if (failed || cancelled) return;
        failed = true;
        abandonDeferred();
        report(ControlStreamState::failed, error);
    }

    void cancelNow() {
        if (cancelled) return;
        // The flag is set before anything is torn down, so completions that the teardown releases
        // return at their own check instead of trying the next address. Before the connection,
        // closing the socket ends the attempt; after it, the socket has been moved away and inner
        // has to be cancelled instead.
        cancelled = true;
        resolver.cancel();
        resolution.reset();
        closeSocket();
        if (inner) inner->cancel();
        {
            std::lock_guard lock(mutex);
            interface.reset();
        }
        abandonDeferred();
        report(ControlStreamState::cancelled, {});
    }

    // An operation asked for before the socket connected waits for it; it is
    // called with false when the stream ends first.
    void defer(std::function<void(bool connected)> operation) {
        // The order of the tests matters: inner stays set after a cancel, so operations requested
        // then go to the inner stream, while a dial that ended without one answers false at once.
        if (inner) return operation(true);
        if (cancelled || failed) return operation(false);
        deferred.push_back(std::move(operation));
    }

    void abandonDeferred() {
        // Both callers set failed or cancelled first, so a handler that asks for another operation
        // from inside this loop is answered directly and adds nothing to the queue.
        auto waiting = std::move(deferred);
        deferred.clear();
        for (auto& operation : waiting) operation(false);
    }

    void closeSocket() {
        std::error_code ignored;
        socket.close(ignored);
    }

    void report(ControlStreamState state, std::error_code error) {
        // The handler is copied under the mutex and called without it, so it may call
        // setStateHandler(), remoteEndpoint() or currentInterface() without a deadlock.
        StateHandler copy;
        {
            std::lock_guard lock(mutex);
            copy = handler;
        }
        if (copy) copy(state, error);
    }

    // Set before the stream is used: the connection's queue when the stream
    // runs on it (completeOn).
    asio::io_context* context;
    asio::strand<asio::io_context::executor_type> strand;
    asio::ip::tcp::resolver resolver;
    // Belongs to the current attempt, and is left moved-from once connected() has handed it to
    // inner.
    asio::ip::tcp::socket socket;
    const NetworkEndpoint target;
    const TransportParameters parameters;
    const std::shared_ptr<const NetworkInterfaceCatalog> interfaces;
    const std::shared_ptr<ServiceDiscovery> discovery;

    // Strand only.
    bool started = false;
    bool cancelled = false;
    bool failed = false;
    bool resolutionDone = false;
    std::unique_ptr<ServiceResolveSession> resolution;
    std::vector<asio::ip::tcp::endpoint> candidates;
    // Index of the candidate to try next, already one past the attempt in progress.
    std::size_t next = 0;
    std::error_code lastError;
    std::shared_ptr<ControlStream> inner;
    std::deque<std::function<void(bool)>> deferred;
    // Kept here as well as in inner, because an operation aborted before the connection has no
    // inner stream to complete it.
    ReceiveIntoHandler standingReceived;
    WriteHandler standingWritten;

    // Any thread, under the mutex.
    mutable std::mutex mutex;
    StateHandler handler;
    std::optional<ControlEndpoint> remote;
    std::optional<NetworkInterface> interface;
};

std::shared_ptr<DialedControlStream> DialedControlStream::create(
    asio::io_context& context, NetworkEndpoint target, TransportParameters parameters,
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
    std::shared_ptr<ServiceDiscovery> discovery) {
    // The state must be owned by a shared_ptr, as begin() and tryNext() call shared_from_this().
    return std::shared_ptr<DialedControlStream>(new DialedControlStream(
        std::make_shared<State>(context, std::move(target), std::move(parameters),
                                std::move(interfaces), std::move(discovery))));
}

DialedControlStream::DialedControlStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The state lives on while a completion still holds it; with this stream
// gone nobody can cancel it, so cancel it here.
DialedControlStream::~DialedControlStream() {
    // Posted because the last reference may be dropped on a thread outside the strand, and
    // cancelNow() touches fields that belong to it.
    asio::post(state_->strand, [state = state_] { state->cancelNow(); });
}

void DialedControlStream::setStateHandler(StateHandler handler) {
    // States are not replayed, so a handler set after start() can miss the ones already reported.
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void DialedControlStream::start() {
    asio::post(state_->strand, [state = state_] { state->begin(); });
}

// The waiting operation holds the state while the state holds the operation. That cycle ends when
// the queue is emptied by a connect, a failure or a cancel. On an abort the handler gets no bytes
// and operation_aborted.
void DialedControlStream::receive(std::size_t maximum, ReceiveHandler handler) {
    asio::post(state_->strand, [state = state_, maximum, handler = std::move(handler)]() mutable {
        state->defer([state, maximum, handler = std::move(handler)](bool connected) mutable {
            if (!connected) return handler({}, false, asio::error::operation_aborted);
            state->inner->receive(maximum, std::move(handler));
        });
    });
}

// Takes the bytes by value and carries them along, so the caller need not keep a buffer alive
// while the write waits for the connection.
void DialedControlStream::write(Bytes bytes, WriteHandler handler) {
    asio::post(state_->strand,
               [state = state_, bytes = std::move(bytes), handler = std::move(handler)]() mutable {
                   state->defer([state, bytes = std::move(bytes),
                                 handler = std::move(handler)](bool connected) mutable {
                       if (!connected) return handler(asio::error::operation_aborted);
                       state->inner->write(std::move(bytes), std::move(handler));
                   });
               });
}

// Once connected, every operation goes straight to the socket's stream, on
// the strand: in place, when the caller is already on it.
void DialedControlStream::receiveInto(std::span<std::uint8_t> buffer, ReceiveIntoHandler handler) {
    asio::dispatch(
        state_->strand, [state = state_, buffer, handler = std::move(handler)]() mutable {
            if (state->inner) return state->inner->receiveInto(buffer, std::move(handler));
            // Only the span is stored, so the caller's memory has to stay valid through the wait
            // as well as the read, until the handler is called.
            state->defer([state, buffer, handler = std::move(handler)](bool connected) mutable {
                if (!connected) return handler(0, false, asio::error::operation_aborted);
                state->inner->receiveInto(buffer, std::move(handler));
            });
        });
}

// Unlike write(), this keeps a view of the caller's bytes, which must stay unchanged until the
// handler runs, including any time spent waiting for the connection.
void DialedControlStream::writeFrom(ByteView bytes, WriteHandler handler) {
    asio::dispatch(state_->strand, [state = state_, bytes, handler = std::move(handler)]() mutable {
        if (state->inner) return state->inner->writeFrom(bytes, std::move(handler));
        state->defer([state, bytes, handler = std::move(handler)](bool connected) mutable {
            if (!connected) return handler(asio::error::operation_aborted);
            state->inner->writeFrom(bytes, std::move(handler));
        });
    });
}

// Has to come before the first receiveIntoStanding() or writeFromStanding(), which bring no
// handler of their own: if the dial ends early, their aborts call these handlers without testing
// them. It may come before or after the connection, since connected() passes on what was stored.
void DialedControlStream::setStandingCompletions(ReceiveIntoHandler received,
                                                 WriteHandler written) {
    asio::dispatch(state_->strand, [state = state_, received = std::move(received),
                                    written = std::move(written)]() mutable {
        state->standingReceived = std::move(received);
        state->standingWritten = std::move(written);
        if (state->inner) {
            state->inner->setStandingCompletions(state->standingReceived, state->standingWritten);
        }
    });
}

// Same path as receiveInto(), but the outcome goes to the standing handler, so no handler has to
// be moved for each read.
void DialedControlStream::receiveIntoStanding(std::span<std::uint8_t> buffer) {
    asio::dispatch(state_->strand, [state = state_, buffer] {
        if (state->inner) return state->inner->receiveIntoStanding(buffer);
        state->defer([state, buffer](bool connected) {
            if (!connected)
                return state->standingReceived(0, false, asio::error::operation_aborted);
            state->inner->receiveIntoStanding(buffer);
        });
    });
}

// An abort looks up the standing handler when it happens, so it reaches the one set last and not
// the one present when the write was requested.
void DialedControlStream::writeFromStanding(ByteView bytes) {
    asio::dispatch(state_->strand, [state = state_, bytes] {
        if (state->inner) return state->inner->writeFromStanding(bytes);
        state->defer([state, bytes](bool connected) {
            if (!connected) return state->standingWritten(asio::error::operation_aborted);
            state->inner->writeFromStanding(bytes);
        });
    });
}

// Makes the given queue the strand, so completions run there directly. It replaces the fields
// without a lock and outside the strand, so it must precede start() and every other call that
// posts work. A queue of another kind, or one with other turns, returns false and leaves the
// stream on its own strand.
bool DialedControlStream::completeOn(TaskRunner& queue) {
    auto* serial = dynamic_cast<SerialQueue*>(&queue);
    if (serial == nullptr || serial->turns() != SerialQueueTurns::postingThread) return false;
    // Not started yet: nothing runs on the old strand, and the sockets to
    // come are made on the queue's context.
    state_->context = &serial->context();
    state_->strand = serial->executor();
    state_->socket = asio::ip::tcp::socket(serial->context());
    return true;
}

// Returns before the cancel has happened: it takes its turn behind work already on the strand, and
// the cancelled state tells when it is done. Repeated calls report once.
void DialedControlStream::cancel() {
    asio::post(state_->strand, [state = state_] { state->cancelNow(); });
}

std::optional<ControlEndpoint> DialedControlStream::remoteEndpoint() const {
    std::lock_guard lock(state_->mutex);
    return state_->remote;
}

// Empty until the connection is made, and again after a cancel, whereas the remote endpoint keeps
// its last value.
std::optional<NetworkInterface> DialedControlStream::currentInterface() const {
    std::lock_guard lock(state_->mutex);
    return state_->interface;
}

}  // namespace quorvel
