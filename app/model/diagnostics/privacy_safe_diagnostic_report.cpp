/*
 * Encodes a diagnostics report as indented JSON bytes and supplies the texts that go with it: the
 * file name, the operating system and the processor architecture. The system texts are read from
 * the running host, apart from the architecture, which is settled at compile time. Encoding either
 * yields the whole document or throws.
 */
#include "app/model/diagnostics/privacy_safe_diagnostic_report.hpp"

#include <sys/utsname.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quorvel {
namespace {

// Rounding down to whole seconds first makes the result certain, as to_time_t may round or
// truncate. A time of 12:00:00.900 is written as 12:00:00Z.
std::string isoUtc(std::chrono::system_clock::time_point time) {
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Returns the value of the first line that starts with the key and an equals sign, or empty text
// when the file cannot be opened or has no such line. Matching from the line's start keeps NAME
// from matching PRETTY_NAME=.
std::string releaseFileValue(const std::string& key) {
    std::ifstream file("/etc/os-release");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        // The opening quote and the last character are dropped together, so "Example 1" in quotes
        // becomes Example 1. The size check keeps `size() - 2` from wrapping around on a lone
        // quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

// Throws std::domain_error for a non-finite scale and the JSON library's error for text that is
// not valid UTF-8.
Bytes PrivacySafeDiagnosticReport::jsonData() const {
    // A non-finite scale has no JSON form; fail rather than write null.
    for (const auto& display : displays) {
        if (!std::isfinite(display.logicalScale)) {
            throw std::domain_error("logicalScale is not a finite number");
        }
    }
    // nlohmann::json keeps object keys sorted, which is the order the file has.
    nlohmann::json root = nlohmann::json::object();
    root["schemaVersion"] = schemaVersion;
    root["generatedAt"] = isoUtc(generatedAt);
    root["appVersion"] = appVersion;
    root["buildNumber"] = buildNumber;
    root["protocolVersion"] = protocolVersion;
    root["operatingSystem"] = operatingSystem;
    root["architecture"] = architecture;
    root["virtualDisplayAvailable"] = virtualDisplayAvailable;
    root["virtualDisplayCompatibilityCode"] = virtualDisplayCompatibilityCode;
    root["screenCaptureAuthorized"] = screenCaptureAuthorized;
    root["accessibilityAuthorized"] = accessibilityAuthorized;
    root["onlineDisplayCount"] = onlineDisplayCount;
    root["connectedReceiverCount"] = connectedReceiverCount;
    root["trustedPeerCount"] = trustedPeerCount;
    root["connectionPolicy"] = connectionPolicy;
    root["touchInputEnabled"] = touchInputEnabled;
    root["accessoryInputEnabled"] = accessoryInputEnabled;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& display : displays) {
        list.push_back({{"index", display.index},
                        {"pixelWidth", display.pixelWidth},
                        {"pixelHeight", display.pixelHeight},
                        {"refreshRate", display.refreshRate},
                        {"logicalScale", display.logicalScale},
                        {"streamActive", display.streamActive}});
    }
    root["displays"] = std::move(list);
    // Indents by two spaces and leaves non-ASCII characters as UTF-8. The strict handler throws on
    // malformed bytes instead of replacing or dropping them.
    std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    return Bytes(text.begin(), text.end());
}

// Uses the host's local time, unlike the UTC time inside the report. Two names made within the
// same second are equal.
std::string diagnosticsFileName(std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 are printed as 202501. Zero padding
    // keeps the names in time order when sorted as text.
    std::snprintf(text, sizeof text, "Quorvel-Diagnostics-%04d%02d%02d-%02d%02d%02d.json",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return text;
}

// Joins the distribution's name and the kernel, as in "Example 1, Linux 6.1.0". If one cannot be
// read the other stands alone, and without both the text is "Linux", so it is never empty.
std::string operatingSystemVersionText() {
    std::string name = releaseFileValue("PRETTY_NAME");
    utsname system{};
    std::string kernel;
    if (uname(&system) == 0) kernel = std::string(system.sysname) + " " + system.release;
    if (name.empty()) return kernel.empty() ? "Linux" : kernel;
    return kernel.empty() ? name : name + ", " + kernel;
}

// Tells what the program was built for, which can differ from the machine when it runs under
// emulation.
std::string buildArchitecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    return "unknown";
#endif
}

}  // namespace quorvel
