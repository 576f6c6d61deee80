/*
 * Exercises a JSON-backed settings store against real files in a temporary folder. A test puts
 * text or an odd kind of file at the settings path, opens a store on it, and compares the values,
 * the reported problem and the disk with what it expects. The table test sends its rows through
 * one loop, and its permission rows run in a forked child when the process is root. Several tests
 * open a second store on the same path, so what they read has come from disk and not from the
 * first store's memory.
 */
#include "hostkit/settings/file_user_defaults.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <variant>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

// Gives a test its own folder and a settings path two levels below it. Neither level exists at the
// start: a test that needs a file there calls writeRaw or makes the folder itself, and the others
// leave that to the store.
class FileUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name are both part of the path, so test processes running
        // side by side do not touch each other's files.
        directory_ = fs::temp_directory_path() /
                     ("quorvel-defaults-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that crashed before TearDown may have left a folder of the same name; its old
        // settings would otherwise be read as this test's start state.
        fs::remove_all(directory_);
        file_ = directory_ / "quorvel" / "defaults.json";
    }
    void TearDown() override { fs::remove_all(directory_); }

    // Puts text at the settings path without going through the store, which is how damaged or
    // foreign content gets there. The temporary stream closes at the end of the statement, so the
    // text is on disk when this returns.
    void writeRaw(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }

    // Handed to the store as a function in place of a real clock, so nothing the store derives
    // from the time differs between runs. It is static because the store calls it without a
    // fixture object.
    static std::chrono::system_clock::time_point fixedTime() {
        return std::chrono::system_clock::from_time_t(1'765'000'000);
    }

    fs::path directory_;
    fs::path file_;
};

// Returns the bytes unchanged, since binary mode does no newline translation. A file that is
// missing or can't be opened gives an empty string, the same as an empty file.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A settings document whose one value is `levels` dictionaries deep around a
// string, the shape a saved layout has.
std::string nestedDocument(int levels) {
    // With levels = 1 the result is
    // {"version":1,"values":{"Quorvel.Layout.A":{"dictionary":{"m":{"string":"leaf"}}}}}. Each
    // level opens two braces, so each must close two; the last pair closes "values" and the
    // document.
    std::string text = R"({"version":1,"values":{"Quorvel.Layout.A":)";
    for (int i = 0; i < levels; ++i) text += R"({"dictionary":{"m":)";
    text += R"({"string":"leaf"})";
    for (int i = 0; i < levels; ++i) text += "}}";
    return text + "}}";
}

// Follows the "m" members that nestedDocument writes and counts the dictionaries until it meets
// another kind of value. A missing key gives 0, so a refused document can't pass for a nested one.
int dictionaryDepth(const UserDefaults& defaults, std::string_view key) {
    auto value = defaults.object(key);
    int depth = 0;
    while (value) {
        const auto* members = std::get_if<DefaultsDictionary>(&value->storage);
        if (!members) break;
        ++depth;
        // The member is copied out first because it lives inside value; assigning it directly
        // would read from the storage that the assignment is replacing.
        DefaultsValue inner = members->at("m");
        value = std::move(inner);
    }
    return depth;
}

// Lists the direct entries, subfolders included, without descending. Comparing the whole list also
// reveals leftover temporary or set-aside files that a check on one name would miss.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The account a test gives up root for: root passes every permission check,
// so a case about permissions runs as this user.
constexpr uid_t kUnprivileged = 65534;

// Makes the unprivileged user the owner of a path that root created, so that the mode bits alone
// decide what that user may do. Without root the test already owns the path and nothing is
// changed.
void handOver(const fs::path& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), kUnprivileged, kUnprivileged), 0);
    }
}

// Counts the failed checks recorded so far for the running test, fatal or not. withoutPrivileges
// compares two of these counts to learn whether its body added any.
int failureCount() {
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int count = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        if (result->GetTestPartResult(i).failed()) ++count;
    }
    return count;
}

