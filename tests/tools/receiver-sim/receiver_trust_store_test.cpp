#include "tools/receiver-sim/receiver_trust_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/support/uuid.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

class ReceiverTrustStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qv-sim-" + Uuid::random().lowercasedString());
        fs::create_directories(root_);
    }
    void TearDown() override {
        ::chmod(root_.c_str(), 0700);
        fs::remove_all(root_);
    }

    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
};

// The folder holds a private key, and it may be a folder others rely on
// (/tmp): a missing one is made private, one others may write into is
// refused, and no folder's mode is ever changed.
TEST_F(ReceiverTrustStoreTest, MakesAMissingFolderPrivateAndNeverRemodesAnExistingOne) {
    struct Case {
        const char* what;
        mode_t existingMode;  // 0: the folder does not exist yet
        bool refused;
        mode_t modeAfter;
    };
    const Case cases[] = {
        {"missing", 0, false, 0700},
        {"the user's own, group-readable", 0750, false, 0750},
        {"group-writable", 0770, true, 0770},
        {"shared like /tmp", 01777, true, 01777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root_ / ("trust-" + std::to_string(c.existingMode));
        if (c.existingMode != 0) {
            fs::create_directory(folder);
            ASSERT_EQ(::chmod(folder.c_str(), c.existingMode), 0);
        }
        if (c.refused) {
            try {
                ReceiverTrustStore store(folder);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find("writable by other users"),
                          std::string::npos)
                    << error.what();
            }
            EXPECT_FALSE(fs::exists(folder / "receiver-trust.json"));
        } else {
            ReceiverTrustStore store(folder);
            EXPECT_EQ(modeOf(folder / "receiver-trust.json"), 0600u);
        }
        EXPECT_EQ(modeOf(folder), c.modeAfter);
    }
}

// The private key stays out of the file when a secret store answers, and the
// file carries it only where none does; either way the next start is the
// same receiver.
TEST_F(ReceiverTrustStoreTest, KeepsTheKeyInTheSecretStoreWhenOneAnswers) {
    struct Case {
        const char* what;
        bool available;
        bool keyInFile;
    };
    const Case cases[] = {
        {"a secret store answers", true, false},
        {"no secret store answers", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root_ / (c.available ? "with" : "without");
        InMemorySecretStore secrets;
        if (!c.available) {
            secrets.failAlways(InMemorySecretStore::Operation::update, secret_status::notAvailable);
            secrets.failAlways(InMemorySecretStore::Operation::add, secret_status::notAvailable);
        }
        const DeviceID host = DeviceID::random();
        DeviceID id;
        Bytes publicKey;
        {
            ReceiverTrustStore store(folder, &secrets);
            store.trustHost(host, Bytes(32, 7));
            id = store.deviceID();
            publicKey = store.identity().signingPublicKey();
        }
        const std::string text = readAll(folder / "receiver-trust.json");
        EXPECT_EQ(text.find("signingKey") != std::string::npos, c.keyInFile) << text;
        EXPECT_EQ(secrets.item(std::string(ReceiverTrustStore::kSecretService), id.description()) !=
                      nullptr,
                  !c.keyInFile);

        ReceiverTrustStore reopened(folder, &secrets);
        EXPECT_EQ(reopened.deviceID(), id);
        EXPECT_EQ(reopened.identity().signingPublicKey(), publicKey);
        EXPECT_EQ(reopened.trustedHostKey(host), Bytes(32, 7));
    }
}

// A key kept in the secret store that cannot be had (a locked keyring) is
// said, never replaced by a new identity.
TEST_F(ReceiverTrustStoreTest, AKeyTheSecretStoreWithholdsIsReportedNotReplaced) {
    InMemorySecretStore secrets;
    { ReceiverTrustStore store(root_ / "trust", &secrets); }
    const std::string before = readAll(root_ / "trust" / "receiver-trust.json");
    secrets.failAlways(InMemorySecretStore::Operation::read, secret_status::interactionNotAllowed);
    EXPECT_THROW(ReceiverTrustStore(root_ / "trust", &secrets), std::runtime_error);
    EXPECT_THROW(ReceiverTrustStore(root_ / "trust"), std::runtime_error);
    EXPECT_EQ(readAll(root_ / "trust" / "receiver-trust.json"), before);
    EXPECT_EQ(secrets.itemCount(), 1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
