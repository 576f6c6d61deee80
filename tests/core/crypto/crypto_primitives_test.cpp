/*
 * Checks the hash, MAC, key derivation, key agreement, signature and authenticated encryption
 * wrappers against known answers, then against altered or wrongly sized input. A wrapper can agree
 * with itself and still differ from its standard, so results are compared with fixed vectors and
 * not just opened or verified again. Refusals come in two forms: verify and open return false,
 * while X25519 and symmetric keys of the wrong length throw.
 */
#include <gtest/gtest.h>

#include "core/crypto/chacha20_poly1305.hpp"
#include "core/crypto/constant_time.hpp"
#include "core/crypto/crypto_error.hpp"
#include "core/crypto/ed25519.hpp"
#include "core/crypto/hmac.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"
#include "tests/core/crypto/hex.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::fromHex;

// The end is exclusive, so range(0xf0, 0xfa) gives ten bytes. It is also a byte itself, which
// means 0xff can't be part of a range, and a first value at or past the end gives an empty result.
Bytes range(std::uint8_t first, std::uint8_t endExclusive) {
    Bytes bytes;
    for (int b = first; b < endExclusive; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// Published vectors pin the wrappers to the standards: FIPS 180-2, RFC 4231,
// RFC 5869, RFC 7914 (PBKDF2-HMAC-SHA256), RFC 7748, RFC 8032, RFC 8439.
TEST(CryptoPrimitives, MatchPublishedVectors) {
    EXPECT_EQ(hexString(sha256(asBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexString(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    // The buffer's size sets how much is derived. 42 bytes is more than one 32-byte SHA-256
    // output, so the HKDF expansion has to run a second block and cut it short.
    Bytes okm(42);
    hkdfSha256(Bytes(22, 0x0b), range(0, 13), range(0xf0, 0xfa), okm);
    EXPECT_EQ(
        hexString(okm),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

    // 32 bytes is one full HMAC-SHA256 block of PBKDF2 output, derived with 4,096 iterations.
    Bytes stretched(32);
    pbkdf2HmacSha256(asBytes("password"), asBytes("salt"), 4096, stretched);
    EXPECT_EQ(hexString(stretched),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

// Each side combines its own private key with the other's public key. Comparing both results with
// one constant catches a mistake that both sides would share.
TEST(CryptoPrimitives, X25519AgreesWithPublishedVector) {
    auto alice = X25519PrivateKey::fromRawRepresentation(
        fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    auto bob = X25519PrivateKey::fromRawRepresentation(
        fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(hexString(alice.publicKeyRawRepresentation()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hexString(alice.sharedSecret(bob.publicKeyRawRepresentation()).bytes()), shared);
    EXPECT_EQ(hexString(bob.sharedSecret(alice.publicKeyRawRepresentation()).bytes()), shared);
}

TEST(CryptoPrimitives, X25519RefusesSmallOrderPeerKey) {
    auto key = X25519PrivateKey::generate();
    // The all-zero point gives an all-zero shared secret, which OpenSSL refuses.
    EXPECT_THROW(key.sharedSecret(Bytes(32, 0)), CryptoError);
    // A wrong length is refused for the peer key and for the private key alike, not padded or cut
    // to 32 bytes.
    EXPECT_THROW(key.sharedSecret(Bytes(31, 1)), CryptoError);
    EXPECT_THROW(X25519PrivateKey::fromRawRepresentation(Bytes(31, 1)), CryptoError);
}

TEST(CryptoPrimitives, Ed25519SignsAndVerifiesPublishedVector) {
    auto key = Ed25519PrivateKey::fromRawRepresentation(
        fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    Bytes publicKey = key.publicKeyRawRepresentation();
    EXPECT_EQ(hexString(publicKey),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signatures are deterministic, so the empty message has one correct signature under
    // this key and can be compared byte for byte.
    Bytes signature = key.signature({});
    EXPECT_EQ(hexString(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
              "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519::verify(publicKey, {}, signature));
    // The raw form is the 32-byte seed the key was made from, so a stored key can be loaded again.
    EXPECT_EQ(hexString(key.rawRepresentation().view()),
              "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");

    // A flipped signature bit, another message, a 63-byte signature and a 31-byte public key all
    // have to give false, not an exception.
    Bytes altered = signature;
    altered[10] ^= 0x01;
    EXPECT_FALSE(ed25519::verify(publicKey, {}, altered));
    EXPECT_FALSE(ed25519::verify(publicKey, asBytes("x"), signature));
    EXPECT_FALSE(ed25519::verify(publicKey, {}, ByteView(signature).first(63)));
    EXPECT_FALSE(ed25519::verify(ByteView(publicKey).first(31), {}, signature));
}

TEST(CryptoPrimitives, ChaCha20Poly1305MatchesPublishedVectorAndRefusesAlteration) {
    // The range 0x80 up to 0xa0 holds exactly the 32 bytes that SymmetricKey demands.
    SymmetricKey key(range(0x80, 0xa0));
    chacha20poly1305::Nonce nonce{};
    Bytes nonceBytes = fromHex("070000004041424344454647");
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    Bytes plaintext = toBytes(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    // seal writes through bare pointers and can't grow its outputs, so both buffers need their
    // final size beforehand: the plaintext's length for the ciphertext and 16 bytes for the tag.
    Bytes ciphertext(plaintext.size());
    Bytes tag(16);
    // Twice on the same thread: the reused context must start clean every time.
    for (int round = 0; round < 2; ++round) {
        chacha20poly1305::seal(key, nonce, plaintext, aad, ciphertext.data(), tag.data());
        EXPECT_EQ(hexString(ciphertext),
                  "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca96712"
                  "82fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58"
                  "fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116");
        EXPECT_EQ(hexString(tag), "1ae10b594f09e26a7e902ecbd0600691");
    }
    Bytes opened(ciphertext.size());
    ASSERT_TRUE(chacha20poly1305::open(key, nonce, ciphertext, tag, aad, opened.data()));
    EXPECT_EQ(opened, plaintext);

    Bytes badTag = tag;
    badTag[15] ^= 0x80;
    // opened still holds the plaintext of the successful call above, so finding zeros afterwards
    // proves that a failed open overwrites the buffer.
    EXPECT_FALSE(chacha20poly1305::open(key, nonce, ciphertext, badTag, aad, opened.data()));
    EXPECT_EQ(opened, Bytes(opened.size(), 0)) << "no unauthenticated plaintext is left behind";
    // A failed open does not poison the next one.
    ASSERT_TRUE(chacha20poly1305::open(key, nonce, ciphertext, tag, aad, opened.data()));
    EXPECT_EQ(opened, plaintext);
}

// The 4-byte prefix and the 8-byte sequence fill the 12-byte nonce, each with its most significant
// byte first. Two streams with different prefixes therefore get different nonces even at equal
// sequence numbers.
TEST(CryptoPrimitives, NonceIsPrefixThenSequenceBigEndian) {
    auto nonce = chacha20poly1305::makeNonce(0x484F5354, 0x0102030405060708ULL);
    EXPECT_EQ(hexString(nonce), "484f53540102030405060708");
}

// A shorter input that matches as far as it goes is still unequal, and two empty inputs are equal.
TEST(ConstantTimeEquals, ComparesLengthThenEveryByte) {
    Bytes a = {1, 2, 3, 4};
    EXPECT_TRUE(constantTimeEquals(a, Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(constantTimeEquals(a, Bytes{1, 2, 3, 5}));
    EXPECT_FALSE(constantTimeEquals(a, Bytes{1, 2, 3}));
    EXPECT_TRUE(constantTimeEquals(Bytes{}, Bytes{}));
    EXPECT_FALSE(constantTimeEquals(Bytes{}, Bytes{0}));
}

TEST(SymmetricKey, RefusesWrongLengthAndComparesByContent) {
    EXPECT_THROW(SymmetricKey(Bytes(31, 1)), std::invalid_argument);
    EXPECT_THROW(SymmetricKey(Bytes(33, 1)), std::invalid_argument);
    SymmetricKey a(Bytes(32, 7));
    SymmetricKey b(Bytes(32, 7));
    EXPECT_EQ(a, b);
    Bytes other(32, 7);
    // Only the last byte differs, so a comparison that stopped early would wrongly find the keys
    // equal.
    other[31] = 8;
    EXPECT_NE(a, SymmetricKey(other));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
