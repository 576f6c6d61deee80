#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/support/bytes.hpp"

namespace quorvel {

// One connected display in the diagnostics report: its mode and whether it
// streams, nothing that could tell which device it is.
struct PrivacySafeDisplayDiagnostic {
    std::int64_t index = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::int64_t refreshRate = 0;
    double logicalScale = 0;
    bool streamActive = false;

    bool operator==(const PrivacySafeDisplayDiagnostic&) const = default;
};

// The report a user can hand to whoever helps them. It has no field that
// could carry a name, an identifier, an address, a port, a host name, a code,
// a key, screen content or free text: every string is a version, the
// architecture or a policy case name. A new field must keep to that.
struct PrivacySafeDiagnosticReport {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::chrono::system_clock::time_point generatedAt;
    std::string appVersion;
    std::string buildNumber;
    std::int64_t protocolVersion = 0;
    std::string operatingSystem;
    std::string architecture;
    bool virtualDisplayAvailable = false;
    std::int32_t virtualDisplayCompatibilityCode = 0;
    bool screenCaptureAuthorized = false;
    bool accessibilityAuthorized = false;
    std::int64_t onlineDisplayCount = 0;
    std::int64_t connectedReceiverCount = 0;
    std::int64_t trustedPeerCount = 0;
    std::string connectionPolicy;
    bool touchInputEnabled = false;
    bool accessoryInputEnabled = false;
    std::vector<PrivacySafeDisplayDiagnostic> displays;

    // Pretty-printed JSON with sorted keys, slashes as they are, the date as
    // ISO 8601 UTC without fractions. Throws the encoder's error.
    Bytes jsonData() const;

    bool operator==(const PrivacySafeDiagnosticReport&) const = default;
};

// "Quorvel-Diagnostics-yyyyMMdd-HHmmss.json" in the local time zone, with
// ASCII digits and a 24-hour clock whatever the user's locale.
std::string diagnosticsFileName(std::chrono::system_clock::time_point now);

// The running system's version ("Debian GNU/Linux 12 (bookworm), Linux
// 6.1.0-…"), from the distribution's release file and the kernel release;
// never the machine's host name.
std::string operatingSystemVersionText();
// "x86_64" or "arm64", fixed by the build.
std::string buildArchitecture();

}  // namespace quorvel
