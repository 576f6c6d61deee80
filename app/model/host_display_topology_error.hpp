#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace quorvel {

enum class HostDisplayTopologyErrorCase { enumerationFailed, managedVirtualDisplayIsPrimary };

// Why the arrangement of the computer's own monitors cannot be used: the list
// of active monitors could not be read (with the platform's code), or one of
// the host's virtual displays has become the main display. The description
// is the status line's text.
class HostDisplayTopologyError : public std::exception {
public:
    static HostDisplayTopologyError enumerationFailed(std::int32_t code);
    static HostDisplayTopologyError managedVirtualDisplayIsPrimary();

    HostDisplayTopologyErrorCase errorCase() const { return case_; }
    // The platform's code of a failed enumeration.
    std::optional<std::int32_t> code() const { return code_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    HostDisplayTopologyError(HostDisplayTopologyErrorCase errorCase,
                             std::optional<std::int32_t> code, std::string description);

    HostDisplayTopologyErrorCase case_;
    std::optional<std::int32_t> code_;
    std::string description_;
};

}  // namespace quorvel
