#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// Preferences in one JSON file, by default $XDG_CONFIG_HOME/quorvel/defaults.json.
// Every value is stored with its kind ({"string": …}, {"bool": …}, {"integer": …},
// {"double": …}, {"data": base64}, {"dictionary": {…}}), so kinds never blur.
//
// Whatever stands at the path, the host starts, loses nothing and says what is
// wrong through persistenceProblem():
// - only a regular file of at most kMaximumFileSize bytes is read; anything
//   else at the path (a FIFO, a device, a folder) is never opened for reading
//   and is left in place;
// - a file that cannot be read (permissions) is left untouched and never
//   written over;
// - a file that is no settings document, or whose values nest deeper than
//   kMaximumValueDepth dictionaries, or that is too large, is moved aside under
//   a dated name;
// - a folder or file that is not writable, or no home at all, keeps every
//   change in memory for this run.
// In all of these the store runs on defaults (or on what it read).
//
// Each change rewrites the file atomically beside the file it replaces (see
// replaceFileAtomically): a symbolic link at the path stays a link and its
// target is rewritten; an existing folder keeps its mode, a missing one is
// made 0700. Setting a value that is already stored writes nothing. An entry
// of a shape this version does not know (another version's) reads as absent
// but is written back unchanged until the key is set or removed. Used on the
// main actor only.
class FileUserDefaults final : public UserDefaults {
public:
    using LocalTimeProvider = std::function<std::chrono::system_clock::time_point()>;

    // Far above any file the host writes (a few kilobytes), low enough to read
    // at start without a pause.
    static constexpr std::size_t kMaximumFileSize = 4 * 1024 * 1024;
    // Dictionaries inside a stored value, counting the value's own; the
    // deepest the host stores is a layout, a few levels down.
    static constexpr int kMaximumValueDepth = 32;

    // Without a file (no home) every change stays in memory.
    explicit FileUserDefaults(
        std::optional<std::filesystem::path> file,
        LocalTimeProvider now = [] { return std::chrono::system_clock::now(); });

    // $XDG_CONFIG_HOME/quorvel/defaults.json, or ~/.config/quorvel/defaults.json;
    // none without either (never a shared folder such as /tmp).
    static std::optional<std::filesystem::path> defaultLocation();

    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keysWithPrefix(std::string_view prefix) const override;
    std::string persistenceProblem() const override { return problem_; }

    const std::optional<std::filesystem::path>& file() const { return file_; }

private:
    void load();
    // Reads the open regular file that the path leads to (`target`).
    void read(int fd, const std::filesystem::path& target);
    // Moves a file that is no usable settings document aside under a dated
    // name; `describe` says why, naming the new name.
    void setAside(const std::filesystem::path& target,
                  std::string (*describe)(const std::string& asideName));
    void keepInMemory(std::string problem);
    void checkWritable(const std::filesystem::path& target);
    void write();

    std::optional<std::filesystem::path> file_;
    LocalTimeProvider now_;
    InMemoryUserDefaults values_;
    // Entries as read that this version cannot represent whole (an unknown
    // shape, a dictionary with such members), by key, as compact JSON: written
    // back as they were until their key changes.
    std::map<std::string, std::string, std::less<>> unreadEntries_;
    std::string problem_;
    bool memoryOnly_ = false;
};

}  // namespace quorvel
