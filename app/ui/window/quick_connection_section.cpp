/*
 * Lays out the quick connection controls in one column and fills them from a presentation. The
 * constructor gives the button, the check box and both pickers the command sink, so user actions
 * leave through those widgets and not through this class. apply() carries state the other way and
 * returns early when nothing changed.
 */
#include "app/ui/window/quick_connection_section.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/reserved_lines_label.hpp"

namespace quorvel {

QuickConnectionSection::QuickConnectionSection(CommandSink sink, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("host.sidebar.quick-connection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    heading_ = new ElidedLabel;
    applyTextLook(heading_, ColourRole::secondary, TextStyle::caption, true, heading_->font());
    layout->addWidget(heading_);
    qr_ = new CommandButton(sink);
    layout->addWidget(qr_);
    automaticReconnect_ = new CommandCheckBox(sink);
    layout->addWidget(automaticReconnect_);

    // The caption, picker and note sit in a nested layout with tighter spacing, 6 instead of 8, so
    // they read as one group.
    auto* group = new QVBoxLayout;
    group->setSpacing(6);
    windowCaption_ = new ElidedLabel;
    applyTextLook(windowCaption_, ColourRole::secondary, TextStyle::caption, false,
                  windowCaption_->font());
    group->addWidget(windowCaption_);
    window_ = new CommandPicker(PickerStyle::segmented, sink);
    group->addWidget(window_);
    windowNote_ = new ReservedLinesLabel(2);
    // The note takes the height of the lines it shows, at most two, so the timeout picker below
    // moves when a note wraps to a second line. An empty note still keeps the height of one line.
    windowNote_->setReservesHeight(false);
    applyTextLook(windowNote_, ColourRole::secondary, TextStyle::smallCaption, false,
                  windowNote_->font());
    group->addWidget(windowNote_);
    layout->addLayout(group);

    timeout_ = new CommandPicker(PickerStyle::menu, sink);
    layout->addWidget(timeout_);
}

void QuickConnectionSection::apply(const QuickConnectionPresentation& p) {
    // Without applied_, a first presentation equal to a default-constructed one would be skipped
    // and the widgets left unfilled.
    if (applied_ && p == presentation_) return;
    applied_ = true;
    setTextIfChanged(heading_, qs(p.heading));
    qr_->apply(p.qr);
    automaticReconnect_->apply(p.automaticReconnect);
    setTextIfChanged(windowCaption_, qs(p.reconnectWindowCaption));
    window_->apply(p.reconnectWindow);
    setTextIfChanged(windowNote_, qs(p.reconnectWindowNote));
    timeout_->apply(p.activeTimeout);
    presentation_ = p;
}

}  // namespace quorvel
