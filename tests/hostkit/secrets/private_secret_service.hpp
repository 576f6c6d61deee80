#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::test {

// A private Secret Service for one test: its own D-Bus session bus (no
// service activation, so nothing else can start on it) and a gnome-keyring
// daemon with a throwaway login keyring unlocked by a test-only password.
// While it runs, DBUS_SESSION_BUS_ADDRESS of this process points at it; the
// destructor stops both daemons, restores the variable and removes the files.
class PrivateSecretService {
public:
    PrivateSecretService();
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Why the service could not be started, or absent when it runs.
    const std::optional<std::string>& failure() const { return failure_; }
    // Stops the keyring daemon and waits until it has left the bus, leaving
    // the bus itself up: the Secret Service is then missing.
    void stopKeyring();

private:
    bool start();
    void stopProcess(pid_t& pid);

    std::optional<std::string> failure_;
    std::filesystem::path root_;
    std::optional<std::string> previousBusAddress_;
    std::string busAddress_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

}  // namespace quorvel::test
