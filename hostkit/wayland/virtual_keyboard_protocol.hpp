#pragma once

// Client side of the virtual keyboard protocol (zwp_virtual_keyboard_v1),
// version 1, written from its documented requests (it has no events).

#include <wayland-client.h>

#include <cstdint>

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace quorvel {

extern const wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const wl_interface zwp_virtual_keyboard_v1_interface;

inline zwp_virtual_keyboard_v1* virtualKeyboardCreate(zwp_virtual_keyboard_manager_v1* manager,
                                                      wl_seat* seat) {
    auto* proxy = reinterpret_cast<wl_proxy*>(manager);
    return reinterpret_cast<zwp_virtual_keyboard_v1*>(
        wl_proxy_marshal_flags(proxy, 0, &zwp_virtual_keyboard_v1_interface,
                               wl_proxy_get_version(proxy), 0, seat, nullptr));
}

// The manager has no destructor request: only the proxy goes.
inline void virtualKeyboardManagerRelease(zwp_virtual_keyboard_manager_v1* manager) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
}

// `format` as wl_keyboard's keymap formats (1: XKB text).
inline void virtualKeyboardKeymap(zwp_virtual_keyboard_v1* keyboard, std::uint32_t format,
                                  std::int32_t fd, std::uint32_t size) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 0, nullptr, wl_proxy_get_version(proxy), 0, format, fd, size);
}

// `key` is an evdev code; `state` 1 pressed, 0 released.
inline void virtualKeyboardKey(zwp_virtual_keyboard_v1* keyboard, std::uint32_t time,
                               std::uint32_t key, std::uint32_t state) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 1, nullptr, wl_proxy_get_version(proxy), 0, time, key, state);
}

inline void virtualKeyboardModifiers(zwp_virtual_keyboard_v1* keyboard, std::uint32_t depressed,
                                     std::uint32_t latched, std::uint32_t locked,
                                     std::uint32_t group) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 2, nullptr, wl_proxy_get_version(proxy), 0, depressed, latched,
                           locked, group);
}

inline void virtualKeyboardDestroy(zwp_virtual_keyboard_v1* keyboard) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 3, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace quorvel
