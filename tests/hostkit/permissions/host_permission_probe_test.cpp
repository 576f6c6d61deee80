/*
 * Checks which permissions the Linux probe grants when its surroundings are described by a
 * PermissionEnvironment instead of the real session. The fixture points the X11 socket folder and
 * the uinput device at paths that do not exist, and each test adds only what it needs before
 * building a probe. Sound servers are played by a real listening socket, because the probe is
 * expected to tell a live server from a mere path.
 */
#include "hostkit/permissions/host_permission_probe.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "core/support/uuid.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

// A real listening Unix socket, as a sound server or X server keeps one.
class ListeningSocket {
public:
    explicit ListeningSocket(const fs::path& path) : path_(path) {
        fs::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy leaves the last byte of the zeroed address alone, so the path stays terminated.
        // A longer path would be cut short and bound elsewhere, so callers must pass short ones.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~ListeningSocket() {
        ::close(fd_);
        // Closing the descriptor leaves the socket's file behind, and a later bind to the same
        // path would fail with EADDRINUSE.
        fs::remove(path_);
    }

private:
    fs::path path_;
    int fd_ = -1;
};

class PermissionProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Eight characters of a random id keep the folder unique yet short, since socket paths
        // below it must fit into sun_path, 108 bytes on Linux.
        root_ = fs::temp_directory_path() /
                ("qv-perm-" + Uuid::random().lowercasedString().substr(0, 8));
        fs::create_directories(root_);
        environment_.x11SocketDirectory = root_ / "x11";
        environment_.uinputDevice = root_ / "no-uinput";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    PermissionEnvironment environment_;
};

TEST_F(PermissionProbeTest, SoundServerIsFoundByItsSocket) {
    struct Case {
        const char* what;
        std::function<void(PermissionEnvironment&, const fs::path&)> edit;
        // Whether a server really listens at pulse/native, independent of the edit. The last case
        // has a server running that nothing in the environment points to, and expects no grant.
        bool listening;
        bool expected;
    };
    const Case cases[] = {
        {"runtime directory socket",
         [](PermissionEnvironment& e, const fs::path& root) { e.runtimeDirectory = root.string(); },
         true, true},
        {"runtime directory without a server",
         [](PermissionEnvironment& e, const fs::path& root) { e.runtimeDirectory = root.string(); },
         false, false},
        {"PULSE_SERVER unix path",
         [](PermissionEnvironment& e, const fs::path& root) {
             e.pulseServer = "unix:" + (root / "pulse" / "native").string();
         },
         true, true},
        {"PULSE_SERVER path without a server",
         [](PermissionEnvironment& e, const fs::path& root) {
             e.pulseServer = (root / "pulse" / "native").string();
         },
         false, false},
        {"nothing known", [](PermissionEnvironment&, const fs::path&) {}, true, false},
    };
    for (const auto& c : cases) {
        // A fresh copy per case, so one case's runtime directory or server setting cannot reach
        // the next.
        PermissionEnvironment environment = environment_;
        c.edit(environment, root_);
        // Destroyed at the end of each pass, which frees the path for the next case that listens.
        std::optional<ListeningSocket> server;
        if (c.listening) server.emplace(root_ / "pulse" / "native");
        LinuxHostPermissionProbe probe(environment);
        EXPECT_EQ(probe.isGranted(HostPermission::audioCapture), c.expected) << c.what;
    }
}

TEST_F(PermissionProbeTest, NoDisplayServerMeansNoScreenCaptureAndLocalNetworkIsAlwaysGranted) {
    environment_.display.reset();
    // A Wayland display's name alone must not be enough for capture or input.
    environment_.waylandDisplay = "wayland-0";
    LinuxHostPermissionProbe probe(environment_);
    EXPECT_FALSE(probe.isGranted(HostPermission::screenCapture));
    EXPECT_FALSE(probe.isGranted(HostPermission::accessibility));
    EXPECT_TRUE(probe.isGranted(HostPermission::localNetwork));
}

TEST_F(PermissionProbeTest, AnUnreachableX11DisplayIsNotGranted) {
    environment_.display = ":93";  // no server listens there
    LinuxHostPermissionProbe probe(environment_);
    EXPECT_FALSE(probe.isGranted(HostPermission::screenCapture));
}

TEST_F(PermissionProbeTest, AWritableUinputDeviceAllowsEventPosting) {
    environment_.uinputDevice = root_ / "uinput";
    // Writing an empty string still creates the file. An ordinary writable file stands in for the
    // device, so the test needs no kernel module or special rights.
    std::ofstream(environment_.uinputDevice) << "";
    LinuxHostPermissionProbe probe(environment_);
    EXPECT_TRUE(probe.isGranted(HostPermission::accessibility));
}

TEST(UnixSocketAccepts, OnlyAListeningSocketAccepts) {
    fs::path path =
        fs::temp_directory_path() / ("qv-sock-" + Uuid::random().lowercasedString().substr(0, 8));
    EXPECT_FALSE(unixSocketAccepts(path));
    {
        ListeningSocket socket(path);
        EXPECT_TRUE(unixSocketAccepts(path));
    }
    // 200 characters do not fit into a Unix socket address, so the answer must be false rather
    // than a try at a shortened path.
    EXPECT_FALSE(unixSocketAccepts(std::string(200, 'x')));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
