#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "core/crypto/constant_time.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// A 256-bit secret (session, channel, handshake key, or any intermediate
// 32-byte secret). Its bytes are wiped when the value is dropped or
// overwritten, and equality is constant time. A plain value, any thread.
class SymmetricKey {
public:
    static constexpr std::size_t kByteCount = 32;

    SymmetricKey() = default;  // all zero
    // Throws std::invalid_argument unless exactly 32 bytes are given.
    explicit SymmetricKey(ByteView bytes) {
        if (bytes.size() != kByteCount) throw std::invalid_argument("a symmetric key is 32 bytes");
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

    ByteView bytes() const { return bytes_; }
    std::span<std::uint8_t, kByteCount> mutableBytes() { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }

    bool operator==(const SymmetricKey& other) const {
        return constantTimeEquals(bytes_, other.bytes_);
    }

private:
    std::array<std::uint8_t, kByteCount> bytes_{};
};

// Owned secret bytes of any length (a raw private key, a stretched code),
// wiped when dropped. Move-only so that no stray copy outlives it.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t count) : bytes_(count) {}
    explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    ByteView view() const { return bytes_; }
    std::span<std::uint8_t> mutableView() { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    void wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    Bytes bytes_;
};

}  // namespace quorvel
