/*
 * Turns the cursor metadata of a video buffer into a reading: a position, and possibly a hidden
 * pointer or a new picture. Headers are copied out of the shared memory and checked before any
 * pixel is touched, so the bounds rest on the local copies. Supported pixel formats are reordered
 * into one tightly packed BGRA bitmap. A bitmap that fails its checks yields a separate malformed
 * reading, without the position already read.
 */
#include "hostkit/pipewire/pipewire_cursor_update.hpp"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>

namespace quorvel {

namespace {

// Limits each side in pixels, so a bitmap allocates at most 1024 * 1024 * 4 bytes, or 4 MiB.
constexpr int kLargestBitmap = 1024;

// Where each colour byte of a 32-bit pixel sits, for the formats a pointer
// picture comes in.
struct ByteOrder {
    int blue, green, red, alpha;
};

std::optional<ByteOrder> byteOrder(std::uint32_t format) {
    switch (format) {
        // The format names list bytes in memory order: in ARGB alpha is byte 0 and blue is byte 3,
        // hence {3, 2, 1, 0}.
        case SPA_VIDEO_FORMAT_BGRA:
            return ByteOrder{0, 1, 2, 3};
        case SPA_VIDEO_FORMAT_RGBA:
            return ByteOrder{2, 1, 0, 3};
        case SPA_VIDEO_FORMAT_ARGB:
            return ByteOrder{3, 2, 1, 0};
        case SPA_VIDEO_FORMAT_ABGR:
            return ByteOrder{1, 2, 3, 0};
        default:
            return std::nullopt;
    }
}

}  // namespace

PipeWireCursorReading readPipeWireCursor(const void* meta, std::size_t size) {
    PipeWireCursorReading reading;
    if (meta == nullptr || size < sizeof(spa_meta_cursor)) return reading;
    const auto* bytes = static_cast<const std::uint8_t*>(meta);
    // The producer may write while we read: every field is copied out once.
    spa_meta_cursor cursor;
    std::memcpy(&cursor, bytes, sizeof cursor);
    // An id of zero marks metadata without cursor information, so the default reading is returned.
    if (!spa_meta_cursor_is_valid(&cursor)) return reading;
    reading.kind = PipeWireCursorReading::Kind::moved;
    reading.x = cursor.position.x;
    reading.y = cursor.position.y;
    // A zero offset means no bitmap header came along, so only the position is reported.
    if (cursor.bitmap_offset == 0) return reading;

    PipeWireCursorReading malformed;
    malformed.kind = PipeWireCursorReading::Kind::malformed;
    // The offset counts from the start of the metadata; a smaller one would overlap the cursor
    // header, and the 64-bit sum cannot wrap.
    if (cursor.bitmap_offset < sizeof(spa_meta_cursor) ||
        std::uint64_t{cursor.bitmap_offset} + sizeof(spa_meta_bitmap) > size)
        return malformed;
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, bytes + cursor.bitmap_offset, sizeof bitmap);
    if (!spa_meta_bitmap_is_valid(&bitmap)) return reading;  // the picture stays as it was
    // A valid header without pixels hides the pointer, unlike a missing header, which leaves the
    // picture alone.
    if (bitmap.offset == 0 || bitmap.size.width == 0 || bitmap.size.height == 0) {
        reading.picture = PipeWireCursorReading::Picture::hidden;
        return reading;
    }
    const std::optional<ByteOrder> order = byteOrder(bitmap.format);
    if (!order || bitmap.size.width > kLargestBitmap || bitmap.size.height > kLargestBitmap ||
        bitmap.offset < sizeof(spa_meta_bitmap))
        return malformed;
    const std::uint64_t rowBytes = std::uint64_t{bitmap.size.width} * 4;
    if (bitmap.stride < 0 || static_cast<std::uint64_t>(bitmap.stride) < rowBytes) return malformed;
    // The pixel offset counts from the bitmap header, so both offsets add up: 28 and 20 put the
    // first pixel at byte 48.
    const std::uint64_t start = std::uint64_t{cursor.bitmap_offset} + bitmap.offset;
    // The last row needs no padding. The height is at least 1 here, so subtracting 1 cannot wrap.
    const std::uint64_t end =
        start + static_cast<std::uint64_t>(bitmap.stride) * (bitmap.size.height - 1) + rowBytes;
    if (end > size) return malformed;

    reading.picture = PipeWireCursorReading::Picture::shown;
    reading.hotspotX = cursor.hotspot.x;
    reading.hotspotY = cursor.hotspot.y;
    reading.bitmap.width = static_cast<int>(bitmap.size.width);
    reading.bitmap.height = static_cast<int>(bitmap.size.height);
    // Output rows have no padding, so the size uses rowBytes instead of the stride.
    reading.bitmap.pixels.resize(rowBytes * bitmap.size.height);
    std::uint8_t* out = reading.bitmap.pixels.data();
    // Source rows advance by the stride while out advances 4 bytes per pixel, which drops any row
    // padding.
    for (std::uint32_t y = 0; y < bitmap.size.height; ++y) {
        const std::uint8_t* row = bytes + start + static_cast<std::uint64_t>(bitmap.stride) * y;
        for (std::uint32_t x = 0; x < bitmap.size.width; ++x, out += 4) {
            const std::uint8_t* pixel = row + x * 4;
            out[0] = pixel[order->blue];
            out[1] = pixel[order->green];
            out[2] = pixel[order->red];
            out[3] = pixel[order->alpha];
        }
    }
    return reading;
}

}  // namespace quorvel
