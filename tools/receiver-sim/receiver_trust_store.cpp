#include "tools/receiver-sim/receiver_trust_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/support/json_coding.hpp"

namespace quorvel {

namespace {

constexpr const char* kFileName = "receiver-trust.json";

struct StoredHost {
    DeviceID deviceID;
    Bytes signingPublicKey;
};

void to_json(Json& j, const StoredHost& value) {
    json::put(j, "deviceID", value.deviceID);
    json::put(j, "signingPublicKey", value.signingPublicKey);
}

void from_json(const Json& j, StoredHost& value) {
    json::get(j, "deviceID", value.deviceID);
    json::get(j, "signingPublicKey", value.signingPublicKey);
}

void writeAtomically(const std::filesystem::path& file, const std::string& text) {
    auto temporary = file;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write the trust store");
    std::size_t written = 0;
    while (written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write the trust store");
        }
        written += static_cast<std::size_t>(n);
    }
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), file.c_str()) != 0) {
        throw std::runtime_error("cannot write the trust store");
    }
}

}  // namespace

ReceiverTrustStore::ReceiverTrustStore() : deviceID_(DeviceID::random()) {}

ReceiverTrustStore::ReceiverTrustStore(std::filesystem::path directory) {
    std::filesystem::create_directories(directory);
    ::chmod(directory.c_str(), 0700);
    file_ = directory / kFileName;
    std::ifstream in(*file_);
    if (!in) {
        deviceID_ = DeviceID::random();
        save();
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        auto root = json::parse(text.str());
        deviceID_ = json::get<DeviceID>(root, "deviceID");
        auto raw = json::get<Bytes>(root, "signingKey");
        identity_ = DeviceIdentity::fromRawRepresentation(raw);
        std::fill(raw.begin(), raw.end(), 0);
        for (const auto& host : json::get<std::vector<StoredHost>>(root, "trustedHosts")) {
            trustedHosts_[host.deviceID] = host.signingPublicKey;
        }
    } catch (const std::exception&) {
        throw std::runtime_error(
            "the trust store file is not readable; move it aside to start afresh");
    }
}

std::optional<Bytes> ReceiverTrustStore::trustedHostKey(const DeviceID& host) const {
    std::lock_guard lock(mutex_);
    auto found = trustedHosts_.find(host);
    if (found == trustedHosts_.end()) return std::nullopt;
    return found->second;
}

void ReceiverTrustStore::trustHost(const DeviceID& host, Bytes signingPublicKey) {
    std::lock_guard lock(mutex_);
    trustedHosts_[host] = std::move(signingPublicKey);
    save();
}

void ReceiverTrustStore::save() const {
    if (!file_) return;
    Json root = Json::object();
    json::put(root, "deviceID", deviceID_);
    auto secret = identity_.rawRepresentation();
    json::put(root, "signingKey", Bytes(secret.view().begin(), secret.view().end()));
    std::vector<StoredHost> hosts;
    for (const auto& [id, key] : trustedHosts_) hosts.push_back({id, key});
    json::put(root, "trustedHosts", hosts);
    writeAtomically(*file_, json::dump(root));
}

}  // namespace quorvel
