#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/symmetric_key.hpp"
#include "core/crypto/x25519.hpp"
#include "core/pairing/device_identity.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// Reads the private derivation steps in golden-vector tests; defined only there.
struct PairingContextInspector;

// The session secrets both ends hold once a code proof or a trusted
// resumption has succeeded; the channel keys are derived from them.
struct PairingSecrets {
    SymmetricKey sessionKey;
    Bytes transcriptHash;

    bool operator==(const PairingSecrets&) const = default;
};

// What a handshake derivation tells the session: the transcript hash and, on
// the receiver, the code it must show its user.
struct PairingHandshake {
    Bytes transcriptHash;
    std::optional<PairingCode> displayedCode;

    bool operator==(const PairingHandshake&) const = default;
};

// The cryptographic state of one side of one pairing attempt: its identity,
// ephemeral X25519 key and nonce, then the handshake key, and finally the
// session secrets established by a code proof or a trusted resumption. It
// performs no I/O and never decides the order of messages; every check throws
// exactly one PairingError case and leaves the context unchanged.
//
// No lock: the context belongs to one pairing session and is used only on that
// session's serial queue. One context per connection, never reused.
//
// The code path stretches a six-digit code with PBKDF2 and mixes it into a key
// from an unauthenticated X25519 exchange. An active attacker in the middle
// who completes the exchange can therefore test codes offline against a code
// proof within the handshake window; the attempt limiter and the short window
// bound only online guesses.
class PairingContext {
public:
    static constexpr std::int64_t kProtocolVersion = PairingHello::currentProtocolVersion;
    static constexpr std::size_t kNonceByteCount = 32;
    static constexpr std::size_t kDigestByteCount = 32;
    static constexpr std::size_t kMaximumDeviceNameUTF8ByteCount = 128;
    static constexpr std::uint32_t kCodeKeyIterations = 600'000;

    // Throws PairingError (invalidNonce, then invalidDeviceName) or, when the
    // random source fails, std::runtime_error. The sessions pass no nonce, key
    // or code; fixed ones serve tests and reproducible tools. A receiver
    // without a given code draws one; a host never has one.
    PairingContext(SessionRole role, DeviceID deviceID, std::string deviceName,
                   std::optional<Bytes> nonce = std::nullopt,
                   std::optional<X25519PrivateKey> ephemeralPrivateKey = std::nullopt,
                   std::optional<PairingCode> receiverCode = std::nullopt);

    PairingContext(const PairingContext&) = delete;
    PairingContext& operator=(const PairingContext&) = delete;
    PairingContext(PairingContext&&) = default;
    PairingContext& operator=(PairingContext&&) = default;

    SessionRole role() const { return role_; }
    const DeviceID& deviceID() const { return deviceID_; }
    const std::string& deviceName() const { return deviceName_; }

    // Hello and commitment (any state; always the same hello).
    PairingHello makeHello() const;
    PairingCommitment makeHelloWithCommitment() const;
    // Host: the revealed receiver hello against its earlier commitment.
    // Throws PairingError(invalidCommitment).
    void verifyPeerHello(const PairingHello& hello, const PairingCommitment& commitment) const;
    // Once per context. Throws PairingError (invalidPublicKey also for a key of
    // small order, which only the agreement finds), or CryptoError when the
    // library itself fails.
    PairingHandshake deriveHandshake(const PairingHello& peerHello);

    // The host's code proof in three steps, so that the stretching of the
    // code (about half a second) can run off the session's queue:
    // `prepareCodeDerivation` parses the typed code and takes the handshake's
    // inputs, `CodeDerivation::derive` stretches the code on any thread, and
    // `makePINProof(secrets)` keeps the result as the candidate secrets and
    // returns the proof. The first throws PairingError (handshakeNotDerived,
    // then invalidCode) and changes nothing; `derive` throws CryptoError
    // when the library fails.
    class CodeDerivation {
    public:
        PairingSecrets derive() const;

    private:
        friend class PairingContext;
        CodeDerivation(PairingCode code, SymmetricKey handshakeKey, Bytes transcriptHash)
            : code_(code),
              handshakeKey_(std::move(handshakeKey)),
              transcriptHash_(std::move(transcriptHash)) {}

        PairingCode code_;
        SymmetricKey handshakeKey_;
        Bytes transcriptHash_;
    };

    // Code path.
    CodeDerivation prepareCodeDerivation(std::string_view typedCode) const;  // host
    // Throws PairingError(handshakeNotDerived), also for secrets of another
    // handshake.
    PairingPINProof makePINProof(PairingSecrets candidate);  // host
    // All three steps at once, on the calling thread.
    PairingPINProof makePINProof(std::string_view typedCode);                  // host
    void verifyPINProof(const PairingPINProof& proof);                         // receiver
    PairingPINResponse makePINResponse(bool accepted) const;                   // receiver
    [[nodiscard]] bool verifyPINResponse(const PairingPINResponse& response);  // host

    // Both sides, once secrets exist.
    PairingConfirmation makeConfirmation() const;
    void verifyConfirmation(const PairingConfirmation& confirmation) const;
    IdentityClaim makeIdentityClaim(const DeviceIdentity& identity) const;
    // Checks binding and signature; whether the key is the expected one is the caller's call.
    void verifyIdentityClaim(const IdentityClaim& claim) const;
    PairingSecrets establishedSecrets() const;

    // Trusted resumption.
    TrustedResumptionProof makeTrustedResumptionProof(const DeviceIdentity& signingKey) const;
    void acceptTrustedResumptionProof(const TrustedResumptionProof& proof,
                                      ByteView expectedSigningKey);

    // The device-name rule: non-empty after trimming, at most 128 UTF-8 bytes
    // trimmed, and no control character anywhere in the untrimmed name.
    [[nodiscard]] static bool isValidDeviceName(std::string_view name);
    static Bytes randomBytes(std::size_t count);

private:
    friend struct PairingContextInspector;

    struct HandshakeMaterial {
        SymmetricKey key;
        Bytes transcriptHash;
    };

    static PairingSecrets deriveSecrets(const PairingCode& code, ByteView handshakeKey,
                                        const Bytes& transcriptHash);
    static SymmetricKey pinKey(const PairingCode& code, ByteView transcriptHash);
    static Bytes pinProofTag(SessionRole role, const PairingSecrets& secrets);
    static Bytes confirmationTag(SessionRole role, const PairingSecrets& secrets);
    static Bytes identityBindingTag(SessionRole role, const PairingSecrets& secrets,
                                    ByteView signingPublicKey, ByteView signature);
    static Bytes identityStatement(SessionRole role, ByteView signingPublicKey,
                                   ByteView transcriptHash);
    static Bytes trustedResumptionStatement(SessionRole role, ByteView signingPublicKey,
                                            ByteView transcriptHash);

    SessionRole role_;
    DeviceID deviceID_;
    std::string deviceName_;
    X25519PrivateKey ephemeralPrivateKey_;
    Bytes ephemeralPublicKey_;
    Bytes nonce_;
    std::optional<PairingCode> receiverCode_;
    std::optional<HandshakeMaterial> handshake_;
    std::optional<PairingSecrets> candidateSecrets_;
    std::optional<PairingSecrets> secrets_;
};

}  // namespace quorvel
