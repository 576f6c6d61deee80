// The pointer metadata of one buffer: its position, a hidden pointer, a new
// picture turned into BGRA, and metadata that points outside itself, which is
// refused without being read.
#include "hostkit/pipewire/pipewire_cursor_update.hpp"

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>
#include <functional>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Kind = PipeWireCursorReading::Kind;
using Picture = PipeWireCursorReading::Picture;

// Pointer metadata at (40, 30) with a 2 × 2 RGBA picture, hot spot (1, 0).
struct CursorMeta {
    // Holds the cursor header, the bitmap header and 16 pixel bytes back to back. cursor() and
    // bitmap() are views into this vector, so an edit through them changes exactly the bytes that
    // the reader gets.
    std::vector<std::uint8_t> bytes;

    CursorMeta() {
        bytes.assign(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 2 * 2 * 4, 0);
        cursor().id = 7;
        cursor().position = {40, 30};
        cursor().hotspot = {1, 0};
        // The two offsets have different bases: bitmap_offset counts from the start of the cursor
        // struct, while the bitmap's own offset counts from the start of the bitmap header.
        cursor().bitmap_offset = sizeof(spa_meta_cursor);
        bitmap().format = SPA_VIDEO_FORMAT_RGBA;
        bitmap().size = {2, 2};
        // Two pixels of four bytes each, so 8 is the smallest stride this width allows. The "short
        // rows" case halves it to 4 and is refused.
        bitmap().stride = 8;
        bitmap().offset = sizeof(spa_meta_bitmap);
        const std::uint8_t rgba[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        std::memcpy(bytes.data() + sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap), rgba, 16);
    }
    spa_meta_cursor& cursor() { return *reinterpret_cast<spa_meta_cursor*>(bytes.data()); }
    spa_meta_bitmap& bitmap() {
        return *reinterpret_cast<spa_meta_bitmap*>(bytes.data() + sizeof(spa_meta_cursor));
    }
};

TEST(PipeWireCursorReading, ReadsThePositionAndANewPicture) {
    CursorMeta meta;
    const PipeWireCursorReading reading = readPipeWireCursor(meta.bytes.data(), meta.bytes.size());
    ASSERT_EQ(reading.kind, Kind::moved);
    EXPECT_EQ(reading.x, 40);
    EXPECT_EQ(reading.y, 30);
    ASSERT_EQ(reading.picture, Picture::shown);
    EXPECT_EQ(reading.hotspotX, 1);
    EXPECT_EQ(reading.hotspotY, 0);
    EXPECT_EQ(reading.bitmap.width, 2);
    EXPECT_EQ(reading.bitmap.height, 2);
    // Red and blue trade places and alpha stays fourth, so the pixel 1, 2, 3, 4 becomes 3, 2, 1,
    // 4. All sixteen source bytes differ, so a mixed-up channel, pixel or row shows in the
    // comparison.
    const Bytes bgra = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
    EXPECT_EQ(reading.bitmap.pixels, bgra);
}

TEST(PipeWireCursorReading, TellsWhatEachMetadataSays) {
    struct Case {
        const char* what;
        // Left null where a case only shortens the size. The loop tests it first, because calling
        // an empty std::function throws.
        std::function<void(CursorMeta&)> edit;
        std::size_t size;  // 0: the whole metadata
        Kind kind;
        Picture picture;
    };
    // Each case breaks or changes one thing in otherwise valid metadata. The offset 0xFFFFFFF0 is
    // chosen for overflow: adding the 16 pixel bytes in 32 bits wraps to 0, which would look like
    // a range inside the buffer.
    const Case cases[] = {
        {"no new pointer data", [](CursorMeta& m) { m.cursor().id = 0; }, 0, Kind::unchanged,
         Picture::same},
        {"moved, picture as before", [](CursorMeta& m) { m.cursor().bitmap_offset = 0; }, 0,
         Kind::moved, Picture::same},
        {"a bitmap without a format", [](CursorMeta& m) { m.bitmap().format = 0; }, 0, Kind::moved,
         Picture::same},
        {"hidden: no image data", [](CursorMeta& m) { m.bitmap().offset = 0; }, 0, Kind::moved,
         Picture::hidden},
        {"hidden: an empty picture",
         [](CursorMeta& m) {
             // An empty size hides the pointer just as a zero pixel offset does. The position
             // still counts, so the kind remains moved.
             m.bitmap().size = {0, 0};
         },
         0, Kind::moved, Picture::hidden},
        {"BGRA taken as it is", [](CursorMeta& m) { m.bitmap().format = SPA_VIDEO_FORMAT_BGRA; }, 0,
         Kind::moved, Picture::shown},
        {"too short for the cursor", nullptr, sizeof(spa_meta_cursor) - 1, Kind::unchanged,
         Picture::same},
        {"bitmap inside the cursor fields", [](CursorMeta& m) { m.cursor().bitmap_offset = 4; }, 0,
         Kind::malformed, Picture::same},
        {"bitmap header past the end",
         [](CursorMeta& m) {
             // The offset equals the length of the metadata, so the header would begin at the
             // first byte after the end.
             m.cursor().bitmap_offset = static_cast<std::uint32_t>(m.bytes.size());
         },
         0, Kind::malformed, Picture::same},
        {"pixels past the end",
         [](CursorMeta& m) {
             // Three rows of 8 bytes need 24, but only 16 follow the bitmap header.
             m.bitmap().size = {2, 3};
         },
         0, Kind::malformed, Picture::same},
        {"pixels far past the end", [](CursorMeta& m) { m.bitmap().offset = 0xFFFF'FFF0u; }, 0,
         Kind::malformed, Picture::same},
        {"pixels inside the bitmap header", [](CursorMeta& m) { m.bitmap().offset = 4; }, 0,
         Kind::malformed, Picture::same},
        {"short rows", [](CursorMeta& m) { m.bitmap().stride = 4; }, 0, Kind::malformed,
         Picture::same},
        {"a format without alpha", [](CursorMeta& m) { m.bitmap().format = SPA_VIDEO_FORMAT_RGB; },
         0, Kind::malformed, Picture::same},
        {"larger than any pointer",
         [](CursorMeta& m) {
             m.bitmap().size = {4096, 1};
         },
         0, Kind::malformed, Picture::same},
        {"truncated metadata", nullptr, sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 8,
         Kind::malformed, Picture::same},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one edit cannot leak into the next.
        CursorMeta meta;
        if (c.edit) c.edit(meta);
        // An explicit size claims fewer bytes than the vector owns. The truncated case leaves 8
        // pixel bytes, one row of the two.
        const std::size_t size = c.size != 0 ? c.size : meta.bytes.size();
        const PipeWireCursorReading reading = readPipeWireCursor(meta.bytes.data(), size);
        EXPECT_EQ(reading.kind, c.kind) << c.what;
        EXPECT_EQ(reading.picture, c.picture) << c.what;
    }
    // A missing metadata pointer means no news rather than malformed data, even when a size comes
    // with it.
    EXPECT_EQ(readPipeWireCursor(nullptr, 100).kind, Kind::unchanged);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
