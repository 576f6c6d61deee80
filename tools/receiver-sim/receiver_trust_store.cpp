/*
 * Keeps a receiver's identity and the signing keys of paired hosts, and mirrors them in one JSON
 * file when a folder is given. The folder constructor checks the folder, then either makes a fresh
 * identity and saves it, or loads the file and takes the private key from there or from the secret
 * store. That choice is held in keyInFile_, and each later save follows it. trustHost and
 * trustedHostKey share the host map under one mutex, and trustHost rewrites the whole file after
 * its change.
 */
#include "tools/receiver-sim/receiver_trust_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/support/json_coding.hpp"
#include "hostkit/files/atomic_file_replacement.hpp"

namespace quorvel {

namespace {

constexpr const char* kFileName = "receiver-trust.json";

struct StoredHost {
    DeviceID deviceID;
    Bytes signingPublicKey;
};

void to_json(Json& j, const StoredHost& value) {
    // from_json reads the same two key names, so a rename has to be made in both.
    json::put(j, "deviceID", value.deviceID);
    json::put(j, "signingPublicKey", value.signingPublicKey);
}

void from_json(const Json& j, StoredHost& value) {
    json::get(j, "deviceID", value.deviceID);
    json::get(j, "signingPublicKey", value.signingPublicKey);
}

void writeAtomically(const std::filesystem::path& file, const std::string& text) {
    // A true result from the replacement means failure, hence the throw without a negation.
    if (replaceFileAtomically(file, text, 0600)) {
        throw std::runtime_error("cannot write the trust store");
    }
}

// The folder holds a private key: a missing one is made for this user alone,
// and one that others may write into is refused, never re-moded (it may be a
// shared folder such as /tmp, whose mode its other users rely on).
void prepareFolder(const std::filesystem::path& directory) {
    // stat follows symbolic links, so a link is judged by the folder it points to.
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            throw std::runtime_error("the trust folder " + directory.string() +
                                     " cannot be reached: " + std::strerror(errno));
        }
        // Only the last folder gets mode 0700; its parents are made with the default mode. A bare
        // relative name has no parent to make.
        if (directory.has_parent_path())
            std::filesystem::create_directories(directory.parent_path());
        // EEXIST is accepted because another process may have made the folder since the first
        // stat. The second stat then fills info with the real type and mode for the checks below.
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make the trust folder " + directory.string() + ": " +
                                     std::strerror(errno));
        }
        if (::stat(directory.c_str(), &info) != 0) {
            throw std::runtime_error("cannot make the trust folder " + directory.string());
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        throw std::runtime_error("the trust folder " + directory.string() + " is not a folder");
    }
    // Only the write bits count: 0755 passes, while 0775 and 1777 are refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw std::runtime_error("the trust folder " + directory.string() +
                                 " is writable by other users; give a folder of your own "
                                 "(its mode is left as it is)");
    }
}

}  // namespace

// file_ stays empty here, which turns every save into a no-op.
ReceiverTrustStore::ReceiverTrustStore() : deviceID_(DeviceID::random()) {}

// Takes no lock, since no other thread can hold the object before its constructor returns.
ReceiverTrustStore::ReceiverTrustStore(std::filesystem::path directory, SecretStore* secrets) {
    prepareFolder(directory);
    file_ = directory / kFileName;
    std::ifstream in(*file_);
    if (!in) {
        // Drawn before the secret is written, because the identifier names the account the key
        // goes under.
        deviceID_ = DeviceID::random();
        // Where no Secret Service answers, the key goes into the 0600 file.
        keyInFile_ =
            !secrets || writeSecret(*secrets, std::string(kSecretService), deviceID_.description(),
                                    identity_.rawRepresentation().view()) != secret_status::success;
        // Comes after the key's place is settled: save writes the signing key only when keyInFile_
        // is true.
        save();
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    Json root;
    try {
        root = json::parse(text.str());
        deviceID_ = json::get<DeviceID>(root, "deviceID");
        // The file's content decides where the key is looked for, not whether a secret store was
        // passed in.
        keyInFile_ = root.is_object() && root.contains("signingKey");
        if (keyInFile_) {
            auto raw = json::get<Bytes>(root, "signingKey");
            identity_ = DeviceIdentity::fromRawRepresentation(raw);
            std::fill(raw.begin(), raw.end(), 0);
        }
        // If a device is listed twice, the later entry wins.
        for (const auto& host : json::get<std::vector<StoredHost>>(root, "trustedHosts")) {
            trustedHosts_[host.deviceID] = host.signingPublicKey;
        }
    } catch (const std::exception&) {
        throw std::runtime_error(
            "the trust store file is not readable; move it aside to start afresh");
    }
    if (keyInFile_) return;
    SecretReadResult stored;
    if (secrets) stored = secrets->read(std::string(kSecretService), deviceID_.description());
    // Stops here rather than going on, since identity_ still holds the key it was constructed
    // with, not the one that belongs to the loaded identifier.
    if (stored.status != secret_status::success || !stored.data) {
        throw std::runtime_error(
            "this receiver's identity key is kept in the Secret Service, which did not give it "
            "(status " +
            std::to_string(secrets ? stored.status : secret_status::notAvailable) +
            "); unlock the keyring, or move the trust folder aside to start afresh");
    }
    try {
        identity_ = DeviceIdentity::fromRawRepresentation(stored.data->view());
    } catch (const std::exception&) {
        throw std::runtime_error(
            "this receiver's identity key in the Secret Service is not a key; move the trust "
            "folder aside to start afresh");
    }
}

// Returns a copy made under the lock, so a later trustHost cannot change it in the caller's hands.
std::optional<Bytes> ReceiverTrustStore::trustedHostKey(const DeviceID& host) const {
    std::lock_guard lock(mutex_);
    auto found = trustedHosts_.find(host);
    if (found == trustedHosts_.end()) return std::nullopt;
    return found->second;
}

// A host that pairs again has its key replaced. The lock is held through save, so the map cannot
// change while it is being written out and two calls cannot write out of order.
void ReceiverTrustStore::trustHost(const DeviceID& host, Bytes signingPublicKey) {
    std::lock_guard lock(mutex_);
    trustedHosts_[host] = std::move(signingPublicKey);
    save();
}

// Does not lock: trustHost already holds the mutex, which is not recursive.
void ReceiverTrustStore::save() const {
    if (!file_) return;
    Json root = Json::object();
    json::put(root, "deviceID", deviceID_);
    // The file is built anew each time, so the key must go in again; without it the next load
    // would look in the secret store.
    if (keyInFile_) {
        auto secret = identity_.rawRepresentation();
        Bytes raw(secret.view().begin(), secret.view().end());
        json::put(root, "signingKey", raw);
        std::fill(raw.begin(), raw.end(), 0);
    }
    std::vector<StoredHost> hosts;
    // The map is ordered by device, so the order in the file does not depend on the order of
    // pairing.
    for (const auto& [id, key] : trustedHosts_) hosts.push_back({id, key});
    json::put(root, "trustedHosts", hosts);
    writeAtomically(*file_, json::dump(root));
}

}  // namespace quorvel
