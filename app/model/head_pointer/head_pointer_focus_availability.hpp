#pragma once

#include <string>
#include <vector>

#include "app/model/host_state_publisher.hpp"

namespace quorvel {

// Keeps the head-pointer status text in step with the screens the head
// pointer could choose between: the main monitor and every receiver display
// that extends the desktop. Starting and stopping head motion belongs to the
// pointer-focus orchestration; this keeps only the availability text. Main
// actor only.
class HeadPointerFocusAvailability {
public:
    explicit HeadPointerFocusAvailability(HostStatePublisher& publisher);
    HeadPointerFocusAvailability(const HeadPointerFocusAvailability&) = delete;
    HeadPointerFocusAvailability& operator=(const HeadPointerFocusAvailability&) = delete;

    void update();
    // After connectedDisplays changed from `previous`: only a change of which
    // displays extend the desktop counts; a rename or a new mode does not.
    void connectedDisplaysChanged(const std::vector<ConnectedDisplaySummary>& previous);
    // Every screen direction registered is forgotten (the host stops): the
    // status says so with `status`. The registrations themselves come with
    // the pointer-focus orchestration.
    void reset(std::string status);

private:
    HostStatePublisher& publisher_;
};

}  // namespace quorvel
