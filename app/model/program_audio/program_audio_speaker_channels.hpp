#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_platform.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

class HostPairingSession;
struct ProgramAudioContext;

// Each speaker's encrypted program-audio channel on the pipeline of the
// media road that owns it: opened (UDP or a USB tunnel) when the receiver
// announces its audio port, added to the pipeline, enabled, disabled and
// removed as the group's recovery decides. Main actor only.
class ProgramAudioSpeakerChannels {
public:
    ProgramAudioSpeakerChannels(ProgramAudioContext& context, ProgramAudioPipeline& pipeline,
                                ProgramAudioMediaRoad::Delegate& delegate);
    ProgramAudioSpeakerChannels(const ProgramAudioSpeakerChannels&) = delete;
    ProgramAudioSpeakerChannels& operator=(const ProgramAudioSpeakerChannels&) = delete;

    void startProgramAudioSender(const DeviceID& receiver);
    bool hasTransportSetUp(const DeviceID& receiver) const {
        return transportGenerations_.contains(receiver);
    }
    bool hasEndpoint(const DeviceID& receiver) const;
    // Forgets the receiver's set-up under way and its endpoint.
    void dropChannel(const DeviceID& receiver);
    // Every channel closes; a tunnel answered later finds no set-up.
    void closeAllChannels();
    void removeEndpoint(const DeviceID& receiver);
    // The endpoint keeps its sender, key and sequence for a rejoin.
    void disableEndpoint(const DeviceID& receiver);
    // A rejoined channel plays again after `delay`; throws when the
    // pipeline refuses.
    void enableEndpoint(const DeviceID& receiver, double delay);
    std::int64_t packetDropCount() const { return packetDropCount_; }
    void resetPacketDropCount() { packetDropCount_ = 0; }
    // The pipeline's reports, on the main actor.
    void handleProgramAudioSendError(const DeviceID& receiver, const std::string& description);
    void countPacketDrop(const DeviceID& receiver);

private:
    void completeUSBAudioTunnel(USBMuxTunnelResult result, const DeviceID& receiver,
                                const Uuid& generation,
                                const std::shared_ptr<HostPairingSession>& pairing,
                                const Bytes& token, std::uint16_t streamID);
    void startProgramAudioChannel(const DeviceID& receiver,
                                  std::shared_ptr<ProgramAudioPacketSending> sender,
                                  std::uint16_t streamID, const Bytes& token,
                                  const Uuid& generation);
    void failChannel(const DeviceID& receiver, const std::string& text);

    ProgramAudioContext& context_;
    ProgramAudioMediaRoad::Delegate& delegate_;
    ProgramAudioPipeline& pipeline_;
    std::map<DeviceID, Uuid> transportGenerations_;
    std::int64_t packetDropCount_ = 0;
};

}  // namespace quorvel
