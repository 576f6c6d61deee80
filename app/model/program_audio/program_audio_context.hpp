#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

struct ProgramAudioGroupSession;

// What every part of program audio shares: the services, the published
// state, the model's delegate, the running group, and the controller's own
// seam through which a part stops the sound or reaches another job. Outlives
// every part it serves. Main actor only.
struct ProgramAudioContext {
    ProgramAudioContext(ProgramAudioController::Services& services, HostStatePublisher& publisher,
                        ProgramAudioController::Delegate& delegate, ProgramAudioGroupSession& group,
                        ProgramAudioSeam& seam)
        : services(services), publisher(publisher), delegate(delegate), group(group), seam(seam) {}
    ~ProgramAudioContext() { *alive = false; }
    ProgramAudioContext(const ProgramAudioContext&) = delete;
    ProgramAudioContext& operator=(const ProgramAudioContext&) = delete;

    const HostPublishedState& state() const { return publisher.state(); }
    const PendingReceiver* record(const DeviceID& receiver) const;
    std::string name(const DeviceID& device) const;
    void send(const DeviceID& receiver, ProgramAudioControl control);
    std::uint64_t now() const { return services.masterNow(); }
    void setStatusText(const std::string& text);
    // Still the running session, unpaused checks aside.
    bool isCurrent(const Uuid& sessionID) const;
    // Sleeps on the main actor, then runs `next` unless the task was
    // cancelled or the controller is gone.
    void sleep(const StreamTaskPointer& task, std::chrono::nanoseconds delay,
               std::function<void()> next);
    // Runs `work` on the main actor unless the controller is gone by then.
    void post(std::function<void()> work);

    ProgramAudioController::Services& services;
    HostStatePublisher& publisher;
    ProgramAudioController::Delegate& delegate;
    ProgramAudioGroupSession& group;
    ProgramAudioSeam& seam;
    // False once the controller is gone: late completions find nothing to do.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace quorvel
