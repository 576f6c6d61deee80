/*
 * Offers recovery actions in one section: a grid of three buttons with keyboard shortcuts for the
 * first, a permission warning with its settings button, an audio button and a row for each paused
 * receiver. The constructor builds the fixed parts and leaves the section hidden; apply() shows it
 * and fills the parts the presentation calls for, while KeyedRows manages the paused rows. The
 * buttons share copies of one sink, and the shortcuts click the first button rather than sending a
 * command of their own.
 */
#include "app/ui/window/home/recovery_tools_section.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// One paused receiver's row on its pale orange background.
class PausedDeviceRow final : public CardFrame {
public:
    explicit PausedDeviceRow(CommandSink sink)
        : CardFrame({QColor(255, 149, 0, 26), QColor(), 0, 10}) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        auto* symbol = new QLabel;
        symbol->setPixmap(symbolPixmap("pause.circle.fill", ColourRole::orange, 24));
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        title = plainLineLabel();
        applyTextLook(title, ColourRole::primary, TextStyle::body, true, title->font());
        column->addWidget(title);
        detail = plainLabel();
        detail->setWordWrap(true);
        applyTextLook(detail, ColourRole::secondary, TextStyle::caption, false, detail->font());
        column->addWidget(detail);
        row->addLayout(column, 1);
        allow = new CommandButton(std::move(sink));
        row->addWidget(allow, 0, Qt::AlignVCenter);
    }

    // There is no comparison with an earlier presentation here: the section's apply() already
    // returns early on equal input, and the text helpers write only on a change.
    void apply(const PausedDeviceRowPresentation& p) {
        setTextIfChanged(title, qs(p.title));
        setTextIfChanged(detail, qs(p.detail));
        allow->apply(p.allow);
    }

    QLabel* title;
    QLabel* detail;
    CommandButton* allow;
};

}  // namespace

// paused_ is bound to its real layout near the end, once that layout exists. The parameter sink is
// moved from, so the body uses sink_.
RecoveryToolsSection::RecoveryToolsSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)), paused_(nullptr) {
    setObjectName(QStringLiteral("host.recovery"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* tile = new CardFrame({QColor(30, 111, 232, 28), QColor(), 0, 10});
    tile->setFixedSize(44, 44);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto* tileSymbol = new QLabel;
    tileSymbol->setAlignment(Qt::AlignCenter);
    tileSymbol->setPixmap(symbolPixmap("cross.case.fill", ColourRole::blue, 24));
    tileLayout->addWidget(tileSymbol);
    header->addWidget(tile);
    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(2);
    title_ = plainLabel();
    applyTextLook(title_, ColourRole::primary, TextStyle::headline, true, title_->font());
    headerText->addWidget(title_);
    caption_ = plainLabel();
    applyTextLook(caption_, ColourRole::secondary, TextStyle::caption, false, caption_->font());
    headerText->addWidget(caption_);
    header->addLayout(headerText, 1);
    layout->addLayout(header);

    grid_ = new QWidget;
    auto* grid = new AdaptiveGridLayout(190, 280, 10, grid_);
    grid->setContentsMargins(0, 0, 0, 0);
    // The buttons are created once and matched to the presentation by index; the shortcuts below
    // rely on the pointer recovery being entry 0.
    for (int i = 0; i < 3; ++i) {
        auto* button = new CommandButton(sink_);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid->addWidget(button);
        buttons_.push_back(button);
    }
    // The pointer recovery's keys work while its button shows, from
    // anywhere in the window.
    for (const char* keys :
         {RecoveryToolsTexts::cursorShortcut, RecoveryToolsTexts::cursorFallbackShortcut}) {
        // Qt matches a window shortcut only while its parent widget is visible, so making grid_
        // the parent turns the keys off whenever the grid or the whole section is hidden.
        auto* shortcut = new QShortcut(
            QKeySequence(QString::fromLatin1(keys), QKeySequence::PortableText), grid_);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Going through click() gives the keys the same path as the mouse, so both do what the
            // button stands for at that moment.
            if (!buttons_.empty() && buttons_[0]->isEnabled()) buttons_[0]->click();
        });
        shortcuts_.push_back(shortcut);
    }
    layout->addWidget(grid_);

    warningRow_ = new QWidget;
    auto* warningLine = new QHBoxLayout(warningRow_);
    warningLine->setContentsMargins(0, 0, 0, 0);
    warningLine->setSpacing(8);
    warning_ = new LabelRow(2);
    warningLine->addWidget(warning_, 1);
    settings_ = new CommandButton(sink_);
    warningLine->addWidget(settings_);
    layout->addWidget(warningRow_);

    audio_ = new CommandButton(sink_);
    audio_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(audio_);

    auto* pausedBox = new QWidget;
    pausedLayout_ = new QVBoxLayout(pausedBox);
    pausedLayout_->setContentsMargins(0, 0, 0, 0);
    pausedLayout_->setSpacing(8);
    paused_ = KeyedRows<DeviceID, QWidget>(pausedLayout_);
    layout->addWidget(pausedBox);
    // Hidden until a presentation with visible set arrives.
    setVisible(false);
}

std::vector<QWidget*> RecoveryToolsSection::pausedRows() const {
    std::vector<QWidget*> out;
    for (const auto& [id, row] : paused_.rows()) out.push_back(row);
    return out;
}

void RecoveryToolsSection::apply(const RecoveryToolsPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    // Stored before the early return, so a repeated hidden presentation is skipped as well. While
    // hidden, the children keep old content; a later visible presentation differs from the stored
    // one and so refreshes them.
    presentation_ = p;
    setShownIfChanged(this, p.visible);
    if (!p.visible) return;
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(caption_, qs(p.caption));
    setShownIfChanged(grid_, !p.recoveryButtons.empty());
    // Stops at the shorter list, so neither is read past its end: with three buttons and four
    // entries, indexes 0 to 2 are written.
    for (std::size_t i = 0; i < buttons_.size() && i < p.recoveryButtons.size(); ++i) {
        buttons_[i]->apply(p.recoveryButtons[i]);
    }
    setShownIfChanged(warningRow_, p.permissionWarningShown);
    if (p.permissionWarningShown) {
        warning_->apply(p.permissionWarning);
        settings_->apply(p.permissionSettings);
    }
    setShownIfChanged(audio_, p.audioControl.has_value());
    if (p.audioControl) audio_->apply(*p.audioControl);
    // Rows are keyed by device id, not by position, so a row stays tied to its receiver when
    // others come or go. The index given to the fill callback points into p.pausedDevices, which
    // has the same order as keys.
    std::vector<DeviceID> keys;
    for (const auto& row : p.pausedDevices) keys.push_back(row.id);
    paused_.update(
        keys, [this](std::size_t) -> QWidget* { return new PausedDeviceRow(sink_); },
        [&](QWidget* row, std::size_t i) {
            static_cast<PausedDeviceRow*>(row)->apply(p.pausedDevices[i]);
        });
}

}  // namespace quorvel
