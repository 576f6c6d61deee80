#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "hostkit/discovery/network_interface.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/paths/connection_policy.hpp"
#include "transport/paths/network_endpoint.hpp"

namespace quorvel {

// What one network connection attempt asks for.
struct ControlConnectionRequest {
    // A host and port (a typed or resolved address), or a discovered service
    // as it is.
    NetworkEndpoint endpoint;
    ConnectionPolicy policy = ConnectionPolicy::automatic;
    std::optional<NetworkInterface> requiredInterface;
    // Refuse a far end that is not on the local network.
    bool requiresLocalNetworkEndpoint = false;
};

// Opens the control connections of the host's connection road, each with the
// host's control timeouts and not yet started (the pairing session starts
// it), and gives each pairing session its state queue. The platform's
// connector dials real sockets; tests hand out socket pairs. Any thread.
class ReceiverConnector {
public:
    virtual ~ReceiverConnector() = default;

    // TCP with the policy's transport parameters and the required interface;
    // a service is resolved and its local addresses are tried in order.
    virtual std::shared_ptr<ControlConnection> open(const ControlConnectionRequest& request) = 0;
    // The tunnel of a USB cable, already connected; `labelSuffix` completes
    // the queue label of the connection.
    virtual std::shared_ptr<ControlConnection> adoptTunnel(USBMuxTunnel tunnel,
                                                           const std::string& labelSuffix) = 0;
    // A fresh "app.quorvel.pairing.host" queue for the session of
    // `connection`, beside the connection's queue: a frame the connection
    // hands to its session stays on the thread that read it.
    virtual std::shared_ptr<TaskRunner> makePairingQueue(const ControlConnection& connection) = 0;
};

}  // namespace quorvel
