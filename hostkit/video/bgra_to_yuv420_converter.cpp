#include "hostkit/video/bgra_to_yuv420_converter.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

namespace {

// BT.709's weights, scaled to limited range (luma 16–235, chroma 16–240) and
// held as 15-bit fractions (they fit 16-bit lanes). Each row's weights sum exactly to its scale
// (luma) or to zero (chroma), so white is 235 and every grey has chroma 128.
constexpr int kShift = 15;
constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;

constexpr int fixedPoint(double value) {
    return static_cast<int>(value * (1 << kShift) + (value < 0 ? -0.5 : 0.5));
}

constexpr int kYR = fixedPoint(kLumaScale * kKr);
constexpr int kYB = fixedPoint(kLumaScale * kKb);
constexpr int kYG = fixedPoint(kLumaScale) - kYR - kYB;
constexpr int kCbR = fixedPoint(-kChromaScale * kKr / (2 * (1 - kKb)));
constexpr int kCbB = fixedPoint(kChromaScale / 2);
constexpr int kCbG = -kCbR - kCbB;
constexpr int kCrR = fixedPoint(kChromaScale / 2);
constexpr int kCrB = fixedPoint(-kChromaScale * kKb / (2 * (1 - kKr)));
constexpr int kCrG = -kCrR - kCrB;
// Offsets with the rounding half; chroma works on the sums of four pixels.
constexpr int kLumaOffset = (16 << kShift) + (1 << (kShift - 1));
constexpr int kChromaOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

inline std::uint8_t luma(int b, int g, int r) {
    return static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> kShift);
}
inline std::uint8_t cb(int b, int g, int r) {
    return static_cast<std::uint8_t>((kCbR * r + kCbG * g + kCbB * b + kChromaOffset) >>
                                     (kShift + 2));
}
inline std::uint8_t cr(int b, int g, int r) {
    return static_cast<std::uint8_t>((kCrR * r + kCrG * g + kCrB * b + kChromaOffset) >>
                                     (kShift + 2));
}

#if defined(__SSE2__)
// Sixteen pixels of a row pair at a time, in 16-bit lanes: each pixel's
// weighted sum by one multiply-add of its B, G, R, A against the weights
// (A's is 0), each block's by the same on its four pixels' sums.
constexpr int kVectorPixels = 16;

inline __m128i weights(int b, int g, int r) {
    return _mm_setr_epi16(static_cast<short>(b), static_cast<short>(g), static_cast<short>(r), 0,
                          static_cast<short>(b), static_cast<short>(g), static_cast<short>(r), 0);
}

// The sums of the lanes pairs of `a` and of `b`, as [a0+a1, a2+a3, b0+b1, b2+b3].
inline __m128i addPairs(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a);
    const __m128 fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The luma of 16 pixels.
inline __m128i luma16(const std::uint8_t* row) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k = weights(kYB, kYG, kYR);
    const __m128i offset = _mm_set1_epi32(kLumaOffset);
    __m128i fours[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * i));
        const __m128i sums = addPairs(_mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), k),
                                      _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), k));
        fours[i] = _mm_srai_epi32(_mm_add_epi32(sums, offset), kShift);
    }
    return _mm_packus_epi16(_mm_packs_epi32(fours[0], fours[1]),
                            _mm_packs_epi32(fours[2], fours[3]));
}

// The chroma of the eight blocks under 16 pixels of two rows, interleaved as
// cb, cr, cb, cr, …
inline __m128i chroma8(const std::uint8_t* top, const std::uint8_t* bottom) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kCb = weights(kCbB, kCbG, kCbR);
    const __m128i kCr = weights(kCrB, kCrG, kCrR);
    const __m128i offset = _mm_set1_epi32(kChromaOffset);
    __m128i pairs[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 16 * i));
        // Columns summed down, then across each pixel pair.
        const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
        const __m128i blocks = _mm_unpacklo_epi64(_mm_add_epi16(low, _mm_srli_si128(low, 8)),
                                                  _mm_add_epi16(high, _mm_srli_si128(high, 8)));
        // [cb0, cb1, cr0, cr1], then in the plane's order.
        const __m128i sums = addPairs(_mm_madd_epi16(blocks, kCb), _mm_madd_epi16(blocks, kCr));
        pairs[i] = _mm_shuffle_epi32(_mm_srai_epi32(_mm_add_epi32(sums, offset), kShift + 2),
                                     _MM_SHUFFLE(3, 1, 2, 0));
    }
    return _mm_packus_epi16(_mm_packs_epi32(pairs[0], pairs[1]),
                            _mm_packs_epi32(pairs[2], pairs[3]));
}

// Blocks [0, return value) of the row pair, sixteen pixels at a time.
template <int kStep>
int convertVectorBlocks(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop,
                        std::uint8_t* lumaBottom, std::uint8_t* cbRow, std::uint8_t* crRow,
                        int pairs) {
    const int whole = pairs / (kVectorPixels / 2) * (kVectorPixels / 2);
    for (int x = 0; x < whole; x += kVectorPixels / 2) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* c = bottom + 8 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + 2 * x), luma16(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + 2 * x), luma16(c));
        const __m128i chroma = chroma8(a, c);
        if constexpr (kStep == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cbRow + 2 * x), chroma);
        } else {
            const __m128i lowBytes = _mm_set1_epi16(0x00ff);
            const __m128i zero = _mm_setzero_si128();
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cbRow + x),
                             _mm_packus_epi16(_mm_and_si128(chroma, lowBytes), zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(crRow + x),
                             _mm_packus_epi16(_mm_srli_epi16(chroma, 8), zero));
        }
    }
    return whole;
}
#else
template <int kStep>
int convertVectorBlocks(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                        std::uint8_t*, std::uint8_t*, int) {
    return 0;
}
#endif

