#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Every fixed text mixed into a hash, key derivation, MAC or signature of the
// pairing and the channels, in one place so that no two purposes can ever
// share one. Labels are mixed in as raw ASCII without a length prefix, so no
// label (with its role word) may be a prefix of another; a test checks it.
// Host and receiver builds must use identical values: changing any of them
// breaks pairing with every existing peer.

namespace quorvel::domain_labels {

// Role words that end the labels naming a side.
inline constexpr std::string_view kHostRoleWord = "host";
inline constexpr std::string_view kReceiverRoleWord = "receiver";

// Pairing (labels ending in "/" are followed by a role word).
inline constexpr std::string_view kCommitment = "Quorvel/pairing-commitment/v1";
inline constexpr std::string_view kHandshake = "Quorvel/pairing-handshake/v1";
inline constexpr std::string_view kCodeKdf = "Quorvel/pairing-code-kdf/v1";
inline constexpr std::string_view kCodeMix = "Quorvel/pairing-code-mix/v1";
inline constexpr std::string_view kSession = "Quorvel/pairing-session/v1";
inline constexpr std::string_view kCodeProof = "Quorvel/pairing-code-proof/v1/";
inline constexpr std::string_view kConfirmation = "Quorvel/pairing-confirmation/v1/";
inline constexpr std::string_view kIdentity = "Quorvel/pairing-identity/v1/";
inline constexpr std::string_view kIdentityBinding = "Quorvel/pairing-identity-binding/v1/";
inline constexpr std::string_view kResumptionProof = "Quorvel/pairing-resumption-proof/v1/";
inline constexpr std::string_view kResumptionKey = "Quorvel/pairing-resumption-key/v1";

// Channel keys: product, channel, direction, version.
inline constexpr std::string_view kHostToReceiverControl = "Quorvel/control/host-to-receiver/v1";
inline constexpr std::string_view kReceiverToHostControl = "Quorvel/control/receiver-to-host/v1";
inline constexpr std::string_view kHostToReceiverVideo = "Quorvel/video/host-to-receiver/v1";
inline constexpr std::string_view kHostToReceiverAudio = "Quorvel/audio/host-to-receiver/v1";

// Video channel: the info of the per-packet tag key and the first bytes of
// every frame's associated data.
inline constexpr std::string_view kVideoPacketMac = "Quorvel/video-packet-mac/v1";
inline constexpr std::string_view kVideoFrame = "Quorvel/video-frame/v1";

// Program audio: the HKDF info of the per-session packet key (salted with the
// receiver's audio session token).
inline constexpr std::string_view kProgramAudioPacket = "Quorvel/audio-packet/v1";

// Cursor channel: the HKDF info of the per-channel record key (salted with the
// channel's 16-byte cursor session token).
inline constexpr std::string_view kCursorPacket = "Quorvel/cursor-packet/v1";

// QR invitation answer: first lines of the two HMAC texts.
inline constexpr std::string_view kQRAdvertisement = "Quorvel/qr-advertisement/v1";
inline constexpr std::string_view kQRReceiverBinding = "Quorvel/qr-receiver-binding/v1";

// Control-record nonce prefixes: four ASCII capitals naming the sender.
inline constexpr std::uint32_t kHostControlNoncePrefix = 0x484F5354;      // "HOST"
inline constexpr std::uint32_t kReceiverControlNoncePrefix = 0x52435652;  // "RCVR"
// Program-audio packet nonces: this prefix, then the packet sequence.
inline constexpr std::uint32_t kProgramAudioNoncePrefix = 0x51415544;  // "QAUD"
// Cursor record nonces: this prefix, then the record's sequence.
inline constexpr std::uint32_t kCursorNoncePrefix = 0x51435552;  // "QCUR"

// Every label, for the distinctness test.
inline constexpr std::array<std::string_view, 21> kAllLabels = {
    kCommitment,
    kHandshake,
    kCodeKdf,
    kCodeMix,
    kSession,
    kCodeProof,
    kConfirmation,
    kIdentity,
    kIdentityBinding,
    kResumptionProof,
    kResumptionKey,
    kHostToReceiverControl,
    kReceiverToHostControl,
    kHostToReceiverVideo,
    kHostToReceiverAudio,
    kVideoPacketMac,
    kVideoFrame,
    kProgramAudioPacket,
    kCursorPacket,
    kQRAdvertisement,
    kQRReceiverBinding,
};

}  // namespace quorvel::domain_labels
