#include "app/ui/window/control_center/control_center_sheet.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/displays/display_device_cards_section.hpp"
#include "app/ui/window/displays/quick_display_switching_section.hpp"
#include "app/ui/window/home/connected_devices_section.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/layout_settling.hpp"
#include "app/ui/window/sound/speakers_panel.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace T = ControlCenterSheetTexts;

namespace {

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 30);"));
    return line;
}

}  // namespace

ControlCenterSheet::ControlCenterSheet(QWidget* window, CommandSink sink)
    : HostSheet(window), sink_(std::move(sink)) {
    setObjectName(QStringLiteral("host.control-center"));
    setWindowTitle(qs(T::title));
    setAccessibleName(qs(T::title));
    setMinimumSize(T::minimumWidth, T::minimumHeight);
    resize(T::initialWidth, T::initialHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(22, 18, 22, 16);
    headerRow->setSpacing(12);
    auto* emblem = new CardFrame({QColor(30, 111, 232, 26), QColor(), 0, 10});
    emblem->setFixedSize(48, 48);
    auto* emblemLayout = new QVBoxLayout(emblem);
    emblemLayout->setContentsMargins(0, 0, 0, 0);
    auto* emblemSymbol = new QLabel;
    emblemSymbol->setAlignment(Qt::AlignCenter);
    emblemSymbol->setPixmap(symbolPixmap("rectangle.3.group.fill", ColourRole::blue, 28));
    emblemLayout->addWidget(emblemSymbol);
    headerRow->addWidget(emblem);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = plainLabel();
    title->setText(qs(T::title));
    QFont titleFont = fontFor(TextStyle::headline, title->font(), true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    titles->addWidget(title);
    auto* caption = plainLabel();
    caption->setText(QStringLiteral("화면과 음향을 선택한 기기 기준으로 빠르게 제어합니다."));
    applyTextLook(caption, ColourRole::secondary, TextStyle::caption, false, caption->font());
    titles->addWidget(caption);
    headerRow->addLayout(titles, 1);
    headerRow->addSpacing(16);
    page_ = new CommandPicker(PickerStyle::segmented, sink_);
    page_->setFixedWidth(330);
    headerRow->addWidget(page_);
    done_ = new CommandButton(sink_);
    // Return closes the sheet from anywhere in it.
    done_->setDefault(true);
    headerRow->addWidget(done_);
    layout->addWidget(header);
    layout->addWidget(divider());

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("host.control-center.scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(20);
    quickPanel_ = new CardFrame({QColor(30, 111, 232, 14), QColor(30, 111, 232, 46), 1, 14});
    auto* quickLayout = new QVBoxLayout(quickPanel_);
    quickLayout->setContentsMargins(16, 14, 16, 14);
    quick_ = new QuickDisplaySwitchingSection(sink_);
    quickLayout->addWidget(quick_);
    column->addWidget(quickPanel_);
    devices_ = new ConnectedDevicesSection(sink_);
    column->addWidget(devices_);
    displays_ = new DisplayDeviceCardsSection(sink_);
    column->addWidget(displays_);
    audio_ = new QWidget;
    audio_->setObjectName(QStringLiteral("host.control-center.audio"));
    auto* audioColumn = new QVBoxLayout(audio_);
    audioColumn->setContentsMargins(0, 0, 0, 0);
    speakers_ = new SpeakersPanel(sink_);
    audioColumn->addWidget(speakers_);
    column->addWidget(audio_);
    column->addStretch(1);
    scroll_->setWidget(content);
    layout->addWidget(scroll_, 1);
    layout->addWidget(divider());

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(22, 10, 22, 12);
    footerRow->setSpacing(10);
    status_ = new LabelRow(2);
    footerRow->addWidget(status_, 1);
    count_ = plainLabel();
    count_->setObjectName(QStringLiteral("host.control-center.footer-count"));
    footerRow->addWidget(count_);
    layout->addWidget(footer);
}

ControlCenterSheet::~ControlCenterSheet() = default;

QWidget* ControlCenterSheet::quickSwitchingPanel() const {
    return quickPanel_;
}

void ControlCenterSheet::apply(const HostWindowSnapshot& snapshot,
                               const HostRootViewState& viewState) {
    ControlCenterSheetPresentation next = presentControlCenterSheet(snapshot, viewState);
    if (applied_ && next == presentation_) return;
    applied_ = true;
    presentation_ = std::move(next);
    const auto& p = presentation_;
    page_->apply(p.page);
    done_->apply(p.done);
    setShownIfChanged(quickPanel_, p.quickSwitching.has_value());
    if (p.quickSwitching) quick_->apply(*p.quickSwitching);
    setShownIfChanged(devices_, p.connectedDevices.has_value());
    if (p.connectedDevices) devices_->apply(*p.connectedDevices);
    setShownIfChanged(displays_, p.displayCards.has_value());
    if (p.displayCards) displays_->apply(*p.displayCards);
    setShownIfChanged(audio_, p.speakers.has_value());
    if (p.speakers) speakers_->apply(*p.speakers);
    status_->apply(p.status);
    setTextIfChanged(count_, qs(p.count.text));
    applyTextLook(count_, p.count.colour, p.count.style, p.count.bold,
                  monospacedDigitsFont(font()));
    setToolTipIfChanged(count_, qs(p.countToolTip));
    settleLayouts();
}

}  // namespace quorvel
