#pragma once

#include <QFrame>
#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/keyed_rows.hpp"
#include "app/ui/window/workspace_page.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace quorvel {

class ConnectRolePicker;
class ElidedLabel;
class LabelRow;
class ReservedLinesLabel;

// A device card of the connect workspace: the symbol, a title and a line
// under it (both on one line, cut when long), an optional orange note, and
// the role picker. GUI thread only.
class ConnectDeviceCard : public CardFrame {
public:
    explicit ConnectDeviceCard(CommandSink sink, QWidget* parent = nullptr);

    void apply(const std::string& symbol, const std::string& title, const std::string& detail,
               const std::optional<LabelPresentation>& note,
               const ConnectRolePickerPresentation& picker);
    ConnectRolePicker* picker() const { return picker_; }

private:
    QLabel* symbol_;
    ElidedLabel* title_;
    ElidedLabel* detail_;
    LabelRow* note_;
    ConnectRolePicker* picker_;
    std::string shownSymbol_;
    std::optional<std::string> shownTitle_;
    std::optional<std::string> shownDetail_;
};

// The section of devices on a USB cable.
class USBDevicesSection : public QWidget {
public:
    explicit USBDevicesSection(CommandSink sink, QWidget* parent = nullptr);
    void apply(const USBDevicesPresentation& presentation);

private:
    CommandSink sink_;
    QLabel* title_;
    QLabel* body_;
    KeyedRows<std::uint32_t, ConnectDeviceCard> cards_;
    USBDevicesPresentation presentation_;
    bool applied_ = false;
};

// The section of receivers that network discovery reports.
class NearbyReceiversSection : public QWidget {
public:
    explicit NearbyReceiversSection(CommandSink sink, QWidget* parent = nullptr);
    void apply(const NearbyReceiversPresentation& presentation);

private:
    CommandSink sink_;
    QLabel* title_;
    CommandButton* refresh_;
    QLabel* caption_;
    QWidget* notice_;
    QProgressBar* searching_;
    QLabel* noticeText_;
    KeyedRows<DiscoveredReceiver, ConnectDeviceCard> cards_;
    NearbyReceiversPresentation presentation_;
    bool applied_ = false;
};

// The section that dials a typed local address.
class DirectAddressSection : public QWidget {
public:
    explicit DirectAddressSection(CommandSink sink, QWidget* parent = nullptr);
    void apply(const DirectAddressPresentation& presentation);
    QLineEdit* field() const { return field_; }

private:
    CommandSink sink_;
    QLabel* title_;
    ReservedLinesLabel* caption_;
    QLineEdit* field_;
    CommandButton* connect_;
    DirectAddressPresentation presentation_;
    bool applied_ = false;
};

// The connect workspace's page: cable devices, nearby receivers, then the
// direct address.
class ConnectPage : public WorkspacePage {
public:
    explicit ConnectPage(const CommandSink& sink, QWidget* parent = nullptr);
    void apply(const HostWindowPresentation& presentation) override;

private:
    USBDevicesSection* usb_;
    NearbyReceiversSection* nearby_;
    DirectAddressSection* address_;
};

}  // namespace quorvel
