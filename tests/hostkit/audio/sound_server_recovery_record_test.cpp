/*
 * Checks that the recovery record survives a trip through its JSON file and that damaged files do
 * no harm. Each test gets a fresh folder under /tmp; one writes through the store and reads back,
 * the other puts text in the file by hand and lets the store read it.
 */
#include "hostkit/audio/sound_server_recovery_record.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

class SoundServerRecoveryStoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // literal.
        char pattern[] = "/tmp/quorvel-recovery-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // SetUp does not create the inner folder, so save() has to succeed without it.
    std::filesystem::path file() const { return folder_ / "quorvel" / "output-isolation.json"; }
    void write(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        // The temporary stream replaces the old text and closes at the end of the statement, so a
        // following load sees the whole content.
        std::ofstream(file()) << text;
    }

    std::filesystem::path folder_;
};

// Every field comes back as it was written, both sinks' modules among them,
// so a crash at any step leaves the next start all it must undo.
TEST_F(SoundServerRecoveryStoreFile, EveryChangeComesBackAsWritten) {
    const SoundServerRecoveryStore store(file());
    SoundServerRecoveryRecord record;
    record.isolationUUID = Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.isolationModule = 17;
    record.newProgramsModule = 18;
    record.isolationSinkName = "quorvel_isolation_6f9619ff8b86d011b42d00c04fc964ff";
    record.movedStreams = {{4, "speakers"}, {9, "headphones"}};
    record.mutedSinks = {"speakers"};
    ASSERT_TRUE(store.save(record));
    EXPECT_EQ(store.load(), record);

    store.clear();
    EXPECT_TRUE(store.load().isEmpty());
    SoundServerRecoveryRecord second;
    second.newProgramsModule = 3;
    EXPECT_FALSE(second.isEmpty()) << "a loaded module alone is still something to undo";
}

TEST_F(SoundServerRecoveryStoreFile, AnOlderOrBrokenFileReadsAsWhatItHolds) {
    const SoundServerRecoveryStore store(file());
    // A file of a host from before the second sink.
    write(R"({"isolationUUID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isolationModule":5,)"
          R"("isolationSinkName":"quorvel_isolation_x","movedStreams":[],"mutedSinks":[]})");
    const auto older = store.load();
    EXPECT_EQ(older.isolationModule, 5u);
    EXPECT_FALSE(older.newProgramsModule);
    // Text cut short, a wrong top-level type and a field of the wrong type: each must read as an
    // empty record.
    for (const char* broken : {"{", "[]", R"({"newProgramsModule":"five"})"}) {
        write(broken);
        EXPECT_TRUE(store.load().isEmpty()) << broken;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
