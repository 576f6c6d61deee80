#include "hostkit/login/xdg_autostart_login_item.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "hostkit/desktop/application_id.hpp"
#include "hostkit/files/atomic_file_replacement.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream input(path);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

bool hasLine(const std::string& text, std::string_view line) {
    std::istringstream lines(text);
    std::string current;
    while (std::getline(lines, current)) {
        if (current == line) return true;
    }
    return false;
}

// What failed, as the status line says it: the system's own message is
// English, so only its number goes with it.
LoginItemChange failed(std::string_view what, std::error_code error) {
    return {false, std::string(what) + "(오류 " + std::to_string(error.value()) + ")."};
}

// Started at login the host opens no window, only its tray icon.
std::string execLine(const fs::path& executable) {
    return "Exec=" + desktopEntryExecQuoted(executable.string()) + " --background";
}

}  // namespace

std::string desktopEntryExecQuoted(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Inside a desktop entry value a backslash is itself escaped once more, and
    // "%" introduces field codes.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path autostartDirectory, fs::path executable)
    : directory_(std::move(autostartDirectory)), executable_(std::move(executable)) {}

XdgAutostartLoginItem XdgAutostartLoginItem::forCurrentUser() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    }
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    return XdgAutostartLoginItem(config / kAutostartFolderName, executable);
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    std::error_code error;
    auto entry = entryPath();
    if (!fs::exists(entry, error)) entry = legacyEntryPath();
    if (!fs::exists(entry, error)) return LoginItemStatus::notRegistered;
    auto text = readFile(entry);
    if (hasLine(text, "Hidden=true") || hasLine(text, "X-GNOME-Autostart-enabled=false")) {
        return LoginItemStatus::notRegistered;
    }
    // An entry that starts another path (an older build that has moved) or a
    // program that is gone counts as not found, so switching on rewrites it.
    if (executable_.empty() || !fs::exists(executable_, error) ||
        !hasLine(text, execLine(executable_))) {
        return LoginItemStatus::notFound;
    }
    return LoginItemStatus::enabled;
}

LoginItemChange XdgAutostartLoginItem::registerApplication() {
    std::error_code error;
    if (executable_.empty() || !fs::exists(executable_, error)) {
        return {false, "실행 파일을 찾을 수 없습니다."};
    }
    fs::create_directories(directory_, error);
    if (error) return failed("자동 실행 폴더를 만들지 못했습니다", error);

    // Named and drawn as the application is in the launcher, so the
    // desktop's list of startup programs shows it as that application.
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Brelvane\n"
        "Icon=" +
        std::string(kApplicationID) + "\n" + execLine(executable_) +
        "\n"
        "X-GNOME-Autostart-enabled=true\n"
        "NoDisplay=true\n";
    // The temporary beside the entry is made exclusively: a planted link
    // under a guessable name is never written through.
    error = replaceFileAtomically(entryPath(), entry, 0644);
    if (error) return failed("자동 실행 항목을 쓰지 못했습니다", error);
    // Two entries would start two hosts at login.
    fs::remove(legacyEntryPath(), error);
    if (error) return failed("자동 실행 항목을 지우지 못했습니다", error);
    return {};
}

LoginItemChange XdgAutostartLoginItem::unregisterApplication() {
    std::error_code error;
    for (const auto& entry : {entryPath(), legacyEntryPath()}) {
        fs::remove(entry, error);
        if (error) return failed("자동 실행 항목을 지우지 못했습니다", error);
    }
    return {};
}

bool XdgAutostartLoginItem::runsFromBuildFolder() const {
    return !executable_.empty() && !isInstalledProgram(executable_);
}

bool isInstalledProgram(const fs::path& program) {
    std::error_code error;
    const auto prefix = program.parent_path().parent_path();
    const auto entry =
        prefix / "share" / "applications" / (std::string(kApplicationID) + ".desktop");
    return fs::is_regular_file(entry, error);
}

}  // namespace quorvel
