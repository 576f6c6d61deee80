/*
 * Replaces files by way of a temporary beside the target, and separately walks symbolic links to
 * the path a write should reach. The two public functions do not call each other, so following
 * links is the caller's choice, made before the replacement. Failures come back as error codes
 * built from errno, which is read before any cleanup call can overwrite it.
 */
#include "hostkit/files/atomic_file_replacement.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The kernel's own bound on a chain of links (MAXSYMLINKS).
constexpr int kMaximumLinkCount = 40;

std::error_code lastError() {
    return {errno, std::system_category()};
}

// One write may take fewer bytes than offered: if 4 of 10 are taken, the view shrinks to the last
// 6 and the loop goes on. Empty contents succeed without a write.
bool writeAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Best effort: the rename has already happened by then, so a folder that cannot be opened or
// synced is not reported.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

fs::path resolveSymbolicLinks(const fs::path& path, std::error_code& error) {
    error.clear();
    fs::path current = path;
    // Counting from 0 to 40 gives 41 looks, so the end of a chain of exactly 40 links is still
    // examined; a 41st link ends in ELOOP.
    for (int hops = 0; hops <= kMaximumLinkCount; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;  // a new file, or a dangling link's target
            error = lastError();
            return {};
        }
        if (!S_ISLNK(info.st_mode)) return current;
        fs::path target = fs::read_symlink(current, error);
        if (error) return {};
        // A link /a/b/l to ../c becomes /a/b/../c; the dots stay in the path for the kernel to
        // resolve.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    error = std::error_code(ELOOP, std::system_category());
    return {};
}

std::error_code replaceFileAtomically(const fs::path& path, std::string_view contents,
                                      mode_t newFileMode) {
    fs::path folder = path.parent_path();
    // A bare file name has no parent path; the temporary must still share the target's file
    // system, or the rename would fail.
    if (folder.empty()) folder = ".";

    mode_t mode = newFileMode;
    struct stat existing {};
    // Only a regular file hands on its mode, so a link's own bits are not copied. The mask drops
    // the set-user-ID, set-group-ID and sticky bits.
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 0777;
    }

    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return lastError();

    std::error_code error;
    // fchmod sets the exact mode, which the umask does not reduce. The sync comes before the
    // rename so that the final name cannot refer to contents not yet on disk.
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, contents) || ::fsync(fd) != 0) {
        error = lastError();
    }
    // The descriptor is closed after a failure too, and the first error is the one kept.
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolder(folder);
    return {};
}

}  // namespace quorvel
