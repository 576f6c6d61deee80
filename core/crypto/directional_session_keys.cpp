/*
 * Runs HKDF once per channel key over the same session key and salt, so the label alone sets the
 * keys apart.
 */
#include "core/crypto/directional_session_keys.hpp"

#include "core/crypto/domain_labels.hpp"
#include "core/crypto/key_derivation.hpp"

namespace quorvel {

// Both peers must pass identical inputs; nothing here compares them, and a differing salt gives
// different keys.
DirectionalSessionKeys::DirectionalSessionKeys(const SymmetricKey& sessionKey, ByteView salt)
    : hostToReceiverControl(
          hkdfSha256Key(sessionKey.bytes(), salt, asBytes(domain_labels::kHostToReceiverControl))),
      receiverToHostControl(
          hkdfSha256Key(sessionKey.bytes(), salt, asBytes(domain_labels::kReceiverToHostControl))),
      hostToReceiverVideo(
          hkdfSha256Key(sessionKey.bytes(), salt, asBytes(domain_labels::kHostToReceiverVideo))),
      hostToReceiverAudio(
          hkdfSha256Key(sessionKey.bytes(), salt, asBytes(domain_labels::kHostToReceiverAudio))) {}

}  // namespace quorvel
