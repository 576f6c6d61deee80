/*
 * Computes HMAC-SHA256 tags for many messages under one key. The constructor keys one context,
 * which from then on serves as a template for duplicates; tagInto feeds messages to a duplicate
 * held by the calling thread and found by the object's identity number. Since those duplicates
 * live outside the object, a change of key must come with a change of identity, or threads would
 * go on tagging under the old key.
 */
#include "core/crypto/keyed_hmac_sha256.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <array>
#include <atomic>
#include <utility>

#include "core/crypto/crypto_error.hpp"

namespace quorvel {

namespace {

EvpMacCtxPtr duplicate(const EvpMacCtxPtr& context) {
    EvpMacCtxPtr copy(EVP_MAC_CTX_dup(context.get()));
    if (!copy) throw CryptoError("HMAC-SHA256 context copy");
    return copy;
}

// Counting starts at 1, which leaves 0 to mark an unclaimed slot or a moved-from object. Relaxed
// order is enough because only uniqueness matters.
std::uint64_t newIdentity() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A thread's working copies of the keyed contexts it used last. A few slots
// serve a thread that tags for several streams in turn.
struct WorkingContexts {
    struct Slot {
        std::uint64_t identity = 0;
        EvpMacCtxPtr context;
    };
    std::array<Slot, 4> slots;
    // The slot to overwrite on the next miss, going 0, 1, 2, 3, 0. A hit does not move it, so a
    // thread cycling through five keys misses every time.
    std::size_t next = 0;

    // Returns a context ready for a new message. The identity must not be 0, since that would
    // match an unclaimed slot with no context; tagInto rules this out by checking keyed_ first.
    EVP_MAC_CTX* armed(std::uint64_t identity, const EvpMacCtxPtr& keyed) {
        for (auto& slot : slots) {
            if (slot.identity != identity) continue;
            // Without a key, init restarts the context under the key it holds,
            // whatever an earlier message left half done.
            if (EVP_MAC_init(slot.context.get(), nullptr, 0, nullptr) != 1) {
                // Giving up the slot makes the next call duplicate the keyed context afresh
                // instead of retrying this one.
                slot.identity = 0;
                throw CryptoError("HMAC-SHA256 restart");
            }
            return slot.context.get();
        }
        auto& slot = slots[next];
        next = (next + 1) % slots.size();
        // If the copy throws, the slot stays unclaimed; the new identity is written only once its
        // context is in place.
        slot.identity = 0;
        slot.context = duplicate(keyed);
        slot.identity = identity;
        return slot.context.get();
    }
};

}  // namespace

KeyedHmacSha256::KeyedHmacSha256(ByteView key) : identity_(newIdentity()) {
    EvpMacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) throw CryptoError("HMAC fetch");
    keyed_.reset(EVP_MAC_CTX_new(mac.get()));
    if (!keyed_) throw CryptoError("HMAC context");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // A null key pointer would be read as "no key"; the empty key needs an address.
    static const unsigned char emptyKey = 0;
    if (EVP_MAC_init(keyed_.get(), key.empty() ? &emptyKey : key.data(), key.size(), params) != 1) {
        throw CryptoError("HMAC-SHA256 key");
    }
}

// A copy computes the same tags but takes its own identity, so either object can later be given
// another key without disturbing the other's cached contexts.
KeyedHmacSha256::KeyedHmacSha256(const KeyedHmacSha256& other)
    : identity_(newIdentity()), keyed_(duplicate(other.keyed_)) {}

KeyedHmacSha256& KeyedHmacSha256::operator=(const KeyedHmacSha256& other) {
    if (this != &other) {
        // Duplicating comes first because it can throw, in which case this object keeps its old
        // key and identity.
        keyed_ = duplicate(other.keyed_);
        identity_ = newIdentity();
    }
    return *this;
}

// The identity travels with the context, so working copies that threads already hold stay valid
// for the new owner. The source is left with 0 and a null context, which tagInto rejects.
KeyedHmacSha256::KeyedHmacSha256(KeyedHmacSha256&& other) noexcept
    : identity_(std::exchange(other.identity_, 0)), keyed_(std::move(other.keyed_)) {}

KeyedHmacSha256& KeyedHmacSha256::operator=(KeyedHmacSha256&& other) noexcept {
    if (this != &other) {
        identity_ = std::exchange(other.identity_, 0);
        keyed_ = std::move(other.keyed_);
    }
    return *this;
}

void KeyedHmacSha256::tagInto(std::initializer_list<ByteView> parts,
                              std::span<std::uint8_t, kSha256Size> out) const {
    if (!keyed_) throw CryptoError("HMAC-SHA256 key moved away");
    thread_local WorkingContexts working;
    EVP_MAC_CTX* context = working.armed(identity_, keyed_);
    // Parts are joined without separators, so "ab", "c" and "a", "bc" give the same tag. If an
    // update throws, the half-fed context is restarted by the next call to armed.
    for (ByteView part : parts) {
        if (!part.empty() && EVP_MAC_update(context, part.data(), part.size()) != 1) {
            throw CryptoError("HMAC-SHA256 update");
        }
    }
    std::size_t length = 0;
    if (EVP_MAC_final(context, out.data(), &length, out.size()) != 1 || length != kSha256Size) {
        throw CryptoError("HMAC-SHA256 final");
    }
}

}  // namespace quorvel
