/*
 * Binds a TCP listener on the calling thread, then hands it to the task queue, which publishes it
 * through service discovery and passes accepted sockets to the owner. The acceptor, its
 * publication and a closed flag travel together in one shared Listener, and the handlers compare
 * it with the installed one to drop events of a listener that has been replaced. Discovery and
 * accept callbacks post to the queue before they touch the advertiser, and hold it only weakly.
 * Under the usbOnly policy nothing is bound and a stopped state is reported.
 */
#include "transport/discovery/receiver_advertiser.hpp"

#include <asio/ip/v6_only.hpp>
#include <asio/socket_base.hpp>
#include <system_error>

#include "core/runtime/bind_weak.hpp"
#include "transport/discovery/discovery_txt_record.hpp"
#include "transport/paths/transport_parameters.hpp"
#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {

// Everything that belongs to one start(). A pending accept and queued steps hold it by shared_ptr,
// so it can outlive both its replacement and the advertiser; `closed` then tells them not to go
// on.
struct ReceiverAdvertiser::Listener {
    explicit Listener(asio::io_context& context) : acceptor(context) {}

    // Closing the acceptor completes a pending accept with operation_aborted, which releases that
    // handler's reference to the listener.
    void close() {
        closed = true;
        std::error_code ignored;
        acceptor.close(ignored);
        publication.reset();
    }

    asio::ip::tcp::acceptor acceptor;
    std::unique_ptr<ServicePublication> publication;
    TransportParameters parameters;
    bool closed = false;
};

std::shared_ptr<ReceiverAdvertiser> ReceiverAdvertiser::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue,
    std::shared_ptr<ServiceDiscovery> discovery,
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces, std::string displayName,
    ConnectionPolicy policy, std::optional<QRPairingAdvertisement> qrAdvertisement,
    std::optional<Bytes> trustedDiscoveryTag, std::uint16_t port) {
    return std::shared_ptr<ReceiverAdvertiser>(
        new ReceiverAdvertiser(context, std::move(queue), std::move(discovery),
                               std::move(interfaces), std::move(displayName), policy,
                               std::move(qrAdvertisement), std::move(trustedDiscoveryTag), port));
}

ReceiverAdvertiser::ReceiverAdvertiser(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                                       std::shared_ptr<ServiceDiscovery> discovery,
                                       std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
                                       std::string displayName, ConnectionPolicy policy,
                                       std::optional<QRPairingAdvertisement> qrAdvertisement,
                                       std::optional<Bytes> trustedDiscoveryTag, std::uint16_t port)
    : context_(context),
      queue_(std::move(queue)),
      discovery_(std::move(discovery)),
      interfaces_(std::move(interfaces)),
      displayName_(std::move(displayName)),
      policy_(policy),
      qrAdvertisement_(std::move(qrAdvertisement)),
      trustedDiscoveryTag_(std::move(trustedDiscoveryTag)),
      port_(port) {}

// Covers only an installed listener. One that start() has queued but not yet installed is closed
// by its own task, once the weak pointer no longer locks.
ReceiverAdvertiser::~ReceiverAdvertiser() {
    // A pending accept holds the listener; closing ends it.
    if (listener_) listener_->close();
}

std::string ReceiverAdvertiser::truncatedServiceName(const std::string& displayName) {
    if (displayName.size() <= maximumServiceNameBytes) return displayName;
    // substr() keeps the bytes before `cut`, so displayName[cut] is the first byte dropped; if
    // that is a continuation byte, the cut lies inside a character. With 62 ASCII bytes followed
    // by a two-byte character, byte 63 is a continuation byte, so cut falls to 62 and the whole
    // character goes.
    std::size_t cut = maximumServiceNameBytes;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(displayName[cut]) & 0xC0) == 0x80) --cut;
    return displayName.substr(0, cut);
}

