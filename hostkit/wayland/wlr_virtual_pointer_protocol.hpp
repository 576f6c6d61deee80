#pragma once

// Client side of wlroots' virtual pointer protocol, version 2, written from
// its documented requests (it has no events).

#include <wayland-client.h>

#include <cstdint>

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace quorvel {

extern const wl_interface zwlr_virtual_pointer_manager_v1_interface;
extern const wl_interface zwlr_virtual_pointer_v1_interface;

// Absolute motion relative to this output, since version 2.
inline zwlr_virtual_pointer_v1* virtualPointerCreateWithOutput(
    zwlr_virtual_pointer_manager_v1* manager, wl_seat* seat, wl_output* output) {
    auto* proxy = reinterpret_cast<wl_proxy*>(manager);
    return reinterpret_cast<zwlr_virtual_pointer_v1*>(
        wl_proxy_marshal_flags(proxy, 2, &zwlr_virtual_pointer_v1_interface,
                               wl_proxy_get_version(proxy), 0, seat, output, nullptr));
}

inline void virtualPointerManagerDestroy(zwlr_virtual_pointer_manager_v1* manager) {
    auto* proxy = reinterpret_cast<wl_proxy*>(manager);
    wl_proxy_marshal_flags(proxy, 1, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// Relative motion in points, as a mouse moves.
inline void virtualPointerMotion(zwlr_virtual_pointer_v1* pointer, std::uint32_t time,
                                 wl_fixed_t dx, wl_fixed_t dy) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 0, nullptr, wl_proxy_get_version(proxy), 0, time, dx, dy);
}

inline void virtualPointerMotionAbsolute(zwlr_virtual_pointer_v1* pointer, std::uint32_t time,
                                         std::uint32_t x, std::uint32_t y, std::uint32_t xExtent,
                                         std::uint32_t yExtent) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 1, nullptr, wl_proxy_get_version(proxy), 0, time, x, y, xExtent,
                           yExtent);
}

// `state`: 1 pressed, 0 released (wl_pointer's button states).
inline void virtualPointerButton(zwlr_virtual_pointer_v1* pointer, std::uint32_t time,
                                 std::uint32_t button, std::uint32_t state) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 2, nullptr, wl_proxy_get_version(proxy), 0, time, button, state);
}

// `axis` as wl_pointer's (0 vertical, 1 horizontal), positive down or right.
inline void virtualPointerAxis(zwlr_virtual_pointer_v1* pointer, std::uint32_t time,
                               std::uint32_t axis, wl_fixed_t value) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 3, nullptr, wl_proxy_get_version(proxy), 0, time, axis, value);
}

inline void virtualPointerAxisStop(zwlr_virtual_pointer_v1* pointer, std::uint32_t time,
                                   std::uint32_t axis) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 6, nullptr, wl_proxy_get_version(proxy), 0, time, axis);
}

inline void virtualPointerFrame(zwlr_virtual_pointer_v1* pointer) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 4, nullptr, wl_proxy_get_version(proxy), 0);
}

inline void virtualPointerAxisSource(zwlr_virtual_pointer_v1* pointer, std::uint32_t source) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 5, nullptr, wl_proxy_get_version(proxy), 0, source);
}

// A wheel's notches (`discrete`) with their distance (`value`).
inline void virtualPointerAxisDiscrete(zwlr_virtual_pointer_v1* pointer, std::uint32_t time,
                                       std::uint32_t axis, wl_fixed_t value,
                                       std::int32_t discrete) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 7, nullptr, wl_proxy_get_version(proxy), 0, time, axis, value,
                           discrete);
}

inline void virtualPointerDestroy(zwlr_virtual_pointer_v1* pointer) {
    auto* proxy = reinterpret_cast<wl_proxy*>(pointer);
    wl_proxy_marshal_flags(proxy, 8, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace quorvel
