#include "hostkit/settings/file_user_defaults.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "core/support/base64.hpp"
#include "core/support/json_coding.hpp"
#include "hostkit/files/atomic_file_replacement.hpp"
#include "hostkit/settings/user_defaults_file.hpp"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

constexpr int kFormatVersion = 1;

// The document holds "values", whose entries are objects, and each dictionary
// level of a value adds its payload object and its members' entry objects.
constexpr int kMaximumJsonDepth = 3 + 2 * FileUserDefaults::kMaximumValueDepth;

const std::string kKeptForThisRun = "변경한 설정은 이번 실행 동안만 유지됩니다.";

std::string inParentheses(const fs::path& path) {
    return "(" + path.string() + ")";
}

std::string noHomeText() {
    return "홈 폴더를 알 수 없어(HOME과 XDG_CONFIG_HOME이 모두 없음) 설정을 저장하지 않습니다. " +
           kKeptForThisRun;
}

std::string unreadableText(const fs::path& file, int error) {
    const bool denied = error == EACCES || error == EPERM;
    return "설정 파일" + inParentheses(file) +
           (denied ? "을 읽을 권한이 없어" : "을 읽을 수 없어") +
           " 기본값으로 시작했습니다. 파일은 그대로 두었고, " + kKeptForThisRun;
}

std::string notRegularFileText(const fs::path& file) {
    return "설정 파일 자리" + inParentheses(file) +
           "에 일반 파일이 아닌 항목이 있어 기본값으로 시작했습니다. 그 항목은 그대로 두었고, " +
           kKeptForThisRun;
}

std::string unresolvableLinkText(const fs::path& file) {
    return "설정 파일 링크" + inParentheses(file) +
           "가 가리키는 곳을 알 수 없어 설정을 저장할 수 없습니다. 링크는 그대로 두었고, " +
           kKeptForThisRun;
}

std::string fileNotWritableText(const fs::path& file) {
    return "설정 파일" + inParentheses(file) + "에 쓸 수 없어 설정을 저장할 수 없습니다. " +
           kKeptForThisRun;
}

std::string folderNotWritableText(const fs::path& folder, bool exists) {
    return "설정 폴더" + inParentheses(folder) + (exists ? "에 쓸 수 없어" : "를 만들 수 없어") +
           " 설정을 저장할 수 없습니다. " + kKeptForThisRun;
}

const std::string kNotSavedText = "설정을 저장하지 못했습니다. " + kKeptForThisRun;

// What a file moved aside under `asideName` was.
std::string damagedText(const std::string& asideName) {
    return "설정 파일이 손상되어 기본값으로 시작했습니다. 손상된 파일은 " + asideName +
           "(으)로 보관했습니다.";
}

std::string tooLargeText(const std::string& asideName) {
    return "설정 파일이 " + std::to_string(FileUserDefaults::kMaximumFileSize / (1024 * 1024)) +
           " MiB보다 커서 기본값으로 시작했습니다. 원래 파일은 " + asideName +
           "(으)로 보관했습니다.";
}

std::string tooDeepText(const std::string& asideName) {
    return "설정 파일의 값이 " + std::to_string(FileUserDefaults::kMaximumValueDepth) +
           "단계보다 깊게 중첩되어 기본값으로 시작했습니다. 원래 파일은 " + asideName +
           "(으)로 보관했습니다.";
}

// Whether no object or array in the JSON text nests deeper than `limit`,
// found without parsing: the parser, the decoder and the writer all take one
// level of the stack per level of nesting, so a deep file must never reach them.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// `depth` counts the dictionaries around the value; deeper values are not
// written, as they could not be read back.
Json encodeValue(const DefaultsValue& value, int depth = 1) {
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
                if (depth > FileUserDefaults::kMaximumValueDepth) {
                    throw JsonCodingError("dictionaries nested too deeply");
                }
                Json members = Json::object();
                for (const auto& [key, member] : typed) {
                    members[key] = encodeValue(member, depth + 1);
                }
                out["dictionary"] = std::move(members);
            }
        },
        value.storage);
    return out;
}

// Absent for an entry of any other shape. `whole` turns false when a member
// of a dictionary was left out for its shape.
std::optional<DefaultsValue> decodeValue(const Json& entry, bool& whole, int depth = 1) {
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
        if (kind == "dictionary" && payload.is_object() &&
            depth <= FileUserDefaults::kMaximumValueDepth) {
            DefaultsDictionary members;
            for (const auto& [key, member] : payload.items()) {
                if (auto decoded = decodeValue(member, whole, depth + 1)) {
                    members.emplace(key, std::move(*decoded));
                } else {
                    whole = false;
                }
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

// Renames without replacing: a file set aside earlier in the same second
// keeps its name.
bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails on an existing name too.
    return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
}

bool isWritable(const fs::path& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// Makes the missing folders of `folder` as 0700 (a configuration folder
// holds one user's settings); existing ones are left as they are.
std::error_code makeFolders(const fs::path& folder) {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) == 0) return {};
    if (errno != ENOENT) return {errno, std::system_category()};
    if (auto error = makeFolders(folder.parent_path())) return error;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {errno, std::system_category()};
    }
    return {};
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::optional<std::filesystem::path> file, LocalTimeProvider now)
    : file_(std::move(file)), now_(std::move(now)) {
    load();
}

std::optional<std::filesystem::path> FileUserDefaults::defaultLocation() {
    fs::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = fs::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / kUserDefaultsFolderName / kUserDefaultsFileName;
}

void FileUserDefaults::keepInMemory(std::string problem) {
    memoryOnly_ = true;
    problem_ = std::move(problem);
}

