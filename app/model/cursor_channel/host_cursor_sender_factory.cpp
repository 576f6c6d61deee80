/*
 * Builds the senders on queues made by the I/O runtime, which is held by reference and so must
 * outlive the factory. A datagram sender gets the runtime's context and the address to send to,
 * while a tunnel sender gets a framed connection made from the tunnel.
 */
#include "app/model/cursor_channel/host_cursor_sender_factory.hpp"

#include <utility>

#include "transport/cursor/cursor_record_sender.hpp"
#include "transport/runtime/serial_queue.hpp"
#include "transport/video/framed_video_connection.hpp"

namespace quorvel {

std::shared_ptr<CursorPacketSending> HostCursorSenderFactory::makeDatagramSender(
    const std::string& host, std::uint16_t port, ConnectionPolicy policy,
    const std::optional<NetworkInterface>& requiredInterface, CursorPacketProtector protector) {
    return CursorDatagramSender::create(runtime_.context(),
                                        runtime_.makeQueue("app.quorvel.cursor.sender"), host, port,
                                        policy, requiredInterface, std::move(protector));
}

// The tunnel is moved into the connection and the protector into the sender, so the caller keeps
// neither.
std::shared_ptr<CursorPacketSending> HostCursorSenderFactory::makeTunnelSender(
    USBMuxTunnel tunnel, CursorPacketProtector protector) {
    return FramedCursorSender::create(runtime_.makeQueue("app.quorvel.cursor.usb.sender"),
                                      makeSocketFramedVideoConnection(std::move(tunnel)),
                                      std::move(protector), true);
}

}  // namespace quorvel
