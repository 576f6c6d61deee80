/*
 * Exercises the login item against real files in a scratch folder, so registering, status and
 * removal are judged by what lands on disk. Each test builds an item from an autostart folder and
 * a program path, registers it, then reads the entry back or asks for the status. The status
 * depends on both the entry and the program: the tests remove, move or replace one of them and
 * expect the answer to change. The last test checks the quoting of the Exec line by itself,
 * without files.
 */
#include "hostkit/login/xdg_autostart_login_item.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel test processes out of each other's folders.
        // The remove_all below clears what an aborted run with the same id may have left.
        root_ = fs::temp_directory_path() /
                ("quorvel-autostart-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // The space in the folder name makes each test with this program depend on the quotes in
        // the Exec line.
        fs::create_directories(root_ / "bin dir");
        executable_ = root_ / "bin dir" / "quorvel-host";
        // The temporary stream closes at the end of the statement, so the program is on disk
        // before an item looks for it. Nothing sets an execute bit, so the tests here need only
        // that the file exists.
        std::ofstream(executable_) << "#!/bin/sh\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string entryText(const XdgAutostartLoginItem& item) {
        std::ifstream input(item.entryPath());
        std::stringstream text;
        text << input.rdbuf();
        return text.str();
    }

    fs::path root_;
    fs::path executable_;
};

TEST_F(XdgAutostartTest, RegistersAndUnregistersThroughTheAutostartEntry) {
    XdgAutostartLoginItem item(root_ / "autostart", executable_);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.registerApplication().succeeded);
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // The search text includes the closing newline, so anything after --background on that line
    // would fail the match.
    EXPECT_NE(entryText(item).find("Exec=\"" + executable_.string() + "\" --background\n"),
              std::string::npos);
    EXPECT_EQ(item.entryPath().filename(), "app.quorvel.host.desktop");
    ASSERT_TRUE(item.unregisterApplication().succeeded);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartTest, AnEntryForAMovedOrMissingProgramIsNotFound) {
    XdgAutostartLoginItem item(root_ / "autostart", executable_);
    ASSERT_TRUE(item.registerApplication().succeeded);
    // Shares the autostart folder with the first item, so it sees that item's entry, but its own
    // program was never created. That must block registering too, not only change the status.
    XdgAutostartLoginItem moved(root_ / "autostart", root_ / "elsewhere" / "quorvel-host");
    EXPECT_EQ(moved.status(), LoginItemStatus::notFound);
    EXPECT_FALSE(moved.registerApplication().succeeded);

    // The entry stays in place and still names this path; only the program goes, which alone must
    // turn enabled into notFound.
    fs::remove(executable_);
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
}

