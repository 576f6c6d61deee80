#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "core/support/enum_names.hpp"

namespace quorvel {

enum class VirtualDisplayErrorCase {
    incompatibleRuntime,
    creationFailed,
    layoutConfigurationFailed,
    receiverLimitReached,
    unknownDisplay,
};
QUORVEL_ENUM_NAMES(VirtualDisplayErrorCase, "incompatibleRuntime", "creationFailed",
                   "layoutConfigurationFailed", "receiverLimitReached", "unknownDisplay");

// Why the virtual display manager could not create or arrange a display.
// Equal when case and payload are equal; description() is the Korean text
// shown to the user. Plain value; any thread.
class VirtualDisplayError : public std::exception {
public:
    static VirtualDisplayError incompatibleRuntime(std::int32_t code);
    static VirtualDisplayError creationFailed(std::int32_t stage);
    static VirtualDisplayError layoutConfigurationFailed(std::string operation,
                                                         std::optional<std::uint32_t> displayID,
                                                         std::int32_t status);
    static VirtualDisplayError receiverLimitReached();
    static VirtualDisplayError unknownDisplay();

    VirtualDisplayErrorCase errorCase() const { return case_; }
    // The runtime code, the creation stage or the configuration status.
    std::int32_t value() const { return value_; }
    const std::string& operation() const { return operation_; }
    const std::optional<std::uint32_t>& displayID() const { return displayID_; }

    const std::string& description() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const VirtualDisplayError& other) const {
        return case_ == other.case_ && value_ == other.value_ && operation_ == other.operation_ &&
               displayID_ == other.displayID_;
    }

private:
    VirtualDisplayError(VirtualDisplayErrorCase c, std::int32_t value, std::string operation,
                        std::optional<std::uint32_t> displayID);

    VirtualDisplayErrorCase case_;
    std::int32_t value_;
    std::string operation_;
    std::optional<std::uint32_t> displayID_;
    std::string text_;
};

// Whether the virtual display runtime is usable, for readiness checks and
// diagnostics.
struct VirtualDisplayCompatibilityReport {
    std::int32_t code = 0;

    bool isCompatible() const { return code == 0; }
    std::string message() const;
    bool operator==(const VirtualDisplayCompatibilityReport&) const = default;
};

}  // namespace quorvel
