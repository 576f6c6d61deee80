// Which buffers of a BGRx stream are complete frames: every row the copy
// reads lies inside the buffer's memory, and only the asked size passes.
#include "hostkit/pipewire/pipewire_buffer_check.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(PipeWireBufferCheck, PassesOnlyCompletePicturesOfTheAskedSize) {
    const PipeWirePictureSize asked{1366, 1024};
    // 5464 bytes, the least a row of 1366 four-byte pixels can take.
    const std::uint32_t stride = 1366 * 4;
    const std::uint32_t bytes = stride * 1024;
    // The baseline that passes: no offset, and 5,595,136 bytes both used and available. Most cases
    // change only what they name, so the expected problem has a single cause.
    const PipeWireChunk whole{0, bytes, static_cast<std::int32_t>(stride), bytes, false};
    struct Case {
        const char* what;
        PipeWireChunk chunk;
        PipeWirePictureSize agreed;
        PipeWireBufferProblem expected;
    };
    // Edits a copy, so whole stays intact for the cases after it.
    auto with = [&](auto edit) {
        PipeWireChunk chunk = whole;
        edit(chunk);
        return chunk;
    };
    const Case cases[] = {
        {"the whole picture", whole, asked, PipeWireBufferProblem::none},
        {"padded rows", with([](auto& c) {
             c.stride = 1376 * 4;
             c.size = c.maxsize = 1376 * 4 * 1024;
         }),
         asked, PipeWireBufferProblem::none},
        {"the last row without its padding", with([](auto& c) {
             c.stride = 1376 * 4;
             // 1023 padded rows of 5504 bytes plus one bare row of 5464 make 5,636,056 bytes, 40
             // fewer than 1024 padded rows. Nothing reads the last row's padding, so this still
             // passes.
             c.size = c.maxsize = 1376 * 4 * 1023 + 1366 * 4;
         }),
         asked, PipeWireBufferProblem::none},
        {"at an offset inside the memory", with([&](auto& c) {
             c.offset = 4096;
             c.maxsize = bytes + 4096;
         }),
         asked, PipeWireBufferProblem::none},
        {"only the pointer moved", with([](auto& c) { c.size = 0; }), asked,
         PipeWireBufferProblem::empty},
        {"marked corrupted", with([](auto& c) { c.corrupted = true; }), asked,
         PipeWireBufferProblem::corrupted},
        {"claims more than its memory", with([&](auto& c) { c.size = bytes + stride; }), asked,
         PipeWireBufferProblem::pastMaxsize},
        {"offset past the memory", with([&](auto& c) { c.offset = 8; }), asked,
         PipeWireBufferProblem::pastMaxsize},
        {"offset and size wrapping 32 bits", with([&](auto& c) {
             // The sum is 0x1'0000'0100, which 32-bit arithmetic would cut to 256 and let pass as
             // inside the memory.
             c.offset = 0xFFFF'FF00u;
             c.size = 0x200;
         }),
         asked, PipeWireBufferProblem::pastMaxsize},
        {"short stride", with([&](auto& c) { c.stride = static_cast<std::int32_t>(stride) - 4; }),
         asked, PipeWireBufferProblem::shortStride},
        {"negative stride", with([&](auto& c) { c.stride = -static_cast<std::int32_t>(stride); }),
         asked, PipeWireBufferProblem::shortStride},
        {"half the rows", with([&](auto& c) { c.size = bytes / 2; }), asked,
         PipeWireBufferProblem::unaskedSize},
        {"agreed on another size", whole, {1280, 1024}, PipeWireBufferProblem::unaskedSize},
        {"no size agreed", whole, {}, PipeWireBufferProblem::unaskedSize},
        {"padded rows past the memory", with([](auto& c) {
             c.stride = 1376 * 4;
             // maxsize keeps its unpadded 5,595,136 bytes while the rows now claim 5,636,096.
             c.size = 1376 * 4 * 1024;
         }),
         asked, PipeWireBufferProblem::pastMaxsize},
    };
    for (const Case& c : cases) {
        // The asked size stays the same throughout; the agreed one varies, and a whole chunk is
        // still refused when the two differ or none was agreed.
        EXPECT_EQ(checkPipeWireChunk(c.chunk, asked, c.agreed), c.expected) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
