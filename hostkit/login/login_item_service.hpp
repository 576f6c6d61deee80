#pragma once

#include <string>

namespace quorvel {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound, unknown };

// Result of registering or unregistering: empty on success, otherwise the
// system's description of the failure.
struct LoginItemChange {
    bool succeeded = true;
    std::string errorDescription;
};

// The desktop's service that starts the application when the user logs in.
// Calls are synchronous and run on the main actor.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    virtual LoginItemChange registerApplication() = 0;
    virtual LoginItemChange unregisterApplication() = 0;
    // True when the program that registering names is not an installed one
    // but a build folder's, which breaks the entry once the folder is moved
    // or cleaned.
    virtual bool runsFromBuildFolder() const { return false; }
};

}  // namespace quorvel
