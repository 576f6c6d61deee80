#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/input/cursor_packet.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "hostkit/input/pointer_event_source.hpp"
#include "transport/cursor/cursor_packet_sending.hpp"

namespace quorvel {

enum class HostCursorPipelineErrorCase { eventTapPermissionRequired, sequenceExhausted };
QUORVEL_ENUM_NAMES(HostCursorPipelineErrorCase, "eventTapPermissionRequired", "sequenceExhausted");
// The host's own texts: the status line names the failure after its prefix.
QUORVEL_ERROR_TEXTS(HostCursorPipelineErrorCase,
                    "X 서버에서 포인터 움직임을 받을 수 없어 감시할 수 없습니다.",
                    "커서 위치 순번을 모두 사용해 더 보낼 수 없습니다.");
using HostCursorPipelineError = CaseError<HostCursorPipelineErrorCase>;

// The display a receiver's stream captures and its size in points.
struct CursorSourceGeometry {
    std::uint32_t displayID = 0;
    double width = 0;
    double height = 0;
    bool operator==(const CursorSourceGeometry&) const = default;
};

// Where a display lies in the global pointer space, in points.
struct CursorDisplayBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
using CursorDisplayBoundsLookup = std::function<std::optional<CursorDisplayBounds>(std::uint32_t)>;

// Forwards the host's pointer to the receivers whose displays contain it: a
// position record for each of them on every motion, one hidden record for a
// receiver whose display the pointer left. One sequence counter serves all
// receivers. Motion arrives on the pointer source's thread; the controls may
// come from any thread (the model calls them on the main actor). Records are
// built and numbered under one lock and sent after it is released, so a slow
// sender never holds up the pointer. onError is called on the thread that met
// the failure, sometimes with the lock held: it must only schedule work.
class HostCursorPipeline : public std::enable_shared_from_this<HostCursorPipeline> {
public:
    struct Endpoint {
        DeviceID receiverID;
        std::shared_ptr<CursorPacketSending> sender;
        CursorSourceGeometry geometry;
    };

    // `mediaTime` reads the host's monotonic clock in seconds.
    [[nodiscard]] static std::shared_ptr<HostCursorPipeline> create(
        std::shared_ptr<PointerEventSource> source, CursorDisplayBoundsLookup bounds,
        std::function<double()> mediaTime);
    ~HostCursorPipeline();

    std::function<void(const HostCursorPipelineError&)> onError;

    // Throws eventTapPermissionRequired when no pointer source can be had.
    void start();
    void stop();
    bool isRunning() const;

    void setEndpoint(const DeviceID& receiverID, std::uint32_t displayID, double width,
                     double height, std::shared_ptr<CursorPacketSending> sender);
    std::shared_ptr<CursorPacketSending> removeEndpoint(const DeviceID& receiverID);
    std::optional<CursorSourceGeometry> geometry(const DeviceID& receiverID) const;
    void hideCursor(const DeviceID& receiverID);
    void refreshCurrentPointer();
    void updatePointerType(CursorPointerType type);

    // For tests: the next sequence number to be used.
    void setNextSequenceForTesting(std::uint64_t next);

private:
    using Outgoing = std::vector<std::pair<std::shared_ptr<CursorPacketSending>, CursorPacket>>;

    HostCursorPipeline(std::shared_ptr<PointerEventSource> source, CursorDisplayBoundsLookup bounds,
                       std::function<double()> mediaTime);
    void motion(const PointerMotion& motion);
    void sourceFailed();
    void publish(double x, double y, double timestamp);
    // Numbers a record under the lock; nothing when the counter is spent.
    std::optional<CursorPacket> makeRecord(float x, float y, std::uint32_t type, double timestamp);
    static void send(const Outgoing& outgoing);

    const std::shared_ptr<PointerEventSource> source_;
    const CursorDisplayBoundsLookup bounds_;
    const std::function<double()> mediaTime_;

    mutable std::mutex stateLock_;
    std::map<DeviceID, Endpoint> endpoints_;
    std::set<DeviceID> lastTargetReceiverIDs_;
    std::uint64_t nextSequence_ = 0;
    CursorPointerType currentPointerType_ = CursorPointerType::arrow;
    bool running_ = false;
};

}  // namespace quorvel
