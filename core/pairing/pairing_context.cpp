/*
 * Runs one side of a pairing, from the hello commitment to a session key that both sides have
 * proved they hold. deriveHandshake checks the peer's hello and fills handshake_, which both later
 * paths need. On the code path the host sends a PIN proof and the receiver answers it; on the
 * resumption path a signature by an already known key takes the code's place. Either path ends by
 * filling secrets_, which confirmations and identity claims require. Steps called before their
 * state exists throw handshakeNotDerived.
 */
#include "core/pairing/pairing_context.hpp"

#include "core/crypto/constant_time.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/ed25519.hpp"
#include "core/crypto/hmac.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/crypto/sha256.hpp"
#include "core/pairing/pairing_transcript.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/secure_random.hpp"
#include "core/support/unicode_text.hpp"

namespace quorvel {
namespace {

// The length of an HMAC-SHA256 output; tags are checked against it before they are compared.
constexpr std::size_t kTagByteCount = 32;
constexpr std::size_t kSigningKeyByteCount = Ed25519PrivateKey::kPublicKeyByteCount;
constexpr std::size_t kSignatureByteCount = Ed25519PrivateKey::kSignatureByteCount;

[[noreturn]] void fail(PairingErrorCase c) {
    throw PairingError(c);
}

std::string_view roleWord(SessionRole role) {
    return role == SessionRole::host ? domain_labels::kHostRoleWord
                                     : domain_labels::kReceiverRoleWord;
}

// A label naming a side: the label (ending in "/") then the side's role word.
Bytes labelFor(std::string_view label, SessionRole role) {
    // The role word makes the host's and the receiver's input differ, so a tag or signature made
    // by one side does not verify as the other's.
    Bytes bytes = toBytes(label);
    appendBytes(bytes, asBytes(roleWord(role)));
    return bytes;
}

// Writes no lengths or separators between the parts. The inputs stay unambiguous because what
// follows a label is of fixed size (hash, key, signature) or is the last part; keep to that when
// adding a field.
Bytes concat(std::initializer_list<ByteView> parts) {
    std::size_t size = 0;
    for (ByteView part : parts) size += part.size();
    Bytes bytes;
    bytes.reserve(size);
    for (ByteView part : parts) appendBytes(bytes, part);
    return bytes;
}

}  // namespace

// --- hello --------------------------------------------------------------------

Bytes PairingHello::commitment() const {
    // Canonical JSON gives equal hellos equal bytes, so the peer can recompute this digest from
    // the hello it receives.
    std::string json = json::canonicalDump(json::encode(*this));
    return sha256(concat({asBytes(domain_labels::kCommitment), asBytes(json)}));
}

bool PairingHello::hasValidKeyMaterial() const {
    // Checks sizes and the name only; whether the public key is a usable one is decided later, in
    // deriveHandshake.
    return nonce.size() == PairingContext::kNonceByteCount &&
           ephemeralPublicKey.size() == X25519PrivateKey::kRawByteCount &&
           PairingContext::isValidDeviceName(deviceName);
}

bool PairingContext::isValidDeviceName(std::string_view name) {
    // Emptiness and length are judged on the trimmed name, control characters on the name as
    // given. A name of blanks is therefore refused as empty, and one ending in a newline is
    // refused although trimming would remove it.
    std::string trimmed = trimmingWhitespacesAndNewlines(name);
    return !trimmed.empty() && trimmed.size() <= kMaximumDeviceNameUTF8ByteCount &&
           !containsControlCharacters(name);
}

Bytes PairingContext::randomBytes(std::size_t count) {
    return secureRandomBytes(count);
}

// The optional arguments let a caller fix the nonce, key or code; whatever is absent is generated.
// A supplied nonce must still have the full length, which the body checks.
PairingContext::PairingContext(SessionRole role, DeviceID deviceID, std::string deviceName,
                               std::optional<Bytes> nonce,
                               std::optional<X25519PrivateKey> ephemeralPrivateKey,
                               std::optional<PairingCode> receiverCode)
    : role_(role),
      deviceID_(deviceID),
      deviceName_(std::move(deviceName)),
      ephemeralPrivateKey_(ephemeralPrivateKey ? std::move(*ephemeralPrivateKey)
                                               : X25519PrivateKey::generate()),
      nonce_(nonce ? std::move(*nonce) : randomBytes(kNonceByteCount)) {
    if (nonce_.size() != kNonceByteCount) fail(PairingErrorCase::invalidNonce);
    if (!isValidDeviceName(deviceName_)) fail(PairingErrorCase::invalidDeviceName);
    ephemeralPublicKey_ = ephemeralPrivateKey_.publicKeyRawRepresentation();
    // A code passed for a host is ignored: receiverCode_ stays empty there, and the host's
    // PairingHandshake carries no code.
    if (role_ == SessionRole::receiver) {
        receiverCode_ = receiverCode ? *receiverCode : PairingCode::random();
    }
}

PairingHello PairingContext::makeHello() const {
    return PairingHello{kProtocolVersion, role_,  deviceID_,
                        deviceName_,      nonce_, ephemeralPublicKey_};
}

PairingCommitment PairingContext::makeHelloWithCommitment() const {
    // Built from the same stored nonce and key as makeHello, so the hello sent later matches the
    // digest announced here.
    return PairingCommitment{kProtocolVersion, role_, makeHello().commitment()};
}

void PairingContext::verifyPeerHello(const PairingHello& hello,
                                     const PairingCommitment& commitment) const {
    // The digest must have its full length and both messages must name the same role. Every fault
    // in this method gives the same error as a wrong digest.
    if (commitment.protocolVersion != kProtocolVersion ||
        hello.protocolVersion != kProtocolVersion || hello.role != commitment.role ||
        commitment.digest.size() != kDigestByteCount || !hello.hasValidKeyMaterial()) {
        fail(PairingErrorCase::invalidCommitment);
    }
    if (!constantTimeEquals(hello.commitment(), commitment.digest)) {
        fail(PairingErrorCase::invalidCommitment);
    }
}

// Allowed once for each context. handshake_ is assigned only after all checks and the key
// agreement have succeeded, so a call that throws leaves the context without a handshake.
PairingHandshake PairingContext::deriveHandshake(const PairingHello& peerHello) {
    if (handshake_ || secrets_) fail(PairingErrorCase::unexpectedHandshakeMessage);
    if (peerHello.protocolVersion != kProtocolVersion) {
        fail(PairingErrorCase::protocolVersionMismatch);
    }
    // One host and one receiver are needed: the transcript order and the role labels depend on it.
    if (peerHello.role == role_) fail(PairingErrorCase::sameRole);
    // A peer claiming no identity, or ours, would make trust records and
    // admission decisions about the wrong device.
    if (peerHello.deviceID.isZero() || peerHello.deviceID == deviceID_) {
        fail(PairingErrorCase::invalidDeviceID);
    }
    if (peerHello.nonce.size() != kNonceByteCount) fail(PairingErrorCase::invalidNonce);
    if (!isValidDeviceName(peerHello.deviceName)) fail(PairingErrorCase::invalidDeviceName);
    if (peerHello.ephemeralPublicKey.size() != X25519PrivateKey::kRawByteCount ||
        !X25519PrivateKey::isValidPublicKey(peerHello.ephemeralPublicKey)) {
        fail(PairingErrorCase::invalidPublicKey);
    }

    const PairingHello ownHello = makeHello();
    const bool isHost = role_ == SessionRole::host;
    // The host's hello goes first on both sides: the host passes its own then the peer's, the
    // receiver the peer's then its own. Otherwise the two sides would hash different transcripts
    // and derive different keys.
    Bytes transcript = PairingTranscript::canonicalJSON(isHost ? ownHello : peerHello,
                                                        isHost ? peerHello : ownHello);
    Bytes transcriptHash = sha256(transcript);
    std::optional<SymmetricKey> sharedSecret;
    try {
        sharedSecret = ephemeralPrivateKey_.sharedSecret(peerHello.ephemeralPublicKey);
    } catch (const X25519UnusablePeerKey&) {
        // A small-order key passes the import and fails only here; it is the
        // peer's bad key all the same, and the library's words are dropped.
        fail(PairingErrorCase::invalidPublicKey);
    }
    // Mixing in the transcript hash ties the key to both hellos: if the sides saw different names,
    // nonces or keys, their handshake keys differ and later tags fail.
    SymmetricKey key =
        hkdfSha256Key(sharedSecret->bytes(), transcriptHash, asBytes(domain_labels::kHandshake));
    handshake_ = HandshakeMaterial{key, transcriptHash};
    return PairingHandshake{std::move(transcriptHash), receiverCode_};
}

// --- code path ------------------------------------------------------------------

SymmetricKey PairingContext::pinKey(const PairingCode& code, ByteView transcriptHash) {
    std::string password = code.digits();
    // With the transcript hash in the salt, the same code stretches to a different key in each
    // handshake, so work done on one cannot be reused for another.
    Bytes salt = concat({asBytes(domain_labels::kCodeKdf), transcriptHash});
    SymmetricKey key;
    pbkdf2HmacSha256(asBytes(password), salt, kCodeKeyIterations, key.mutableBytes());
    // An ordinary overwrite just before the string is destroyed could be optimised away;
    // OPENSSL_cleanse is not.
    OPENSSL_cleanse(password.data(), password.size());
    return key;
}

// Both sides run this same chain: the code is stretched, mixed with the handshake key by HMAC,
// then expanded into the session key. The result matches only if code, handshake key and
// transcript all match, so knowing the code alone is not enough.
PairingSecrets PairingContext::deriveSecrets(const PairingCode& code, ByteView handshakeKey,
                                             const Bytes& transcriptHash) {
    SymmetricKey codeKey = pinKey(code, transcriptHash);
    Bytes mixInput = concat({asBytes(domain_labels::kCodeMix), transcriptHash, codeKey.bytes()});
    SymmetricKey mix = hmacSha256Key(handshakeKey, mixInput);
    OPENSSL_cleanse(mixInput.data(), mixInput.size());
    return PairingSecrets{
        hkdfSha256Key(mix.bytes(), transcriptHash, asBytes(domain_labels::kSession)),
        transcriptHash};
}

PairingSecrets PairingContext::CodeDerivation::derive() const {
    // Works from the derivation's own members and changes nothing in the context; the result takes
    // effect only when it is passed to makePINProof.
    return deriveSecrets(code_, handshakeKey_.bytes(), transcriptHash_);
}

Bytes PairingContext::pinProofTag(SessionRole role, const PairingSecrets& secrets) {
    // Proves knowledge of the session key without sending it or the code.
    return hmacSha256(secrets.sessionKey.bytes(),
                      concat({labelFor(domain_labels::kCodeProof, role), secrets.transcriptHash}));
}

PairingContext::CodeDerivation PairingContext::prepareCodeDerivation(
    std::string_view typedCode) const {
    // Needs the host role and a finished handshake. Text that is not a valid code makes parse
    // throw invalidCode, with the context unchanged.
    if (role_ != SessionRole::host || !handshake_) fail(PairingErrorCase::handshakeNotDerived);
    return CodeDerivation(PairingCode::parse(typedCode), handshake_->key,
                          handshake_->transcriptHash);
}

PairingPINProof PairingContext::makePINProof(PairingSecrets candidate) {
    // Secrets stretched for another handshake would prove nothing here.
    if (role_ != SessionRole::host || !handshake_ ||
        candidate.transcriptHash != handshake_->transcriptHash) {
        fail(PairingErrorCase::handshakeNotDerived);
    }
    // Kept apart from secrets_ because the typed code may be wrong; verifyPINResponse decides. A
    // second call replaces the earlier candidate, so the response is checked against the latest
    // code only.
    candidateSecrets_ = std::move(candidate);
    return PairingPINProof{kProtocolVersion, SessionRole::host,
                           pinProofTag(SessionRole::host, *candidateSecrets_)};
}

PairingPINProof PairingContext::makePINProof(std::string_view typedCode) {
    return makePINProof(prepareCodeDerivation(typedCode).derive());
}

void PairingContext::verifyPINProof(const PairingPINProof& proof) {
    // Once a proof has been accepted, another is refused. A failed proof leaves secrets_ empty, so
    // the host may try again; this method does not count the attempts.
    if (role_ != SessionRole::receiver || !handshake_ || !receiverCode_ || secrets_) {
        fail(PairingErrorCase::handshakeNotDerived);
    }
    if (proof.protocolVersion != kProtocolVersion || proof.role != SessionRole::host ||
        proof.authenticationTag.size() != kTagByteCount) {
        fail(PairingErrorCase::invalidPINProof);
    }
    // The costly stretching comes after the cheap checks above, so a malformed message does not
    // cause it.
    PairingSecrets candidate =
        deriveSecrets(*receiverCode_, handshake_->key.bytes(), handshake_->transcriptHash);
    // Comparing in constant time keeps the duration from showing how many leading bytes of the tag
    // were right.
    if (!constantTimeEquals(pinProofTag(SessionRole::host, candidate), proof.authenticationTag)) {
        fail(PairingErrorCase::invalidPINProof);
    }
    secrets_ = std::move(candidate);
}

PairingPINResponse PairingContext::makePINResponse(bool accepted) const {
    if (role_ != SessionRole::receiver || !handshake_) fail(PairingErrorCase::handshakeNotDerived);
    // A refusal needs no secrets and carries an empty tag, which verifyPINResponse insists on.
    if (!accepted) return PairingPINResponse{kProtocolVersion, SessionRole::receiver, false, {}};
    // Acceptance can be stated only after verifyPINProof, or a resumption, has filled secrets_.
    if (!secrets_) fail(PairingErrorCase::handshakeNotDerived);
    return PairingPINResponse{kProtocolVersion, SessionRole::receiver, true,
                              pinProofTag(SessionRole::receiver, *secrets_)};
}

bool PairingContext::verifyPINResponse(const PairingPINResponse& response) {
    if (role_ != SessionRole::host || !candidateSecrets_) {
        fail(PairingErrorCase::handshakeNotDerived);
    }
    if (response.protocolVersion != kProtocolVersion || response.role != SessionRole::receiver) {
        fail(PairingErrorCase::invalidPINResponse);
    }
    if (!response.accepted) {
        if (!response.authenticationTag.empty()) fail(PairingErrorCase::invalidPINResponse);
        // The typed code was wrong, so its candidate is dropped; the host must call makePINProof
        // again before it can check another response.
        candidateSecrets_.reset();
        return false;
    }
    // Acceptance counts only with the receiver's tag over the same session key. A wrong tag throws
    // and leaves secrets_ as it was.
    if (response.authenticationTag.size() != kTagByteCount ||
        !constantTimeEquals(pinProofTag(SessionRole::receiver, *candidateSecrets_),
                            response.authenticationTag)) {
        fail(PairingErrorCase::invalidPINResponse);
    }
    // The receiver has now shown that it derived the same key, so the candidate becomes the
    // established secrets and later steps may use it.
    secrets_ = std::move(*candidateSecrets_);
    candidateSecrets_.reset();
    return true;
}

// --- confirmation and identity ------------------------------------------------------

Bytes PairingContext::confirmationTag(SessionRole role, const PairingSecrets& secrets) {
    return hmacSha256(
        secrets.sessionKey.bytes(),
        concat({labelFor(domain_labels::kConfirmation, role), secrets.transcriptHash}));
}

PairingConfirmation PairingContext::makeConfirmation() const {
    if (!secrets_) fail(PairingErrorCase::handshakeNotDerived);
    return PairingConfirmation{role_, confirmationTag(role_, *secrets_)};
}

void PairingContext::verifyConfirmation(const PairingConfirmation& confirmation) const {
    if (!secrets_) fail(PairingErrorCase::handshakeNotDerived);
    // A confirmation naming our own role is refused, so our own message sent back to us does not
    // pass. The tag is then recomputed with the peer's role.
    if (confirmation.role == role_ || confirmation.authenticationTag.size() != kTagByteCount ||
        !constantTimeEquals(confirmationTag(confirmation.role, *secrets_),
                            confirmation.authenticationTag)) {
        fail(PairingErrorCase::invalidConfirmation);
    }
}

Bytes PairingContext::identityStatement(SessionRole role, ByteView signingPublicKey,
                                        ByteView transcriptHash) {
    // This is what the Ed25519 key signs. The transcript hash makes the signature specific to one
    // handshake, and the role to one side.
    return concat({labelFor(domain_labels::kIdentity, role), transcriptHash, signingPublicKey});
}

Bytes PairingContext::identityBindingTag(SessionRole role, const PairingSecrets& secrets,
                                         ByteView signingPublicKey, ByteView signature) {
    // Covers the signature as well as the key, so it can be computed only after signing and
    // neither can be exchanged without the session key.
    return hmacSha256(secrets.sessionKey.bytes(),
                      concat({labelFor(domain_labels::kIdentityBinding, role),
                              secrets.transcriptHash, signingPublicKey, signature}));
}

IdentityClaim PairingContext::makeIdentityClaim(const DeviceIdentity& identity) const {
    if (!secrets_) fail(PairingErrorCase::handshakeNotDerived);
    Bytes key = identity.signingPublicKey();
    // The order is fixed: the statement contains the public key, and the binding tag contains the
    // finished signature.
    Bytes signature = identity.signature(identityStatement(role_, key, secrets_->transcriptHash));
    Bytes binding = identityBindingTag(role_, *secrets_, key, signature);
    return IdentityClaim{role_, std::move(key), std::move(signature), std::move(binding)};
}

void PairingContext::verifyIdentityClaim(const IdentityClaim& claim) const {
    if (!secrets_) fail(PairingErrorCase::handshakeNotDerived);
    // Sizes are checked first, since the concatenated inputs below rely on fixed lengths.
    if (claim.role == role_ || claim.signingPublicKey.size() != kSigningKeyByteCount ||
        claim.signature.size() != kSignatureByteCount ||
        claim.channelBindingTag.size() != kTagByteCount) {
        fail(PairingErrorCase::invalidIdentityClaim);
    }
    // The binding first: it ties the claim to this channel's session key.
    if (!constantTimeEquals(
            identityBindingTag(claim.role, *secrets_, claim.signingPublicKey, claim.signature),
            claim.channelBindingTag)) {
        fail(PairingErrorCase::invalidIdentityClaim);
    }
    if (!ed25519::isValidPublicKey(claim.signingPublicKey) ||
        !ed25519::verify(
            claim.signingPublicKey,
            identityStatement(claim.role, claim.signingPublicKey, secrets_->transcriptHash),
            claim.signature)) {
        fail(PairingErrorCase::invalidIdentityClaim);
    }
}

PairingSecrets PairingContext::establishedSecrets() const {
    if (!secrets_) fail(PairingErrorCase::handshakeNotDerived);
    // Hands out a copy; the context keeps its own secrets for confirmations and identity claims.
    return *secrets_;
}

// --- trusted resumption ---------------------------------------------------------------

Bytes PairingContext::trustedResumptionStatement(SessionRole role, ByteView signingPublicKey,
                                                 ByteView transcriptHash) {
    return concat(
        {labelFor(domain_labels::kResumptionProof, role), transcriptHash, signingPublicKey});
}

TrustedResumptionProof PairingContext::makeTrustedResumptionProof(
    const DeviceIdentity& signingKey) const {
    // Needs only the handshake, not secrets_, because on this path the proof comes before the
    // session key.
    if (!handshake_) fail(PairingErrorCase::handshakeNotDerived);
    Bytes key = signingKey.signingPublicKey();
    Bytes signature =
        signingKey.signature(trustedResumptionStatement(role_, key, handshake_->transcriptHash));
    return TrustedResumptionProof{kProtocolVersion, role_, std::move(key), std::move(signature)};
}

void PairingContext::acceptTrustedResumptionProof(const TrustedResumptionProof& proof,
                                                  ByteView expectedSigningKey) {
    // Refused once secrets_ is filled, so a resumption cannot replace a key that is already
    // established.
    if (!handshake_ || secrets_) fail(PairingErrorCase::handshakeNotDerived);
    if (proof.protocolVersion != kProtocolVersion || proof.role == role_ ||
        proof.signingPublicKey.size() != kSigningKeyByteCount ||
        expectedSigningKey.size() != kSigningKeyByteCount ||
        proof.signature.size() != kSignatureByteCount) {
        fail(PairingErrorCase::invalidTrustedResumptionProof);
    }
    // The stored key before the signature: a well-signed proof by any other
    // key is refused exactly like a forged one.
    if (!constantTimeEquals(proof.signingPublicKey, expectedSigningKey) ||
        !ed25519::isValidPublicKey(proof.signingPublicKey) ||
        !ed25519::verify(proof.signingPublicKey,
                         trustedResumptionStatement(proof.role, proof.signingPublicKey,
                                                    handshake_->transcriptHash),
                         proof.signature)) {
        fail(PairingErrorCase::invalidTrustedResumptionProof);
    }
    // No code is mixed in here: the verified signature takes its place, and the session key comes
    // straight from the handshake key under the resumption label. Confirmations and identity
    // claims then work as after the code path.
    secrets_ = PairingSecrets{hkdfSha256Key(handshake_->key.bytes(), handshake_->transcriptHash,
                                            asBytes(domain_labels::kResumptionKey)),
                              handshake_->transcriptHash};
}

}  // namespace quorvel
