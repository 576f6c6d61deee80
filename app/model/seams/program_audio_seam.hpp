#pragma once

#include <string>

#include "core/support/device_id.hpp"

namespace quorvel {

// The Mac's sound sent to the speaker group, as admission needs it: a new
// speaker stops it and makes left and right be confirmed again, unless it is
// a lost speaker of the playing group coming back. Main actor only.
class ProgramAudioSeam {
public:
    virtual ~ProgramAudioSeam() = default;

    virtual bool isProgramAudioEnabled() const = 0;
    // The playing group's recovery lists the receiver as missing.
    virtual bool isMissingSpeaker(const DeviceID& receiver) const = 0;
    virtual void stopProgramAudio(const std::string& reason) = 0;
    virtual void clearSpeakerIdentificationPlans() = 0;
};

// Until the program-audio orchestration exists, no sound is sent and there is
// no plan to clear.
class NullProgramAudioSeam final : public ProgramAudioSeam {
public:
    bool isProgramAudioEnabled() const override { return false; }
    bool isMissingSpeaker(const DeviceID&) const override { return false; }
    void stopProgramAudio(const std::string&) override {}
    void clearSpeakerIdentificationPlans() override {}
};

}  // namespace quorvel
