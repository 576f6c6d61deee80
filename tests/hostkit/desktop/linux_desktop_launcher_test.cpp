/*
 * Tests the launcher with small shell scripts that stand in for real programs. A test puts the
 * scripts in a folder of its own, points PATH at it, launches by name and waits for the record
 * file in which the script wrote down how it was started. The last test covers how the current
 * desktop and the install folder are determined.
 */
#include "hostkit/desktop/linux_desktop_launcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

// Puts a folder first on PATH for the life of the test, and takes it back.
class ScopedPath {
public:
    // Replaces PATH entirely with the given text, so a test whose scripts need system tools adds
    // those folders itself. The old value is copied first, because setenv may invalidate the
    // pointer from getenv.
    explicit ScopedPath(const fs::path& folder) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~ScopedPath() {
        // Tells a PATH that was unset from one that was empty, and restores either as it was.
        if (old_) {
            ::setenv("PATH", old_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    std::optional<std::string> old_;
};

// Tries the condition before looking at the clock, so it runs at least once; after that every 5 ms
// for up to about a minute.
bool eventually(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file that cannot be opened reads as an empty string.
std::string contents(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct StubFolder {
    // Process id and clock ticks together keep parallel or repeated runs out of each other's
    // folders.
    fs::path folder = fs::temp_directory_path() /
                      ("quorvel-launcher-" + std::to_string(::getpid()) + "-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    StubFolder() { fs::create_directories(folder); }
    ~StubFolder() { fs::remove_all(folder); }
};

// The stub records its argument count, its arguments, its session, its
// parent and what its standard input reads.
TEST(LinuxDesktopLauncher, StartsTheProgramByNameDetachedWithoutAShellAndReapsIt) {
    StubFolder stub;
    const fs::path record = stub.folder / "record";
    const fs::path program = stub.folder / "seahorse";
    {
        // The inner scope closes the script before it is launched; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream script(program);
        // The record is written under a temporary name and then renamed, so once it exists it is
        // complete.
        script << "#!/bin/sh\n"
               << "{ echo \"$#\"; for a in \"$@\"; do echo \"arg:$a\"; done;"
               << " ps -o sid= -p $$ | tr -d ' '; ps -o ppid= -p $$ | tr -d ' ';"
               << " cat; echo end; } > '" << record.string() << ".tmp'\n"
               << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    ScopedPath path(stub.folder.string() + ":/usr/bin:/bin");
    LinuxDesktopLauncher launcher;
    const auto launched = launcher.launch({"seahorse"});
    ASSERT_FALSE(launched.error) << launched.error.message();
    ASSERT_GT(launched.pid, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    const std::string recorded = contents(record);
    // No arguments, its own session (its id is its pid), started by this
    // process itself and not by a shell in between, stdin at /dev/null.
    EXPECT_EQ(recorded,
              "0\n" + std::to_string(launched.pid) + "\n" + std::to_string(::getpid()) + "\nend\n");
    // Reaped: once it ended, no zombie stays behind.
    EXPECT_TRUE(eventually([&] { return ::kill(launched.pid, 0) != 0 && errno == ESRCH; }));
}

TEST(LinuxDesktopLauncher, AMissingProgramIsReportedNotStarted) {
    StubFolder empty;
    // Only the empty folder is on PATH, so a program of that name installed on the machine cannot
    // be found.
    ScopedPath path(empty.folder.string());
    LinuxDesktopLauncher launcher;
    const auto launched = launcher.launch({"seahorse"});
    EXPECT_EQ(launched.error, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(launched.pid, -1);
    EXPECT_EQ(launcher.launch({}).error, std::make_error_code(std::errc::invalid_argument));
}

// The folder the host opens reaches xdg-open as one argument, whatever its
// characters: no shell ever reads it.
TEST(LinuxDesktopLauncher, AnOddFolderReachesXdgOpenAsOneArgument) {
    StubFolder stub;
    const fs::path record = stub.folder / "record";
    for (const char* name : {"xdg-open", "gnome-control-center"}) {
        std::ofstream script(stub.folder / name);
        // The script also records $0, which shows which of the two stubs was started.
        script << "#!/bin/sh\n"
               << "{ echo \"$0\"; for a in \"$@\"; do echo \"arg:$a\"; done; } > '"
               << record.string() << ".tmp'\n"
               << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
        fs::permissions(stub.folder / name, fs::perms::owner_all);
    }
    ScopedPath path(stub.folder.string() + ":/usr/bin:/bin");
    LinuxDesktopLauncher launcher;
    // Holds spaces, a substitution, a semicolon, backquotes and quotes. A shell on the way would
    // split or expand it, and the comparison below would fail.
    const std::string folder = "/home/u/my apps/$(touch x); rm -rf ~ `id` 'q'";
    ASSERT_FALSE(launcher.launch({"xdg-open", folder}).error);
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(contents(record), (stub.folder / "xdg-open").string() + "\narg:" + folder + "\n");
    // Without this the next wait would end at once on the first launch's record.
    fs::remove(record);
    ASSERT_FALSE(launcher.launch({"gnome-control-center", "sound"}).error);
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(contents(record), (stub.folder / "gnome-control-center").string() + "\narg:sound\n");
}

TEST(DesktopSession, NamesTheDesktopsOfTheSessionAndItsInstallFolder) {
    // Names are compared whole, entry by entry between colons: GNOME-Flashback:GNOME matches
    // through its second entry, while GNOME-Classic alone does not.
    const std::pair<const char*, bool> cases[] = {
        {"GNOME", true},          {"ubuntu:GNOME", true}, {"GNOME-Flashback:GNOME", true},
        {"GNOME-Classic", false}, {"KDE", false},         {"", false},
    };
    for (const auto& [names, gnome] : cases) {
        EXPECT_EQ((DesktopSession{names, {}}.isDesktop("GNOME")), gnome) << names;
    }
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    const DesktopSession session = currentDesktopSession();
    ::unsetenv("XDG_CURRENT_DESKTOP");
    // The variable is already unset here, so the session must have kept its own copy of the value.
    EXPECT_EQ(session.currentDesktop, "ubuntu:GNOME");
    EXPECT_EQ(session.installFolder, fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
