// The capture's own BGRA to 4:2:0 conversion: BT.709 limited range within one
// step of the exact value at every pixel and block (odd edges, padded rows,
// both chroma layouts), the same bytes on any number of threads, and within
// one step of swscale's answer for the encoder's usual picture.
#include "hostkit/video/bgra_to_yuv420_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "hostkit/video/test_pattern_painter.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A seeded BGRA picture. The random bytes also fill the alpha and the row padding, so a converter
// that took either for colour would land away from the exact values. The same seed gives the same
// bytes on each run.
struct Picture {
    int width, height, stride;
    std::vector<std::uint8_t> bgra;

    // The parameters hide the members of the same name. Only `stride` is read as a member, and it
    // is declared before `bgra`, so it is set in time. A 37 by 23 picture with 12 bytes of padding
    // has rows of 160 bytes, 3680 in all.
    Picture(int width, int height, int padding, unsigned seed)
        : width(width),
          height(height),
          stride(width * 4 + padding),
          bgra(static_cast<std::size_t>(stride) * height) {
        std::mt19937 random(seed);
        for (auto& byte : bgra) byte = static_cast<std::uint8_t>(random());
    }
    // The stride counts bytes, not pixels; the pointer leads to blue, then green, red and alpha.
    const std::uint8_t* pixel(int x, int y) const { return &bgra[y * stride + 4 * x]; }
};

// The planes a converter writes into, rows padded as libav pads them.
struct Output {
    // The declaration order matters: the chroma stride is worked out from `chromaWidth` and
    // `interleaved`, and `chromaRed` takes its size from `chroma`.
    int width, height, chromaWidth, chromaHeight;
    bool interleaved;
    int lumaStride, chromaStride;
    std::vector<std::uint8_t> luma, chroma, chromaRed;

    // Chroma sizes round up so that an odd edge still gets a block: 37 by 23 has 19 by 12 blocks,
    // with strides of 44 for luma and 43 for interleaved chroma. The 0xee filler stands wherever a
    // converter writes nothing, so a skipped sample doesn't pass for a zero.
    Output(int width, int height, bool interleaved)
        : width(width),
          height(height),
          chromaWidth((width + 1) / 2),
          chromaHeight((height + 1) / 2),
          interleaved(interleaved),
          lumaStride(width + 7),
          chromaStride((interleaved ? 2 * chromaWidth : chromaWidth) + 5),
          luma(static_cast<std::size_t>(lumaStride) * height, 0xee),
          chroma(static_cast<std::size_t>(chromaStride) * chromaHeight, 0xee),
          chromaRed(interleaved ? 0 : chroma.size(), 0xee) {}

    // The last number is the step from one chroma sample to the next: 2 when Cb and Cr alternate
    // in one plane, with Cr a byte later, and 1 when each has its own. The pointers lead into this
    // object's vectors, so it must outlive their use.
    Yuv420Planes planes() {
        if (interleaved)
            return {luma.data(), lumaStride, chroma.data(), chroma.data() + 1, chromaStride, 2};
        return {luma.data(), lumaStride, chroma.data(), chromaRed.data(), chromaStride, 1};
    }
    int y(int x, int row) const { return luma[row * lumaStride + x]; }
    int cb(int x, int row) const { return chroma[row * chromaStride + (interleaved ? 2 * x : x)]; }
    int cr(int x, int row) const {
        return interleaved ? chroma[row * chromaStride + 2 * x + 1]
                           : chromaRed[row * chromaStride + x];
    }
    // The bytes a converter wrote, padding left out.
    std::vector<std::uint8_t> written() const {
        // Luma comes first, then Cb and Cr in pairs whatever the layout, so two outputs compare
        // byte for byte even if their strides differ.
        std::vector<std::uint8_t> all;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) all.push_back(static_cast<std::uint8_t>(y(x, row)));
        for (int row = 0; row < chromaHeight; ++row) {
            for (int x = 0; x < chromaWidth; ++x) {
                all.push_back(static_cast<std::uint8_t>(cb(x, row)));
                all.push_back(static_cast<std::uint8_t>(cr(x, row)));
            }
        }
        return all;
    }
};

