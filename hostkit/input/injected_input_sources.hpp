#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "hostkit/input/injected_pointer_motion_marks.hpp"

namespace quorvel {

// How the input listener tells the host's own injected events from the
// user's: an event is injected when it comes from the XTEST slave device of
// one of these master devices (the ones the XTest poster posts through), or
// from an input device of one of these names (the uinput device). Where the
// compositor names no device (Mutter), the poster marks where it moved the
// pointer instead. The poster writes what it uses; the listener reads it.
// Any thread.
class InjectedInputSources {
public:
    struct Rules {
        std::set<std::uint16_t> xtestMasters;
        std::set<std::string> deviceNames;
        bool operator==(const Rules&) const = default;
    };

    void setXTestMasters(std::set<std::uint16_t> masters) {
        std::lock_guard lock(mutex_);
        if (rules_.xtestMasters == masters) return;
        rules_.xtestMasters = std::move(masters);
        ++generation_;
    }
    void addDeviceName(std::string name) {
        std::lock_guard lock(mutex_);
        if (rules_.deviceNames.insert(std::move(name)).second) ++generation_;
    }
    Rules rules() const {
        std::lock_guard lock(mutex_);
        return rules_;
    }
    // Grows with every change, so a reader can tell its copy is stale.
    std::uint64_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    const std::shared_ptr<InjectedPointerMotionMarks>& pointerMotionMarks() const {
        return pointerMotionMarks_;
    }

private:
    mutable std::mutex mutex_;
    Rules rules_;
    std::uint64_t generation_ = 0;
    const std::shared_ptr<InjectedPointerMotionMarks> pointerMotionMarks_ =
        std::make_shared<InjectedPointerMotionMarks>();
};

}  // namespace quorvel
