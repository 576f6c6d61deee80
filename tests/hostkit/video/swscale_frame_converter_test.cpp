// The sliced conversion gives the bytes of one thread, at the codec's size and
// from either captured format, and refuses a sample whose layout lies.
#include "hostkit/video/swscale_frame_converter.hpp"

#include <gtest/gtest.h>

#include "hostkit/video/test_pattern_painter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Owns one AVFrame and its planes. The size and format are set before av_frame_get_buffer, which
// reads them to work out how much to allocate. A failed allocation is recorded as a test failure
// but does not stop the test.
struct Frame {
    AVFrame* frame = av_frame_alloc();
    Frame(int width, int height, AVPixelFormat format) {
        frame->width = width;
        frame->height = height;
        frame->format = format;
        EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
    }
    ~Frame() { av_frame_free(&frame); }
    // Gathers the picture bytes of one plane without the padding. FFmpeg may make linesize larger
    // than the row, so rows are stepped by linesize and only rowBytes are taken; comparing the
    // padding could tell equal pictures apart.
    Bytes plane(int index, int rows, int rowBytes) const {
        Bytes bytes;
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* row = frame->data[index] + y * frame->linesize[index];
            bytes.insert(bytes.end(), row, row + rowBytes);
        }
        return bytes;
    }
};

// Makes a tightly packed BGRA sample, four bytes a pixel. The loop after the painting changes only
// the blue byte, by a value that grows by one every 1024 pixels (4096 bytes) and wraps at 256.
VideoSampleBuffer bgraPattern(int width, int height) {
    auto pixels = std::make_shared<Bytes>(static_cast<std::size_t>(width) * height * 4);
    TestPatternPainter::paint(pixels->data(), width, height, width * 4, 12345, 678);
    // Colour everywhere, so the chroma planes are compared too.
    for (std::size_t i = 0; i < pixels->size(); i += 4) (*pixels)[i] ^= std::uint8_t(i / 4096);
    return {pixels, PixelFormat::bgra, width, height, width * 4, {}, 0};
}

TEST(SwscaleFrameConverter, SlicedThreadsGiveTheBytesOfOneThread) {
    struct Case {
        int width, height;
        AVPixelFormat format;
        int outWidth, outHeight;
    };
    const Case cases[] = {
        {1920, 1080, AV_PIX_FMT_NV12, 1920, 1080},
        {1920, 1080, AV_PIX_FMT_YUV420P, 1920, 1080},
        {2732, 2048, AV_PIX_FMT_NV12, 1366, 1024},  // scaled down, as a lowered scale asks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " to " << c.outWidth);
        const VideoSampleBuffer sample = bgraPattern(c.width, c.height);
        SwscaleFrameConverter one(1);
        SwscaleFrameConverter four(4);
        Frame a(c.outWidth, c.outHeight, c.format);
        Frame b(c.outWidth, c.outHeight, c.format);
        ASSERT_EQ(one.convert(sample, a.frame), 0);
        ASSERT_EQ(four.convert(sample, b.frame), 0);
        ASSERT_EQ(four.convert(sample, b.frame), 0);  // the kept context again
        // Frame b was written twice, so what is compared here is the output of the second,
        // repeated conversion.
        EXPECT_EQ(a.plane(0, c.outHeight, c.outWidth), b.plane(0, c.outHeight, c.outWidth));
        // Both formats halve the chroma in each direction but store it differently. For 1920x1080,
        // NV12 has one plane of 540 rows with 1920 interleaved bytes, while YUV420P has two planes
        // of 540 rows with 960 bytes each.
        if (c.format == AV_PIX_FMT_NV12) {
            EXPECT_EQ(a.plane(1, c.outHeight / 2, c.outWidth),
                      b.plane(1, c.outHeight / 2, c.outWidth));
        } else {
            for (int p : {1, 2}) {
                EXPECT_EQ(a.plane(p, c.outHeight / 2, c.outWidth / 2),
                          b.plane(p, c.outHeight / 2, c.outWidth / 2));
            }
        }
    }
}

TEST(SwscaleFrameConverter, ConvertsNv12AndRefusesALyingLayout) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    // NV12 takes one and a half bytes a pixel: 230400 bytes of luma followed by 115200 of chroma,
    // which are set to the neutral 128.
    auto pixels = std::make_shared<Bytes>(static_cast<std::size_t>(kWidth) * kHeight * 3 / 2, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            (*pixels)[y * kWidth + x] = std::uint8_t(16 + (x + y) % 200);
    }
    std::fill(pixels->begin() + kWidth * kHeight, pixels->end(), 128);
    VideoSampleBuffer sample{pixels, PixelFormat::nv12, kWidth, kHeight, kWidth, {}, 0};
    SwscaleFrameConverter converter(4);
    Frame out(kWidth, kHeight, AV_PIX_FMT_NV12);
    ASSERT_EQ(converter.convert(sample, out.frame), 0);
    EXPECT_EQ(out.plane(0, kHeight, kWidth),
              Bytes(pixels->begin(), pixels->begin() + kWidth * kHeight));

    VideoSampleBuffer lying = sample;
    // The claimed 720 rows would need 691200 bytes, but the buffer holds 345600. The converter has
    // to refuse before it reads past the end.
    lying.height = kHeight * 2;
    EXPECT_LT(converter.convert(lying, out.frame), 0);
    // A following good sample converts again.
    EXPECT_EQ(converter.convert(sample, out.frame), 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
