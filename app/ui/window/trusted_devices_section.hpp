#pragma once

#include <QFrame>

#include "app/presenters/window/trusted_devices_presenter.hpp"
#include "app/ui/window/collapsible_section.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;

namespace quorvel {

class ElidedLabel;

// One trust record: its name on one line, its key's fingerprint, and the
// button that asks to delete it.
class TrustedDeviceRow : public QFrame {
public:
    explicit TrustedDeviceRow(CommandSink sink, QWidget* parent = nullptr);
    void apply(const TrustedDeviceRowPresentation& presentation);

private:
    ElidedLabel* name_;
    ElidedLabel* fingerprint_;
    CommandButton* remove_;
    TrustedDeviceRowPresentation presentation_;
    bool applied_ = false;
};

// The sidebar's collapsible section of the trusted receivers. GUI thread
// only.
class TrustedDevicesSection : public CollapsibleSection {
public:
    explicit TrustedDevicesSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const TrustedDevicesSectionPresentation& presentation);

private:
    CommandSink sink_;
    QLabel* empty_;
    KeyedRows<DeviceID, TrustedDeviceRow> rows_;
    TrustedDevicesSectionPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
