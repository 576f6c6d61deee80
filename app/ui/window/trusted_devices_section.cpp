/*
 * Shows one row per trusted device, or a line of text when there are none. The section's apply
 * fills the header through its base class, then has `rows_` match the rows to the device ids and
 * passes each row its own presentation. Section and row both skip a presentation equal to the last
 * one, so a change to one device rewrites only that device's row.
 */
#include "app/ui/window/trusted_devices_section.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

TrustedDeviceRow::TrustedDeviceRow(CommandSink sink, QWidget* parent) : QFrame(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    name_ = new ElidedLabel;
    fingerprint_ = new ElidedLabel;
    fingerprint_->setObjectName(QStringLiteral("host.trusted-devices.fingerprint"));
    // Digits of equal width, so fingerprints line up.
    applyTextLook(fingerprint_, ColourRole::secondary, TextStyle::caption, false,
                  monospacedDigitsFont(fingerprint_->font()));
    lines->addWidget(name_);
    lines->addWidget(fingerprint_);
    // The stretch gives the two lines all the free width, and the button keeps its own size.
    layout->addLayout(lines, 1);
    remove_ = new CommandButton(std::move(sink));
    layout->addWidget(remove_, 0, Qt::AlignVCenter);
}

void TrustedDeviceRow::apply(const TrustedDeviceRowPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    setTextIfChanged(name_, qs(p.name));
    setTextIfChanged(fingerprint_, qs(p.fingerprint));
    remove_->apply(p.remove);
    presentation_ = p;
}

// The sink is copied to the base, not moved, because `sink_` still needs it for the rows made
// later.
TrustedDevicesSection::TrustedDevicesSection(CommandSink sink, QWidget* parent)
    : CollapsibleSection(sink, parent), sink_(sink), rows_([this] {
          // Runs during member initialisation, when the base and its body layout already exist.
          // The list is added here, so it comes before the empty text that the constructor body
          // adds.
          auto* list = new QVBoxLayout;
          list->setSpacing(6);
          bodyLayout()->addLayout(list);
          return list;
      }()) {
    empty_ = new ElidedLabel;
    applyTextLook(empty_, ColourRole::secondary, TextStyle::body, false, empty_->font());
    bodyLayout()->addWidget(empty_);
}

void TrustedDevicesSection::apply(const TrustedDevicesSectionPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    CollapsibleSection::apply(p.header);
    setTextIfChanged(empty_, qs(p.emptyText));
    // The text is kept up to date even while hidden; the rows alone decide whether it shows.
    setShownIfChanged(empty_, p.rows.empty());
    std::vector<DeviceID> keys;
    keys.reserve(p.rows.size());
    // Collected in the order of `p.rows`, so index i below means the same device in both lists.
    for (const auto& row : p.rows) keys.push_back(row.id);
    rows_.update(
        keys, [&](std::size_t) { return new TrustedDeviceRow(sink_); },
        [&](TrustedDeviceRow* row, std::size_t i) { row->apply(p.rows[i]); });
    presentation_ = p;
}

}  // namespace quorvel
