/*
 * Seals and opens records with OpenSSL's EVP interface along two routes that share the same core.
 * The free functions borrow a context kept per thread and direction and load key and nonce on each
 * call, while KeyedContext owns a context whose key is loaded at construction and passes a null
 * key afterwards. Both end in sealWith or openWith, which run nonce, associated data, text and
 * final step in that fixed order. A library failure while sealing throws; while opening it counts
 * as a refused record.
 */
#include "core/crypto/chacha20_poly1305.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/openssl_handles.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel::chacha20poly1305 {
namespace {

const EVP_CIPHER* cipher() {
    // Fetched once for the whole process, and the language makes that first initialization
    // thread-safe. A failed fetch is kept too, so later calls throw again instead of retrying.
    static const EvpCipherPtr fetched(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    if (!fetched) throw CryptoError("ChaCha20-Poly1305 fetch");
    return fetched.get();
}

// One context per thread and direction, set up with the cipher once; later
// calls only load key and nonce, which allocates nothing.
EVP_CIPHER_CTX* threadContext(bool encrypting) {
    thread_local EvpCipherCtxPtr sealing;
    thread_local EvpCipherCtxPtr opening;
    EvpCipherCtxPtr& slot = encrypting ? sealing : opening;
    if (!slot) {
        // Built in a local first: if the setup fails, the slot stays empty and the thread's next
        // call starts over rather than using a half-made context.
        EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
        if (!context || EVP_CipherInit_ex2(context.get(), cipher(), nullptr, nullptr,
                                           encrypting ? 1 : 0, nullptr) != 1) {
            throw CryptoError("ChaCha20-Poly1305 context");
        }
        slot = std::move(context);
    }
    return slot.get();
}

// EVP lengths are int; large inputs go through in pieces.
bool update(EVP_CIPHER_CTX* context, std::uint8_t* out, const std::uint8_t* in,
            std::size_t length) {
    constexpr std::size_t kChunk = 1u << 30;
    while (length > 0) {
        // At most 2^30, so the cast to int cannot overflow. An input of 2.5 GiB goes through as 1
        // GiB, 1 GiB and 0.5 GiB; an empty one makes no call.
        int piece = static_cast<int>(std::min(length, kChunk));
        int written = 0;
        // This cipher gives out as many bytes as it takes in, and the pointer steps below rely on
        // that, so a different count is treated as a failure.
        if (EVP_CipherUpdate(context, out, &written, in, piece) != 1 || written != piece)
            return false;
        out += piece;
        in += piece;
        length -= static_cast<std::size_t>(piece);
    }
    return true;
}

// A null output pointer tells EVP that the bytes are to be authenticated but not encrypted. This
// must run after the nonce is loaded and before the first text byte.
bool authenticate(EVP_CIPHER_CTX* context, ByteView associatedData) {
    constexpr std::size_t kChunk = 1u << 30;
    const std::uint8_t* data = associatedData.data();
    std::size_t length = associatedData.size();
    while (length > 0) {
        int piece = static_cast<int>(std::min(length, kChunk));
        int written = 0;
        if (EVP_CipherUpdate(context, nullptr, &written, data, piece) != 1) return false;
        data += piece;
        length -= static_cast<std::size_t>(piece);
    }
    return true;
}

}  // namespace

// Prefix 0x484F5354 with sequence 1 gives 48 4F 53 54 00 00 00 00 00 00 00 01. A nonce must not be
// used twice under one key, so callers may not reuse a sequence with the same prefix and key.
Nonce makeNonce(std::uint32_t prefix, std::uint64_t sequence) {
    Nonce nonce{};
    writeBigEndian(nonce.data(), prefix);
    writeBigEndian(nonce.data() + 4, sequence);
    return nonce;
}

namespace {

// `key` null: the context keeps the key it was given before.
void sealWith(EVP_CIPHER_CTX* context, const std::uint8_t* key, const Nonce& nonce,
              ByteView plaintext, ByteView associatedData, std::uint8_t* ciphertext,
              std::uint8_t* tag) {
    int finalLength = 0;
    // The short-circuit chain keeps the order EVP needs: the tag can be read only once the final
    // step has run. On a throw the ciphertext buffer may already be partly written.
    if (EVP_CipherInit_ex2(context, nullptr, key, nonce.data(), 1, nullptr) != 1 ||
        !authenticate(context, associatedData) ||
        !update(context, ciphertext, plaintext.data(), plaintext.size()) ||
        EVP_CipherFinal_ex(context, ciphertext + plaintext.size(), &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, kTagByteCount, tag) != 1) {
        throw CryptoError("ChaCha20-Poly1305 seal");
    }
}

// Plaintext is written before the tag is judged, since the comparison happens in
// EVP_CipherFinal_ex. Callers must therefore ignore the buffer until this returns true.
bool openWith(EVP_CIPHER_CTX* context, const std::uint8_t* key, const Nonce& nonce,
              ByteView ciphertext, ByteView tag, ByteView associatedData, std::uint8_t* plaintext) {
    // Guards the fixed-size copy below; a tag of another length is refused before the output
    // buffer is touched.
    if (tag.size() != kTagByteCount) return false;
    // The tag is only read, but the control interface takes a mutable pointer.
    std::uint8_t expectedTag[kTagByteCount];
    std::memcpy(expectedTag, tag.data(), kTagByteCount);
    int finalLength = 0;
    bool valid =
        EVP_CipherInit_ex2(context, nullptr, key, nonce.data(), 0, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, kTagByteCount, expectedTag) == 1 &&
        authenticate(context, associatedData) &&
        update(context, plaintext, ciphertext.data(), ciphertext.size()) &&
        EVP_CipherFinal_ex(context, plaintext + ciphertext.size(), &finalLength) == 1;
    if (!valid) {
        // Never hand out plaintext of a record that did not authenticate.
        if (!ciphertext.empty()) OPENSSL_cleanse(plaintext, ciphertext.size());
        // Errors left queued would be picked up by the next CryptoError on this thread and
        // reported as its cause.
        ERR_clear_error();
    }
    return valid;
}

}  // namespace

void seal(const SymmetricKey& key, const Nonce& nonce, ByteView plaintext, ByteView associatedData,
          std::uint8_t* ciphertext, std::uint8_t* tag) {
    sealWith(threadContext(true), key.data(), nonce, plaintext, associatedData, ciphertext, tag);
}

bool open(const SymmetricKey& key, const Nonce& nonce, ByteView ciphertext, ByteView tag,
          ByteView associatedData, std::uint8_t* plaintext) {
    // Checked before the thread's context is requested, so a tag of the wrong length does not
    // cause one to be built.
    if (tag.size() != kTagByteCount) return false;
    return openWith(threadContext(false), key.data(), nonce, ciphertext, tag, associatedData,
                    plaintext);
}

KeyedContext::KeyedContext(const SymmetricKey& key, bool encrypting)
    : context_(EVP_CIPHER_CTX_new()) {
    // The nonce stays null here because each record brings its own. The destructor does not run
    // when a constructor throws, so the context is freed by hand; EVP_CIPHER_CTX_free accepts
    // null.
    if (context_ == nullptr || EVP_CipherInit_ex2(context_, cipher(), key.data(), nullptr,
                                                  encrypting ? 1 : 0, nullptr) != 1) {
        EVP_CIPHER_CTX_free(context_);
        throw CryptoError("ChaCha20-Poly1305 context");
    }
}

KeyedContext::~KeyedContext() {
    EVP_CIPHER_CTX_free(context_);
}

void KeyedContext::seal(const Nonce& nonce, ByteView plaintext, ByteView associatedData,
                        std::uint8_t* ciphertext, std::uint8_t* tag) {
    // The null key keeps the one loaded by the constructor, so the nonce is what must differ from
    // record to record.
    sealWith(context_, nullptr, nonce, plaintext, associatedData, ciphertext, tag);
}

bool KeyedContext::open(const Nonce& nonce, ByteView ciphertext, ByteView tag,
                        ByteView associatedData, std::uint8_t* plaintext) {
    return openWith(context_, nullptr, nonce, ciphertext, tag, associatedData, plaintext);
}

}  // namespace quorvel::chacha20poly1305