// Runs `body` without root's privileges: in a child that became an ordinary
// user when the test runs as root, else in place.
void withoutPrivileges(const std::function<void()>& body) {
    // A process that isn't root is already bound by permission checks, so no child is needed.
    if (::geteuid() != 0) return body();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user id is no longer root's, the process may not
        // change its group any more. Exit status 2 tells a failed switch apart from a failed
        // check, which gives 1.
        if (::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0) ::_exit(2);
        // The child inherits the failures recorded so far; only its own count.
        const int before = failureCount();
        // The body works on the child's copy of memory. Variables it changes stay unchanged in the
        // parent; what reaches the parent is the exit status and whatever was done to the disk.
        // _exit then ends the child here, before it could go on to run TearDown or the remaining
        // tests.
        body();
        ::_exit(failureCount() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal fails the check too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the unprivileged run failed with status " << status;
}

// Whatever stands at the settings path, the store opens, says what is wrong,
// and loses nothing of the user's: each row makes one hostile path, opens the
// store, makes one change and checks what is on disk.
TEST_F(FileUserDefaultsTest, HostilePathsStartOnDefaultsSayWhyAndLoseNothing) {
    const std::string kept =
        R"({"version":1,"values":{"Quorvel.Host.ConnectionPolicy":{"string":"usbOnly"}}})";
    // One row of the table. make and afterChange run in the test process with its full rights,
    // while afterOpening runs next to the store, which may be in the unprivileged child. What
    // happens on disk therefore has to be checked in afterChange.
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& file)> make;
        bool withoutPrivileges;
        // In the problem at start; empty for none.
        std::string problem;
        // May be null, in which case the loop skips it.
        std::function<void(FileUserDefaults& defaults)> afterOpening;
        // Must be set in each row: the loop calls it without a test for null, and an empty
        // std::function throws when called.
        std::function<void(const fs::path& folder, const fs::path& file)> afterChange;
    };
    // The first two rows stand on either side of the depth limit: a document exactly at the limit
    // must load whole and survive a rewrite, while one of 100,000 levels must be refused without
    // using up the stack.
    const Case cases[] = {
        {"nesting at the bound",
         [](auto&, auto& file) {
             std::ofstream(file) << nestedDocument(FileUserDefaults::kMaximumValueDepth);
         },
         false, "",
         [](auto& defaults) {
             // Equality, not just a non-empty value, shows that no inner level was cut off on
             // loading.
             EXPECT_EQ(dictionaryDepth(defaults, "Quorvel.Layout.A"),
                       FileUserDefaults::kMaximumValueDepth);
         },
         [](auto&, auto& file) {
             // The loop has changed another key by now, so this reads the nested value back after
             // the store wrote the document itself.
             FileUserDefaults reread(file);
             EXPECT_EQ(dictionaryDepth(reread, "Quorvel.Layout.A"),
                       FileUserDefaults::kMaximumValueDepth);
         }},
        {"nesting far above the bound",
         [](auto&, auto& file) { std::ofstream(file) << nestedDocument(100'000); }, false, "중첩",
         [](auto& defaults) { EXPECT_FALSE(defaults.object("Quorvel.Layout.A")); },
         [](auto& folder, auto&) {
             // The refused document must still exist under a set-aside name with its bytes
             // unchanged, because the change that followed has put a new file at the settings
             // path.
             bool found = false;
             for (const auto& name : namesIn(folder)) {
                 if (!name.starts_with("defaults.json.damaged-")) continue;
                 found = true;
                 EXPECT_EQ(readAll(folder / name), nestedDocument(100'000));
             }
             EXPECT_TRUE(found);
         }},
        {"a file above the size bound",
         [&](auto&, auto& file) {
             // The padding is white space, which JSON allows after a document. The text would
             // parse, so its size is the one reason left to refuse it: kept.size() bytes more than
             // the maximum.
             std::ofstream(file) << kept << std::string(FileUserDefaults::kMaximumFileSize, ' ');
         },
         false, "MiB",
         [](auto& defaults) { EXPECT_FALSE(defaults.object("Quorvel.Host.ConnectionPolicy")); },
         [&](auto& folder, auto&) {
             bool found = false;
             for (const auto& name : namesIn(folder)) {
                 if (!name.starts_with("defaults.json.damaged-")) continue;
                 found = true;
                 // Comparing the beginning is enough to show the user's settings survived; the
                 // rest is padding.
                 EXPECT_EQ(readAll(folder / name).substr(0, kept.size()), kept);
             }
             EXPECT_TRUE(found);
         }},
        {"a FIFO", [](auto&, auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false,
         "일반 파일이 아닌", nullptr,
         [](auto& folder, auto& file) {
             // lstat looks at the entry itself. The FIFO must still stand there, neither replaced
             // by a regular file nor moved aside. Opening a FIFO to read normally blocks until a
             // writer comes, so a store that opened it blindly would hang this row.
             struct stat info {};
             ASSERT_EQ(::lstat(file.c_str(), &info), 0);
             EXPECT_TRUE(S_ISFIFO(info.st_mode));
             EXPECT_EQ(namesIn(folder), std::vector<std::string>{"defaults.json"});
         }},
        {"a folder", [](auto&, auto& file) { fs::create_directory(file); }, false,
         "일반 파일이 아닌", nullptr,
         [](auto& folder, auto& file) {
             // symlink_status doesn't follow links, so this holds only for a real folder at the
             // settings path.
             EXPECT_TRUE(fs::is_directory(fs::symlink_status(file)));
             EXPECT_EQ(namesIn(folder), std::vector<std::string>{"defaults.json"});
         }},
        {"a symbolic link",
         [&](auto& folder, auto& file) {
             // The link target is relative and is resolved from the folder that holds the link, so
             // it names the file written just above it.
             fs::create_directories(folder / "dotfiles");
             std::ofstream(folder / "dotfiles" / "quorvel.json") << kept;
             fs::create_symlink("dotfiles/quorvel.json", file);
         },
         false, "",
         [](auto& defaults) {
             EXPECT_EQ(defaults.string("Quorvel.Host.ConnectionPolicy"), "usbOnly");
         },
         [](auto& folder, auto& file) {
             // Replacing the settings path by a rename would turn the link into a regular file.
             // The link has to stay, and the new value has to arrive in the file it points to,
             // next to the old one.
             EXPECT_EQ(fs::read_symlink(file), "dotfiles/quorvel.json");
             FileUserDefaults reread(folder / "dotfiles" / "quorvel.json");
             EXPECT_EQ(reread.string("Quorvel.Host.ConnectionPolicy"), "usbOnly");
             EXPECT_EQ(reread.boolean("Quorvel.Host.TouchInputEnabled"), false);
             EXPECT_EQ(namesIn(folder / "dotfiles"), std::vector<std::string>{"quorvel.json"});
         }},
        {"an unreadable file",
         [&](auto&, auto& file) {
             // Root created this file and mode 0000 grants nobody else access, so the child can't
             // read it. The store then starts without the stored policy.
             std::ofstream(file) << kept;
             ::chmod(file.c_str(), 0000);
         },
         true, "읽을 권한이 없어",
         [](auto& defaults) { EXPECT_FALSE(defaults.object("Quorvel.Host.ConnectionPolicy")); },
         [&](auto& folder, auto& file) {
             struct stat info {};
             ASSERT_EQ(::stat(file.c_str(), &info), 0);
             // The mode is checked before it is opened up to 0600 below, which a run without root
             // needs in order to read the file back. The unchanged text shows that the new value
             // was not written over settings the store could not read.
             EXPECT_EQ(info.st_mode & 0777, 0000u);
             ::chmod(file.c_str(), 0600);
             EXPECT_EQ(readAll(file), kept);
             EXPECT_EQ(namesIn(folder), std::vector<std::string>{"defaults.json"});
         }},
        {"a read-only folder",
         [&](auto& folder, auto& file) {
             // File and folder go to the unprivileged user, so the folder's missing write bit is
             // what stops the store. Reading still works, which is why the stored policy is
             // expected although a problem is reported.
             std::ofstream(file) << kept;
             handOver(file);
             handOver(folder);
             ::chmod(folder.c_str(), 0555);
         },
         true, "설정 폴더",
         [](auto& defaults) {
             EXPECT_EQ(defaults.string("Quorvel.Host.ConnectionPolicy"), "usbOnly");
         },
         [&](auto& folder, auto& file) {
             struct stat info {};
             ASSERT_EQ(::stat(folder.c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 0777, 0555u);
             EXPECT_EQ(readAll(file), kept);
             EXPECT_EQ(namesIn(folder), std::vector<std::string>{"defaults.json"});
         }},
        {"entries of the wrong kind",
         [](auto&, auto& file) {
             // These entries are well formed but hold another kind than the getters ask for, or,
             // inside the dictionary, a kind named "date". They must read as absent and yet come
             // through a rewrite.
             std::ofstream(file) << R"({"version":1,"values":{)"
                                    R"("Quorvel.Host.AccessoryInputEnabled":{"string":"yes"},)"
                                    R"("Quorvel.Host.ConnectionPolicy":{"array":["usbOnly"]},)"
                                    R"("Quorvel.Layout.A":{"dictionary":{"x":{"date":1}}}}})";
         },
         false, "",
         [](auto& defaults) {
             EXPECT_FALSE(defaults.boolean("Quorvel.Host.AccessoryInputEnabled"));
             EXPECT_FALSE(defaults.object("Quorvel.Host.ConnectionPolicy"));
         },
         [](auto&, auto& file) {
             const std::string text = readAll(file);
             // The input has no space after its colons. Finding "string": "yes" with a space shows
             // that the store rewrote the file and carried the entry along.
             EXPECT_NE(text.find(R"("string": "yes")"), std::string::npos) << text;
             EXPECT_NE(text.find(R"("usbOnly")"), std::string::npos) << text;
             EXPECT_NE(text.find(R"("date": 1)"), std::string::npos) << text;
             EXPECT_NE(text.find("Quorvel.Host.TouchInputEnabled"), std::string::npos) << text;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty folder, so a file set aside by one row can't satisfy the
        // search in the next.
        fs::remove_all(directory_);
        const fs::path folder = file_.parent_path();
        fs::create_directories(folder);
        c.make(folder, file_);
        // The store lives inside this lambda and is destroyed when it ends, so afterChange looks
        // at the disk with no store open.
        auto run = [&] {
            FileUserDefaults defaults(file_, fixedTime);
            if (c.problem.empty()) {
                // The problem is read before the change below, so it describes the opening alone.
                EXPECT_EQ(defaults.persistenceProblem(), "");
            } else {
                EXPECT_NE(defaults.persistenceProblem().find(c.problem), std::string::npos)
                    << defaults.persistenceProblem();
            }
            if (c.afterOpening) c.afterOpening(defaults);
            defaults.set("Quorvel.Host.TouchInputEnabled", false);
            // The new value must be readable in memory even in rows where it can't be saved.
            EXPECT_EQ(defaults.boolean("Quorvel.Host.TouchInputEnabled"), false);
        };
        if (c.withoutPrivileges) {
            withoutPrivileges(run);
        } else {
            run();
        }
        // Checks come first because some rows look at the folder's mode. The chmod after them
        // gives back write permission, without which an ordinary user could not delete the
        // folder's contents for the next row or in TearDown.
        c.afterChange(folder, file_);
        ::chmod(folder.c_str(), 0700);
    }
}

// A start that finds nothing to change leaves the file as it was: it is not
// rewritten (in a new form, a new inode) just because a value was set again.
TEST_F(FileUserDefaultsTest, SettingTheStoredValueAgainWritesNothing) {
    writeRaw(
        R"({"version":1,"values":{"Quorvel.Host.ProgramAudioAutoSkinMode.v1":{"string":"recommendOnly"}}})");
    struct stat before {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    FileUserDefaults defaults(file_);
    defaults.set("Quorvel.Host.ProgramAudioAutoSkinMode.v1", "recommendOnly");
    // Removing a key that isn't there counts as no change either, so it must not cause a write.
    defaults.remove("Quorvel.Host.Absent");
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    // A new inode would betray a file replaced by a rename; the text comparison below catches one
    // rewritten in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(
        readAll(file_),
        R"({"version":1,"values":{"Quorvel.Host.ProgramAudioAutoSkinMode.v1":{"string":"recommendOnly"}}})");
}

// The folder the store makes is one user's; a folder the user made keeps the
// mode the user gave it.
TEST_F(FileUserDefaultsTest, MakesAMissingFolderPrivateAndKeepsAnExistingFoldersMode) {
    {
        // Nothing exists at the path yet, so the store has to create the folder in order to save.
        // The inner scope closes this store before the mode is changed.
        FileUserDefaults defaults(file_);
        defaults.set("a", 1);
    }
    struct stat info {};
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // 0750 differs from the 0700 the store uses, so a store that reset the mode would be noticed.
    ASSERT_EQ(::chmod(file_.parent_path().c_str(), 0750), 0);
    FileUserDefaults defaults(file_);
    // The value has to differ from the stored 1: setting the same value again writes nothing, and
    // the folder would not be touched at all.
    defaults.set("a", 2);
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
}

// Without a home the settings go nowhere shared: changes stay in memory, and
// the problem says so.
TEST_F(FileUserDefaultsTest, WithoutAHomeChangesStayInMemory) {
    const char* home = std::getenv("HOME");
    // Copied into a string, because the pointer from getenv may become invalid once the
    // environment changes.
    const std::string savedHome = home ? home : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // Asked for while both variables are unset, with HOME put back right after. The empty result
    // is then passed to the store as its location.
    auto location = FileUserDefaults::defaultLocation();
    if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_FALSE(location);

    FileUserDefaults defaults(location);
    defaults.set("a", 1);
    EXPECT_EQ(defaults.integer("a"), 1);
    EXPECT_NE(defaults.persistenceProblem().find("HOME"), std::string::npos);
}

// Writes one value of each kind the getters offer and reads them through a second store. The inner
// scope ends the first store before the second opens.
TEST_F(FileUserDefaultsTest, ASecondInstanceReadsWhatTheFirstWroteWithKindsKept) {
    {
        FileUserDefaults defaults(file_);
        defaults.set("Quorvel.Host.ConnectionPolicy", "wiredOnly");
        defaults.set("Quorvel.Host.TouchInputEnabled", false);
        defaults.set("Quorvel.Host.DeviceSessionRoles.v1.abc", 3);
        // Compared for exact equality later, so the number must be written with enough digits to
        // give the same double back.
        defaults.set("Quorvel.Host.ProgramAudioVolume", 0.55);
        // The byte 255 would expose a store that treats bytes as signed or as text.
        defaults.set("Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1", Bytes{1, 2, 255});
        defaults.set("Quorvel.Host.TrustedUSBBindings.v1",
                     DefaultsDictionary{{"usb-1", "5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"}});
        // Set and removed again: the removal has to reach the disk as well, or the key would come
        // back in the second store.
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

// The getters return an empty optional for another kind, so EXPECT_FALSE asks whether a value is
// absent. Nothing is converted: 1 is not a boolean, and 2.5 is not cut down to the integer 2.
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

    // Exactly one set-aside copy is expected, and its text must still hold the value that could
    // not be loaded.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
        if (entry.path().filename().string().starts_with("defaults.json.damaged-"))
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside[0]);
    std::string keptText((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_NE(keptText.find("usbOnly"), std::string::npos);

    // The first store is still open when the second one reads, so set itself must have written the
    // file. The second store reports no problem because the new file is whole.
    defaults.set("Quorvel.Host.ConnectionPolicy", "automatic");
    FileUserDefaults reread(file_);
    EXPECT_EQ(reread.string("Quorvel.Host.ConnectionPolicy"), "automatic");
    EXPECT_EQ(reread.persistenceProblem(), "");
}

// The document parses, so each entry is judged alone: b and f hold no integer, c names two kinds,
// d names an unknown kind, e is a bare string and g is not base64. Skipping them is not reported
// as a problem.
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
    // An empty prefix matches every key, so this lists all the store loaded.
    EXPECT_EQ(defaults.keysWithPrefix(""), (std::vector<std::string>{"a"}));
}

// JSON has no way to write infinity. The store keeps such a value in memory and leaves it out of
// the file, so one bad number does not make the other settings unreadable.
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

// Only the computed path is compared; no store is opened, so nothing is created at these places.
// An absolute XDG_CONFIG_HOME wins, and otherwise the path is built from HOME and .config.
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

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
