#include "hostkit/wayland/wlr_screencopy_protocol.hpp"

namespace quorvel {
namespace {

// Each message's argument types, in order; nullptr for arguments that are
// not objects.
const wl_interface* kCaptureOutputTypes[] = {&zwlr_screencopy_frame_v1_interface, nullptr,
                                             &wl_output_interface};
const wl_interface* kCaptureOutputRegionTypes[] = {&zwlr_screencopy_frame_v1_interface,
                                                   nullptr,
                                                   &wl_output_interface,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr};
const wl_interface* kBufferTypes[] = {&wl_buffer_interface};
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};

const wl_message kManagerRequests[] = {
    {"capture_output", "nio", kCaptureOutputTypes},
    {"capture_output_region", "nioiiii", kCaptureOutputRegionTypes},
    {"destroy", "", kNoTypes},
};

const wl_message kFrameRequests[] = {
    {"copy", "o", kBufferTypes},
    {"destroy", "", kNoTypes},
    {"copy_with_damage", "2o", kBufferTypes},
};

const wl_message kFrameEvents[] = {
    {"buffer", "uuuu", kNoTypes},   {"flags", "u", kNoTypes},
    {"ready", "uuu", kNoTypes},     {"failed", "", kNoTypes},
    {"damage", "2uuuu", kNoTypes},  {"linux_dmabuf", "3uuu", kNoTypes},
    {"buffer_done", "3", kNoTypes},
};

}  // namespace

const wl_interface zwlr_screencopy_manager_v1_interface = {
    "zwlr_screencopy_manager_v1", 3, 3, kManagerRequests, 0, nullptr};

const wl_interface zwlr_screencopy_frame_v1_interface = {
    "zwlr_screencopy_frame_v1", 3, 3, kFrameRequests, 7, kFrameEvents};

}  // namespace quorvel
