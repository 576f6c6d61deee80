#pragma once

#include <QWidget>
#include <vector>

#include "app/presenters/window/displays/display_device_cards_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;

namespace quorvel {

class ContentUnavailableView;
class DisplayDeviceCard;

// The display cards section: its header, then the placeholder while no
// receiver shows a display, else one card per display, kept by display.
// GUI thread only.
class DisplayDeviceCardsSection : public QWidget {
public:
    explicit DisplayDeviceCardsSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const DisplayDeviceCardsPresentation& presentation);

    QWidget* placeholder() const;
    std::vector<DisplayDeviceCard*> cards() const;

private:
    CommandSink sink_;
    QLabel* title_;
    QLabel* caption_;
    ContentUnavailableView* placeholder_;
    QWidget* grid_;
    KeyedRows<DeviceID, QWidget> cards_;
    DisplayDeviceCardsPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
