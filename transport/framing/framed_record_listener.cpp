/*
 * Accepts connections on the loopback address and reads records from them, either of fixed length
 * or preceded by a four-byte big-endian length. A new connection is a candidate with a limited
 * lifetime; its records go to onCandidateRecord, and the owner may call activate() during that
 * call to make it the one active stream. From then on its records go to onActiveRecord, until it
 * ends or another candidate replaces it. Reads start on the queue and their completions post back
 * to it, while the acceptor is guarded by listenerLock_ and a generation number that voids steps
 * of an older listener.
 */
#include "transport/framing/framed_record_listener.hpp"

#include <asio/ip/address.hpp>
#include <asio/read.hpp>
#include <cassert>

#include "core/support/big_endian.hpp"

namespace quorvel {

// `length` and `record` are the targets of pending reads, so the stream must live until a read
// completes; each completion handler holds it by shared_ptr for that reason.
struct FramedRecordListener::Stream {
    Stream(asio::ip::tcp::socket s, CandidateKey k) : socket(std::move(s)), key(k) {}
    asio::ip::tcp::socket socket;
    const CandidateKey key;
    std::array<std::uint8_t, 4> length{};
    Bytes record;
    TaskHandle deadline;

    // Closing ends a pending read with an error, so its handler lets go of the stream. Errors are
    // ignored because the peer may already have gone, which makes shutdown() fail.
    void close() {
        std::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        deadline.cancel();
    }
};

std::shared_ptr<FramedRecordListener> FramedRecordListener::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, Configuration configuration) {
    return std::shared_ptr<FramedRecordListener>(
        new FramedRecordListener(context, std::move(queue), std::move(configuration)));
}

FramedRecordListener::FramedRecordListener(asio::io_context& context,
                                           std::shared_ptr<TaskRunner> queue,
                                           Configuration configuration)
    : context_(context), queue_(std::move(queue)), configuration_(std::move(configuration)) {}

// The step is dropped if the listener object has been destroyed by the time the queue reaches it.
void FramedRecordListener::post(std::function<void(FramedRecordListener&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

// Binds on the calling thread, so that an error such as a taken port can be returned. The previous
// listener is closed before that, so a failed start leaves none open. Candidates and the active
// stream carry on through a restart.
std::error_code FramedRecordListener::start() {
    std::uint64_t generation = 0;
    std::uint16_t bound = 0;
    {
        std::lock_guard guard(listenerLock_);
        // A listener still open would hold the fixed port against the new one.
        if (listener_) {
            std::error_code ignored;
            listener_->close(ignored);
            listener_.reset();
            ++listenerGeneration_;
        }
        std::error_code error;
        auto listener = std::make_unique<asio::ip::tcp::acceptor>(context_);
        // Bound to IPv4 loopback, so only programs on this machine can connect.
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                               configuration_.port);
        listener->open(endpoint.protocol(), error);
        if (!error) listener->set_option(asio::socket_base::reuse_address(true), error);
        if (!error) listener->bind(endpoint, error);
        if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
        // Read back from the socket, since with port 0 the system picks the number.
        if (!error) bound = listener->local_endpoint(error).port();
        if (error) return error;
        listener_ = std::move(listener);
        generation = ++listenerGeneration_;
    }
    post([generation, bound](FramedRecordListener& self) {
        {
            // A stop() or another start() may have come in between; onReady is then not called for
            // a listener that is gone. The lock is released before the callback, which may itself
            // call start() or stop().
            std::lock_guard guard(self.listenerLock_);
            if (!self.listener_ || self.listenerGeneration_ != generation) return;
        }
        if (self.onReady) self.onReady(bound);
        self.accept(generation);
    });
    return {};
}

void FramedRecordListener::stop() {
    {
        std::lock_guard guard(listenerLock_);
        if (listener_) {
            std::error_code ignored;
            listener_->close(ignored);
            listener_.reset();
        }
        ++listenerGeneration_;
    }
    // The slot lets the active stream stop delivering at once; its socket, like
    // every socket operation, is closed on the queue.
    if (auto active = activeStream_.take()) {
        post([active](FramedRecordListener&) { active->close(); });
    }
    // Candidates belong to the queue and are closed there. closeAll() empties the active slot once
    // more, because a candidate may have been activated after the take() above.
    post([](FramedRecordListener& self) { self.closeAll(); });
}

void FramedRecordListener::closeAll() {
    if (auto active = activeStream_.take()) active->close();
    for (auto& [key, candidate] : candidates_) candidate->close();
    candidates_.clear();
}

bool FramedRecordListener::isListening() const {
    std::lock_guard guard(listenerLock_);
    return listener_ != nullptr;
}

void FramedRecordListener::accept(std::uint64_t generation) {
    // Held while the accept is started, because stop() on another thread could otherwise close and
    // destroy the acceptor in the middle of it.
    std::lock_guard guard(listenerLock_);
    if (!listener_ || listenerGeneration_ != generation) return;
    listener_->async_accept(
        [weak = weak_from_this(), generation](std::error_code error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self) return;
            // post() takes a std::function, which must be copyable, while a socket can only be
            // moved; hence the shared_ptr.
            auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            self->post([error, shared, generation](FramedRecordListener& listener) {
                // A closed listener's last accept is no failure of the current one.
                {
                    std::lock_guard guard(listener.listenerLock_);
                    if (!listener.listener_ || listener.listenerGeneration_ != generation) return;
                }
                // After a failed accept no further one is started; the owner learns of it through
                // onListenerError.
                if (error) {
                    if (listener.onListenerError) listener.onListenerError(error);
                    return;
                }
                listener.admit(std::move(*shared));
                listener.accept(generation);
            });
        });
}

