#include "hostkit/login/xdg_autostart_login_item.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quorvel-autostart-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin dir");
        executable_ = root_ / "bin dir" / "quorvel-host";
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
    EXPECT_NE(entryText(item).find("Exec=\"" + executable_.string() + "\" --background\n"),
              std::string::npos);
    ASSERT_TRUE(item.unregisterApplication().succeeded);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartTest, AnEntryForAMovedOrMissingProgramIsNotFound) {
    XdgAutostartLoginItem item(root_ / "autostart", executable_);
    ASSERT_TRUE(item.registerApplication().succeeded);
    XdgAutostartLoginItem moved(root_ / "autostart", root_ / "elsewhere" / "quorvel-host");
    EXPECT_EQ(moved.status(), LoginItemStatus::notFound);
    EXPECT_FALSE(moved.registerApplication().succeeded);

    fs::remove(executable_);
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
}

TEST_F(XdgAutostartTest, ADisabledEntryIsNotRegistered) {
    XdgAutostartLoginItem item(root_ / "autostart", executable_);
    ASSERT_TRUE(item.registerApplication().succeeded);
    std::ofstream(item.entryPath(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

// The failure's text goes into a Korean status line: it says in Korean what
// failed, never the system's English message.
TEST_F(XdgAutostartTest, AFailureSaysInKoreanWhatFailed) {
    std::ofstream(root_ / "not a folder") << "x";
    XdgAutostartLoginItem item(root_ / "not a folder" / "autostart", executable_);
    const LoginItemChange change = item.registerApplication();
    ASSERT_FALSE(change.succeeded);
    EXPECT_EQ(change.errorDescription,
              "자동 실행 폴더를 만들지 못했습니다(오류 " + std::to_string(ENOTDIR) + ").");
}

TEST(DesktopEntryExec, QuotesReservedCharacters) {
    EXPECT_EQ(desktopEntryExecQuoted("/opt/q/host"), "\"/opt/q/host\"");
    EXPECT_EQ(desktopEntryExecQuoted("/a b/$x\"y%"), "\"/a b/\\\\$x\\\\\"y%%\"");
}

}  // namespace
}  // namespace quorvel
