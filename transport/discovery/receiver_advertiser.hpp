#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/pairing/qr_pairing_advertisement.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "hostkit/discovery/service_discovery.hpp"
#include "transport/discovery/discovery_state.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// The receiver side of discovery: listens for the host's control connection
// on a TCP port and advertises that listener as a "_quorvel._tcp" service
// with the discovery TXT record. start() may be called from any thread (it
// binds at once, so that a taken port is reported to the caller); everything
// else happens on `queue`, where the callbacks run.
class ReceiverAdvertiser : public std::enable_shared_from_this<ReceiverAdvertiser> {
public:
    static constexpr std::uint16_t defaultPort = 51349;
    // DNS-SD instance names are one DNS label.
    static constexpr std::size_t maximumServiceNameBytes = 63;

    // `interfaces` tells which link an accepted peer came over, so that the
    // policy's prohibited links can turn it away.
    [[nodiscard]] static std::shared_ptr<ReceiverAdvertiser> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue,
        std::shared_ptr<ServiceDiscovery> discovery,
        std::shared_ptr<const NetworkInterfaceCatalog> interfaces, std::string displayName,
        ConnectionPolicy policy, std::optional<QRPairingAdvertisement> qrAdvertisement,
        std::optional<Bytes> trustedDiscoveryTag, std::uint16_t port = defaultPort);
    ~ReceiverAdvertiser();
    ReceiverAdvertiser(const ReceiverAdvertiser&) = delete;
    ReceiverAdvertiser& operator=(const ReceiverAdvertiser&) = delete;

    // Set once, before start().
    std::function<void(const DiscoveryState&)> onStateChange;
    // Each accepted connection, not yet used.
    std::function<void(asio::ip::tcp::socket)> onConnection;

    // Throws std::system_error when the listener cannot be created; nothing
    // changes then. A second start replaces the first listener.
    void start();
    void stop();
    // Advertises another name and QR answer; they are also kept, so a later
    // start() advertises them too.
    void updateService(std::string displayName,
                       std::optional<QRPairingAdvertisement> qrAdvertisement);

    // The port the listener is bound to once started (useful with port 0).
    std::uint16_t boundPort() const;

    static ServiceRegistration makeService(const std::string& displayName,
                                           const std::optional<QRPairingAdvertisement>& qr,
                                           const std::optional<Bytes>& trustedDiscoveryTag,
                                           std::uint16_t port);
    // The longest prefix of at most 63 bytes that ends on a character boundary.
    static std::string truncatedServiceName(const std::string& displayName);

private:
    struct Listener;

    ReceiverAdvertiser(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                       std::shared_ptr<ServiceDiscovery> discovery,
                       std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
                       std::string displayName, ConnectionPolicy policy,
                       std::optional<QRPairingAdvertisement> qrAdvertisement,
                       std::optional<Bytes> trustedDiscoveryTag, std::uint16_t port);

    void install(std::shared_ptr<Listener> listener);
    void acceptNext(const std::shared_ptr<Listener>& listener);
    void handleAccepted(const std::shared_ptr<Listener>& listener, std::error_code error,
                        asio::ip::tcp::socket socket);
    void handlePublicationState(const std::shared_ptr<Listener>& listener,
                                const ServicePublicationState& state);
    void closeListener();
    void publishState(const DiscoveryState& state);

    asio::io_context& context_;
    std::shared_ptr<TaskRunner> queue_;
    std::shared_ptr<ServiceDiscovery> discovery_;
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces_;
    std::string displayName_;
    ConnectionPolicy policy_;
    std::optional<QRPairingAdvertisement> qrAdvertisement_;
    std::optional<Bytes> trustedDiscoveryTag_;
    std::uint16_t port_;
    std::shared_ptr<Listener> listener_;
    std::atomic<std::uint16_t> boundPort_{0};
};

}  // namespace quorvel
