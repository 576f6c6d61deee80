// The host's frame path without the encoder: seal one access unit and cut it
// into tagged 1,200-byte packets, against raw ChaCha20-Poly1305 over the same
// bytes and against that plus a raw HMAC-SHA256 per 1,152-byte piece (the
// format's floor: every packet must carry its own tag). The parity floor adds
// what the parity packet needs: a plain 64-bit XOR of every piece into one
// piece-sized buffer and that buffer's own HMAC. Ratios come from one run:
// seal+packetize bytes/s divided by the matching floor's (with parity against
// the parity floor, without against the plain one). "allocs/packet" counts
// OpenSSL's allocations per packet (our buffers are reused).

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/crypto/chacha20_poly1305.hpp"
#include "core/crypto/video_frame_protector.hpp"
#include "core/video/encoded_access_unit.hpp"
#include "core/video/stream_identifier.hpp"
#include "core/video/video_frame_metadata.hpp"
#include "core/video/video_packet_authenticator.hpp"
#include "core/video/video_packetizer.hpp"

namespace {

using namespace quorvel;

std::atomic<std::uint64_t> allocations{0};

void* countingMalloc(std::size_t size, const char*, int) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void* countingRealloc(void* pointer, std::size_t size, const char*, int) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(pointer, size);
}
void countingFree(void* pointer, const char*, int) {
    std::free(pointer);
}

const bool opensslCounted = CRYPTO_set_mem_functions(countingMalloc, countingRealloc, countingFree);

constexpr std::size_t kPiece = 1152;

struct Stream {
    SymmetricKey key{Bytes(32, 0x42)};
    Bytes token = Bytes(16, 0x5A);
    std::uint16_t streamID = StreamIdentifier::make(token);
    VideoFrameProtector protector{key, streamID};
    VideoPacketAuthenticator authenticator{key, token};
    VideoPacketizer packetizer{1200, true, 33'554'432};
};

Bytes accessUnit(std::size_t sampleBytes, bool key) {
    EncodedAccessUnit unit{VideoCodec::hevc, key, {}, Bytes(sampleBytes, 0x33)};
    if (key) unit.parameterSets = {Bytes(24, 1), Bytes(40, 2), Bytes(8, 3)};
    return unit.encode();
}

// Arguments: sample bytes, key frame, parity.
void BM_SealAndPacketize(benchmark::State& state) {
    const bool key = state.range(1) != 0;
    Stream stream;
    stream.packetizer = VideoPacketizer{1200, state.range(2) != 0, 33'554'432};
    const Bytes plain = accessUnit(static_cast<std::size_t>(state.range(0)), key);
    Bytes data;
    Bytes sealed;
    std::vector<VideoPacket> packets;
    std::uint64_t sequence = 0;
    std::uint64_t packetCount = 0;
    const auto before = allocations.load();
    for (auto _ : state) {
        ++sequence;
        VideoFrameMetadata::makeInto(stream.streamID, sequence, sequence, VideoCodec::hevc, key,
                                     data);
        stream.protector.sealInto(plain, sequence, data, sealed);
        (void)stream.packetizer.packetizeInto(sealed, stream.streamID, sequence, sequence,
                                              VideoCodec::hevc, key, stream.authenticator, packets);
        packetCount += packets.size();
        benchmark::DoNotOptimize(packets.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["allocs/packet"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before) / static_cast<double>(packetCount));
}
BENCHMARK(BM_SealAndPacketize)
    ->Args({200'000, 1, 1})
    ->Args({20'000, 0, 1})
    ->Args({200'000, 1, 0})
    ->Args({20'000, 0, 0});

void BM_RawAead(benchmark::State& state) {
    Stream stream;
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x33);
    Bytes out(plain.size() + 16);
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        chacha20poly1305::seal(stream.key, chacha20poly1305::makeNonce(1, ++sequence), plain, {},
                               out.data(), out.data() + plain.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_RawAead)->Arg(200'000)->Arg(20'000);

// The parity the floor program does by itself, word by word.
void xorPiece(std::uint8_t* into, const std::uint8_t* from, std::size_t length) {
    std::size_t j = 0;
    for (; j + 8 <= length; j += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, into + j, 8);
        std::memcpy(&b, from + j, 8);
        a ^= b;
        std::memcpy(into + j, &a, 8);
    }
    for (; j < length; ++j) into[j] ^= from[j];
}

// The floor: the AEAD plus one HMAC-SHA256 over each 1,152-byte piece, on one
// context re-initialised with its key kept (the cheapest OpenSSL allows).
// Arguments: sample bytes, parity (XOR every piece into one buffer and tag it).
void BM_RawAeadPlusPieceHmac(benchmark::State& state) {
    const bool withParity = state.range(1) != 0;
    Stream stream;
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x33);
    Bytes out(plain.size() + 16);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_init(context, stream.key.data(), 32, params);
    std::uint8_t tag[32];
    std::uint8_t parity[kPiece];
    std::uint64_t sequence = 0;
    auto hmac = [&](const std::uint8_t* piece, std::size_t size) {
        std::size_t length = 0;
        EVP_MAC_init(context, nullptr, 0, nullptr);
        EVP_MAC_update(context, piece, size);
        EVP_MAC_final(context, tag, &length, sizeof tag);
    };
    for (auto _ : state) {
        chacha20poly1305::seal(stream.key, chacha20poly1305::makeNonce(1, ++sequence), plain, {},
                               out.data(), out.data() + plain.size());
        if (withParity) std::memset(parity, 0, sizeof parity);
        for (std::size_t at = 0; at < out.size(); at += kPiece) {
            const std::size_t size = std::min(kPiece, out.size() - at);
            if (withParity) xorPiece(parity, out.data() + at, size);
            hmac(out.data() + at, size);
        }
        if (withParity) hmac(parity, std::min(kPiece, out.size()));
        benchmark::DoNotOptimize(tag);
        benchmark::DoNotOptimize(parity);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
}
BENCHMARK(BM_RawAeadPlusPieceHmac)
    ->Args({200'000, 1})
    ->Args({20'000, 1})
    ->Args({200'000, 0})
    ->Args({20'000, 0});

}  // namespace
