#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/model/host_summary_types.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

class HostStatePublisher;

// The receivers' display rows and the status line of the published state,
// as the layout's parts read and change them: each change is one publish.
// Main actor only.
class DisplayRows {
public:
    explicit DisplayRows(HostStatePublisher& publisher) : publisher_(publisher) {}

    const std::vector<ConnectedDisplaySummary>& all() const;
    // Null without a row.
    const ConnectedDisplaySummary* find(const DeviceID& receiver) const;
    // The row's name; the receiver's identifier without a row.
    std::string name(const DeviceID& receiver) const;
    void edit(const DeviceID& receiver,
              const std::function<void(ConnectedDisplaySummary&)>& change);
    void editAll(const std::function<void(std::vector<ConnectedDisplaySummary>&)>& change);
    // Replaces the status text of the receiver's row when it differs.
    void setStatus(const DeviceID& receiver, const std::string& text);
    void setStatusMessage(std::string text);

private:
    HostStatePublisher& publisher_;
};

}  // namespace quorvel
