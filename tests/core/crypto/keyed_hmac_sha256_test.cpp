#include "core/crypto/keyed_hmac_sha256.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/hmac.hpp"
#include "tests/core/crypto/hex.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

Bytes tagOf(const KeyedHmacSha256& mac, std::initializer_list<ByteView> parts) {
    std::array<std::uint8_t, kSha256Size> out{};
    mac.tagInto(parts, out);
    return Bytes(out.begin(), out.end());
}

ByteView text(std::string_view value) {
    return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

TEST(KeyedHmacSha256, MatchesTheReferenceVectorInPieces) {
    KeyedHmacSha256 mac(text("Jefe"));
    const auto expected =
        test::fromHex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(tagOf(mac, {text("what do ya want for nothing?")}), expected);
    // The same message again, and cut into parts with an empty one among them.
    EXPECT_EQ(tagOf(mac, {text("what do ya "), text(""), text("want for nothing?")}), expected);
}

// A thread reuses its working contexts: tagging under more keys than it keeps,
// in turn, and with copies and moved keys among them, must never tag under
// another key than the one asked for.
TEST(KeyedHmacSha256, ManyKeysInTurnOnOneThreadEachTagUnderTheirOwn) {
    std::vector<KeyedHmacSha256> macs;
    std::vector<Bytes> keys;
    for (std::uint8_t i = 0; i < 7; ++i) {
        keys.push_back(test::filled(32, i));
        macs.emplace_back(keys.back());
    }
    macs.push_back(macs[2]);  // a copy tags like its original
    keys.push_back(keys[2]);
    KeyedHmacSha256 moved(std::move(macs[5]));
    macs[5] = std::move(moved);
    const Bytes message = test::filled(1152, 0xA5);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < macs.size(); ++i) {
            EXPECT_EQ(tagOf(macs[i], {message}), hmacSha256(keys[i], message)) << i;
        }
    }
    // A key that went away is never confused with a cached one.
    KeyedHmacSha256 gone(std::move(macs[0]));
    EXPECT_THROW(tagOf(macs[0], {message}), CryptoError);
    EXPECT_EQ(tagOf(gone, {message}), hmacSha256(keys[0], message));
}

TEST(KeyedHmacSha256, ThreadsTagWithOneKeyAtOnce) {
    const Bytes key = test::filled(32, 7);
    const KeyedHmacSha256 mac(key);
    std::vector<std::thread> threads;
    std::array<bool, 4> right{};
    for (std::size_t t = 0; t < right.size(); ++t) {
        threads.emplace_back([&, t] {
            bool all = true;
            for (std::uint8_t i = 0; i < 50; ++i) {
                const Bytes message = test::filled(100 + i, static_cast<std::uint8_t>(t + i));
                all = all && tagOf(mac, {message}) == hmacSha256(key, message);
            }
            right[t] = all;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right, (std::array<bool, 4>{true, true, true, true}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