void FileUserDefaults::load() {
    if (!file_) return keepInMemory(noHomeText());

    std::error_code error;
    const fs::path target = resolveSymbolicLinks(*file_, error);
    if (error) {
        if (error.value() == ELOOP) return keepInMemory(unresolvableLinkText(*file_));
        return keepInMemory(unreadableText(*file_, error.value()));
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) return keepInMemory(unreadableText(*file_, errno));
        return checkWritable(target);  // nothing stored yet
    }
    // A FIFO would block the start, a device could be anything.
    if (!S_ISREG(info.st_mode)) return keepInMemory(notRegularFileText(*file_));

    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return keepInMemory(unreadableText(*file_, errno));
    read(fd, target);
    ::close(fd);
    if (!memoryOnly_) checkWritable(target);
}

void FileUserDefaults::read(int fd, const fs::path& target) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return keepInMemory(unreadableText(*file_, errno));
    if (!S_ISREG(info.st_mode)) return keepInMemory(notRegularFileText(*file_));

    std::string text;
    if (static_cast<std::uintmax_t>(info.st_size) <= kMaximumFileSize) {
        // One byte more than allowed tells a file that grew since fstat.
        text.resize(kMaximumFileSize + 1);
        std::size_t filled = 0;
        while (filled < text.size()) {
            ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return keepInMemory(unreadableText(*file_, errno));
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        text.resize(filled);
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaximumFileSize ||
        text.size() > kMaximumFileSize) {
        return setAside(target, tooLargeText);
    }
    if (!nestingWithin(text, kMaximumJsonDepth)) {
        return setAside(target, tooDeepText);
    }
    try {
        Json document = json::parse(text);
        if (!document.is_object() || !document.contains("values") ||
            !document["values"].is_object()) {
            throw JsonCodingError("not a settings document");
        }
        for (const auto& [key, entry] : document["values"].items()) {
            bool whole = true;
            auto value = decodeValue(entry, whole);
            if (value) values_.set(key, std::move(*value));
            if (!value || !whole) unreadEntries_.emplace(key, json::dump(entry));
        }
    } catch (const JsonCodingError&) {
        values_ = InMemoryUserDefaults();
        unreadEntries_.clear();
        setAside(target, damagedText);
    }
}

void FileUserDefaults::setAside(const fs::path& target,
                                std::string (*describe)(const std::string& asideName)) {
    const std::string stem = target.filename().string() + ".damaged-" + datedSuffix(now_());
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        if (renameWithoutReplacing(target, target.parent_path() / name)) {
            problem_ = describe(name);
            return;
        }
        if (errno != EEXIST) break;
    }
    // Never overwrite a file that could not be moved aside.
    keepInMemory("설정 파일을 읽을 수 없어 기본값으로 시작했습니다. 파일은 그대로 두었습니다.");
}

void FileUserDefaults::checkWritable(const fs::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && !isWritable(target, W_OK)) {
        return keepInMemory(fileNotWritableText(*file_));
    }
    // The folder, or the nearest folder that exists when it is still to be made.
    const fs::path folder = target.parent_path();
    fs::path existing = folder;
    while (!existing.empty() && ::stat(existing.c_str(), &info) != 0 && errno == ENOENT &&
           existing != existing.parent_path()) {
        existing = existing.parent_path();
    }
    if (!existing.empty() && !isWritable(existing, W_OK | X_OK)) {
        keepInMemory(folderNotWritableText(folder, existing == folder));
    }
}

void FileUserDefaults::write() {
    if (memoryOnly_) return;

    std::map<std::string, Json> entries;
    for (const auto& [key, text] : unreadEntries_) entries.emplace(key, json::parse(text));
    for (const auto& key : values_.keysWithPrefix("")) {
        if (entries.contains(key)) continue;
        try {
            entries.emplace(key, encodeValue(*values_.object(key)));
        } catch (const JsonCodingError&) {
            // A value JSON cannot hold (a non-finite double, dictionaries
            // nested too deeply to read back) is kept in memory only.
        }
    }
    Json values = Json::object();
    for (auto& [key, entry] : entries) values[key] = std::move(entry);
    Json document = Json::object();
    document["version"] = kFormatVersion;
    document["values"] = std::move(values);
    std::string text;
    try {
        text = document.dump(2) + "\n";
    } catch (const Json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON.
        problem_ = kNotSavedText;
        return;
    }
    // A file the next start would refuse to read is not written.
    if (text.size() > kMaximumFileSize) {
        problem_ = kNotSavedText;
        return;
    }

    std::error_code error;
    const fs::path target = resolveSymbolicLinks(*file_, error);
    if (error) {
        problem_ = unresolvableLinkText(*file_);
        return;
    }
    if (makeFolders(target.parent_path())) {
        problem_ = folderNotWritableText(target.parent_path(), false);
        return;
    }
    if (replaceFileAtomically(target, text, 0600)) problem_ = kNotSavedText;
}

std::optional<DefaultsValue> FileUserDefaults::object(std::string_view key) const {
    return values_.object(key);
}

void FileUserDefaults::set(std::string_view key, DefaultsValue value) {
    auto stored = unreadEntries_.find(key);
    if (stored == unreadEntries_.end() && values_.object(key) == value) return;
    if (stored != unreadEntries_.end()) unreadEntries_.erase(stored);
    values_.set(key, std::move(value));
    write();
}

void FileUserDefaults::remove(std::string_view key) {
    auto stored = unreadEntries_.find(key);
    if (stored == unreadEntries_.end() && !values_.object(key)) return;
    if (stored != unreadEntries_.end()) unreadEntries_.erase(stored);
    values_.remove(key);
    write();
}

std::vector<std::string> FileUserDefaults::keysWithPrefix(std::string_view prefix) const {
    return values_.keysWithPrefix(prefix);
}

}  // namespace quorvel