ServiceRegistration ReceiverAdvertiser::makeService(const std::string& displayName,
                                                    const std::optional<QRPairingAdvertisement>& qr,
                                                    const std::optional<Bytes>& trustedDiscoveryTag,
                                                    std::uint16_t port) {
    ServiceRegistration registration;
    registration.name = truncatedServiceName(displayName);
    registration.type = std::string(kDiscoveryServiceType);
    registration.port = port;
    // The record is built only when there is something to put in it; otherwise txtRecord keeps its
    // default.
    if (qr || trustedDiscoveryTag) {
        registration.txtRecord = makeDiscoveryTXTRecord(qr, trustedDiscoveryTag);
    }
    return registration;
}

// Zero until a start() has bound; stop() does not reset it. Atomic because start() writes it on
// the caller's thread while queue tasks read it.
std::uint16_t ReceiverAdvertiser::boundPort() const {
    return boundPort_.load();
}

void ReceiverAdvertiser::start() {
    if (policy_ == ConnectionPolicy::usbOnly) {
        // Posted, not called directly, so that onStateChange runs on the queue here too.
        queue_->post(bindWeak(weak_from_this(), &ReceiverAdvertiser::publishState,
                              DiscoveryState::stopped()));
        return;
    }
    auto listener = std::make_shared<Listener>(context_);
    listener->parameters = TransportParameters::tcp(policy_);
    auto& acceptor = listener->acceptor;
    std::error_code error;
    // One dual-stack socket takes IPv4 peers as mapped addresses; a machine
    // without IPv6 gets a plain IPv4 listener.
    acceptor.open(asio::ip::tcp::v6(), error);
    // Has to be set before bind(). On POSIX systems it lets a restart take a port whose old
    // connections still linger in TIME_WAIT.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) {
        acceptor.set_option(asio::ip::v6_only(false), error);
        if (!error) acceptor.bind(asio::ip::tcp::endpoint(asio::ip::tcp::v6(), port_), error);
    }
    // Any failed step above leads here, a failed bind as well as missing IPv6. The socket must be
    // closed first, because open() fails on an acceptor that is already open. The IPv4 calls take
    // no error code, so their failures reach the caller of start() as exceptions.
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
        acceptor.open(asio::ip::tcp::v4());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), port_));
    }
    // From here on the system queues incoming connections; they wait in the backlog until
    // install() starts accepting.
    acceptor.listen(asio::socket_base::max_listen_connections);
    // Read from the bound socket, since the fallback may have made it IPv4.
    const int family = acceptor.local_endpoint().protocol().family();
    // Accepted sockets inherit no-delay from the listening socket.
    if (auto failed =
            applySocketParameters(listener->parameters, acceptor.native_handle(), family)) {
        // The listener is still local here, so throwing destroys it with its socket, and neither
        // boundPort_ nor listener_ has changed.
        throw std::system_error(failed);
    }
    boundPort_ = acceptor.local_endpoint().port();
    // listener_ belongs to the queue, so the handover is posted. If the advertiser is gone by
    // then, the task closes the listener itself.
    queue_->post([weak = weak_from_this(), listener] {
        if (auto self = weak.lock()) {
            self->install(listener);
        } else {
            listener->close();
        }
    });
}

void ReceiverAdvertiser::install(std::shared_ptr<Listener> listener) {
    closeListener();
    // Set before publishing, so that publication states posted later pass the comparison in
    // handlePublicationState().
    listener_ = listener;
    publishState(DiscoveryState::waiting());
    // The listener owns the publication, which may keep this callback; a strong pointer to the
    // listener would then keep it alive through itself. The state is copied into the posted task
    // because the reference may end with the callback.
    std::weak_ptr<ReceiverAdvertiser> weak = weak_from_this();
    std::weak_ptr<Listener> weakListener = listener;
    std::weak_ptr<TaskRunner> weakQueue = queue_;
    listener->publication = discovery_->publish(
        makeService(displayName_, qrAdvertisement_, trustedDiscoveryTag_, boundPort_.load()),
        [weak, weakListener, weakQueue](const ServicePublicationState& state) {
            auto queue = weakQueue.lock();
            if (!queue) return;
            queue->post([weak, weakListener, state] {
                auto self = weak.lock();
                auto listener = weakListener.lock();
                if (self && listener) self->handlePublicationState(listener, state);
            });
        });
    acceptNext(listener);
}

