/*
 * Lays out a button beside its status with a caution below, and passes the matching part of each
 * presentation to the three.
 */
#include "app/ui/window/calibration/synchronized_pulse_row.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"

namespace quorvel {

SynchronizedPulseRow::SynchronizedPulseRow(CommandSink sink, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    button_ = new CommandButton(sink);
    // Top alignment keeps the button level with the start of the status when that takes more
    // height; the status gets the spare width.
    row->addWidget(button_, 0, Qt::AlignTop);
    status_ = new LabelRow(2);
    row->addWidget(status_, 1);
    column->addLayout(row);
    caution_ = new LabelRow(2);
    column->addWidget(caution_);
}

void SynchronizedPulseRow::apply(const SynchronizedPulsePresentation& p) {
    button_->apply(p.button);
    status_->apply(p.status);
    caution_->apply(p.caution);
}

}  // namespace quorvel
