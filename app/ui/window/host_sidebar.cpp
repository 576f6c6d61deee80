/*
 * Stacks the sidebar's sections in one scrolling column and passes each its part of the
 * presentation. The constructor fixes their order on screen, and all of them send their commands
 * through copies of the same sink. No state is kept here beyond the section pointers.
 */
#include "app/ui/window/host_sidebar.hpp"

#include <QVBoxLayout>

#include "app/ui/window/connection_settings_section.hpp"
#include "app/ui/window/diagnostics_section.hpp"
#include "app/ui/window/permissions_section.hpp"
#include "app/ui/window/quick_connection_section.hpp"
#include "app/ui/window/sidebar_navigation.hpp"
#include "app/ui/window/trusted_devices_section.hpp"

namespace quorvel {

HostSidebar::HostSidebar(CommandSink sink, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("host.sidebar"));
    // The content follows the viewport's width, so the sections fill the column instead of staying
    // at their size hint.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that comes and goes would change the viewport's width, and wrapped text would reflow
    // whenever a section opened or closed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("host.sidebar.content"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 10, 0);
    layout->setSpacing(14);
    navigation_ = new SidebarNavigation(sink);
    quickConnection_ = new QuickConnectionSection(sink);
    connectionSettings_ = new ConnectionSettingsSection(sink);
    permissions_ = new PermissionsSection(sink);
    trustedDevices_ = new TrustedDevicesSection(sink);
    diagnostics_ = new DiagnosticsSection(sink);
    layout->addWidget(navigation_);
    layout->addWidget(quickConnection_);
    layout->addWidget(connectionSettings_);
    layout->addWidget(permissions_);
    layout->addWidget(trustedDevices_);
    layout->addWidget(diagnostics_);
    // The last, empty row.
    layout->addSpacing(12);
    // Takes the spare height of a tall window, which keeps the sections together at the top.
    layout->addStretch(1);
    // Called once the layout is in place, as QScrollArea requires; the scroll area then owns the
    // content.
    setWidget(content);
}

// Each section skips what it already shows.
void HostSidebar::apply(const SidebarPresentation& p) {
    navigation_->apply(p.navigation);
    quickConnection_->apply(p.quickConnection);
    connectionSettings_->apply(p.connectionSettings);
    permissions_->apply(p.permissions);
    trustedDevices_->apply(p.trustedDevices);
    diagnostics_->apply(p.diagnostics);
}

}  // namespace quorvel