// Keeps one accept outstanding: handleAccepted() asks for the next one when it has dealt with the
// socket.
void ReceiverAdvertiser::acceptNext(const std::shared_ptr<Listener>& listener) {
    if (listener->closed) return;
    listener->acceptor.async_accept(
        [weak = weak_from_this(), listener, queue = std::weak_ptr<TaskRunner>(queue_)](
            std::error_code error, asio::ip::tcp::socket socket) {
            auto runner = queue.lock();
            if (!runner) return;
            // A socket can only be moved; the shared_ptr lets the posted lambda be copied. If the
            // advertiser is gone when the task runs, dropping the last reference closes the
            // socket.
            auto accepted = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            runner->post([weak, listener, error, accepted] {
                if (auto self = weak.lock()) {
                    self->handleAccepted(listener, error, std::move(*accepted));
                }
            });
        });
}

void ReceiverAdvertiser::handleAccepted(const std::shared_ptr<Listener>& listener,
                                        std::error_code error, asio::ip::tcp::socket socket) {
    // An accept that completed before its listener was closed can still be waiting in the queue.
    // Its socket is dropped here and the old listener's loop ends.
    if (listener != listener_ || listener->closed) return;
    if (error == asio::error::operation_aborted) return;
    // Reported without asking for another accept, so this listener takes no more connections.
    if (error) {
        publishState(DiscoveryState::failed(Failure::ofSystemError(error).userText));
        return;
    }
    // The policy also holds for what arrives: a peer on a prohibited link is
    // turned away before anyone sees it.
    if (checkEgressInterface(listener->parameters, socket.native_handle(), *interfaces_)) {
        std::error_code ignored;
        socket.close(ignored);
    } else if (onConnection) {
        onConnection(std::move(socket));
    }
    // Reached after a refused peer too, so one turned-away connection does not end the loop.
    acceptNext(listener);
}

void ReceiverAdvertiser::handlePublicationState(const std::shared_ptr<Listener>& listener,
                                                const ServicePublicationState& state) {
    if (listener != listener_) return;
    switch (state.phase) {
        case ServicePublicationState::Phase::registering:
            publishState(DiscoveryState::waiting());
            return;
        case ServicePublicationState::Phase::registered:
        // A renamed service is still advertised and so counts as ready; displayName_ keeps the
        // name that was asked for.
        case ServicePublicationState::Phase::renamed:
            publishState(DiscoveryState::ready());
            return;
        case ServicePublicationState::Phase::failed:
            // A failure without details gets a generic one, so there is always a text to show.
            publishState(DiscoveryState::failed(
                state.failure.value_or(Failure::make("ServiceDiscovery", 0, {})).userText));
            return;
    }
}

void ReceiverAdvertiser::stop() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        // With nothing installed, no stopped state is reported.
        if (!self || !self->listener_) return;
        self->closeListener();
        self->publishState(DiscoveryState::stopped());
    });
}

void ReceiverAdvertiser::updateService(std::string displayName,
                                       std::optional<QRPairingAdvertisement> qrAdvertisement) {
    queue_->post([weak = weak_from_this(), displayName = std::move(displayName),
                  qrAdvertisement = std::move(qrAdvertisement)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->displayName_ = std::move(displayName);
        self->qrAdvertisement_ = std::move(qrAdvertisement);
        // A running publication is updated in place: the socket and port stay, and so does the tag
        // given at construction. While there is none, the stored values wait for the next
        // install().
        if (self->listener_ && self->listener_->publication) {
            self->listener_->publication->update(
                makeService(self->displayName_, self->qrAdvertisement_, self->trustedDiscoveryTag_,
                            self->boundPort_.load()));
        }
    });
}

void ReceiverAdvertiser::closeListener() {
    if (!listener_) return;
    listener_->close();
    // Once this is reset, events still queued for the old listener fail their comparison with
    // listener_.
    listener_.reset();
}

void ReceiverAdvertiser::publishState(const DiscoveryState& state) {
    if (onStateChange) onStateChange(state);
}

}  // namespace quorvel
