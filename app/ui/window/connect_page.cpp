/*
 * Builds the page that offers ways to connect: cards for cable devices, cards for nearby receivers
 * and a field for a typed address. State flows down: the page's apply hands each section its part
 * of the presentation, and the section returns early when that part equals the one it took last.
 * User actions flow up as window commands through the sink, and the next presentation brings the
 * result back. Constructors only lay out widgets, so titles, captions and cards appear with the
 * first apply.
 */
#include "app/ui/window/connect_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <limits>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/connect_role_picker.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/reserved_lines_label.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// Scales the label's own starting font, so the title follows the application's font: 10 points
// become 12. The text is left for the section's apply.
QLabel* sectionTitle() {
    auto* title = new ElidedLabel;
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setBold(true);
    title->setFont(font);
    return title;
}

// The wrap and the secondary caption look are a starting point. The USB section puts the body
// style over it for its own text.
QLabel* captionLabel() {
    auto* caption = plainLabel();
    caption->setWordWrap(true);
    applyTextLook(caption, ColourRole::secondary, TextStyle::caption, false, caption->font());
    return caption;
}

// Zero margins keep the sections' edges in line with each other on the page. The 12 pixels
// separate the parts within one section, while the page's own layout sets the gap between
// sections.
QVBoxLayout* sectionLayout(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

// The list is nested at the end of the section's layout, so it has to be made after the widgets
// that belong above the cards.
QVBoxLayout* cardList(QVBoxLayout* section) {
    auto* list = new QVBoxLayout;
    list->setSpacing(10);
    section->addLayout(list);
    return list;
}

}  // namespace

// The text column takes all spare width through its stretch factor, which pushes the picker to the
// right edge. The stretches above and below the lines keep them vertically centred, with or
// without the note. The sink moves on into the picker, and the card keeps no copy.
ConnectDeviceCard::ConnectDeviceCard(CommandSink sink, QWidget* parent)
    : CardFrame(CardFrame::deviceCard(), parent) {
    setMinimumHeight(96);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(14);
    symbol_ = new QLabel;
    // A fixed box leaves room for the 28 pixel symbol that apply draws and keeps the titles of all
    // cards in one column.
    symbol_->setFixedSize(30, 30);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    lines->addStretch(1);
    title_ = new ElidedLabel;
    applyTextLook(title_, ColourRole::primary, TextStyle::headline, true, title_->font());
    detail_ = new ElidedLabel;
    applyTextLook(detail_, ColourRole::secondary, TextStyle::caption, false, detail_->font());
    note_ = new LabelRow(1);
    note_->hide();
    lines->addWidget(title_);
    lines->addWidget(detail_);
    lines->addWidget(note_);
    lines->addStretch(1);
    layout->addLayout(lines, 1);
    picker_ = new ConnectRolePicker(std::move(sink));
    layout->addWidget(picker_, 0, Qt::AlignVCenter);
}

// Each part is compared on its own, because the card stores no whole presentation. A changed
// picker therefore costs no new pixmap or text conversion.
void ConnectDeviceCard::apply(const std::string& symbol, const std::string& title,
                              const std::string& detail,
                              const std::optional<LabelPresentation>& note,
                              const ConnectRolePickerPresentation& picker) {
    if (symbol != shownSymbol_) {
        countWidgetWrite();
        shownSymbol_ = symbol;
        symbol_->setPixmap(symbolPixmap(symbol, ColourRole::primary, 28));
    }
    // Most renders change no card's words: they are compared as given.
    if (!shownTitle_ || title != *shownTitle_) {
        setTextIfChanged(title_, qs(title));
        // The card is read as its device.
        setAccessibleNameIfChanged(this, qs(title));
        shownTitle_ = title;
    }
    // An unset optional equals no text, so the first call gets past this test whatever the detail
    // is.
    if (!shownDetail_ || detail != *shownDetail_) {
        setTextIfChanged(detail_, qs(detail));
        shownDetail_ = detail;
    }
    // The row is hidden rather than destroyed when there is no note. It keeps its last content
    // until a later note replaces it.
    setShownIfChanged(note_, note.has_value());
    if (note) note_->apply(*note);
    picker_->apply(picker);
}

