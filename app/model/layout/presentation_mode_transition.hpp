#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/video/stream_task.hpp"
#include "core/support/failure.hpp"

namespace quorvel {

class DisplayLayoutRefresh;
class DisplayRows;

// The switches of receivers' displays between extending the computer and
// mirroring its main display, one cancellable attempt per receiver; the
// outcome is a status line. Main actor only.
class PresentationModeTransition {
public:
    PresentationModeTransition(const DisplayLayoutController::Services& services,
                               DisplayLayoutController::Delegate& delegate,
                               DisplayLayoutController::PresentationDelegate& presentation,
                               DisplayRows& rows, DisplayLayoutRefresh& refresh)
        : services_(services),
          delegate_(delegate),
          presentation_(presentation),
          rows_(rows),
          refresh_(refresh) {}

    // The continuations of a switch hold `owner` alive while they run and
    // do nothing once it is gone; bound once, before the first switch.
    void bindOwner(const std::shared_ptr<void>& owner);

    void changePresentationMode(const DeviceID& receiver, DisplayPresentationMode mode);
    bool hasPresentationModeTransition(const DeviceID& receiver) const;
    bool hasAnyPresentationModeTransition() const { return !presentationTransitions_.empty(); }
    // Goes back to the previous capture and ends without a word.
    void cancelPresentationModeTransition(const DeviceID& receiver);
    // Every switch, as the model stops.
    void cancelAll();

private:
    struct PresentationTransition {
        Uuid generation;
        StreamTaskPointer task;
    };
    // A failure, or an attempt that was overtaken and undid its steps.
    using TransitionDone = std::function<void(std::optional<Failure> failure, bool overtaken)>;
    std::shared_ptr<VideoStreamSession> streamSession(const DeviceID& receiver) const;
    void runPresentationModeTransition(const DeviceID& receiver,
                                       const std::shared_ptr<VideoStreamSession>& session,
                                       const Uuid& generation, DisplayPresentationMode mode,
                                       const StreamTaskPointer& task);
    bool isOvertaken(const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
                     const Uuid& generation, const StreamTaskPointer& task) const;
    // What a capture switch found back on the main actor: its failure, or
    // the receiver's session now and whether a newer attempt overtook this one.
    struct SwitchOutcome {
        std::optional<Failure> failure;
        std::shared_ptr<VideoStreamSession> current;
        bool overtaken = false;
    };
    using SwitchContinuation = std::function<void(PresentationModeTransition&, SwitchOutcome)>;
    // Switches the session's capture to `display` and goes on with `then` on
    // the main actor while this transition lives (else the task just ends).
    void switchCapture(const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
                       const Uuid& generation, const StreamTaskPointer& task, std::uint32_t display,
                       SwitchContinuation then);
    // An overtaken attempt's undo: the capture goes back to `display`, then
    // `after` runs on the main actor, whatever the switch reported.
    void switchBack(VideoStreamSession& current, std::uint32_t display,
                    std::function<void()> after);
    // Throws when the main display cannot be read or is a receiver's.
    std::uint32_t mainDisplayForCapture() const;
    void refreshQuietly();
    void mirrorMainDisplay(const DeviceID& receiver,
                           const std::shared_ptr<VideoStreamSession>& session,
                           const Uuid& generation, const StreamTaskPointer& task,
                           const TransitionDone& done);
    void commitMirror(const DeviceID& receiver, const std::optional<std::uint32_t>& previous);
    void restoreExtendedDisplay(const DeviceID& receiver,
                                const std::shared_ptr<VideoStreamSession>& session,
                                const Uuid& generation, const StreamTaskPointer& task,
                                const TransitionDone& done);
    void extendOnto(const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
                    const Uuid& generation, const StreamTaskPointer& task,
                    const TransitionDone& done, std::uint32_t created);
    void commitRestore(const DeviceID& receiver);
    void failPresentationModeTransition(const DeviceID& receiver, DisplayPresentationMode mode,
                                        const Failure& failure);
    void finishPresentationModeTransition(const DeviceID& receiver, const Uuid& generation,
                                          std::optional<DisplayPresentationMode> outcome);

    const DisplayLayoutController::Services& services_;
    DisplayLayoutController::Delegate& delegate_;
    DisplayLayoutController::PresentationDelegate& presentation_;
    DisplayRows& rows_;
    DisplayLayoutRefresh& refresh_;
    std::weak_ptr<PresentationModeTransition> weakSelf_;
    std::map<DeviceID, PresentationTransition> presentationTransitions_;
};

}  // namespace quorvel
