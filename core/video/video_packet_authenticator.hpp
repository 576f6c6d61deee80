#pragma once

#include <array>
#include <cstdint>

#include "core/crypto/keyed_hmac_sha256.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"
#include "core/video/video_packet.hpp"

namespace quorvel {

// Tags and checks video packets: HMAC-SHA256 over the serialized header and
// the payload, cut to 16 bytes, under a key derived once per stream from the
// video key and the stream's session token. Tagging runs for every packet of
// every frame, so the keyed context is built once and copied per packet.
// Immutable after construction; any thread.
class VideoPacketAuthenticator {
public:
    using Tag = std::array<std::uint8_t, VideoPacket::kTagByteCount>;

    // Throws VideoPacketError(invalidSessionToken) unless the token is 16 bytes.
    VideoPacketAuthenticator(const SymmetricKey& videoKey, ByteView sessionToken);

    const SymmetricKey& authenticationKey() const { return authenticationKey_; }

    Tag authenticate(const VideoPacketHeader& header, ByteView payload) const;
    // The packet with its tag replaced by the tag of its header and payload.
    VideoPacket authenticate(VideoPacket packet) const;
    // A stored tag of another length fails at once; equal lengths are compared
    // without an early exit.
    [[nodiscard]] bool verify(const VideoPacket& packet) const;

private:
    SymmetricKey authenticationKey_;
    KeyedHmacSha256 mac_;
};

}  // namespace quorvel
