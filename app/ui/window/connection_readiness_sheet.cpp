#include "app/ui/window/connection_readiness_sheet.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace T = ConnectionReadinessSheetTexts;

namespace {

QWidget* card(const ConnectionReadinessCardPresentation& p) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromUtf8(caseName(p.id).data()));
    const QColor tint = colourOf(p.colour);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2, %3, %4, 20); "
                                        "border-radius: 8px; }")
                             .arg(frame->objectName())
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue()));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* symbol = new QLabel;
    symbol->setPixmap(symbolPixmap(p.symbol, p.colour, 18));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = plainLabel();
    title->setText(qs(p.title));
    title->setWordWrap(true);
    applyTextLook(title, ColourRole::primary, TextStyle::headline, true, title->font());
    column->addWidget(title);
    auto* detail = plainLabel();
    detail->setText(qs(p.detail));
    detail->setWordWrap(true);
    applyTextLook(detail, ColourRole::secondary, TextStyle::caption, false, detail->font());
    column->addWidget(detail);
    row->addLayout(column, 1);
    return frame;
}

}  // namespace

ConnectionReadinessSheet::ConnectionReadinessSheet(QWidget* window, CommandSink sink)
    : HostSheet(window), sink_(std::move(sink)) {
    auto* layout = frameSheet("host.connection-readiness", T::title, T::width, 22);
    setMinimumHeight(T::minimumHeight);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    headerSymbol_ = new QLabel;
    header->addWidget(headerSymbol_);
    auto* headerColumn = new QVBoxLayout;
    auto* title = plainLabel();
    title->setText(qs(T::title));
    QFont titleFont = fontFor(TextStyle::headline, title->font(), true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    headerColumn->addWidget(title);
    summary_ = plainLabel();
    applyTextLook(summary_, ColourRole::secondary, TextStyle::caption, false, summary_->font());
    headerColumn->addWidget(summary_);
    header->addLayout(headerColumn, 1);
    close_ = new QPushButton(qs(T::close));
    close_->setObjectName(QStringLiteral("host.connection-readiness.close"));
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::DismissSheet{HostSheetID::connectionReadiness}); });
    header->addWidget(close_);
    layout->addLayout(header);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(T::findingsMaximumHeight);
    auto* content = new QWidget;
    cards_ = new QVBoxLayout(content);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    cards_->addStretch(1);
    scroll_->setWidget(content);
    layout->addWidget(scroll_, 1);

    auto* footer = new QHBoxLayout;
    auto* note = plainLabel();
    note->setText(qs(T::note));
    note->setWordWrap(true);
    applyTextLook(note, ColourRole::secondary, TextStyle::caption, false, note->font());
    footer->addWidget(note, 1);
    fix_ = new QPushButton;
    fix_->setObjectName(QStringLiteral("host.connection-readiness.fix"));
    fix_->setAutoDefault(false);
    fix_->setStyleSheet(buttonStyleSheet(ButtonStyle::prominent));
    fix_->setVisible(false);
    connect(fix_, &QPushButton::clicked, this, [this] {
        if (presentation_.fix) {
            sink_(WindowCommand::PerformConnectionRecoveryAction{*presentation_.fix});
        }
    });
    footer->addWidget(fix_);
    layout->addLayout(footer);
}

void ConnectionReadinessSheet::apply(const HostWindowSnapshot& snapshot, const HostRootViewState&) {
    // The report of this very snapshot: never one kept from an earlier render.
    ConnectionReadinessSheetPresentation next = presentConnectionReadinessSheet(snapshot.readiness);
    if (applied_ && next == presentation_) return;
    const bool cardsChanged = !applied_ || next.cards != presentation_.cards;
    applied_ = true;
    presentation_ = std::move(next);
    const auto& p = presentation_;
    countWidgetWrite();
    headerSymbol_->setPixmap(symbolPixmap(p.headerSymbol, p.headerColour, 28));
    setTextIfChanged(summary_, qs(p.summary));
    if (cardsChanged) {
        countWidgetWrite();
        for (auto* widget : cardWidgets_) {
            cards_->removeWidget(widget);
            widget->deleteLater();
        }
        cardWidgets_.clear();
        for (const auto& c : p.cards) {
            auto* widget = card(c);
            cards_->insertWidget(cards_->count() - 1, widget);
            cardWidgets_.push_back(widget);
        }
    }
    setShownIfChanged(fix_, p.fix.has_value());
    setTextIfChanged(fix_, qs(p.fixTitle));
    setAccessibleNameIfChanged(fix_, qs(p.fixTitle));
}

}  // namespace quorvel
