#pragma once

#include <optional>
#include <string>

#include "app/model/host_state_publisher.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "core/pairing/trusted_reconnect_window.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// What the user says about automatic reconnection beyond the switch itself:
// the window's change, allowing a paused receiver again, and the one-time
// question after the first pairing of a receiver whether trusted receivers
// should come back by themselves. The switch and the window are assigned
// through the model's settings (their change handlers run); this class stores
// the prompt's answers and words the texts. Main actor only.
class AutomaticReconnectPreferences {
public:
    // What the preferences ask of the model's settings and the connection
    // road. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The settings, assigned with their change handlers.
        virtual void setAutomaticReconnectEnabled(bool enabled) = 0;
        virtual void setAutomaticReconnectWindow(TrustedReconnectWindow window) = 0;
        // The connection road.
        virtual void cancelActiveAutomaticReconnectAttempt() = 0;
        virtual void planAutomaticConnections() = 0;
        // Restarts network browsing.
        virtual void refreshDiscovery() = 0;
    };

    AutomaticReconnectPreferences(const Clock& clock, UserDefaults& defaults,
                                  HostStatePublisher& publisher, ReconnectBookkeeping& reconnect,
                                  Delegate& delegate);
    AutomaticReconnectPreferences(const AutomaticReconnectPreferences&) = delete;
    AutomaticReconnectPreferences& operator=(const AutomaticReconnectPreferences&) = delete;

    // The switch was turned off (after the bookkeeping let go of its work).
    void automaticReconnectTurnedOff();
    // The window changed (it is stored already).
    void windowChanged();

    // The user's action on a paused trusted receiver.
    void allowAutomaticReconnect(const DeviceID& receiver);

    // The question after a first pairing; shown at most until answered, and
    // never when the user already set the switch or the window.
    void offerPreference(const std::string& peerName);
    void applyChoice(TrustedReconnectWindow window,
                     const std::optional<std::string>& peerName = std::nullopt);
    void decline();

private:
    void setStatus(std::string text);
    void setPromptedName(std::optional<std::string> name);

    const Clock& clock_;
    UserDefaults& defaults_;
    HostStatePublisher& publisher_;
    ReconnectBookkeeping& reconnect_;
    Delegate& delegate_;
};

}  // namespace quorvel