struct Exact {
    double y, cb, cr;
};
// BT.709 left unrounded, the yardstick for the tests. Pure red has a luma of 54.2, which gives Y
// 62.6, Cb 102.3 and Cr 240; the divisors 2 * (1 - kb) and 2 * (1 - kr) bring each colour
// difference to a span of 224 steps around 128.
Exact exact(double b, double g, double r) {
    constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double luma = kr * r + kg * g + kb * b;
    return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / (2 * (1 - kb)) / 255,
            128 + 224 * (r - luma) / (2 * (1 - kr)) / 255};
}

// Every pixel's luma and every block's chroma (the mean of the block's pixels
// inside the picture, an odd edge's one row or column standing twice) within
// one step of the exact value.
void expectNearExact(const Picture& in, const Output& out) {
    // Shared by both loops, so a broken conversion reports five places and stops; five luma misses
    // skip the chroma check.
    int misses = 0;
    for (int row = 0; row < in.height && misses < 5; ++row) {
        for (int x = 0; x < in.width && misses < 5; ++x) {
            const std::uint8_t* p = in.pixel(x, row);
            const double want = exact(p[0], p[1], p[2]).y;
            if (std::abs(out.y(x, row) - want) > 1.0) {
                ADD_FAILURE() << "luma at " << x << "," << row << ": " << out.y(x, row)
                              << ", exact " << want;
                ++misses;
            }
        }
    }
    for (int row = 0; row < out.chromaHeight && misses < 5; ++row) {
        for (int x = 0; x < out.chromaWidth && misses < 5; ++x) {
            double b = 0, g = 0, r = 0;
            for (int dy : {0, 1}) {
                for (int dx : {0, 1}) {
                    // The clamp makes an odd edge count twice. With a width of 37, block 18 asks
                    // for columns 36 and 37 and reads 36 both times, so the four quarter weights
                    // still add up to one.
                    const std::uint8_t* p = in.pixel(std::min(2 * x + dx, in.width - 1),
                                                     std::min(2 * row + dy, in.height - 1));
                    b += p[0] / 4.0;
                    g += p[1] / 4.0;
                    r += p[2] / 4.0;
                }
            }
            // Averaging the colours first gives the same exact chroma as averaging four chroma
            // values, because the conversion is linear apart from its fixed offset.
            const Exact want = exact(b, g, r);
            if (std::abs(out.cb(x, row) - want.cb) > 1.0 ||
                std::abs(out.cr(x, row) - want.cr) > 1.0) {
                ADD_FAILURE() << "chroma at " << x << "," << row << ": " << out.cb(x, row) << ","
                              << out.cr(x, row) << ", exact " << want.cb << "," << want.cr;
                ++misses;
            }
        }
    }
}

TEST(BgraToYuv420Converter, NamedColoursHaveTheirLimitedRangeValues) {
    struct Case {
        const char* name;
        std::uint8_t b, g, r;
        int y, cb, cr;
    };
    // The exact values rounded to the nearest whole number, and compared for equality rather than
    // within one step: green's 172.6, 41.7 and 26.3 become 173, 42 and 26.
    const Case cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},       {"white", 255, 255, 255, 235, 128, 128},
        {"grey", 128, 128, 128, 126, 128, 128}, {"red", 0, 0, 255, 63, 102, 240},
        {"green", 0, 255, 0, 173, 42, 26},      {"blue", 255, 0, 0, 32, 240, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture in(40, 4, 0, 1);  // wide enough for the vector road and its tail
        // Alpha keeps its random bytes, so the result must not depend on it. Steps of four stay on
        // pixel starts because the rows have no padding.
        for (std::size_t i = 0; i < in.bgra.size(); i += 4) {
            in.bgra[i] = c.b;
            in.bgra[i + 1] = c.g;
            in.bgra[i + 2] = c.r;
        }
        Output out(40, 4, true);
        BgraToYuv420Converter(1).convert(in.bgra.data(), in.stride, 40, 4, out.planes());
        for (int x : {0, 17, 39}) EXPECT_EQ(out.y(x, 3), c.y) << x;
        // The 40 by 4 picture has 20 by 2 blocks, so these are the first and last of the bottom
        // chroma row.
        for (int x : {0, 19}) {
            EXPECT_EQ(out.cb(x, 1), c.cb) << x;
            EXPECT_EQ(out.cr(x, 1), c.cr) << x;
        }
    }
}

