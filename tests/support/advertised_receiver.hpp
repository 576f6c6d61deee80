#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "tools/receiver-sim/receiver_trust_store.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/discovery/receiver_advertiser.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel::testing {

// The simulated receiver as a host meets it on the network: listening on a
// loopback port of its own (see `port()`) and advertised in `discovery` with
// its QR answer and trusted discovery tag. Each accepted connection goes to
// the receiver. `options.queue` is required: the sessions and the
// advertiser's callbacks run there.
struct AdvertisedReceiver {
    std::shared_ptr<SimulatedReceiver> receiver;
    std::shared_ptr<ReceiverAdvertiser> advertiser;

    // `onLine` hears what the receiver's own screen shows (its codes).
    AdvertisedReceiver(IoRuntime& runtime, ReceiverTrustStore& store,
                       SimulatedReceiver::Options options,
                       std::shared_ptr<ServiceDiscovery> discovery,
                       std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
                       std::function<void(const std::string&)> onLine = nullptr) {
        const std::string name = options.name;
        auto queue = options.queue;
        receiver = SimulatedReceiver::create(runtime, store, std::move(options));
        receiver->onLine = std::move(onLine);
        advertiser = ReceiverAdvertiser::create(
            runtime.context(), queue, std::move(discovery), std::move(interfaces), name,
            ConnectionPolicy::automatic, receiver->qrAdvertisement(),
            receiver->trustedDiscoveryTag(), 0);
        advertiser->onConnection = [weak = std::weak_ptr(receiver)](asio::ip::tcp::socket socket) {
            auto receiver = weak.lock();
            if (!receiver) return;
            std::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            receiver->accept(adoptTcpControlStream(std::move(socket)),
                             ControlEndpoint{ControlEndpoint::HostPort{remote.address().to_string(),
                                                                       remote.port()}});
        };
        advertiser->start();
    }
    ~AdvertisedReceiver() { stop(); }
    AdvertisedReceiver(const AdvertisedReceiver&) = delete;
    AdvertisedReceiver& operator=(const AdvertisedReceiver&) = delete;

    std::uint16_t port() const { return advertiser->boundPort(); }
    // Withdrawn from the network; every host it paired with is told goodbye.
    void stop() {
        advertiser->stop();
        receiver->disconnectAll();
    }
};

}  // namespace quorvel::testing
