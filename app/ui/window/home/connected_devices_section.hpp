#pragma once

#include <QWidget>
#include <vector>

#include "app/presenters/window/home/connected_devices_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;

namespace quorvel {

class ConnectedDeviceCard;

// The connected-devices section of the home page and of the control
// center's overview page: the placeholder while no device is connected,
// else the header and one card per device, kept by device from render to
// render. GUI thread only.
class ConnectedDevicesSection : public QWidget {
public:
    explicit ConnectedDevicesSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const ConnectedDevicesPresentation& presentation);

    QWidget* placeholder() const { return placeholder_; }
    QLabel* count() const { return count_; }
    std::vector<ConnectedDeviceCard*> cards() const;

private:
    CommandSink sink_;
    QWidget* placeholder_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QWidget* content_;
    QLabel* title_;
    QLabel* count_;
    KeyedRows<DeviceID, QWidget> cards_;
    ConnectedDevicesPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
