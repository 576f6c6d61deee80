#pragma once

// Client side of wlroots' screencopy protocol, version 3, written from its
// documented requests and events (no protocol description ships with the
// system to generate it from).

#include <wayland-client.h>

#include <cstdint>

struct zwlr_screencopy_manager_v1;
struct zwlr_screencopy_frame_v1;

namespace quorvel {

extern const wl_interface zwlr_screencopy_manager_v1_interface;
extern const wl_interface zwlr_screencopy_frame_v1_interface;

inline constexpr std::uint32_t kScreencopyFrameFlagYInvert = 1;

struct ZwlrScreencopyFrameV1Listener {
    void (*buffer)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                   std::uint32_t width, std::uint32_t height, std::uint32_t stride);
    void (*flags)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t flags);
    void (*ready)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t secondsHigh,
                  std::uint32_t secondsLow, std::uint32_t nanoseconds);
    void (*failed)(void* data, zwlr_screencopy_frame_v1* frame);
    // Since version 2.
    void (*damage)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t x, std::uint32_t y,
                   std::uint32_t width, std::uint32_t height);
    // Since version 3.
    void (*linuxDmabuf)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                        std::uint32_t width, std::uint32_t height);
    void (*bufferDone)(void* data, zwlr_screencopy_frame_v1* frame);
};

inline zwlr_screencopy_frame_v1* screencopyCaptureOutput(zwlr_screencopy_manager_v1* manager,
                                                         bool overlayCursor, wl_output* output) {
    auto* proxy = reinterpret_cast<wl_proxy*>(manager);
    return reinterpret_cast<zwlr_screencopy_frame_v1*>(wl_proxy_marshal_flags(
        proxy, 0, &zwlr_screencopy_frame_v1_interface, wl_proxy_get_version(proxy), 0, nullptr,
        static_cast<std::int32_t>(overlayCursor ? 1 : 0), output));
}

inline void screencopyManagerDestroy(zwlr_screencopy_manager_v1* manager) {
    auto* proxy = reinterpret_cast<wl_proxy*>(manager);
    wl_proxy_marshal_flags(proxy, 2, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

inline int screencopyFrameAddListener(zwlr_screencopy_frame_v1* frame,
                                      const ZwlrScreencopyFrameV1Listener* listener, void* data) {
    return wl_proxy_add_listener(
        reinterpret_cast<wl_proxy*>(frame),
        reinterpret_cast<void (**)(void)>(const_cast<ZwlrScreencopyFrameV1Listener*>(listener)),
        data);
}

inline void screencopyFrameCopy(zwlr_screencopy_frame_v1* frame, wl_buffer* buffer) {
    auto* proxy = reinterpret_cast<wl_proxy*>(frame);
    wl_proxy_marshal_flags(proxy, 0, nullptr, wl_proxy_get_version(proxy), 0, buffer);
}

inline void screencopyFrameCopyWithDamage(zwlr_screencopy_frame_v1* frame, wl_buffer* buffer) {
    auto* proxy = reinterpret_cast<wl_proxy*>(frame);
    wl_proxy_marshal_flags(proxy, 2, nullptr, wl_proxy_get_version(proxy), 0, buffer);
}

inline void screencopyFrameDestroy(zwlr_screencopy_frame_v1* frame) {
    auto* proxy = reinterpret_cast<wl_proxy*>(frame);
    wl_proxy_marshal_flags(proxy, 1, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace quorvel
