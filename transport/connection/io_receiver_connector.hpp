#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hostkit/discovery/service_discovery.hpp"
#include "transport/connection/receiver_connector.hpp"

namespace spdlog {
class logger;
}

namespace quorvel {

class IoRuntime;

// The platform's connector: sockets and queues on the process's I/O runtime.
// `makeQueue` makes every connection and pairing queue (by default a
// postingThread serial queue of the runtime with the given label: each
// connection on the next lane of the runtime, its pairing session on the
// same lane; tests pass one manual runner so that every timer runs on virtual
// time while the sockets stay real).
class IoReceiverConnector final : public ReceiverConnector {
public:
    using QueueFactory = std::function<std::shared_ptr<TaskRunner>(const std::string& label)>;

    IoReceiverConnector(IoRuntime& runtime, std::shared_ptr<ServiceDiscovery> discovery,
                        std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
                        std::shared_ptr<spdlog::logger> pathLog, QueueFactory makeQueue = nullptr);

    std::shared_ptr<ControlConnection> open(const ControlConnectionRequest& request) override;
    std::shared_ptr<ControlConnection> adoptTunnel(USBMuxTunnel tunnel,
                                                   const std::string& labelSuffix) override;
    std::shared_ptr<TaskRunner> makePairingQueue(const ControlConnection& connection) override;

private:
    IoRuntime& runtime_;
    std::shared_ptr<ServiceDiscovery> discovery_;
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces_;
    std::shared_ptr<spdlog::logger> pathLog_;
    QueueFactory makeQueue_;
    // No factory was given: the connector makes the runtime's queues.
    const bool makesOwnQueues_;
};

}  // namespace quorvel
