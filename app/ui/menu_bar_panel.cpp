/*
 * Draws a fixed-width control panel: pairing code, connected devices, USB devices, nearby
 * receivers and the launch-at-login switch. The widgets outside the device rows are built once;
 * after that render compares a freshly computed presentation with the last one and, if they
 * differ, updates the widgets, adding, reusing and retiring rows on the way. Model changes enter
 * through apply, while clicks that concern the model go out through the actions interface. The
 * chosen quick preset and the open disconnect-all question are kept in the panel's own view_, so
 * their handlers call render themselves.
 */
#include "app/ui/menu_bar_panel.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/presenters/session_preset_titles.hpp"
#include "app/ui/symbol_icon.hpp"
#include "app/ui/widget_updates.hpp"

namespace quorvel {

namespace T = MenuBarPanelTexts;

namespace {

// Used in object names, which so keep one spelling: an id printed as 7F-A0 gives 7f-a0.
QString lowercaseId(const DeviceID& id) {
    return qs(id.description()).toLower();
}

// Replaces the label's whole style sheet, so it suits labels that carry nothing but a colour; the
// badge, with its own background and padding, is styled in build instead. The comparison avoids a
// restyle when the tone is unchanged.
void setTone(QLabel* label, PanelTone tone) {
    auto style = QStringLiteral("color: %1;").arg(toneColor(tone).name());
    if (label->styleSheet() != style) label->setStyleSheet(style);
}

void setSymbol(QLabel* label, std::string_view symbol, int size = 20) {
    label->setPixmap(symbolIcon(symbol).pixmap(size, size));
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* heading(std::string_view text, std::string_view symbol, PanelTone tone) {
    auto* label = new QLabel(qs(text));
    label->setProperty("symbol", qs(symbol));
    label->setTextFormat(Qt::PlainText);
    auto font = label->font();
    font.setBold(true);
    label->setFont(font);
    setTone(label, tone);
    return label;
}

QString rowStyle() {
    // A mid grey with alpha 14 of 255, about 5.5 percent, tints the row on light and dark
    // backgrounds alike.
    return QStringLiteral(
        "background-color: rgba(127, 127, 127, 14); border-radius: 11px; text-align: left;");
}

// Keeps the layout's order equal to `widgets` without touching widgets that
// are already in place.
template <class W>
void placeInOrder(QVBoxLayout* layout, const std::vector<W*>& widgets) {
    // The widgets count as in place when the layout has the same length and the same widget at
    // each position. A layout of A, B against a list of B, A has equal counts but differs at
    // position 0, so both are taken out and added as B, A. A widget that is not in the list must
    // have left the layout before, or the counts stay unequal and it ends up ahead of the others.
    bool inOrder = layout->count() == static_cast<int>(widgets.size());
    for (int i = 0; inOrder && i < layout->count(); ++i) {
        inOrder = layout->itemAt(i)->widget() == widgets[static_cast<std::size_t>(i)];
    }
    if (inOrder) return;
    // Removing a widget that is not in the layout yet has no effect, so new rows may be part of
    // the list; addWidget then gives them their parent.
    for (auto* widget : widgets) layout->removeWidget(widget);
    for (auto* widget : widgets) layout->addWidget(widget);
}

// A row that disappears may be the one whose click is being handled, so it is
// hidden now and deleted once control returns to the event loop.
void retire(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

}  // namespace

PanelConnectedRowWidget::PanelConnectedRowWidget(MenuBarPanelActions& actions,
                                                 const PanelConnectedRow& row)
    : actions_(actions), row_(row) {
    // Set first, because the names of the child widgets are built from it.
    setObjectName(QStringLiteral("host.menu-bar.device.") + lowercaseId(row.id));
    setStyleSheet(QStringLiteral("QFrame#%1 { background-color: rgba(127, 127, 127, 14); "
                                 "border-radius: 11px; }")
                      .arg(objectName()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    symbol_ = new QLabel;
    symbol_->setFixedWidth(24);
    setSymbol(symbol_, row.symbol);
    layout->addWidget(symbol_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    name_ = plainLineLabel();
    name_->setObjectName(objectName() + QStringLiteral(".name"));
    auto font = name_->font();
    font.setBold(true);
    name_->setFont(font);
    detail_ = plainLineLabel();
    detail_->setObjectName(objectName() + QStringLiteral(".detail"));
    setTone(detail_, PanelTone::secondary);
    text->addWidget(name_);
    text->addWidget(detail_);
    layout->addLayout(text, 1);

    progress_ = new QProgressBar;
    progress_->setObjectName(objectName() + QStringLiteral(".mode-progress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(24, 8);
    progress_->setToolTip(plainToolTip(qs(T::modeChangeProgressHelp)));
    layout->addWidget(progress_);

    mode_ = new QToolButton;
    mode_->setObjectName(objectName() + QStringLiteral(".mode"));
    mode_->setAutoRaise(true);
    mode_->setIcon(symbolIcon(T::modeMenuSymbol));
    mode_->setPopupMode(QToolButton::InstantPopup);
    mode_->setToolTip(plainToolTip(qs(T::modeMenuHelp)));
    // Parented to the button, since setMenu does not take ownership of the menu.
    menu_ = new QMenu(mode_);
    menu_->setObjectName(objectName() + QStringLiteral(".mode-menu"));
    mode_->setMenu(menu_);
    layout->addWidget(mode_);

    disconnect_ = new QToolButton;
    disconnect_->setObjectName(objectName() + QStringLiteral(".disconnect"));
    disconnect_->setAutoRaise(true);
    disconnect_->setIcon(symbolIcon(T::disconnectSymbol));
    disconnect_->setToolTip(plainToolTip(qs(T::disconnectHelp)));
    connect(disconnect_, &QToolButton::clicked, this,
            [this] { actions_.disconnectReceiver(row_.id); });
    layout->addWidget(disconnect_);

    // The first apply sets every value.
    row_.modeItems.clear();
    // row_ began as a copy of this row, so fields left uncleared would compare equal in apply and
    // count as already shown.
    row_.symbol.clear();
    auto first = row;
    apply(first);
}

// Must get a row with the id the widget was made for: the object names come from the constructor
// and are not renewed here. applyConnectedRows ensures this by matching on id.
void PanelConnectedRowWidget::apply(const PanelConnectedRow& row) {
    if (row.symbol != row_.symbol) setSymbol(symbol_, row.symbol);
    setTextIfChanged(name_, qs(row.name));
    setTextIfChanged(detail_, qs(row.detail));
    // Progress bar and mode button exclude each other, and another value of modeControl hides
    // both.
    setShownIfChanged(progress_, row.modeControl == PanelModeControl::progress);
    setShownIfChanged(mode_, row.modeControl == PanelModeControl::menu);
    setEnabledIfChanged(mode_, row.modeMenuEnabled);
    setAccessibleNameIfChanged(mode_, qs(row.modeAccessibleName));
    // Rebuilding deletes the old actions, so the menu is left alone while its items are equal;
    // otherwise an open menu would be emptied by an unrelated change such as a new detail text.
    // The empty check fills a menu that has no entries yet.
    if (row.modeItems != row_.modeItems || menu_->actions().isEmpty()) {
        menu_->clear();
        for (const auto& item : row.modeItems) {
            auto* action = menu_->addAction(symbolIcon(item.symbol), qs(item.title));
            action->setObjectName(mode_->objectName() + QStringLiteral(".") +
                                  qs(caseName(item.preset)));
            // The preset is copied into the handler, because item is a reference that ends with
            // the loop; the id is read from row_ when the entry is chosen.
            connect(action, &QAction::triggered, this,
                    [this, preset = item.preset] { actions_.changeSessionMode(row_.id, preset); });
        }
    }
    setEnabledIfChanged(disconnect_, row.disconnectEnabled);
    setAccessibleNameIfChanged(disconnect_, qs(row.disconnectAccessibleName));
    // Comes last, since the comparisons above need the previous row.
    row_ = row;
}

// The row is one push button with its own layout of labels on top, so a click on it arrives as the
// button's clicked signal, which applyConnectableRows connects.
PanelConnectableRowWidget::PanelConnectableRowWidget(const PanelConnectableRow& row) : row_(row) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { ") + rowStyle() + QStringLiteral(" }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    symbol_ = new QLabel;
    symbol_->setFixedWidth(24);
    layout->addWidget(symbol_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = plainLineLabel();
    auto font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    subtitle_ = plainLineLabel();
    setTone(subtitle_, PanelTone::secondary);
    text->addWidget(title_);
    text->addWidget(subtitle_);
    layout->addLayout(text, 1);
    purpose_ = plainLabel();
    setTone(purpose_, PanelTone::blue);
    layout->addWidget(purpose_);
    for (auto* label : {symbol_, title_, subtitle_, purpose_}) {
        // The whole row takes the click.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The constructor draws no icon itself; with the symbol cleared, apply sees a change and sets
    // it.
    row_.symbol.clear();
    auto first = row;
    apply(first);
}

// A push button takes its size hint from its own text and icon, not from a layout inside it, hence
// the minimum height at the end. With text lines of 16 and 14 pixels it is 16 + 2 + 14 plus
// margins of 10 and 10, so 52.
void PanelConnectableRowWidget::apply(const PanelConnectableRow& row) {
    if (objectName() != qs(row.objectName)) setObjectName(qs(row.objectName));
    if (row.symbol != row_.symbol) setSymbol(symbol_, row.symbol);
    setTextIfChanged(title_, qs(row.title));
    setTextIfChanged(subtitle_, qs(row.subtitle));
    setTextIfChanged(purpose_, qs(row.purposeTitle) + QStringLiteral("  ＋"));
    setAccessibleNameIfChanged(this, qs(row.title));
    setEnabledIfChanged(this, row.enabled);
    // Fits the row's content, so the layout gives it its full height.
    setMinimumHeight(layout()->sizeHint().height());
    row_ = row;
}

MenuBarPanel::MenuBarPanel(MenuBarPanelActions& actions, QWidget* parent)
    : QFrame(parent), actions_(actions) {
    setObjectName(QStringLiteral("host.menu-bar.control"));
    setFixedWidth(380);
    build();
    // Writes the default model state, so the panel is filled in before the first apply.
    render();
}

// Sets the choice from outside, without reporting it through chooseQuickPreset as a click on a
// segment does. The value is not checked here; a click on a device row turns it into a preset
// through selectedQuickPreset.
void MenuBarPanel::setQuickPresetRawValue(std::string rawValue) {
    view_.quickPresetRawValue = std::move(rawValue);
    render();
}

void MenuBarPanel::apply(const HostShellSnapshot& model,
                         const LaunchAtLoginSnapshot& launchAtLogin) {
    model_ = model;
    launchAtLogin_ = launchAtLogin;
    render();
}

void MenuBarPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    actions_.panelDidAppear();
}

// Must run before render, which writes to the members created here. Most widgets are made without
// a parent and get one when the layout holding them is installed in a widget. The order in which
// sections are added to root is their order on screen, from top to bottom.
void MenuBarPanel::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(12);
    auto* tile = new QLabel;
    tile->setFixedSize(38, 38);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(
        QStringLiteral("border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                       "stop:0 #3d8bff, stop:1 #1456d9);"));
    tile->setPixmap(trayMarkIcon(T::appSymbol, Qt::white).pixmap(22, 22));
    header->addWidget(tile);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    auto* title = new QLabel(qs(T::title));
    auto titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    title->setFont(titleFont);
    status_ = plainLineLabel();
    status_->setObjectName(QStringLiteral("host.menu-bar.status"));
    titleBlock->addWidget(title);
    titleBlock->addWidget(status_);
    header->addLayout(titleBlock, 1);
    header->addSpacing(8);
    badge_ = plainLabel();
    badge_->setObjectName(QStringLiteral("host.menu-bar.badge"));
    badge_->setStyleSheet(QStringLiteral("color: %1; background-color: rgba(31, 157, 85, 36); "
                                         "border-radius: 9px; padding: 5px 8px; font-weight: 600;")
                              .arg(toneColor(PanelTone::green).name()));
    header->addWidget(badge_);
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("host.menu-bar.refresh"));
    refresh_->setAutoRaise(true);
    refresh_->setIcon(symbolIcon(T::refreshSymbol));
    refresh_->setToolTip(plainToolTip(qs(T::refreshHelp)));
    refresh_->setAccessibleName(qs(T::refreshHelp));
    connect(refresh_, &QToolButton::clicked, this, [this] { actions_.refreshReceivers(); });
    header->addWidget(refresh_);
    root->addLayout(header);
    root->addWidget(divider());

    // Quick-connect purpose.
    auto* quick = new QVBoxLayout;
    quick->setContentsMargins(14, 12, 14, 12);
    quick->setSpacing(8);
    auto* quickLine = new QHBoxLayout;
    auto* quickHeading = new QLabel(qs(T::quickHeading));
    auto quickFont = quickHeading->font();
    quickFont.setBold(true);
    quickHeading->setFont(quickFont);
    quickLine->addWidget(quickHeading);
    quickLine->addStretch(1);
    quickDetail_ = plainLabel();
    quickDetail_->setObjectName(QStringLiteral("host.menu-bar.quick-detail"));
    setTone(quickDetail_, PanelTone::secondary);
    auto detailFont = quickDetail_->font();
    detailFont.setPointSizeF(detailFont.pointSizeF() * 0.85);
    quickDetail_->setFont(detailFont);
    quickDetail_->setWordWrap(true);
    quickDetail_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    quickLine->addWidget(quickDetail_, 1);
    quick->addLayout(quickLine);
    auto* segmentBox = new QWidget;
    segmentBox->setObjectName(QStringLiteral("host.menu-bar.quick-mode"));
    segmentBox->setAccessibleName(qs(T::quickHeading));
    auto* segmentLayout = new QHBoxLayout(segmentBox);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    auto* group = new QButtonGroup(segmentBox);
    // Exclusive, so clicking the checked segment leaves it checked; the click still reaches the
    // handler, which then reports the same preset again.
    group->setExclusive(true);
    // render pairs these buttons with the presentation's segments by index, so the order here and
    // the order in the presentation must match.
    for (auto preset : SessionPresetTitles::quickPresets) {
        auto* segment = new QToolButton;
        segment->setObjectName(QStringLiteral("host.menu-bar.quick-mode.") + qs(caseName(preset)));
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The panel keeps its width; a segment gives up room rather than widen it.
        segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        segment->setIconSize(QSize(14, 14));
        segment->setText(qs(SessionPresetTitles::quickTitle(preset)));
        segment->setIcon(symbolIcon(SessionPresetTitles::presetSymbol(preset)));
        group->addButton(segment);
        connect(segment, &QToolButton::clicked, this, [this, preset] {
            if (!SessionPresetTitles::isQuickPreset(preset)) return;
            // Stored before the action is called, so a model update that arrives during the call
            // is already rendered with the new choice.
            view_.quickPresetRawValue = std::string(caseName(preset));
            actions_.chooseQuickPreset(preset);
            render();
        });
        segmentLayout->addWidget(segment);
        segments_.push_back(segment);
    }
    quick->addWidget(segmentBox);
    root->addLayout(quick);
    root->addWidget(divider());

    // The code of a pairing in progress, typed where the user looks.
    codeEntry_ = new QFrame;
    codeEntry_->setObjectName(QStringLiteral("host.menu-bar.code-entry"));
    auto* codeLayout = new QVBoxLayout(codeEntry_);
    codeLayout->setContentsMargins(14, 10, 14, 10);
    codeLayout->setSpacing(8);
    codeLayout->addWidget(new QLabel(qs(T::codeHeading)));
    auto* codeLine = new QHBoxLayout;
    codeField_ = new QLineEdit;
    codeField_->setObjectName(QStringLiteral("host.menu-bar.code-field"));
    codeField_->setPlaceholderText(qs(T::codePlaceholder));
    codeField_->setMaxLength(16);
    // textEdited fires for the user's typing but not for setText, so the text that render writes
    // into the field is not sent back to the model.
    connect(codeField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { actions_.setPairingCode(text.toStdString()); });
    // Return does not pass through the confirm button, so the condition that disables the button
    // is checked here as well.
    connect(codeField_, &QLineEdit::returnPressed, this, [this] {
        if (presentation_.codeConfirmEnabled) actions_.submitPairingCode();
    });
    codeLine->addWidget(codeField_, 1);
    codeConfirm_ = new QPushButton(qs(T::codeConfirm));
    codeConfirm_->setObjectName(QStringLiteral("host.menu-bar.code-confirm"));
    connect(codeConfirm_, &QPushButton::clicked, this, [this] { actions_.submitPairingCode(); });
    codeLine->addWidget(codeConfirm_);
    auto* codeCancel = new QPushButton(qs(T::cancelAction));
    codeCancel->setObjectName(QStringLiteral("host.menu-bar.code-cancel"));
    connect(codeCancel, &QPushButton::clicked, this, [this] { actions_.cancelPairing(); });
    codeLine->addWidget(codeCancel);
    codeLayout->addLayout(codeLine);
    codeEntry_->setVisible(false);
    root->addWidget(codeEntry_);

    // Device list.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("host.menu-bar.devices"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Above 390 pixels the list scrolls inside the panel instead of growing further.
    scroll->setMaximumHeight(390);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(14, 14, 14, 14);
    columnLayout->setSpacing(10);

    // Heading and rows share one container, so a single visibility change hides both when there
    // are no connected devices.
    connectedSection_ = new QWidget;
    auto* connectedLayout = new QVBoxLayout(connectedSection_);
    connectedLayout->setContentsMargins(0, 0, 0, 0);
    connectedLayout->setSpacing(10);
    connectedLayout->addWidget(heading(T::connectedHeading, T::connectedSymbol, PanelTone::green));
    connectedRows_ = new QVBoxLayout;
    connectedRows_->setSpacing(10);
    connectedLayout->addLayout(connectedRows_);
    columnLayout->addWidget(connectedSection_);

    usbSection_ = new QWidget;
    auto* usbLayout = new QVBoxLayout(usbSection_);
    usbLayout->setContentsMargins(0, 0, 0, 0);
    usbLayout->setSpacing(10);
    usbLayout->addWidget(heading(T::usbHeading, T::usbSymbol, PanelTone::blue));
    usbRows_ = new QVBoxLayout;
    usbRows_->setSpacing(10);
    usbLayout->addLayout(usbRows_);
    columnLayout->addWidget(usbSection_);

    // This heading sits directly in the column and stays visible; what changes below it is the
    // note, the search line or the receiver rows.
    columnLayout->addWidget(heading(T::nearbyHeading, T::nearbySymbol, PanelTone::blue));
    usbOnlyNote_ = new QLabel(qs(T::usbOnlyNote));
    usbOnlyNote_->setObjectName(QStringLiteral("host.menu-bar.usb-only"));
    setTone(usbOnlyNote_, PanelTone::secondary);
    columnLayout->addWidget(usbOnlyNote_);
    searching_ = new QWidget;
    searching_->setObjectName(QStringLiteral("host.menu-bar.searching"));
    auto* searchingLayout = new QHBoxLayout(searching_);
    searchingLayout->setContentsMargins(0, 8, 0, 8);
    searchingLayout->setSpacing(9);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(24, 8);
    searchingLayout->addWidget(spinner);
    auto* searchingText = new QLabel(qs(T::searching));
    setTone(searchingText, PanelTone::secondary);
    searchingLayout->addWidget(searchingText, 1);
    columnLayout->addWidget(searching_);
    receiverRows_ = new QVBoxLayout;
    receiverRows_->setSpacing(10);
    columnLayout->addLayout(receiverRows_);
    columnLayout->addStretch(1);
    // The column is handed over once its layout is set, the order QScrollArea requires.
    scroll->setWidget(column);
    root->addWidget(scroll, 1);
    root->addWidget(divider());

    // Footer.
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    footer->setSpacing(10);
    auto* loginLine = new QHBoxLayout;
    loginLine->setSpacing(10);
    launchAtLoginSwitch_ = new QCheckBox(qs(T::launchAtLogin));
    launchAtLoginSwitch_->setObjectName(QStringLiteral("host.menu-bar.launch-at-login"));
    // presentation_ is read after the call: if the controller answered during it, the switch shows
    // the new state, otherwise it returns to the old one until the next apply.
    connect(launchAtLoginSwitch_, &QCheckBox::toggled, this, [this](bool enabled) {
        actions_.setLaunchAtLogin(enabled);
        // The switch shows the controller's state, never its own: a
        // refused change must not leave it flipped.
        setCheckedQuietly(launchAtLoginSwitch_, presentation_.launchAtLoginChecked);
    });
    loginLine->addWidget(launchAtLoginSwitch_);
    approve_ = new QPushButton(qs(T::approve));
    approve_->setObjectName(QStringLiteral("host.menu-bar.approve"));
    connect(approve_, &QPushButton::clicked, this, [this] { actions_.openLoginItemSettings(); });
    loginLine->addWidget(approve_);
    loginLine->addStretch(1);
    footer->addLayout(loginLine);
    launchAtLoginStatus_ = plainLabel();
    launchAtLoginStatus_->setObjectName(QStringLiteral("host.menu-bar.launch-at-login-status"));
    launchAtLoginStatus_->setWordWrap(true);
    footer->addWidget(launchAtLoginStatus_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    openDetails_ = new QPushButton(symbolIcon(T::openDetailsSymbol), qs(T::openDetails));
    openDetails_->setObjectName(QStringLiteral("host.menu-bar.open-details"));
    openDetails_->setDefault(true);
    connect(openDetails_, &QPushButton::clicked, this, [this] { actions_.openMainWindow(); });
    buttons->addWidget(openDetails_);
    disconnectAll_ = new QPushButton(symbolIcon(T::disconnectAllSymbol), qs(T::disconnectAll));
    disconnectAll_->setObjectName(QStringLiteral("host.menu-bar.disconnect-all"));
    connect(disconnectAll_, &QPushButton::clicked, this, [this] {
        view_.isConfirmingDisconnectAll = true;
        render();
    });
    buttons->addWidget(disconnectAll_);
    buttons->addStretch(1);
    quit_ = new QToolButton;
    quit_->setObjectName(QStringLiteral("host.menu-bar.quit"));
    quit_->setAutoRaise(true);
    quit_->setIcon(symbolIcon(T::quitSymbol));
    quit_->setToolTip(plainToolTip(qs(T::quit)));
    quit_->setAccessibleName(qs(T::quit));
    connect(quit_, &QToolButton::clicked, this, [this] { actions_.quit(); });
    buttons->addWidget(quit_);
    footer->addLayout(buttons);

    // The disconnect-all question, inside the panel: a separate dialog would
    // take the focus from the panel and close it.
    confirmation_ = new QFrame;
    confirmation_->setObjectName(QStringLiteral("host.menu-bar.confirmation"));
    confirmation_->setFrameShape(QFrame::StyledPanel);
    auto* confirmationLayout = new QVBoxLayout(confirmation_);
    auto* confirmTitle = new QLabel(qs(T::confirmTitle));
    auto confirmFont = confirmTitle->font();
    confirmFont.setBold(true);
    confirmTitle->setFont(confirmFont);
    confirmTitle->setWordWrap(true);
    confirmationLayout->addWidget(confirmTitle);
    auto* confirmMessage = new QLabel(qs(T::confirmMessage));
    confirmMessage->setWordWrap(true);
    confirmationLayout->addWidget(confirmMessage);
    auto* confirmButtons = new QHBoxLayout;
    auto* confirm = new QPushButton(qs(T::confirmAction));
    confirm->setObjectName(QStringLiteral("host.menu-bar.confirm-disconnect-all"));
    confirm->setStyleSheet(QStringLiteral("color: #d12d2d;"));
    connect(confirm, &QPushButton::clicked, this, [this] { confirmDisconnectAll(true); });
    auto* cancel = new QPushButton(qs(T::cancelAction));
    cancel->setObjectName(QStringLiteral("host.menu-bar.cancel-disconnect-all"));
    connect(cancel, &QPushButton::clicked, this, [this] { confirmDisconnectAll(false); });
    confirmButtons->addWidget(confirm);
    confirmButtons->addWidget(cancel);
    confirmationLayout->addLayout(confirmButtons);
    footer->addWidget(confirmation_);
    root->addLayout(footer);
}

// Both answers close the question. It is closed and rendered before the action runs, so an update
// during the disconnect does not show it again.
void MenuBarPanel::confirmDisconnectAll(bool confirmed) {
    view_.isConfirmingDisconnectAll = false;
    render();
    if (confirmed) actions_.recoverCursorAndDisconnectAll();
}

// Computes the whole presentation anew from the three inputs and writes it to the widgets.
// Handlers and apply may call it freely, because an equal result costs no widget writes. That also
// means a control the user flipped is not put back by an equal result, which is why the
// launch-at-login handler resets its switch itself.
void MenuBarPanel::render() {
    auto next = presentMenuBarPanel(model_, launchAtLogin_, view_);
    if (rendered_ && next == presentation_) return;
    // Stored before the widgets are written, because applyConnectedRows reads the rows from
    // presentation_ rather than from an argument.
    presentation_ = std::move(next);
    rendered_ = true;
    const auto& p = presentation_;

    setTextIfChanged(status_, qs(p.statusLine));
    setTone(status_, p.statusTone);
    setShownIfChanged(badge_, p.badge.has_value());
    if (p.badge) setTextIfChanged(badge_, qs(*p.badge));
    setEnabledIfChanged(refresh_, p.refreshEnabled);

    setTextIfChanged(quickDetail_, qs(p.quickDetail));
    // The shorter of the two lists ends the loop; with 3 buttons and 2 presented segments the
    // third button would keep its state.
    for (std::size_t i = 0; i < segments_.size() && i < p.segments.size(); ++i) {
        setCheckedQuietly(segments_[i], p.segments[i].selected);
    }

    setShownIfChanged(connectedSection_, !p.connectedRows.empty());
    applyConnectedRows();
    setShownIfChanged(usbSection_, !p.usbRows.empty());
    applyConnectableRows(usbRows_, usbWidgets_, p.usbRows, true);
    // Note and search line are alternatives, and another value of nearbyContent hides both. The
    // receiver rows are applied regardless, so an empty list removes them.
    setShownIfChanged(usbOnlyNote_, p.nearbyContent == PanelNearbyContent::usbOnlyNote);
    setShownIfChanged(searching_, p.nearbyContent == PanelNearbyContent::searching);
    applyConnectableRows(receiverRows_, receiverWidgets_, p.receiverRows, false);

    setCheckedQuietly(launchAtLoginSwitch_, p.launchAtLoginChecked);
    setEnabledIfChanged(launchAtLoginSwitch_, p.launchAtLoginEnabled);
    setShownIfChanged(approve_, p.approvalVisible);
    setTextIfChanged(launchAtLoginStatus_, qs(p.launchAtLoginStatus));
    setTone(launchAtLoginStatus_, p.launchAtLoginStatusTone);
    setEnabledIfChanged(disconnectAll_, p.disconnectAllEnabled);
    setShownIfChanged(confirmation_, p.confirmationVisible);
    setShownIfChanged(codeEntry_, p.codeEntryVisible);
    // The field shows the model's form of the code; while the user types, the
    // model's answer replaces the text only when it differs.
    if (codeField_->text() != qs(p.pairingCode)) codeField_->setText(qs(p.pairingCode));
    setEnabledIfChanged(codeConfirm_, p.codeConfirmEnabled);
}

// Matches rows to widgets by id, so a device keeps its widget, with its names and a possibly open
// menu, when others come and go. With widgets for A, B and new rows B, C, the widget of B is
// reused, C gets a new one and A is left in unused and retired; the layout then changes from A, B
// to B, C.
void MenuBarPanel::applyConnectedRows() {
    std::vector<PanelConnectedRowWidget*> next;
    auto unused = connectedWidgets_;
    for (const auto& row : presentation_.connectedRows) {
        auto found = std::find_if(unused.begin(), unused.end(),
                                  [&](auto* widget) { return widget->id() == row.id; });
        if (found != unused.end()) {
            (*found)->apply(row);
            next.push_back(*found);
            // Erased so that a second row with the same id cannot take the same widget; the
            // pointer is copied into next first, since erasing invalidates found.
            unused.erase(found);
        } else {
            next.push_back(new PanelConnectedRowWidget(actions_, row));
        }
    }
    for (auto* widget : unused) {
        // Taken out at once, before the delayed deletion, because placeInOrder compares the
        // layout's length with next.
        connectedRows_->removeWidget(widget);
        retire(widget);
    }
    placeInOrder(connectedRows_, next);
    connectedWidgets_ = std::move(next);
}

// The two connectable lists share this method; usb selects which model list a click looks into.
// With 3 widgets and 2 rows the last widget is retired and the first two are given the new rows;
// if 3 rows follow, one more widget is created.
void MenuBarPanel::applyConnectableRows(QVBoxLayout* layout,
                                        std::vector<PanelConnectableRowWidget*>& widgets,
                                        const std::vector<PanelConnectableRow>& rows, bool usb) {
    // Rows hold no state of their own, so they are reused by position.
    while (widgets.size() > rows.size()) {
        layout->removeWidget(widgets.back());
        retire(widgets.back());
        widgets.pop_back();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < widgets.size()) {
            widgets[i]->apply(rows[i]);
            continue;
        }
        auto* widget = new PanelConnectableRowWidget(rows[i]);
        // The handler captures the widget and not the row's index, because a reused widget may
        // stand for another row by the time it is clicked.
        connect(widget, &QPushButton::clicked, this, [this, widget, usb] {
            const auto index = widget->sourceIndex();
            // Read at the click, so a change of the quick preset counts for rows that already
            // exist.
            const auto preset = SessionPresetTitles::selectedQuickPreset(view_.quickPresetRawValue);
            if (usb) {
                // An index past the end is ignored: with two USB devices, 0 and 1 connect and 2
                // does nothing.
                if (index < model_.usbDevices.size()) {
                    actions_.connectUSBDevice(model_.usbDevices[index], preset);
                }
            } else if (index < model_.discoveredReceivers.size()) {
                actions_.connectReceiver(model_.discoveredReceivers[index].receiver, roles(preset));
            }
        });
        // A new widget goes to the end of both the layout and the list, which keeps their
        // positions equal.
        layout->addWidget(widget);
        widgets.push_back(widget);
    }
}

}  // namespace quorvel
