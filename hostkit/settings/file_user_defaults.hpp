#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// Preferences in one JSON file, by default $XDG_CONFIG_HOME/quorvel/defaults.json.
// Every value is stored with its kind ({"string": …}, {"bool": …}, {"integer": …},
// {"double": …}, {"data": base64}, {"dictionary": {…}}), so kinds never blur.
// Each change rewrites the file atomically (temporary file, fsync, rename), so a
// crash leaves the old or the new file, never half of one. A file that cannot be
// read as such is never overwritten: it is moved aside under a dated name and the
// store starts from defaults, saying so through persistenceProblem(). An entry of
// an unknown shape is skipped (its setting keeps the default) and kept out of
// later writes. Used on the main actor only.
class FileUserDefaults final : public UserDefaults {
public:
    using LocalTimeProvider = std::function<std::chrono::system_clock::time_point()>;

    explicit FileUserDefaults(
        std::filesystem::path file,
        LocalTimeProvider now = [] { return std::chrono::system_clock::now(); });

    // $XDG_CONFIG_HOME/quorvel/defaults.json, or ~/.config/quorvel/defaults.json.
    static std::filesystem::path defaultLocation();

    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keysWithPrefix(std::string_view prefix) const override;
    std::string persistenceProblem() const override { return problem_; }

    const std::filesystem::path& file() const { return file_; }

private:
    void load();
    void write();

    std::filesystem::path file_;
    LocalTimeProvider now_;
    InMemoryUserDefaults values_;
    std::string problem_;
    bool damagedFileInPlace_ = false;
};

}  // namespace quorvel