void FramedRecordListener::admit(asio::ip::tcp::socket socket) {
    auto stream = std::make_shared<Stream>(std::move(socket), ++nextCandidateKey_);
    // Beyond the limit a connection is closed at once and no callback hears of it. The active
    // stream does not count, as it has left candidates_.
    if (candidates_.size() >= configuration_.maximumCandidates) {
        stream->close();
        return;
    }
    candidates_[stream->key] = stream;
    // The lifetime covers the whole time as a candidate, not each record. The task looks the
    // stream up by key, so one that has ended or been activated is no longer found. On expiry the
    // owner is not told: the aborted read finds the stream in neither place and is dropped.
    stream->deadline = queue_->postDelayed(configuration_.candidateLifetime,
                                           [weak = weak_from_this(), key = stream->key] {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               auto found = self->candidates_.find(key);
                                               if (found == self->candidates_.end()) return;
                                               found->second->close();
                                               self->candidates_.erase(found);
                                           });
    readRecord(stream);
}

// Every socket operation starts on the queue, which also closes the socket;
// completions only hop back to it.
void FramedRecordListener::readRecord(const std::shared_ptr<Stream>& stream) {
    if (!stream->socket.is_open()) return;
    if (configuration_.fixedRecordLength) {
        stream->record.resize(*configuration_.fixedRecordLength);
        // async_read() completes only when the buffer is full or the stream fails, so a record is
        // not handed on in part.
        asio::async_read(stream->socket, asio::buffer(stream->record),
                         [weak = weak_from_this(), stream](std::error_code error, std::size_t) {
                             auto self = weak.lock();
                             if (!self) return;
                             self->post([stream, error](FramedRecordListener& listener) {
                                 listener.recordRead(stream, error);
                             });
                         });
        return;
    }
    asio::async_read(stream->socket, asio::buffer(stream->length),
                     [weak = weak_from_this(), stream](std::error_code error, std::size_t) {
                         auto self = weak.lock();
                         if (!self) return;
                         self->post([stream, error](FramedRecordListener& listener) {
                             listener.lengthRead(stream, error);
                         });
                     });
}

