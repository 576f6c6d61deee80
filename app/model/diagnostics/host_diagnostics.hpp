#pragma once

#include <filesystem>
#include <string>

#include "app/model/diagnostics/host_build_info.hpp"
#include "app/model/diagnostics/privacy_safe_diagnostic_report.hpp"
#include "app/model/host_published_state.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

// Builds the privacy-safe diagnostics report from the published state, the
// receivers' streams and the platform's own counts, and writes it where the
// user chose. It reads the state as it is: refreshing the permissions first is
// the caller's step. Main actor only.
class HostDiagnostics {
public:
    HostDiagnostics(const Clock& clock, const VirtualDisplayRuntime& displays, HostBuildInfo build);
    HostDiagnostics(const HostDiagnostics&) = delete;
    HostDiagnostics& operator=(const HostDiagnostics&) = delete;

    // A display row's stream is active while its receiver has a stream
    // session.
    PrivacySafeDiagnosticReport makeReport(const HostPublishedState& state,
                                           const ReceiverStreamsSeam& streams) const;
    // Writes the report atomically to `target`; throws std::system_error
    // when it cannot be written and the encoding's error when it cannot be
    // encoded.
    void exportReport(const PrivacySafeDiagnosticReport& report,
                      const std::filesystem::path& target) const;

private:
    const Clock& clock_;
    const VirtualDisplayRuntime& displays_;
    HostBuildInfo build_;
};

}  // namespace quorvel
