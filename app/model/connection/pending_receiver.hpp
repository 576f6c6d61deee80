#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/model/host_summary_types.hpp"
#include "core/display/display_layout.hpp"
#include "core/display/display_mode.hpp"
#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/support/bytes.hpp"
#include "hostkit/discovery/network_interface.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/control/control_endpoint.hpp"
#include "transport/pairing/paired_peer.hpp"
#include "transport/paths/connection_policy.hpp"
#include "transport/paths/link_kind.hpp"

namespace quorvel {

class HostPairingSession;

// One admitted receiver, from admission until its cleanup: who it is, the
// session that authenticated it (the only path of its control messages), how
// it was reached and its device session. The connection controller keeps the
// only copy, keyed by the peer's id. Main actor only.
struct PendingReceiver {
    PairedPeer peer;
    std::shared_ptr<HostPairingSession> pairing;
    // The endpoint the attempt opened (a discovered service as it was, or the
    // typed or resolved address); a tunnel has none.
    std::optional<ControlEndpoint> openedEndpoint;
    ConnectionPolicy connectionPolicy = ConnectionPolicy::automatic;
    std::optional<NetworkInterface> networkInterface;
    std::optional<USBMuxDevice> usbDevice;
    LinkKind linkKind = LinkKind::other;
    StreamQualityProfile qualityProfile{};
    DeviceSessionConnectionState connectionState;
    // The side of the computer's display where a new display of this
    // receiver goes when its saved placement names none: the published
    // default placement at admission.
    DisplayEdge edge = DisplayEdge::right;
    // The display mode chosen for this receiver: its saved mode at
    // admission, then the one each stream start settles on.
    std::optional<DisplayMode> selectedDisplayMode{};
    // What the receiver said about itself, once it did; until then its
    // platform counts as macOS (the display role only).
    std::optional<ReceiverDescriptor> descriptor{};
    // The channels the receiver announced it listens on. Each port and token
    // is set once and never changed by a later announcement; the cursor
    // channel is announced with the video session's token.
    std::optional<std::uint16_t> videoPort{};
    std::optional<Bytes> videoSessionToken{};
    std::optional<std::uint16_t> cursorPort{};
    std::optional<Bytes> cursorSessionToken{};
    std::optional<std::uint16_t> audioPort{};
    std::optional<Bytes> audioSessionToken{};
    // The receiver's program-audio channel is registered with the
    // broadcaster; cleared when its sender fails.
    bool audioTransportReady = false;
};

}  // namespace quorvel
