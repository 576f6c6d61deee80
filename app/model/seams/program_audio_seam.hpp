#pragma once

#include <string>
#include <vector>

#include "core/support/device_id.hpp"

namespace quorvel {

struct SpeakerIdentificationPlan;

// The Mac's sound sent to the speaker group, as admission and role readiness
// need it: a new speaker stops it and makes left and right be confirmed
// again, unless it is a lost speaker of the playing group coming back; a
// speaker that became ready starts or joins the group. Main actor only.
class ProgramAudioSeam {
public:
    virtual ~ProgramAudioSeam() = default;

    virtual bool isProgramAudioEnabled() const = 0;
    // The playing group's recovery lists the receiver as missing.
    virtual bool isMissingSpeaker(const DeviceID& receiver) const = 0;
    virtual void stopProgramAudio(const std::string& reason) = 0;
    virtual void clearSpeakerIdentificationPlans() = 0;

    // Starts sending the Mac's sound to the current speaker group; checks its
    // own preconditions and publishes its own refusals.
    virtual void startProgramAudioGroup() = 0;
    // A speaker-only receiver became ready: joins the running group, or
    // queues and starts it.
    virtual void startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver) = 0;
    // Forgets the receiver's program-audio channel (its transport generation
    // and its broadcaster endpoint) before the channel is prepared again.
    virtual void dropAudioTransport(const DeviceID& receiver) = 0;
    // The receivers with an active audio role on an iPhone or iPad, in
    // speaker order.
    virtual std::vector<DeviceID> orderedAudioRoleReceiverIDs() const = 0;
    // The text that describes a left/right arrangement.
    virtual std::string speakerIdentificationSummaryText(
        const SpeakerIdentificationPlan& plan) const = 0;
};

// Until the program-audio orchestration exists, no sound is sent, there is
// no plan to clear, no group to start and no speaker order.
class NullProgramAudioSeam final : public ProgramAudioSeam {
public:
    bool isProgramAudioEnabled() const override { return false; }
    bool isMissingSpeaker(const DeviceID&) const override { return false; }
    void stopProgramAudio(const std::string&) override {}
    void clearSpeakerIdentificationPlans() override {}
    void startProgramAudioGroup() override {}
    void startProgramAudioForAudioOnlyReceiver(const DeviceID&) override {}
    void dropAudioTransport(const DeviceID&) override {}
    std::vector<DeviceID> orderedAudioRoleReceiverIDs() const override { return {}; }
    std::string speakerIdentificationSummaryText(const SpeakerIdentificationPlan&) const override {
        return {};
    }
};

}  // namespace quorvel
