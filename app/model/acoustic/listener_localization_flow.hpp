#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/acoustic/active_host_listener_localization.hpp"
#include "core/clock/clock_synchronization_update.hpp"
#include "core/listener/listener_acoustic_direction_estimator.hpp"
#include "core/listener/listener_adaptive_cue_profile.hpp"
#include "core/listener/speaker_placement_motion_report.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

struct ControlMessage;

// The prefix of the stored cue profiles; the participants' ids follow.
inline constexpr std::string_view kListenerCueProfileKeyPrefix = "Quorvel.Host.ListenerCueProfile.";

// "Quorvel.Host.ListenerCueProfile." and the participants' ids in lower case,
// sorted and joined with ".", so the speaker order does not matter.
std::string listenerCueProfileKey(const std::vector<DeviceID>& participants);
// An empty profile when nothing usable is stored; the stored data stays.
ListenerAdaptiveCueProfile loadListenerCueProfile(const UserDefaults& defaults,
                                                  std::string_view key);
void saveListenerCueProfile(UserDefaults& defaults, const ListenerAdaptiveCueProfile& profile,
                            std::string_view key);
// How the start prompt and the results name a cue, and how the failures do.
std::string_view listenerCuePromptName(ListenerAcousticCue cue);
std::string_view listenerCueFailureName(ListenerAcousticCue cue);
// The device's name followed by what went wrong, naming the cue to try next
// where that helps.
std::string listenerLocalizationFailureText(ListenerLocalizationFailure failure,
                                            const std::string& deviceName,
                                            ListenerAcousticCue recommendedCue);

// From which end of the speaker group the user listens. Every audio receiver
// catches one clap or spoken "탁!" of the user with its built-in microphone
// and reports only the arrival on the common clock; the two end microphones
// give the direction, all of them teach the cue profile of this set of
// devices which cue to ask for next. A receiver that reports a confirmed
// move raises its placement revision, which drops the published estimate
// and stops a run it takes part in. One 35 s deadline covers the approvals,
// the cue and every arrival. Every outcome is a status line. Main actor only.
class ListenerLocalizationFlow : public std::enable_shared_from_this<ListenerLocalizationFlow> {
public:
    static constexpr std::chrono::seconds kTimeout{35};
    static constexpr std::uint64_t kCaptureDurationMilliseconds = 2500;

    // What the localization asks of the rest of the model. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        virtual bool canStart() const = 0;
        // The audio receivers in speaker order.
        virtual std::vector<DeviceID> participants() const = 0;
        // The id of the receiver's current device session; none without a
        // record.
        virtual std::optional<Uuid> deviceSession(const DeviceID& receiver) const = 0;
        virtual std::optional<ClockSynchronizationUpdate> synchronizedUpdate(
            const DeviceID& receiver, const Uuid& deviceSessionID,
            std::uint64_t hostNanoseconds) const = 0;
        virtual std::uint64_t now() const = 0;
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        virtual std::string displayName(const DeviceID& receiver) const = 0;
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
        virtual void publishStatus(const std::string& text) = 0;
        virtual void publishEstimate(
            const std::optional<ListenerLocalizationEstimate>& estimate) = 0;
        virtual std::optional<ActiveHostListenerLocalization>& record() = 0;
        // Where the learned cue profiles live.
        virtual UserDefaults& defaults() = 0;
        // Told of every accepted move with its new revision, after the
        // estimate was dropped, so that what was measured at the old place
        // can be dropped too.
        virtual void moveAccepted(const DeviceID& receiver, std::uint64_t revision) = 0;
    };

    // The delegate outlives the flow.
    static std::shared_ptr<ListenerLocalizationFlow> create(MainActor& mainActor,
                                                            Delegate& delegate);
    ListenerLocalizationFlow(const ListenerLocalizationFlow&) = delete;
    ListenerLocalizationFlow& operator=(const ListenerLocalizationFlow&) = delete;

    void start();
    void handleStatus(const ListenerLocalizationStatus& status, const DeviceID& sender);
    void handleArrivalObservation(const ListenerArrivalObservation& observation,
                                  const DeviceID& sender);
    void handlePlacementMotion(const SpeakerPlacementMotionReport& report, const DeviceID& sender);
    // Tells every participant to cancel; the estimate stays. Without a run
    // only publishes `status`, when given.
    void cancel(const std::optional<std::string>& status);

    // The last accepted placement revision of each receiver (1 without an
    // entry); never shrinks.
    const std::map<DeviceID, std::uint64_t>& placementRevisions() const {
        return placementRevisions_;
    }
    std::uint64_t placementRevision(const DeviceID& receiver) const;
    // The cue the next run of these participants asks for.
    ListenerAcousticCue recommendedCue(const std::vector<DeviceID>& participants) const;
    bool involves(const DeviceID& receiver) const {
        return delegate_.record() && delegate_.record()->involves(receiver);
    }
    bool hasTimeout() const { return timeout_.has_value(); }

private:
    ListenerLocalizationFlow(MainActor& mainActor, Delegate& delegate);

    void publish(std::string text) const { delegate_.publishStatus(text); }
    void send(const DeviceID& receiver, ListenerLocalizationControl control) const;
    void recordTrial(const ActiveHostListenerLocalization& run) const;
    void finish(ActiveHostListenerLocalization run);
    void cancelTimeout();

    MainActor& mainActor_;
    Delegate& delegate_;
    std::optional<TaskHandle> timeout_;
    std::map<DeviceID, std::uint64_t> placementRevisions_;
};

}  // namespace quorvel
