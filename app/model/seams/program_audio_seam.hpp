#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/program_audio_clock_messages.hpp"
#include "core/audio/program_audio_playback_health.hpp"
#include "core/audio/program_audio_remote_command.hpp"
#include "core/audio/program_audio_status.hpp"
#include "core/skin/speaker_skin_group.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

class ClockSynchronizationService;
struct SpeakerIdentificationPlan;

// The computer's sound sent to the speaker group, as admission and role readiness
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

    // Starts sending the computer's sound to the current speaker group; checks its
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

    // What a connected speaker says, as the control-message dispatcher hands
    // it on.
    //
    // The receiver announced its audio channel: builds and starts its
    // sender from the port and token in its record.
    virtual void startProgramAudioSender(const DeviceID& receiver) = 0;
    // Sends the current speaker-skin group context to every speaker.
    virtual void sendSpeakerSkinGroupContext() = 0;
    // Forwarded reports; each handler checks the sender and the session.
    virtual void handleSpeakerSkinGroupSelectionRequest(
        const SpeakerSkinGroupSelectionRequest& request, const DeviceID& sender) = 0;
    virtual void handleProgramAudioRemoteCommand(const ProgramAudioRemoteCommand& command,
                                                 const DeviceID& sender) = 0;
    virtual void handleProgramAudioClockReply(const ProgramAudioClockReply& reply,
                                              const DeviceID& sender,
                                              std::uint64_t receivedAtNanoseconds) = 0;

    // The running session as a speaker's status report is checked against.
    virtual std::optional<Uuid> programAudioSessionID() const = 0;
    virtual bool isActiveReceiver(const DeviceID& receiver) const = 0;
    virtual std::size_t activeReceiverCount() const = 0;
    // The recovery lists the receiver as rejoining the group.
    virtual bool isRejoiningSpeaker(const DeviceID& receiver) const = 0;
    // The speakers the recovery misses; nothing without a recovery.
    virtual std::optional<std::size_t> missingSpeakerCount() const = 0;
    virtual bool isCaptureStarted() const = 0;
    // The program-audio clock service, while a session runs.
    virtual ClockSynchronizationService* clockService() = 0;

    // What the reports change.
    virtual void recordReportedOutputLatency(const DeviceID& receiver, double milliseconds) = 0;
    // Re-plans and resends the playback timing from the reported latencies;
    // false stops the report that asked.
    virtual bool applyReportedOutputLatency() = 0;
    virtual void markReceiverBufferReady(const DeviceID& receiver) = 0;
    // The published program-audio status line.
    virtual std::string statusText() const = 0;
    virtual void setStatusText(const std::string& text) = 0;
    virtual void publishClockDiagnostics() = 0;
    virtual void completeChannelRejoin(const DeviceID& receiver, const Uuid& sessionID) = 0;
    virtual void startCaptureWhenSynchronized(const Uuid& sessionID) = 0;
    virtual void publishPlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                       const DeviceID& receiver) = 0;
    // The channel's quality monitor; true when it acted on the sample.
    virtual bool observePlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                       const DeviceID& receiver) = 0;
    virtual bool observeStatusFailure(std::optional<ProgramAudioFailure> failure,
                                      const DeviceID& receiver) = 0;
    // Advances the group's recovery for a lost channel; false when program
    // audio is off or the receiver is no channel of the group.
    virtual bool updateSurroundRecovery(const DeviceID& receiver, bool removesEndpoint,
                                        bool awaitsRejoin) = 0;
    // The receiver's session ends: its channel leaves the playing group,
    // which plays on without it or waits for it (then the loss is handled and
    // the result true), and its channel closes. A loss the group does not
    // handle stops the computer's sound when the receiver was part of it.
    virtual bool receiverLost(const DeviceID& receiver) = 0;
};

// Until the program-audio orchestration exists, no sound is sent, there is
// no plan to clear, no group to start and no speaker order; no session runs,
// so every speaker's status report is one of no session.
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
    void startProgramAudioSender(const DeviceID&) override {}
    void sendSpeakerSkinGroupContext() override {}
    void handleSpeakerSkinGroupSelectionRequest(const SpeakerSkinGroupSelectionRequest&,
                                                const DeviceID&) override {}
    void handleProgramAudioRemoteCommand(const ProgramAudioRemoteCommand&,
                                         const DeviceID&) override {}
    void handleProgramAudioClockReply(const ProgramAudioClockReply&, const DeviceID&,
                                      std::uint64_t) override {}
    std::optional<Uuid> programAudioSessionID() const override { return std::nullopt; }
    bool isActiveReceiver(const DeviceID&) const override { return false; }
    std::size_t activeReceiverCount() const override { return 0; }
    bool isRejoiningSpeaker(const DeviceID&) const override { return false; }
    std::optional<std::size_t> missingSpeakerCount() const override { return std::nullopt; }
    bool isCaptureStarted() const override { return false; }
    ClockSynchronizationService* clockService() override { return nullptr; }
    void recordReportedOutputLatency(const DeviceID&, double) override {}
    bool applyReportedOutputLatency() override { return true; }
    void markReceiverBufferReady(const DeviceID&) override {}
    std::string statusText() const override { return {}; }
    void setStatusText(const std::string&) override {}
    void publishClockDiagnostics() override {}
    void completeChannelRejoin(const DeviceID&, const Uuid&) override {}
    void startCaptureWhenSynchronized(const Uuid&) override {}
    void publishPlaybackHealth(const ProgramAudioPlaybackHealth&, const DeviceID&) override {}
    bool observePlaybackHealth(const ProgramAudioPlaybackHealth&, const DeviceID&) override {
        return false;
    }
    bool observeStatusFailure(std::optional<ProgramAudioFailure>, const DeviceID&) override {
        return false;
    }
    bool updateSurroundRecovery(const DeviceID&, bool, bool) override { return false; }
    bool receiverLost(const DeviceID&) override { return false; }
};

}  // namespace quorvel