// One row pair: `pairs` whole 2 × 2 blocks, those the vectors leave one by one.
template <int kStep>
void convertBlocks(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop,
                   std::uint8_t* lumaBottom, std::uint8_t* cbRow, std::uint8_t* crRow, int pairs) {
    for (int x = convertVectorBlocks<kStep>(top, bottom, lumaTop, lumaBottom, cbRow, crRow, pairs);
         x < pairs; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* c = bottom + 8 * x;
        lumaTop[2 * x] = luma(a[0], a[1], a[2]);
        lumaTop[2 * x + 1] = luma(a[4], a[5], a[6]);
        lumaBottom[2 * x] = luma(c[0], c[1], c[2]);
        lumaBottom[2 * x + 1] = luma(c[4], c[5], c[6]);
        const int b = a[0] + a[4] + c[0] + c[4];
        const int g = a[1] + a[5] + c[1] + c[5];
        const int r = a[2] + a[6] + c[2] + c[6];
        cbRow[kStep * x] = cb(b, g, r);
        crRow[kStep * x] = cr(b, g, r);
    }
}

}  // namespace

void BgraToYuv420Converter::convertRowPairs(const std::uint8_t* bgra, int stride, int width,
                                            int height, const Yuv420Planes& into, int firstPair,
                                            int endPair) {
    const int pairs = width / 2;
    for (int pair = firstPair; pair < endPair; ++pair) {
        const int y = 2 * pair;
        const int below = std::min(y + 1, height - 1);
        const std::uint8_t* top = bgra + static_cast<std::ptrdiff_t>(y) * stride;
        const std::uint8_t* bottom = bgra + static_cast<std::ptrdiff_t>(below) * stride;
        std::uint8_t* lumaTop = into.luma + static_cast<std::ptrdiff_t>(y) * into.lumaStride;
        // A last odd row stands in for the row below it, and writes its luma twice.
        std::uint8_t* lumaBottom = into.luma + static_cast<std::ptrdiff_t>(below) * into.lumaStride;
        std::uint8_t* cbRow = into.cb + static_cast<std::ptrdiff_t>(pair) * into.chromaStride;
        std::uint8_t* crRow = into.cr + static_cast<std::ptrdiff_t>(pair) * into.chromaStride;
        if (into.chromaStep == 2) {
            convertBlocks<2>(top, bottom, lumaTop, lumaBottom, cbRow, crRow, pairs);
        } else {
            convertBlocks<1>(top, bottom, lumaTop, lumaBottom, cbRow, crRow, pairs);
        }
        if (width % 2 != 0) {
            // A last odd column pairs with itself.
            const std::uint8_t* a = top + 4 * (width - 1);
            const std::uint8_t* c = bottom + 4 * (width - 1);
            lumaTop[width - 1] = luma(a[0], a[1], a[2]);
            lumaBottom[width - 1] = luma(c[0], c[1], c[2]);
            const int b = 2 * (a[0] + c[0]);
            const int g = 2 * (a[1] + c[1]);
            const int r = 2 * (a[2] + c[2]);
            cbRow[into.chromaStep * pairs] = cb(b, g, r);
            crRow[into.chromaStep * pairs] = cr(b, g, r);
        }
    }
}

// The helpers wait for a job's generation, each converts its own band, and the
// last to finish wakes the caller, which converted band 0 meanwhile.
struct BgraToYuv420Converter::Helpers {
    struct Job {
        const std::uint8_t* bgra = nullptr;
        int stride = 0;
        int width = 0;
        int height = 0;
        Yuv420Planes into;
    };

    explicit Helpers(int bands) : bands(bands) {
        for (int band = 1; band < bands; ++band) threads.emplace_back([this, band] { run(band); });
    }
    ~Helpers() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    void convertBand(const Job& on, int band) const {
        const int pairs = (on.height + 1) / 2;
        convertRowPairs(on.bgra, on.stride, on.width, on.height, on.into, pairs * band / bands,
                        pairs * (band + 1) / bands);
    }

    void run(int band) {
        std::uint64_t seen = 0;
        for (;;) {
            Job on;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [&] { return stopping || generation != seen; });
                if (stopping) return;
                seen = generation;
                on = job;
            }
            convertBand(on, band);
            std::lock_guard guard(lock);
            if (--pending == 0) done.notify_one();
        }
    }

    void convert(const Job& next) {
        {
            std::lock_guard guard(lock);
            job = next;
            pending = bands - 1;
            ++generation;
        }
        wake.notify_all();
        convertBand(next, 0);
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return pending == 0; });
    }

    const int bands;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    Job job;
    std::uint64_t generation = 0;
    int pending = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

BgraToYuv420Converter::BgraToYuv420Converter(int threads)
    : helpers_(threads > 1 ? std::make_unique<Helpers>(threads) : nullptr) {}

BgraToYuv420Converter::~BgraToYuv420Converter() = default;

void BgraToYuv420Converter::convert(const std::uint8_t* bgra, int stride, int width, int height,
                                    const Yuv420Planes& into) {
    if (width <= 0 || height <= 0) return;
    if (!helpers_) {
        convertRowPairs(bgra, stride, width, height, into, 0, (height + 1) / 2);
        return;
    }
    helpers_->convert({bgra, stride, width, height, into});
}

}  // namespace quorvel