// The card list needs the layout it fills, so the lambda that initialises it also builds the
// widgets above it. The QWidget base is complete by then, which lets the lambda use this as the
// layout's parent.
USBDevicesSection::USBDevicesSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)), cards_([this] {
          auto* layout = sectionLayout(this);
          title_ = sectionTitle();
          layout->addWidget(title_);
          body_ = captionLabel();
          applyTextLook(body_, ColourRole::secondary, TextStyle::body, false, body_->font());
          body_->setMinimumHeight(96);
          body_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
          layout->addWidget(body_);
          return cardList(layout);
      }()) {
    setObjectName(QStringLiteral("host.connect.usb"));
}

void USBDevicesSection::apply(const USBDevicesPresentation& p) {
    // The flag matters for a first presentation that equals a default-made one: without it the
    // section would return here and never write its title.
    if (applied_ && p == presentation_) return;
    applied_ = true;
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(body_, qs(p.bodyText));
    // The body's own text decides whether it shows; the number of rows is not looked at.
    setShownIfChanged(body_, !p.bodyText.empty());
    // Keys and rows share one order, so index i in the callbacks below means both keys[i] and
    // p.rows[i]. The callbacks hold p by reference and must not be kept after this call.
    std::vector<std::uint32_t> keys;
    keys.reserve(p.rows.size());
    for (const auto& row : p.rows) keys.push_back(row.deviceID);
    cards_.update(
        keys, [&](std::size_t) { return new ConnectDeviceCard(sink_); },
        [&](ConnectDeviceCard* card, std::size_t i) {
            const auto& row = p.rows[i];
            // The name carries the device's ID, so device 7 gets "host.connect.usb.7".
            card->setObjectName(QStringLiteral("host.connect.usb.") +
                                QString::number(row.deviceID));
            card->apply(row.symbol, row.title, row.subtitle, std::nullopt, row.picker);
        });
    presentation_ = p;
}

// The sink is copied into the member, not moved, because the lambda still hands the parameter to
// the refresh button. As in the USB section, the lambda builds all widgets above the cards and
// returns the list's layout.
NearbyReceiversSection::NearbyReceiversSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(sink), cards_([this, &sink] {
          auto* layout = sectionLayout(this);
          auto* header = new QHBoxLayout;
          title_ = sectionTitle();
          header->addWidget(title_, 1);
          refresh_ = new CommandButton(sink);
          header->addWidget(refresh_);
          layout->addLayout(header);
          caption_ = captionLabel();
          layout->addWidget(caption_);
          notice_ = new QWidget;
          notice_->setMinimumHeight(100);
          auto* notice = new QVBoxLayout(notice_);
          notice->addStretch(1);
          searching_ = new QProgressBar;
          // An equal minimum and maximum of 0 makes Qt show a busy bar without a percentage.
          searching_->setRange(0, 0);
          searching_->setTextVisible(false);
          searching_->setFixedSize(120, 6);
          notice->addWidget(searching_, 0, Qt::AlignHCenter);
          noticeText_ = plainLabel();
          noticeText_->setWordWrap(true);
          noticeText_->setAlignment(Qt::AlignCenter);
          applyTextLook(noticeText_, ColourRole::secondary, TextStyle::body, false,
                        noticeText_->font());
          notice->addWidget(noticeText_);
          notice->addStretch(1);
          layout->addWidget(notice_);
          return cardList(layout);
      }()) {
    setObjectName(QStringLiteral("host.connect.nearby"));
}

