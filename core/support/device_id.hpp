#pragma once

#include <functional>
#include <string>

#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The identity of every device, host and receivers alike. Its JSON form is an
// object with the single key "rawValue"; a bare UUID string is not a DeviceID.
struct DeviceID {
    Uuid rawValue;

    // A fresh random identity (the host makes one once and persists it).
    static DeviceID random() { return DeviceID{Uuid::random()}; }

    std::string description() const { return rawValue.uuidString(); }
    bool isZero() const { return rawValue.isZero(); }

    auto operator<=>(const DeviceID&) const = default;
};

QUORVEL_JSON_DECLARE(DeviceID);

}  // namespace quorvel

template <>
struct std::hash<quorvel::DeviceID> {
    std::size_t operator()(const quorvel::DeviceID& id) const noexcept {
        return std::hash<quorvel::Uuid>{}(id.rawValue);
    }
};
