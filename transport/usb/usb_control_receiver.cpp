/*
 * Accepts loopback connections and passes each one to the owner's callback on the queue. start()
 * opens the listener on the calling thread and then posts the step that stores it; arrivals and
 * stop() post to the same queue, so the stored listener needs no lock. Posted tasks hold the
 * receiver weakly.
 */
#include "transport/usb/usb_control_receiver.hpp"

#include <system_error>

namespace quorvel {

std::shared_ptr<USBControlReceiver> USBControlReceiver::create(asio::io_context& context,
                                                               std::shared_ptr<TaskRunner> queue,
                                                               std::uint16_t port) {
    return std::shared_ptr<USBControlReceiver>(
        new USBControlReceiver(context, std::move(queue), port));
}

USBControlReceiver::USBControlReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                                       std::uint16_t port)
    : context_(context), queue_(std::move(queue)), port_(port) {}

USBControlReceiver::~USBControlReceiver() {
    if (listener_) listener_->close();
}

std::uint16_t USBControlReceiver::port() const {
    return boundPort_.load();
}

void USBControlReceiver::start() {
    std::weak_ptr<USBControlReceiver> weak = weak_from_this();
    std::weak_ptr<TaskRunner> weakQueue = queue_;
    // Tunnels arrive from the device's own multiplexer, so loopback only.
    auto listener = ControlListener::listen(
        context_, "127.0.0.1", port_,
        [weak, weakQueue](std::shared_ptr<ControlStream> stream, ControlEndpoint) {
            auto queue = weakQueue.lock();
            if (!queue) {
                stream->cancel();
                return;
            }
            queue->post([weak, stream] {
                auto self = weak.lock();
                // The stored listener doubles as the running flag: an arrival whose turn comes
                // after the one that stopped the receiver is cancelled, not delivered.
                if (self && self->listener_ && self->onConnection) {
                    self->onConnection(stream);
                } else {
                    stream->cancel();
                }
            });
        },
        // The waits after a descriptor shortage run on the receiver's queue.
        ControlListener::Options{queue_, nullptr});
    // Set before the post, so port() gives the bound port as soon as start() returns, ahead of
    // onReady. Stopping does not clear it.
    boundPort_ = listener->port();
    queue_->post([weak, listener] {
        auto self = weak.lock();
        if (!self) {
            // The receiver went away before it took the listener, so its destructor had nothing to
            // close.
            listener->close();
            return;
        }
        if (self->listener_) self->listener_->close();
        self->listener_ = listener;
        if (self->onReady) self->onReady();
    });
}

void USBControlReceiver::stop() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->listener_) return;
        self->listener_->close();
        self->listener_.reset();
    });
}

}  // namespace quorvel