void NearbyReceiversSection::apply(const NearbyReceiversPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    setTextIfChanged(title_, qs(p.title));
    refresh_->apply(p.refresh);
    setTextIfChanged(caption_, qs(p.caption));
    // The body kind picks one of three looks: receivers hides the whole notice, searching shows
    // the bar with the text under it, and any other kind shows the text alone.
    const bool rows = p.body == NearbyReceiversBody::receivers;
    setShownIfChanged(notice_, !rows);
    setShownIfChanged(searching_, p.body == NearbyReceiversBody::searching);
    setTextIfChanged(noticeText_, qs(p.bodyText));
    // The bar displays no text, so assistive tools get the notice's words as its name.
    setAccessibleNameIfChanged(searching_, qs(p.bodyText));
    // The whole receiver value is the key here, where the USB section uses a bare number. What
    // counts as the same card thus depends on how two receivers compare.
    std::vector<DiscoveredReceiver> keys;
    keys.reserve(p.rows.size());
    for (const auto& row : p.rows) keys.push_back(row.receiver);
    cards_.update(
        keys, [&](std::size_t) { return new ConnectDeviceCard(sink_); },
        [&](ConnectDeviceCard* card, std::size_t i) {
            const auto& row = p.rows[i];
            card->apply(row.symbol, row.name, row.detail, row.paused, row.picker);
        });
    presentation_ = p;
}

// The sink is moved into the member first, so everything after it must use sink_, as the connect
// button does.
DirectAddressSection::DirectAddressSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)) {
    setObjectName(QStringLiteral("host.connect.direct-address"));
    auto* layout = sectionLayout(this);
    title_ = sectionTitle();
    layout->addWidget(title_);
    caption_ = new ReservedLinesLabel(2);
    applyTextLook(caption_, ColourRole::secondary, TextStyle::caption, false, caption_->font());
    layout->addWidget(caption_);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    field_ = new QLineEdit;
    // No limit on what the field holds: cutting a long paste short could
    // turn an address the host refuses into one it dials.
    field_->setMaxLength(std::numeric_limits<int>::max());
    field_->setClearButtonEnabled(false);
    line->addWidget(field_, 1);
    connect_ = new CommandButton(sink_);
    line->addWidget(connect_);
    layout->addLayout(line);
    // Typed, pasted or written by an accessibility client: every change is
    // the model's (the window's own writes are silent).
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (sink_) sink_(WindowCommand::SetManualAddress{text.toStdString()});
    });
    // Return sends no address with the command. The model already has it, since each edit went out
    // through the text handler above.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (sink_) sink_(WindowCommand::ConnectManualAddress{});
    });
}

void DirectAddressSection::apply(const DirectAddressPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(caption_, qs(p.caption.text));
    setObjectNameIfChanged(field_, qs(p.field.objectName));
    // What was typed comes back here in the presentation. While both texts agree the field is left
    // alone; a fresh setText would move the cursor to the end in the middle of typing.
    setTextIfChanged(field_, qs(p.field.text));
    // The placeholder is compared and its write counted by hand, so an unchanged one costs no
    // widget write.
    if (field_->placeholderText() != qs(p.field.placeholder)) {
        countWidgetWrite();
        field_->setPlaceholderText(qs(p.field.placeholder));
    }
    setAccessibleNameIfChanged(field_, qs(p.field.accessibleName));
    setAccessibleDescriptionIfChanged(field_, qs(p.field.accessibleDescription));
    connect_->apply(p.connect);
    presentation_ = p;
}

// Each section takes its own copy of the sink. Adding the sections to the layout makes them
// children of the page, which then deletes them.
ConnectPage::ConnectPage(const CommandSink& sink, QWidget* parent) : WorkspacePage(parent) {
    setObjectName(QStringLiteral("host.page.connect"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    usb_ = new USBDevicesSection(sink);
    nearby_ = new NearbyReceiversSection(sink);
    address_ = new DirectAddressSection(sink);
    layout->addWidget(usb_);
    layout->addWidget(nearby_);
    layout->addWidget(address_);
}

// All three are called on every render; each one decides for itself whether its part changed.
void ConnectPage::apply(const HostWindowPresentation& presentation) {
    usb_->apply(presentation.connect.usbDevices);
    nearby_->apply(presentation.connect.nearbyReceivers);
    address_->apply(presentation.connect.directAddress);
}

}  // namespace quorvel