TEST(BgraToYuv420Converter, EveryShapeIsNearExactAndAlikeOnAnyThreads) {
    struct Case {
        int width, height, padding;
        bool interleaved;
    };
    // The tiny shapes have one or two rows of blocks, fewer than the three threads used below, and
    // the last has 541, which three doesn't divide.
    const Case cases[] = {
        {64, 32, 0, true},   // the vector road alone
        {37, 23, 12, true},  // a tail, an odd column and row, padded rows
        {37, 23, 0, false},  // the same planar
        {2, 1, 0, true},     // one row
        {1, 3, 4, false},    // one column
        {1918, 1081, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << "x" << c.height << (c.interleaved ? " NV12" : " planar"));
        const Picture in(c.width, c.height, c.padding, 7);
        Output one(c.width, c.height, c.interleaved);
        BgraToYuv420Converter(1).convert(in.bgra.data(), in.stride, c.width, c.height,
                                         one.planes());
        expectNearExact(in, one);
        BgraToYuv420Converter three(3);
        // A fresh output each round starts from the filler, so the second job can't pass on bytes
        // left by the first. Equality with the single-thread result, already held to the exact
        // values, covers accuracy too.
        for (int again = 0; again < 2; ++again) {  // the helpers take a second job too
            Output many(c.width, c.height, c.interleaved);
            three.convert(in.bgra.data(), in.stride, c.width, c.height, many.planes());
            EXPECT_EQ(many.written(), one.written());
        }
    }
}

TEST(BgraToYuv420Converter, AgreesWithSwscaleOnTheEncodersPicture) {
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    Picture in(kWidth, kHeight, 0, 3);
    TestPatternPainter::paint(in.bgra.data(), kWidth, kHeight, in.stride, 4242, 17);
    Output ours(kWidth, kHeight, true);
    BgraToYuv420Converter(4).convert(in.bgra.data(), in.stride, kWidth, kHeight, ours.planes());

    Output theirs(kWidth, kHeight, true);
    // Source and target have the same size, so luma is not resized and only the chroma is brought
    // down to half.
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight,
                                     AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 1 marks the BGRA side as full range and the 0 the output as limited; then come no
    // brightness change and a contrast and saturation of 1.0 in 16.16 fixed point. Without this
    // call swscale would use its default BT.601 coefficients and differ by far more than a step.
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* source[4] = {in.bgra.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {in.stride, 0, 0, 0};
    // NV12 has two planes, so the second pointer takes Cb and Cr together and the other entries
    // stay null.
    std::uint8_t* target[4] = {theirs.luma.data(), theirs.chroma.data(), nullptr, nullptr};
    const int targetStride[4] = {theirs.lumaStride, theirs.chromaStride, 0, 0};
    sws_scale(sws, source, sourceStride, 0, kHeight, target, targetStride);
    sws_freeContext(sws);

    const std::vector<std::uint8_t> a = ours.written();
    const std::vector<std::uint8_t> b = theirs.written();
    // The loop below indexes both vectors by the size of the first, so a mismatch has to end the
    // test here.
    ASSERT_EQ(a.size(), b.size());
    std::size_t furthest = 0;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int gap = std::abs(int(a[i]) - int(b[i]));
        // The strict comparison keeps the first byte with the widest gap.
        if (gap > worst) worst = gap, furthest = i;
    }
    // The index follows the order of `written`: below 2,073,600 it is luma at row index / 1920;
    // from there on even indexes are Cb and odd ones Cr.
    EXPECT_LE(worst, 1) << "byte " << furthest << " of " << a.size();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