TEST_F(XdgAutostartTest, ADisabledEntryIsNotRegistered) {
    XdgAutostartLoginItem item(root_ / "autostart", executable_);
    ASSERT_TRUE(item.registerApplication().succeeded);
    // Append mode keeps the registered entry and adds one key to its end. In a desktop entry
    // Hidden=true means the entry is to be treated as deleted, so the file's presence alone does
    // not count as registered.
    std::ofstream(item.entryPath(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

// The failure's text goes into a Korean status line: it says in Korean what
// failed, never the system's English message.
TEST_F(XdgAutostartTest, AFailureSaysInKoreanWhatFailed) {
    // A regular file where a parent folder is needed makes creating the folder fail with ENOTDIR,
    // even for root, whom a permission-based failure would not stop.
    std::ofstream(root_ / "not a folder") << "x";
    XdgAutostartLoginItem item(root_ / "not a folder" / "autostart", executable_);
    const LoginItemChange change = item.registerApplication();
    ASSERT_FALSE(change.succeeded);
    EXPECT_EQ(change.errorDescription,
              "자동 실행 폴더를 만들지 못했습니다(오류 " + std::to_string(ENOTDIR) + ").");
}

TEST_F(XdgAutostartTest, TheEntryIsAValidDesktopEntryOfTheApplication) {
    // A program path with every character the format reserves.
    fs::create_directories(root_ / "odd $dir%\\\"q");
    // Unescaped, the folder is called odd $dir%\"q: a space, a dollar sign, a percent sign, a
    // backslash and a double quote. The enabled status below shows that the quoted path is also
    // recognised again when the entry is read.
    const auto odd = root_ / "odd $dir%\\\"q" / "quorvel-host";
    std::ofstream(odd) << "#!/bin/sh\n";
    XdgAutostartLoginItem item(root_ / "autostart", odd);
    ASSERT_TRUE(item.registerApplication().succeeded);
    const auto text = entryText(item);
    EXPECT_NE(text.find("\nName=Brelvane\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=app.quorvel.host\n"), std::string::npos) << text;
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    if (!test::commandOutput("command -v desktop-file-validate")) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("desktop-file-validate is not installed");
    }
    auto options = test::ChildProcess::program({"desktop-file-validate", item.entryPath()});
    // Both streams go to one file, which must end up empty: a warning fails the test even when the
    // validator exits with 0.
    options.output = options.errors = root_ / "validate.out";
    test::ChildProcess validate(options);
    const auto status = validate.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << test::readText(root_ / "validate.out");
    EXPECT_EQ(test::readText(root_ / "validate.out"), "");
}

TEST_F(XdgAutostartTest, AnEntryUnderTheEarlierNameCountsUntilItIsReplaced) {
    XdgAutostartLoginItem item(root_ / "autostart", executable_);
    const auto legacy = root_ / "autostart" / "quorvel-host.desktop";
    auto writeLegacy = [&] {
        fs::create_directories(legacy.parent_path());
        std::ofstream(legacy) << "[Desktop Entry]\nType=Application\nName=Quorvel Host\nExec=\""
                              << executable_.string() << "\" --background\n";
    };
    writeLegacy();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    // Switching on again writes the new entry and drops the old one, which
    // would otherwise start a second host at login.
    ASSERT_TRUE(item.registerApplication().succeeded);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    // Now both entries exist, the new one from registering and the old one written again, so
    // unregistering has to remove two files.
    writeLegacy();
    ASSERT_TRUE(item.unregisterApplication().succeeded);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartTest, TellsAnInstalledProgramFromABuildFolders) {
    auto program = [&](const fs::path& relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "#!/bin/sh\n";
        return root_ / relative;
    };
    auto entryOfPrefix = [&](const fs::path& prefix) {
        fs::create_directories(root_ / prefix / "share" / "applications");
        std::ofstream(root_ / prefix / "share" / "applications" / "app.quorvel.host.desktop")
            << "[Desktop Entry]\n";
    };
    // Only usr gets a desktop entry under share/applications. opt/bin has the same folder shape
    // without one, so a folder called bin is not enough to count as installed.
    entryOfPrefix("usr");
    struct Case {
        const char* what;
        fs::path program;
        bool fromBuildFolder;
    };
    const Case cases[] = {
        {"installed in a prefix", program("usr/bin/quorvel-host"), false},
        {"a build tree's program", program("build/release/app/ui/quorvel-host"), true},
        {"a bin folder with no desktop entry beside it", program("opt/bin/quorvel-host"), true},
    };
    for (const auto& c : cases) {
        // The cases share one autostart folder, so from the second case on registering must
        // replace an entry that names the previous case's program.
        XdgAutostartLoginItem item(root_ / "autostart", c.program);
        EXPECT_EQ(item.runsFromBuildFolder(), c.fromBuildFolder) << c.what;
        EXPECT_EQ(isInstalledProgram(c.program), !c.fromBuildFolder) << c.what;
        // Either way the entry starts the program that is running.
        ASSERT_TRUE(item.registerApplication().succeeded) << c.what;
        EXPECT_NE(entryText(item).find("Exec=\"" + c.program.string() + "\" --background\n"),
                  std::string::npos)
            << c.what;
    }
}

TEST(DesktopEntryExec, QuotesReservedCharacters) {
    EXPECT_EQ(desktopEntryExecQuoted("/opt/q/host"), "\"/opt/q/host\"");
    // The file's text is "/a b/\\$x\\"y%%". Two backslashes stand before the dollar sign and the
    // quote because an entry is unescaped twice, first as a string value and then as a quoted
    // argument. The percent sign is doubled since a single one starts a field code.
    EXPECT_EQ(desktopEntryExecQuoted("/a b/$x\"y%"), "\"/a b/\\\\$x\\\\\"y%%\"");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
