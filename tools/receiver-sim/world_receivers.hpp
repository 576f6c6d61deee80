#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "tools/receiver-sim/room/simulation_world.hpp"

namespace quorvel {

class ControlListener;
class IoRuntime;
class SecretStore;

// The receivers of a world file, each with its own identity, listener and
// place in one shared room, all in this process. Each receiver's lines are
// said with its name in brackets first; the room's listener, who places
// itself from what every receiver heard, says its lines after "[listener]". Built and torn down on
// the main thread; the receivers run on the runtime.
class WorldReceivers {
public:
    // `base` holds what every receiver shares (approval, channels, faults of
    // program audio); the world sets each one's name, panel and room place.
    // Trust goes into a folder per receiver under `trustDirectory` when given.
    WorldReceivers(IoRuntime& runtime, const SimulationWorld& world,
                   const SimulatedReceiver::Options& base, const std::string& listenAddress,
                   const std::optional<std::filesystem::path>& trustDirectory, SecretStore* secrets,
                   std::function<void(const std::string&)> say);
    ~WorldReceivers();
    WorldReceivers(const WorldReceivers&) = delete;
    WorldReceivers& operator=(const WorldReceivers&) = delete;

    // Says goodbye to every host and waits (within `bound`) for the sessions to end.
    void stop(std::chrono::milliseconds bound);
    // Every receiver starts its moves that wait for the signal.
    void startSignalledMoves();
    const std::shared_ptr<SimulatedRoom>& room() const { return room_; }

private:
    struct Member {
        std::unique_ptr<ReceiverTrustStore> store;
        std::shared_ptr<SimulatedReceiver> receiver;
        std::shared_ptr<ControlListener> listener;
    };
    std::shared_ptr<SimulatedRoom> room_;
    std::shared_ptr<SimulatedListener> listener_;
    std::vector<Member> members_;
};

}  // namespace quorvel
