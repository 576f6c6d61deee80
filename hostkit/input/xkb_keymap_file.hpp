#pragma once

#include <cstdint>

struct xkb_keymap;

namespace quorvel {

// A keymap as the text a virtual keyboard's `keymap` request carries, in a
// memory file of its own; the request sends a copy of the descriptor, and
// this one closes with the object.
class XkbKeymapFile {
public:
    explicit XkbKeymapFile(xkb_keymap* keymap);
    ~XkbKeymapFile();
    XkbKeymapFile(const XkbKeymapFile&) = delete;
    XkbKeymapFile& operator=(const XkbKeymapFile&) = delete;

    // False when the text or the file could not be made.
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The text's bytes, its terminating zero included.
    std::uint32_t size() const { return size_; }

private:
    int fd_ = -1;
    std::uint32_t size_ = 0;
};

}  // namespace quorvel
