#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/model/video/stream_task.hpp"
#include "app/model/video/video_stream_session.hpp"

namespace quorvel {

// What the teardown of a rebuild took from a receiver's stream, handed to
// the task that finishes it: the cancelled startup to wait for, the
// invalidated session to stop, the display to release once it stopped, and
// whether the calibrated place is kept while the new display comes.
struct StreamRebuild {
    StreamTaskPointer startupTask;
    std::shared_ptr<VideoStreamSession> session;
    std::optional<std::uint32_t> displayID;
    bool keepsCalibratedPlacement = false;
};

}  // namespace quorvel
