#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/host_state_publisher.hpp"
#include "app/model/windows/window_mover.hpp"
#include "core/input/window_transfer.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/windows/window_directory.hpp"

namespace quorvel {

// Moves the computer's application windows between its monitors and the
// receivers' extended displays: a receiver's request (its display, or back
// to the computer's main monitor), the user's or the receiver shortcut's
// pull onto one receiver, and the recall of every window on the receivers'
// displays. Each command checks its preconditions in a fixed order and
// writes one status line; a receiver's request also answers with an outcome.
//
// The desktop's windows come from the window directory (X11 and its window
// manager); without one, or with no X server answering, the host is not
// trusted to move windows and says so. It also remembers the last ordinary
// application the user activated, so that a pull started from the host's own
// window moves the window the user worked in before.
//
// Main actor. A command runs to its end before anything else; the waits for
// the window manager inside it are bounded (WindowMover).
class WindowTransferController final
    : public std::enable_shared_from_this<WindowTransferController> {
public:
    struct Services {
        MainActor& mainActor;
        const Clock& clock;
        // None: no desktop whose windows can be moved.
        std::shared_ptr<WindowDirectory> directory;
        std::int32_t hostProcess = 0;
    };

    // What window transfer asks of the rest of the model. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        virtual void refreshPermissions() = 0;
        virtual bool isVideoActivated(const DeviceID& receiver) const = 0;

        // The displays.
        //
        // The managed virtual displays by receiver, with their frames in
        // global points where they can be read.
        virtual std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const = 0;
        virtual bool isVirtualDisplayMainDisplay() const = 0;
        // The current main display, and the monitor that stands for it in a
        // recall, in global points.
        virtual std::optional<GlobalDisplayFrame> mainDisplayFrame() const = 0;
        virtual std::optional<GlobalDisplayFrame> physicalMainDisplayFrame() const = 0;
        // Where global (0, 0) lies in the directory's root coordinates.
        virtual GlobalDisplayFrame globalOrigin() const = 0;
    };

    static std::shared_ptr<WindowTransferController> create(Services services,
                                                            HostStatePublisher& publisher,
                                                            Delegate& delegate);
    WindowTransferController(const WindowTransferController&) = delete;
    WindowTransferController& operator=(const WindowTransferController&) = delete;

    // A receiver's request, already checked against its sender.
    WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest& request);
    // True when a window moved onto the receiver's display. Without a
    // process, the frontmost application's window moves.
    bool pullFocusedWindow(const DeviceID& receiver, std::optional<std::int32_t> process);
    void recallAllWindowsFromReceiverDisplays();
    // A receiver's display goes away: its windows go back to the computer's
    // main monitor, quietly, whatever happens.
    void recallWindowsFromDisplay(const DeviceID& receiver);

    // The application a transfer from the host's own window means.
    std::optional<std::int32_t> windowTransferSourceProcessIdentifier();
    std::optional<std::int32_t> lastWindowTransferApplicationProcessIdentifier() const {
        return lastApplication_;
    }
    // The directory's activation observer, on the main actor.
    void applicationActivated(std::int32_t process);

private:
    WindowTransferController(Services services, HostStatePublisher& publisher, Delegate& delegate);
    void observeActivations();

    bool isTrusted() const;
    bool isExtendedDisplay(const DeviceID& receiver) const;
    std::optional<PlacementRectangle> receiverFrame(const DeviceID& receiver) const;
    bool isEligible(std::int32_t process);
    // Throws permissionRequired where no window directory can be had.
    WindowMover mover() const;
    void setStatusMessage(std::string text);

    Services services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    std::optional<std::int32_t> lastApplication_;
};

}  // namespace quorvel
