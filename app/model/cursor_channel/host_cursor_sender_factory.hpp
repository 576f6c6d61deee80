#pragma once

#include "app/model/cursor_channel/cursor_sender_factory.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {

// The cursor senders on the process's I/O runtime, each on a serial queue of
// its own.
class HostCursorSenderFactory final : public CursorSenderFactory {
public:
    explicit HostCursorSenderFactory(IoRuntime& runtime) : runtime_(runtime) {}

    std::shared_ptr<CursorPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface,
        CursorPacketProtector protector) override;
    std::shared_ptr<CursorPacketSending> makeTunnelSender(USBMuxTunnel tunnel,
                                                          CursorPacketProtector protector) override;

private:
    IoRuntime& runtime_;
};

}  // namespace quorvel
