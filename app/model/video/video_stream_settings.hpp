#pragma once

#include <map>
#include <optional>

#include "app/model/video/video_stream_controller.hpp"

namespace quorvel {

class VideoStreamContext;

// The settings of each receiver's stream that last showed a first frame, and
// the one fallback kept while new settings are tried. They last for one run
// of the host. Main actor only.
class VideoStreamSettings {
public:
    explicit VideoStreamSettings(VideoStreamContext& context) : context_(context) {}
    VideoStreamSettings(const VideoStreamSettings&) = delete;
    VideoStreamSettings& operator=(const VideoStreamSettings&) = delete;

    bool hasEntry(const DeviceID& receiver) const { return entries_.contains(receiver); }
    std::optional<KnownGoodStreamSettings> knownGood(const DeviceID& receiver) const;
    std::optional<KnownGoodStreamSettings> rollback(const DeviceID& receiver) const;

    // A user change of the mode or quality cap is about to rebuild the
    // stream: the known-good settings become the one fallback.
    void beginSettingsChange(const DeviceID& receiver);
    // The receiver shows the picture: these settings work, and the fallback
    // is no longer needed.
    void confirm(const DeviceID& receiver, const KnownGoodStreamSettings& settings);
    // Takes the one fallback, if there is one.
    std::optional<KnownGoodStreamSettings> takeRollback(const DeviceID& receiver);
    // Writes a fallback back to the record and the saved settings.
    void restore(const DeviceID& receiver, const KnownGoodStreamSettings& fallback);
    // The receiver leaves.
    void forget(const DeviceID& receiver);
    // Host stop.
    void clear() { entries_.clear(); }

private:
    struct Entry {
        std::optional<KnownGoodStreamSettings> knownGood;
        std::optional<KnownGoodStreamSettings> rollback;
    };

    VideoStreamContext& context_;
    std::map<DeviceID, Entry> entries_;
};

}  // namespace quorvel
