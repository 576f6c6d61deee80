#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "hostkit/discovery/network_interface.hpp"
#include "hostkit/discovery/service_discovery.hpp"
#include "transport/control/control_stream.hpp"
#include "transport/paths/network_endpoint.hpp"
#include "transport/paths/transport_parameters.hpp"

namespace asio {
class io_context;
}

namespace quorvel {

// A control stream that finds and connects its own socket when started. A
// host-and-port target is resolved by the system; a DNS-SD service is
// resolved through ServiceDiscovery and only its local addresses are kept, in
// ResolvedAddressOrder. The addresses are then tried one after the other:
// each socket gets the transport parameters before it connects, and one that
// connected but leaves through an interface the parameters forbid is dropped
// like a refused one. The first that holds becomes the stream; when none
// does, the stream fails with the last error. Bounding the whole search is
// the control connection's ready timer.
//
// Threads: like every control stream, callable from any thread; its work
// runs on a strand of the I/O context, or on its connection's queue (see
// completeOn), and handlers run there.
class DialedControlStream final : public ControlStream,
                                  public std::enable_shared_from_this<DialedControlStream> {
public:
    // A service target needs `discovery`; without it, or for a Unix-socket
    // target, starting fails.
    [[nodiscard]] static std::shared_ptr<DialedControlStream> create(
        asio::io_context& context, NetworkEndpoint target, TransportParameters parameters,
        std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
        std::shared_ptr<ServiceDiscovery> discovery);
    ~DialedControlStream() override;
    DialedControlStream(const DialedControlStream&) = delete;
    DialedControlStream& operator=(const DialedControlStream&) = delete;

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void receive(std::size_t maximum, ReceiveHandler handler) override;
    void write(Bytes bytes, WriteHandler handler) override;
    void receiveInto(std::span<std::uint8_t> buffer, ReceiveIntoHandler handler) override;
    void writeFrom(ByteView bytes, WriteHandler handler) override;
    void setStandingCompletions(ReceiveIntoHandler received, WriteHandler written) override;
    void receiveIntoStanding(std::span<std::uint8_t> buffer) override;
    void writeFromStanding(ByteView bytes) override;
    // On a postingThread serial queue the stream keeps no strand of its own:
    // it connects on the queue's context and its socket completes on the
    // queue.
    bool completeOn(TaskRunner& queue) override;
    void cancel() override;
    std::optional<ControlEndpoint> remoteEndpoint() const override;

    // The interface the connected socket leaves through; none before it
    // connected and after it ended. Any thread.
    std::optional<NetworkInterface> currentInterface() const;

    struct State;

private:
    explicit DialedControlStream(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace quorvel
