#pragma once

#include <optional>

#include "app/model/host_summary_types.hpp"
#include "core/input/window_transfer.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The model operations the home, displays and head-pointer sections and the
// control center end in, each the model's operation of the same name (the
// results the window does not use are dropped). Main actor only.
class DeviceControlActions {
public:
    virtual ~DeviceControlActions() = default;

    virtual void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) = 0;
    virtual void moveCursorToDisplay(const DeviceID& display) = 0;
    // Releases every held receiver pointer, button and touch, then brings
    // the pointer to the computer's main monitor and says in the status
    // line whether it could.
    virtual void returnCursorToMainDisplay() = 0;
    virtual void pullFocusedWindow(const DeviceID& display) = 0;
    virtual void transferFocusedWindow(const WindowTransferRequest& request) = 0;
    virtual void setDisplayPanelBrightness(std::optional<double> brightness,
                                           const DeviceID& display) = 0;
    virtual void setQualityCap(StreamQualityProfile profile, const DeviceID& display) = 0;
    virtual void resetDisplayAppearance(const DeviceID& display) = 0;
    virtual void requestSpeakerRoleUpgrade(const DeviceID& receiver) = 0;
    virtual void retrySpeakerRolePreparation(const DeviceID& receiver) = 0;
    virtual void reissueRemoteInputGrants() = 0;
    virtual void recallSecondaryDisplayWindows() = 0;
    virtual void allowAutomaticReconnect(const DeviceID& receiver) = 0;
    virtual void setHeadPointerFocusEnabled(bool enabled) = 0;
    virtual void registerHeadPointerDirection(const DeviceID& screen) = 0;
    // Forgets every registered direction and says where to begin again.
    virtual void resetHeadPointerRegistrations() = 0;
};

}  // namespace quorvel