void FramedRecordListener::lengthRead(const std::shared_ptr<Stream>& stream,
                                      std::error_code error) {
    // A failed length read goes through recordRead() as well, so a stream's end is handled in one
    // place for both roles.
    if (error) {
        recordRead(stream, error);
        return;
    }
    const std::uint32_t length = loadBigEndian<std::uint32_t>(stream->length.data());
    // Checked before resize(), so an announced length cannot make the buffer grow beyond
    // maximumRecordLength. The bytes 00 00 01 00, for example, announce 256 bytes. A length out of
    // range ends the stream.
    if (length < configuration_.minimumRecordLength ||
        length > configuration_.maximumRecordLength) {
        recordRead(stream, configuration_.invalidRecordLength);
        return;
    }
    // The stream may have been closed while this step waited in the queue.
    if (!stream->socket.is_open()) return;
    stream->record.resize(length);
    asio::async_read(stream->socket, asio::buffer(stream->record),
                     [weak = weak_from_this(), stream](std::error_code error, std::size_t) {
                         auto self = weak.lock();
                         if (!self) return;
                         self->post([stream, error](FramedRecordListener& listener) {
                             listener.recordRead(stream, error);
                         });
                     });
}

void FramedRecordListener::recordRead(const std::shared_ptr<Stream>& stream,
                                      std::error_code error) {
    // The end of the stream before a whole record is a close, not a failure.
    if (error == asio::error::eof) error = configuration_.connectionClosed;
    // Where the stream is held now decides its role. One that is neither a candidate nor active
    // has been closed or replaced, and its late completion is ignored.
    if (auto found = candidates_.find(stream->key);
        found != candidates_.end() && found->second == stream) {
        prove(stream, error);
        return;
    }
    if (!activeStream_.holds(stream)) return;
    if (error) {
        if (auto cleared = activeStream_.clear(stream)) cleared->close();
        if (onActiveStreamEnded) onActiveStreamEnded(error);
        return;
    }
    if (onActiveRecord) onActiveRecord(stream->record);
    // The next read overwrites `record`, so it starts only after the callback has returned. The
    // slot is checked again because a stop() may have emptied it meanwhile.
    if (activeStream_.holds(stream)) readRecord(stream);
}

void FramedRecordListener::prove(const std::shared_ptr<Stream>& stream, std::error_code error) {
    if (!error && onCandidateRecord) {
        // Opens the window in which activate() accepts this key; provingActivated_ carries the
        // answer back. Outside the callback provingKey_ is 0, so a later activate() for this
        // candidate does nothing.
        provingKey_ = stream->key;
        provingActivated_ = false;
        onCandidateRecord(stream->key, stream->record);
        provingKey_ = 0;
        if (provingActivated_) {
            // A stop() on another thread may already have emptied the slot again.
            if (activeStream_.holds(stream)) readRecord(stream);
            return;
        }
        // The refused candidate may try again with its next record, but its original deadline
        // keeps running.
        if (configuration_.candidatesReadOnAfterRefusal) {
            readRecord(stream);
            return;
        }
    }
    // Reached on an error, after a refusal, or when no onCandidateRecord is set. Only an error is
    // reported to onCandidateStreamEnded.
    stream->close();
    if (error && onCandidateStreamEnded) onCandidateStreamEnded(error);
    if (auto found = candidates_.find(stream->key);
        found != candidates_.end() && found->second == stream) {
        candidates_.erase(found);
    }
}

void FramedRecordListener::activate(CandidateKey key) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    assert(key == provingKey_ && "activate() outside the candidate's own record");
    auto found = candidates_.find(key);
    // Where assert() is compiled out, a key that is not being proved is ignored here.
    if (key != provingKey_ || found == candidates_.end()) return;
    provingActivated_ = true;
    auto stream = found->second;
    // An active stream has no time limit, and leaving candidates_ frees its place for another
    // connection.
    stream->deadline.cancel();
    candidates_.erase(found);
    // The replaced stream ends without onActiveStreamEnded: when its pending read fails,
    // recordRead() no longer finds it in the slot.
    if (auto previous = activeStream_.replace(stream)) previous->close();
}

}  // namespace quorvel
