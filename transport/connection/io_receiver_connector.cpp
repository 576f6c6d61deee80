/*
 * Builds the host's control connections, either by dialing a network target or by taking over a
 * USB tunnel, and picks the queue each runs on. Both kinds get the host timeouts and the path log;
 * a dialed stream connects only once the connection is started, while an adopted one is already
 * connected. The pairing queue is asked for with its finished connection, because it is placed
 * beside that connection's queue.
 */
#include "transport/connection/io_receiver_connector.hpp"

#include "core/support/uuid.hpp"
#include "transport/connection/dialed_control_stream.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/paths/transport_parameters.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

IoReceiverConnector::IoReceiverConnector(IoRuntime& runtime,
                                         std::shared_ptr<ServiceDiscovery> discovery,
                                         std::shared_ptr<const NetworkInterfaceCatalog> interfaces,
                                         std::shared_ptr<spdlog::logger> pathLog,
                                         QueueFactory makeQueue)
    : runtime_(runtime),
      discovery_(std::move(discovery)),
      interfaces_(std::move(interfaces)),
      pathLog_(std::move(pathLog)),
      makeQueue_(std::move(makeQueue)),
      makesOwnQueues_(!makeQueue_) {
    // makesOwnQueues_ was settled in the initializer list, so filling in the default here leaves
    // it true. The lambda holds the runtime by reference: the runtime must outlive the connector.
    if (!makeQueue_) {
        // A connection, its socket and its pairing session hand each frame on
        // in short steps: they keep to the thread that read it.
        makeQueue_ = [&runtime](const std::string& label) -> std::shared_ptr<TaskRunner> {
            return runtime.makeQueue(label, SerialQueueTurns::postingThread);
        };
    }
}

std::shared_ptr<ControlConnection> IoReceiverConnector::open(
    const ControlConnectionRequest& request) {
    auto stream = DialedControlStream::create(
        runtime_.context(), request.endpoint,
        TransportParameters::tcp(request.policy, request.requiredInterface), interfaces_,
        discovery_);
    ControlConnection::Options options;
    options.streamAlreadyStarted = false;
    options.requiresLocalNetworkEndpoint = request.requiresLocalNetworkEndpoint;
    options.timeouts = ControlConnectionTimeouts::host();
    options.pathLog = pathLog_;
    // The weak reference is taken before the stream is moved into the connection. Once the stream
    // is gone, the answer is no interface.
    options.currentInterface = [weak = std::weak_ptr<DialedControlStream>(stream)]() {
        auto stream = weak.lock();
        return stream ? stream->currentInterface() : std::nullopt;
    };
    return ControlConnection::make(makeQueue_(ControlConnection::makeQueueLabel()),
                                   std::move(stream), std::move(options));
}

std::shared_ptr<ControlConnection> IoReceiverConnector::adoptTunnel(
    USBMuxTunnel tunnel, const std::string& labelSuffix) {
    ControlConnection::Options options;
    options.streamAlreadyStarted = true;
    options.requiresLocalNetworkEndpoint = false;
    options.timeouts = ControlConnectionTimeouts::host();
    options.pathLog = pathLog_;
    return ControlConnection::make(makeQueue_("app.quorvel.control." + labelSuffix),
                                   adoptLocalControlStream(std::move(tunnel), "usb"),
                                   std::move(options));
}

std::shared_ptr<TaskRunner> IoReceiverConnector::makePairingQueue(
    const ControlConnection& connection) {
    if (!makesOwnQueues_) return makeQueue_(HostPairingSession::kQueueLabel);
    // Only a SerialQueue has a context to share. With any other runner the runtime chooses where
    // the pairing queue runs; otherwise the connection's context is passed on, which keeps both
    // queues together.
    auto* beside = dynamic_cast<SerialQueue*>(&connection.queue());
    if (beside == nullptr) {
        return runtime_.makeQueue(HostPairingSession::kQueueLabel, SerialQueueTurns::postingThread);
    }
    return runtime_.makeQueue(HostPairingSession::kQueueLabel, SerialQueueTurns::postingThread,
                              beside->context());
}

}  // namespace quorvel
