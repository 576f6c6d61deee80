#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock/clock_synchronization_update.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel::test {

// The receivers a flow sees and what it does to them: each connected
// receiver with its device session, audio token and usable device clock;
// every message sent, every disconnect and every status line, in order.
struct FlowRig {
    struct Receiver {
        std::string name;
        Uuid deviceSessionID = Uuid::random();
        std::optional<Bytes> audioSessionToken = Bytes(16, 0x5a);
        // Its usable clock; none: not usable.
        std::optional<ClockSynchronizationUpdate> clock{};
    };
    struct Sent {
        DeviceID to;
        ControlMessage message;
    };
    struct Cleanup {
        DeviceID receiver;
        std::string reason;
    };

    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    std::map<DeviceID, Receiver> receivers;
    std::vector<DeviceID> order;  // speaker order
    std::vector<Sent> sent;
    std::vector<Cleanup> cleanups;
    std::vector<std::string> statuses;
    // What the model's cleanup does besides disconnecting (cancel the flow).
    std::function<void(const DeviceID&)> onCleanup;

    // A receiver whose clock maps host time t to t + offset.
    DeviceID add(std::string name, double offsetNanoseconds = 0) {
        const auto id = DeviceID::random();
        Receiver receiver{std::move(name)};
        ClockSynchronizationUpdate update;
        update.nodeID = id;
        update.sessionID = receiver.deviceSessionID;
        update.generation = Uuid::random();
        update.calibrationID = Uuid::random();
        update.mapping.hostReferenceNanoseconds = 1;
        update.mapping.receiverReferenceNanoseconds = 1;
        update.mapping.offsetAtReferenceNanoseconds = offsetNanoseconds;
        update.mapping.receiverNanosecondsPerHostNanosecond = 1.0;
        update.mapping.uncertaintyMilliseconds = 0.1;
        update.mapping.confidence = 0.9;
        receiver.clock = update;
        receivers.emplace(id, std::move(receiver));
        order.push_back(id);
        return id;
    }

    std::optional<ClockSynchronizationUpdate> clockOf(const DeviceID& id, const Uuid& session) {
        auto found = receivers.find(id);
        if (found == receivers.end() || found->second.deviceSessionID != session) {
            return std::nullopt;
        }
        return found->second.clock;
    }
    std::string nameOf(const DeviceID& id) {
        auto found = receivers.find(id);
        return found == receivers.end() ? "수신 기기" : found->second.name;
    }
    void send(const DeviceID& to, ControlMessage message) {
        if (receivers.contains(to)) sent.push_back({to, std::move(message)});
    }
    void cleanup(const DeviceID& id, const std::string& reason) {
        cleanups.push_back({id, reason});
        receivers.erase(id);
        if (onCleanup) onCleanup(id);
    }

    // The payloads of one kind sent so far, with their receivers.
    template <ControlMessageKind K, class Payload>
    std::vector<std::pair<DeviceID, Payload>> sentOf() const {
        std::vector<std::pair<DeviceID, Payload>> out;
        for (const auto& s : sent) {
            if (const auto* m = s.message.getIf<K>()) out.emplace_back(s.to, m->payload);
        }
        return out;
    }
    std::string status() const { return statuses.empty() ? std::string() : statuses.back(); }
};

}  // namespace quorvel::test
