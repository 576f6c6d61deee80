/*
 * Serialises a keymap to text and copies it into an anonymous memory file whose descriptor the
 * object owns until destruction; any failure leaves the object invalid.
 */
#include "hostkit/input/xkb_keymap_file.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>

namespace quorvel {

XkbKeymapFile::XkbKeymapFile(xkb_keymap* keymap) {
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (text == nullptr) return;
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("quorvel-keymap", MFD_CLOEXEC);
    // A new memory file is empty, and touching a mapping past its end raises SIGBUS, so the length
    // is set first.
    bool written = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (written) {
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        written = memory != MAP_FAILED;
        if (written) {
            std::memcpy(memory, text, size);
            ::munmap(memory, size);
        }
    }
    std::free(text);
    if (!written) {
        if (fd >= 0) ::close(fd);
        return;
    }
    // Stored only after the copy, so a valid descriptor implies complete text.
    fd_ = fd;
    size_ = static_cast<std::uint32_t>(size);
}

XkbKeymapFile::~XkbKeymapFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvel
