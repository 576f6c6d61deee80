/*
 * Builds the home page's widget tree once and from then on rewrites it from presentations. A call
 * to apply first hands the card, the recovery panel and the device list their own parts, then
 * fills the status area itself and skips that when nothing in it changed. Readiness rows are
 * rebuilt when their list of keys changes and otherwise updated in place. The update goes by
 * position, so readinessRows_ must match the presentation's rows in number and order before the
 * last loop runs.
 */
#include "app/ui/window/home_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/home/connected_devices_section.hpp"
#include "app/ui/window/home/control_center_card.hpp"
#include "app/ui/window/home/recovery_tools_section.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

HomePage::HomePage(CommandSink sink, QWidget* parent) : WorkspacePage(parent) {
    setObjectName(QStringLiteral("host.page.overview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    // The control-center card is shown as a card: white, grey border.
    auto* cardFrame = new CardFrame({QColor(255, 255, 255), QColor(128, 128, 128, 46), 1, 16});
    auto* cardLayout = new QVBoxLayout(cardFrame);
    cardLayout->setContentsMargins(18, 16, 18, 16);
    card_ = new ControlCenterCard(sink);
    cardLayout->addWidget(card_);
    layout->addWidget(cardFrame);
    // The recovery panel draws its own rounded outline.
    auto* recoveryFrame = new CardFrame({QColor(255, 255, 255), QColor(128, 128, 128, 46), 1, 14});
    auto* recoveryLayout = new QVBoxLayout(recoveryFrame);
    recoveryLayout->setContentsMargins(16, 14, 16, 14);
    recovery_ = new RecoveryToolsSection(sink);
    recoveryLayout->addWidget(recovery_);
    layout->addWidget(recoveryFrame);
    // Kept so that apply can hide the whole frame: hiding just the section inside it would leave
    // an empty white card with its border.
    recoveryFrame_ = recoveryFrame;
    devices_ = new ConnectedDevicesSection(sink);
    layout->addWidget(devices_);

    statusMessage_ = plainLabel();
    statusMessage_->setObjectName(QStringLiteral("host.main.status-message"));
    statusMessage_->setWordWrap(true);
    auto statusFont = statusMessage_->font();
    // Scales whatever size the label starts with, so a 10 pt font becomes 11.5 pt.
    statusFont.setPointSizeF(statusFont.pointSizeF() * 1.15);
    statusMessage_->setFont(statusFont);
    layout->addWidget(statusMessage_);

    permissionGuidance_ = plainLabel();
    permissionGuidance_->setObjectName(QStringLiteral("host.main.permission-guidance"));
    permissionGuidance_->setWordWrap(true);
    applyTextLook(permissionGuidance_, ColourRole::secondary, TextStyle::body, false,
                  permissionGuidance_->font());
    layout->addWidget(permissionGuidance_);

    auto* readiness = new QWidget;
    readiness->setObjectName(QStringLiteral("host.main.readiness"));
    readinessLayout_ = new QVBoxLayout(readiness);
    // The 12 px top margin adds to the page's spacing of 14, which sets the first check 26 px
    // below the guidance.
    readinessLayout_->setContentsMargins(0, 12, 0, 0);
    readinessLayout_->setSpacing(10);
    layout->addWidget(readiness);
}

void HomePage::apply(const HostWindowPresentation& presentation) {
    card_->apply(presentation.overview.controlCenterCard);
    recovery_->apply(presentation.overview.recoveryTools);
    // The frame and its section read the same flag, so the outline goes when the panel does.
    setShownIfChanged(recoveryFrame_, presentation.overview.recoveryTools.visible);
    devices_->apply(presentation.overview.connectedDevices);
    const auto& p = presentation.home;
    // This test covers the status area alone, so it must stay after the section calls: a change in
    // the devices would otherwise be dropped. The applied_ flag lets the first call through even
    // if its presentation equals the default one.
    if (applied_ && p == presentation_) return;
    applied_ = true;
    setTextIfChanged(statusMessage_, qs(p.statusMessage));
    setTextIfChanged(permissionGuidance_, qs(p.permissionGuidance));

    // Rows are keyed by their check; the set of checks rarely changes.
    bool sameKeys = readinessRows_.size() == p.readinessRows.size();
    // Order counts too: keys a, b against b, a differ at index 0 and cause a rebuild. A difference
    // in size ends the loop before any index is read, so neither list is read past its end.
    for (std::size_t i = 0; sameKeys && i < readinessRows_.size(); ++i) {
        sameKeys = readinessRows_[i].first == p.readinessRows[i].key;
    }
    if (!sameKeys) {
        for (auto& [key, row] : readinessRows_) {
            countWidgetWrite();
            // Deletion waits for the event loop, so the old row is hidden now; it would otherwise
            // stand beside its replacement until then.
            row.widget->hide();
            row.widget->deleteLater();
        }
        readinessRows_.clear();
        for (const auto& check : p.readinessRows) {
            countWidgetWrite();
            auto* widget = new QWidget;
            widget->setObjectName(QStringLiteral("host.main.readiness.") + qs(check.key));
            auto* line = new QHBoxLayout(widget);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(10);
            auto* symbol = new QLabel;
            symbol->setFixedWidth(24);
            line->addWidget(symbol, 0, Qt::AlignTop);
            auto* text = new QVBoxLayout;
            text->setSpacing(2);
            auto* title = plainLabel();
            auto font = title->font();
            font.setBold(true);
            title->setFont(font);
            auto* detail = plainLabel();
            detail->setWordWrap(true);
            text->addWidget(title);
            text->addWidget(detail);
            line->addLayout(text, 1);
            readinessLayout_->addWidget(widget);
            // The pointers don't own anything: the widgets belong to their Qt parents, and the
            // entry has to leave this list when its widget is retired.
            readinessRows_.push_back({check.key, {widget, symbol, title, detail}});
        }
    }
    for (std::size_t i = 0; i < p.readinessRows.size(); ++i) {
        const auto& check = p.readinessRows[i];
        auto& row = readinessRows_[i].second;
        // The label's "symbol" property remembers which symbol was drawn. Colour and size are
        // fixed here, so the name alone decides whether the pixmap must be made again.
        if (setPropertyIfChanged(row.symbol, "symbol", qs(check.symbol))) {
            row.symbol->setPixmap(symbolPixmap(check.symbol, ColourRole::primary, 20));
        }
        setTextIfChanged(row.title, qs(check.title));
        setTextIfChanged(row.detail, qs(check.detail));
    }
    presentation_ = p;
}

}  // namespace quorvel
