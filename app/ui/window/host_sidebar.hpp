#pragma once

#include <QScrollArea>

#include "app/presenters/window/host_window_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

namespace quorvel {

class ConnectionSettingsSection;
class DiagnosticsSection;
class PermissionsSection;
class QuickConnectionSection;
class SidebarNavigation;
class TrustedDevicesSection;

// The sidebar column: the status header, the workspace rows, "빠른 연결"
// and the four collapsible sections, in a scroll area whose bar always
// shows. GUI thread only.
class HostSidebar : public QScrollArea {
public:
    explicit HostSidebar(CommandSink sink, QWidget* parent = nullptr);

    void apply(const SidebarPresentation& presentation);

    SidebarNavigation& navigation() const { return *navigation_; }

private:
    SidebarNavigation* navigation_;
    QuickConnectionSection* quickConnection_;
    ConnectionSettingsSection* connectionSettings_;
    PermissionsSection* permissions_;
    TrustedDevicesSection* trustedDevices_;
    DiagnosticsSection* diagnostics_;
};

}  // namespace quorvel
