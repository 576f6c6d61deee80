#include "hostkit/settings/file_user_defaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/support/base64.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {

namespace {

constexpr int kFormatVersion = 1;

Json encodeValue(const DefaultsValue& value) {
    Json out = Json::object();
    std::visit(
        [&](const auto& typed) {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, std::string>) {
                out["string"] = typed;
            } else if constexpr (std::is_same_v<T, bool>) {
                out["bool"] = typed;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out["integer"] = typed;
            } else if constexpr (std::is_same_v<T, double>) {
                out["double"] = json::encode(typed);  // refuses non-finite values
            } else if constexpr (std::is_same_v<T, Bytes>) {
                out["data"] = base64Encode(typed);
            } else {
                Json members = Json::object();
                for (const auto& [key, member] : typed) members[key] = encodeValue(member);
                out["dictionary"] = std::move(members);
            }
        },
        value.storage);
    return out;
}

// Absent for an entry of any other shape.
std::optional<DefaultsValue> decodeValue(const Json& entry) {
    if (!entry.is_object() || entry.size() != 1) return std::nullopt;
    // The key and value of the object's only member, read through an iterator
    // into the object itself (a binding to items() would outlive its proxy).
    const std::string& kind = entry.begin().key();
    const Json& payload = entry.begin().value();
    try {
        if (kind == "string") return DefaultsValue(json::decode<std::string>(payload));
        if (kind == "bool") return DefaultsValue(json::decode<bool>(payload));
        if (kind == "integer") return DefaultsValue(json::decode<std::int64_t>(payload));
        if (kind == "double") return DefaultsValue(json::decode<double>(payload));
        if (kind == "data") return DefaultsValue(json::decode<Bytes>(payload));
        if (kind == "dictionary" && payload.is_object()) {
            DefaultsDictionary members;
            for (const auto& [key, member] : payload.items()) {
                if (auto decoded = decodeValue(member)) members.emplace(key, std::move(*decoded));
            }
            return DefaultsValue(std::move(members));
        }
    } catch (const JsonCodingError&) {
    }
    return std::nullopt;
}

std::string datedSuffix(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

void fsyncPath(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file, LocalTimeProvider now)
    : file_(std::move(file)), now_(std::move(now)) {
    load();
}

std::filesystem::path FileUserDefaults::defaultLocation() {
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "quorvel" / "defaults.json";
}

void FileUserDefaults::load() {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return;

    std::ifstream input(file_, std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    try {
        Json document = json::parse(text.str());
        if (!document.is_object() || !document.contains("values") ||
            !document["values"].is_object()) {
            throw JsonCodingError("not a settings document");
        }
        for (const auto& [key, entry] : document["values"].items()) {
            if (auto value = decodeValue(entry)) values_.set(key, std::move(*value));
        }
    } catch (const JsonCodingError&) {
        auto aside = file_;
        aside += ".damaged-" + datedSuffix(now_());
        std::filesystem::rename(file_, aside, error);
        damagedFileInPlace_ = static_cast<bool>(error);
        values_ = InMemoryUserDefaults();
        problem_ =
            error ? "설정 파일을 읽을 수 없어 기본값으로 시작했습니다. 파일은 그대로 두었습니다."
                  : "설정 파일이 손상되어 기본값으로 시작했습니다. 손상된 파일은 " +
                        aside.filename().string() + "(으)로 보관했습니다.";
    }
}

void FileUserDefaults::write() {
    // Never overwrite a damaged file that could not be moved aside.
    if (damagedFileInPlace_) return;

    Json values = Json::object();
    for (const auto& key : values_.keysWithPrefix("")) {
        try {
            values[key] = encodeValue(*values_.object(key));
        } catch (const JsonCodingError&) {
            // A value JSON cannot hold (a non-finite double) is kept in memory only.
        }
    }
    Json document = Json::object();
    document["version"] = kFormatVersion;
    document["values"] = std::move(values);
    std::string text = document.dump(2) + "\n";

    std::error_code error;
    auto directory = file_.parent_path();
    std::filesystem::create_directories(directory, error);
    ::chmod(directory.c_str(), 0700);

    auto temporary = file_;
    temporary += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ = "설정을 저장하지 못했습니다. 변경한 설정은 이번 실행 동안만 유지됩니다.";
        return;
    }
    const char* cursor = text.data();
    std::size_t remaining = text.size();
    bool ok = true;
    while (remaining > 0) {
        ssize_t written = ::write(fd, cursor, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        cursor += written;
        remaining -= static_cast<std::size_t>(written);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        problem_ = "설정을 저장하지 못했습니다. 변경한 설정은 이번 실행 동안만 유지됩니다.";
        return;
    }
    fsyncPath(directory, O_RDONLY | O_DIRECTORY);
}

std::optional<DefaultsValue> FileUserDefaults::object(std::string_view key) const {
    return values_.object(key);
}

void FileUserDefaults::set(std::string_view key, DefaultsValue value) {
    values_.set(key, std::move(value));
    write();
}

void FileUserDefaults::remove(std::string_view key) {
    if (!values_.object(key)) return;
    values_.remove(key);
    write();
}

std::vector<std::string> FileUserDefaults::keysWithPrefix(std::string_view prefix) const {
    return values_.keysWithPrefix(prefix);
}

}  // namespace quorvel
