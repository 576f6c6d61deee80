/*
 * Decides permissions by trying the desktop's services: it connects to the display and sound
 * servers and tests write access to the input device. The environment is captured into a struct
 * first, and the probe's checks read that copy, so later changes to the variables do not reach an
 * existing probe. The permission switch picks the check, and both socket-based paths share one
 * connection test. Connections are closed before the answer returns, and no result is kept.
 */
#include "hostkit/permissions/host_permission_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if QUORVEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace quorvel {
namespace {

// A variable set to an empty string counts as unset.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

#if !QUORVEL_HAVE_XCB
// ":0", ":1.0", "unix:2" name a local display whose socket is X<number>.
std::optional<std::string> localDisplayNumber(const std::string& display) {
    // The text after the last colon holds the display and an optional screen: ":1.0" gives "1",
    // while "box:0" names another host and gives nothing.
    auto colon = display.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return std::nullopt;
    std::string number = display.substr(colon + 1);
    // Without a dot, find returns npos and substr keeps the whole number.
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return number;
}
#endif

}  // namespace

PermissionEnvironment PermissionEnvironment::fromProcess() {
    PermissionEnvironment environment;
    environment.display = variable("DISPLAY");
    environment.waylandDisplay = variable("WAYLAND_DISPLAY");
    environment.runtimeDirectory = variable("XDG_RUNTIME_DIR");
    environment.pulseServer = variable("PULSE_SERVER");
    return environment;
}

bool unixSocketAccepts(const std::filesystem::path& path) {
    sockaddr_un address{};
    std::string text = path.string();
    // The terminating zero must fit too: with Linux's 108-byte sun_path, the longest accepted path
    // is 107 bytes.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting, rather than looking for the file, tells a listening server from a socket file
    // left behind by one that has exited.
    bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

bool LinuxHostPermissionProbe::x11ServerReachable(bool requireXTest) const {
    if (!environment_.display) return false;
#if QUORVEL_HAVE_XCB
    xcb_connection_t* connection = xcb_connect(environment_.display->c_str(), nullptr);
    // xcb_connect returns an object even when connecting fails, so the error state decides.
    bool reachable = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (reachable && requireXTest) {
        static constexpr char kName[] = "XTEST";
        // The protocol takes a length, not a terminated string: 6 bytes of array less the zero
        // gives 5.
        auto cookie = xcb_query_extension(connection, sizeof kName - 1, kName);
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
        reachable = reply != nullptr && reply->present != 0;
        std::free(reply);
    }
    // A connection in the error state still owns memory, so it is released here as well.
    if (connection != nullptr) xcb_disconnect(connection);
    return reachable;
#else
    // Without xcb only a local server can be seen, by its socket; XTEST cannot
    // be asked for, so event posting falls back to uinput.
    if (requireXTest) return false;
    auto number = localDisplayNumber(*environment_.display);
    return number && unixSocketAccepts(environment_.x11SocketDirectory / ("X" + *number));
#endif
}

bool LinuxHostPermissionProbe::soundServerReachable() const {
    if (environment_.pulseServer) {
        // "unix:/path" or a bare path is checked; a network server named by
        // the user is taken as given.
        const std::string& server = *environment_.pulseServer;
        // Drops the 5 characters of "unix:", leaving the socket's path.
        if (server.rfind("unix:", 0) == 0) return unixSocketAccepts(server.substr(5));
        if (!server.empty() && server.front() == '/') return unixSocketAccepts(server);
        return true;
    }
    if (!environment_.runtimeDirectory) return false;
    return unixSocketAccepts(std::filesystem::path(*environment_.runtimeDirectory) / "pulse" /
                             "native");
}

bool LinuxHostPermissionProbe::isGranted(HostPermission permission) const {
    switch (permission) {
        case HostPermission::screenCapture:
            // A Wayland session without an X server needs a portal grant,
            // which the host does not ask for yet.
            return x11ServerReachable(false);
        case HostPermission::accessibility:
            // The device is tried only when XTEST is unavailable; a missing device fails the
            // access test like an unwritable one.
            return x11ServerReachable(true) ||
                   ::access(environment_.uinputDevice.c_str(), W_OK) == 0;
        case HostPermission::localNetwork:
            return true;
        case HostPermission::audioCapture:
            return soundServerReachable();
    }
    // Reached only by a value outside the enum, which is denied.
    return false;
}

}  // namespace quorvel
