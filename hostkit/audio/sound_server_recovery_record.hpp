#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/support/uuid.hpp"

namespace quorvel {

// What the host changed on the sound server and must undo, written before
// each change so that a crash leaves a trail the next start follows: the
// server keeps a loaded null sink, moved streams and mutes after their
// client is gone.
struct SoundServerRecoveryRecord {
    struct MovedStream {
        std::uint32_t sinkInput = 0;
        std::string originalSinkName;
        bool operator==(const MovedStream&) const = default;
    };

    std::optional<Uuid> isolationUUID;
    std::optional<std::uint32_t> isolationModule;
    // The isolation's second sink, the one new programs start on.
    std::optional<std::uint32_t> newProgramsModule;
    std::string isolationSinkName;
    std::vector<MovedStream> movedStreams;
    // Sinks the host muted that were not muted before.
    std::vector<std::string> mutedSinks;

    bool isEmpty() const {
        return !isolationUUID && !isolationModule && !newProgramsModule && movedStreams.empty() &&
               mutedSinks.empty();
    }
    bool operator==(const SoundServerRecoveryRecord&) const = default;
};

// One record in one file, replaced atomically on every save. A missing or
// unreadable file reads as an empty record. Any thread.
class SoundServerRecoveryStore {
public:
    explicit SoundServerRecoveryStore(std::filesystem::path path) : path_(std::move(path)) {}

    // `$XDG_RUNTIME_DIR/quorvel/<name>`, or a per-user folder under /tmp
    // when the runtime folder is not set.
    static std::filesystem::path defaultPath(const std::string& name);

    SoundServerRecoveryRecord load() const;
    bool save(const SoundServerRecoveryRecord& record) const;
    void clear() const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quorvel
