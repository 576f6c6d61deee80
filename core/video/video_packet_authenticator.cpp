/*
 * Derives the packet key once from the video key and session token, then tags or checks packets
 * with a prepared HMAC context. Both the packet form of authenticate and verify go through the
 * header-and-payload form, so sender and receiver cover the same bytes.
 */
#include "core/video/video_packet_authenticator.hpp"

#include <algorithm>

#include "core/crypto/constant_time.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/video/video_packet_error.hpp"

namespace quorvel {

namespace {

SymmetricKey derivePacketKey(const SymmetricKey& videoKey, ByteView sessionToken) {
    if (sessionToken.size() != 16)
        throw VideoPacketError(VideoPacketErrorCase::invalidSessionToken);
    return hkdfSha256Key(videoKey.bytes(), sessionToken, asBytes(domain_labels::kVideoPacketMac));
}

}  // namespace

// mac_ reads authenticationKey_, so the key member must stay declared before it; a token of the
// wrong length throws before either member exists.
VideoPacketAuthenticator::VideoPacketAuthenticator(const SymmetricKey& videoKey,
                                                   ByteView sessionToken)
    : authenticationKey_(derivePacketKey(videoKey, sessionToken)),
      mac_(authenticationKey_.bytes()) {}

VideoPacketAuthenticator::Tag VideoPacketAuthenticator::authenticate(
    const VideoPacketHeader& header, ByteView payload) const {
    const auto headerBytes = header.encoded();
    std::array<std::uint8_t, kSha256Size> code{};
    mac_.tagInto({ByteView(headerBytes), payload}, code);
    Tag tag{};
    std::copy_n(code.begin(), tag.size(), tag.begin());
    return tag;
}

VideoPacket VideoPacketAuthenticator::authenticate(VideoPacket packet) const {
    const Tag tag = authenticate(packet.header, packet.payload);
    packet.authenticationTag.assign(tag.begin(), tag.end());
    return packet;
}

bool VideoPacketAuthenticator::verify(const VideoPacket& packet) const {
    if (packet.authenticationTag.size() != VideoPacket::kTagByteCount) return false;
    // Re-encoding gives back the received header bytes, since parse fixes the magic and version
    // and stores the other fields.
    const Tag expected = authenticate(packet.header, packet.payload);
    return constantTimeEquals(expected, packet.authenticationTag);
}

}  // namespace quorvel
