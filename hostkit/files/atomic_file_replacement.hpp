#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorvel {

// The file a write to `path` lands on: `path` itself, or, when it is a
// symbolic link, the end of its chain of links (relative links are read
// against their own folder). The end need not exist yet. Fails with ELOOP
// after 40 links, or with the error of reading a link.
std::filesystem::path resolveSymbolicLinks(const std::filesystem::path& path,
                                           std::error_code& error);

// Replaces the file at `path` by one holding `contents`, so that a crash leaves
// the old file or the new one, never half of one. The contents go to a
// temporary created exclusively (mkstemp: never an existing name, never
// through a planted link) in the folder of `path`, never in a shared folder;
// it is synced and renamed over `path`, and the folder is synced. A new file
// gets `newFileMode`, an existing one keeps its permission bits. On failure
// nothing is left behind and the old file stands. A symbolic link at `path` is
// replaced itself, never followed (in a shared folder it may be someone
// else's): a caller that keeps its own links passes resolveSymbolicLinks(path).
// Any thread; of concurrent replacements of one file, one stands whole.
std::error_code replaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                      mode_t newFileMode = 0600);

}  // namespace quorvel
