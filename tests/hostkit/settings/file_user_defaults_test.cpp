#include "hostkit/settings/file_user_defaults.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class FileUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() /
                     ("quorvel-defaults-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory_);
        file_ = directory_ / "quorvel" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(directory_); }

    void writeRaw(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }

    static std::chrono::system_clock::time_point fixedTime() {
        return std::chrono::system_clock::from_time_t(1'765'000'000);
    }

    fs::path directory_;
    fs::path file_;
};

TEST_F(FileUserDefaultsTest, ASecondInstanceReadsWhatTheFirstWroteWithKindsKept) {
    {
        FileUserDefaults defaults(file_);
        defaults.set("Quorvel.Host.ConnectionPolicy", "wiredOnly");
        defaults.set("Quorvel.Host.TouchInputEnabled", false);
        defaults.set("Quorvel.Host.DeviceSessionRoles.v1.abc", 3);
        defaults.set("Quorvel.Host.ProgramAudioVolume", 0.55);
        defaults.set("Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1", Bytes{1, 2, 255});
        defaults.set("Quorvel.Host.TrustedUSBBindings.v1",
                     DefaultsDictionary{{"usb-1", "5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"}});
        defaults.set("Quorvel.Host.Gone", "x");
        defaults.remove("Quorvel.Host.Gone");
        EXPECT_EQ(defaults.persistenceProblem(), "");
    }
    FileUserDefaults reread(file_);
    EXPECT_EQ(reread.string("Quorvel.Host.ConnectionPolicy"), "wiredOnly");
    EXPECT_EQ(reread.boolean("Quorvel.Host.TouchInputEnabled"), false);
    EXPECT_EQ(reread.integer("Quorvel.Host.DeviceSessionRoles.v1.abc"), 3);
    EXPECT_EQ(reread.number("Quorvel.Host.ProgramAudioVolume"), 0.55);
    EXPECT_EQ(reread.data("Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1"),
              (Bytes{1, 2, 255}));
    EXPECT_EQ(reread.dictionary("Quorvel.Host.TrustedUSBBindings.v1")->at("usb-1"),
              DefaultsValue("5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"));
    EXPECT_FALSE(reread.object("Quorvel.Host.Gone"));
    EXPECT_EQ(reread.keysWithPrefix("Quorvel.Host.DeviceSessionRoles.v1.").size(), 1u);

    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(FileUserDefaultsTest, AWrongKindReadsAsAbsent) {
    InMemoryUserDefaults defaults;
    defaults.set("flag", 1);
    defaults.set("text", true);
    defaults.set("count", 2.5);
    EXPECT_FALSE(defaults.boolean("flag"));
    EXPECT_FALSE(defaults.string("text"));
    EXPECT_FALSE(defaults.integer("count"));
    EXPECT_EQ(defaults.number("flag"), 1.0);  // an integer is still a number
    EXPECT_FALSE(defaults.number("text"));
}

TEST_F(FileUserDefaultsTest, ADamagedFileIsKeptAsideAndNeverOverwritten) {
    writeRaw(
        "{\"version\":1,\"values\":{\"Quorvel.Host.ConnectionPolicy\":{\"string\":\"usbOnly\"");
    FileUserDefaults defaults(file_, fixedTime);
    EXPECT_FALSE(defaults.string("Quorvel.Host.ConnectionPolicy"));
    EXPECT_NE(defaults.persistenceProblem().find("보관했습니다"), std::string::npos);

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
        if (entry.path().filename().string().starts_with("defaults.json.damaged-"))
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside[0]);
    std::string keptText((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_NE(keptText.find("usbOnly"), std::string::npos);

    defaults.set("Quorvel.Host.ConnectionPolicy", "automatic");
    FileUserDefaults reread(file_);
    EXPECT_EQ(reread.string("Quorvel.Host.ConnectionPolicy"), "automatic");
    EXPECT_EQ(reread.persistenceProblem(), "");
}

TEST_F(FileUserDefaultsTest, EntriesOfUnknownShapeAreSkippedOthersKept) {
    writeRaw(R"({"version":1,"values":{
        "a":{"string":"kept"},
        "b":{"integer":"not a number"},
        "c":{"string":"x","bool":true},
        "d":{"float":1.5},
        "e":"bare",
        "f":{"integer":1.5},
        "g":{"data":"not base64!"}}})");
    FileUserDefaults defaults(file_);
    EXPECT_EQ(defaults.persistenceProblem(), "");
    EXPECT_EQ(defaults.keysWithPrefix(""), (std::vector<std::string>{"a"}));
}

TEST_F(FileUserDefaultsTest, ANonFiniteDoubleStaysInMemoryAndTheFileStaysReadable) {
    FileUserDefaults defaults(file_);
    defaults.set("good", 1.5);
    defaults.set("bad", std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isinf(*defaults.number("bad")));
    FileUserDefaults reread(file_);
    EXPECT_EQ(reread.number("good"), 1.5);
    EXPECT_FALSE(reread.object("bad"));
    EXPECT_EQ(reread.persistenceProblem(), "");
}

TEST_F(FileUserDefaultsTest, DefaultLocationFollowsXdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", "/tmp/quorvel-xdg", 1);
    EXPECT_EQ(FileUserDefaults::defaultLocation(),
              fs::path("/tmp/quorvel-xdg/quorvel/defaults.json"));
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored, as XDG says
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(FileUserDefaults::defaultLocation(),
              fs::path("/home/someone/.config/quorvel/defaults.json"));
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorvel
