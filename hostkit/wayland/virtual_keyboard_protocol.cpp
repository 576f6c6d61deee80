#include "hostkit/wayland/virtual_keyboard_protocol.hpp"

namespace quorvel {
namespace {

// Each message's argument types, in order; nullptr for arguments that are
// not objects.
const wl_interface* kCreateTypes[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr};

const wl_message kManagerRequests[] = {
    {"create_virtual_keyboard", "on", kCreateTypes},
};

const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kNoTypes},
    {"key", "uuu", kNoTypes},
    {"modifiers", "uuuu", kNoTypes},
    {"destroy", "", kNoTypes},
};

}  // namespace

const wl_interface zwp_virtual_keyboard_manager_v1_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, kManagerRequests, 0, nullptr};

const wl_interface zwp_virtual_keyboard_v1_interface = {"zwp_virtual_keyboard_v1", 1, 4,
                                                        kKeyboardRequests,         0, nullptr};

}  // namespace quorvel
