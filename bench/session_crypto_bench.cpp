// Channel cipher throughput and the cost of one code derivation.
//
// Sealing and opening reuse their output buffers, as the control connection
// and the video stream do, so the steady state should allocate nothing: the
// "allocs" counter shows OpenSSL's allocations per operation (the output
// buffers' reuse is checked by the unit tests).

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>

#include "core/crypto/domain_labels.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/crypto/ordered_session_cipher.hpp"
#include "core/crypto/video_frame_protector.hpp"
#include "core/pairing/pairing_context.hpp"

namespace {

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

// Must run before OpenSSL allocates anything, hence at static initialisation.
const bool opensslCounted = CRYPTO_set_mem_functions(countingMalloc, countingRealloc, countingFree);

}  // namespace

namespace quorvel {
namespace {

const SymmetricKey kKey(Bytes(32, 0x42));

// OpenSSL allocations per iteration over the timed loop (0 in the steady state).
class AllocationCounter {
public:
    explicit AllocationCounter(benchmark::State& state)
        : state_(state), start_(allocations.load()) {}
    ~AllocationCounter() {
        state_.counters["allocs"] = benchmark::Counter(
            static_cast<double>(allocations.load() - start_), benchmark::Counter::kAvgIterations);
        if (!opensslCounted) state_.SetLabel("OpenSSL allocations not counted");
    }

private:
    benchmark::State& state_;
    std::uint64_t start_;
};

void BM_OrderedSessionCipherSeal(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
    OrderedSessionCipher cipher(kKey, domain_labels::kHostControlNoncePrefix);
    Bytes record;
    // Warm the thread's context and the buffer.
    if (cipher.sealInto(plaintext, {}, record)) state.SkipWithError("seal failed");
    {
        AllocationCounter counter(state);
        for (auto _ : state) {
            if (cipher.sealInto(plaintext, {}, record)) state.SkipWithError("seal failed");
            benchmark::DoNotOptimize(record.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OrderedSessionCipherSeal)->Arg(64)->Arg(1024);

void BM_OrderedSessionCipherOpen(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
    OrderedSessionCipher sender(kKey, domain_labels::kHostControlNoncePrefix);
    const Bytes record = sender.seal(plaintext);
    Bytes opened;
    if (OrderedSessionCipher(kKey, domain_labels::kHostControlNoncePrefix)
            .openInto(record, {}, opened))
        state.SkipWithError("open failed");
    {
        AllocationCounter counter(state);
        for (auto _ : state) {
            // A fresh receive counter each time, so the one record is always next.
            OrderedSessionCipher receiver(kKey, domain_labels::kHostControlNoncePrefix);
            if (receiver.openInto(record, {}, opened)) state.SkipWithError("open failed");
            benchmark::DoNotOptimize(opened.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OrderedSessionCipherOpen)->Arg(64)->Arg(1024);

void BM_VideoFrameProtectorSeal(benchmark::State& state) {
    const Bytes frame(static_cast<std::size_t>(state.range(0)), 0x17);
    const Bytes metadata(40, 0x01);
    VideoFrameProtector protector(kKey, 1);
    Bytes sealed;
    protector.sealInto(frame, 0, metadata, sealed);
    std::uint64_t sequence = 1;
    {
        AllocationCounter counter(state);
        for (auto _ : state) {
            protector.sealInto(frame, sequence++, metadata, sealed);
            benchmark::DoNotOptimize(sealed.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VideoFrameProtectorSeal)->Arg(50 * 1024)->Arg(500 * 1024)->Arg(2 * 1024 * 1024);

// One code key: 600,000 rounds of PBKDF2-HMAC-SHA256, paid once per code
// proof on each side.
void BM_PairingCodeDerivation(benchmark::State& state) {
    const Bytes salt(27 + 32, 0x33);
    SymmetricKey key;
    for (auto _ : state) {
        pbkdf2HmacSha256(asBytes("012345"), salt, PairingContext::kCodeKeyIterations,
                         key.mutableBytes());
        benchmark::DoNotOptimize(key.data());
    }
}
BENCHMARK(BM_PairingCodeDerivation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorvel
