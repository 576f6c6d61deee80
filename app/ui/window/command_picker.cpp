/*
 * Offers the presented options as a combo box or as a row of checkable segments. Both kinds send
 * the user's choice through pick(), which hands the option's command to the sink and then shows
 * the presented selection again. apply() stores the presentation first, rebuilds the options if
 * they differ, and sets the selection last. The controls hold no choice of their own:
 * presentation_ is what showSelection() goes by.
 */
#include "app/ui/window/command_picker.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

QString segmentStyle() {
    return QStringLiteral(
        "QToolButton { border: 1px solid rgba(0, 0, 0, 40); background: white; padding: 4px 6px; "
        "}"
        "QToolButton:checked { background: #1e6fe8; color: white; border-color: #1e6fe8; }"
        "QToolButton:disabled { color: #a1a1a6; }"
        "QToolButton:checked:disabled { background: #b3cdf5; color: #f2f6fd; }");
}

}  // namespace

// Creates either the combo box or the segment row and leaves the other pointer null; the methods
// below tell the two kinds apart by testing menu_.
CommandPicker::CommandPicker(PickerStyle style, CommandSink sink, QWidget* parent)
    : QWidget(parent), style_(style), sink_(std::move(sink)) {
    auto* layout = new QBoxLayout(
        style == PickerStyle::menu ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style == PickerStyle::menu ? 8 : 4);
    label_ = plainLabel();
    layout->addWidget(label_);
    if (style == PickerStyle::menu) {
        menu_ = new QComboBox;
        // The combo box asks for room for six characters rather than for its longest title, so a
        // long option cannot force the row wider. The stretch then gives it the space that is
        // left.
        menu_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        menu_->setMinimumContentsLength(6);
        menu_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(menu_, 1);
        // Qt emits activated for the user's choices and not for an index set by code, so
        // showSelection() cannot lead back into pick().
        connect(menu_, &QComboBox::activated, this,
                [this](int index) { pick(static_cast<std::size_t>(index)); });
    } else {
        segmentRow_ = new QHBoxLayout;
        segmentRow_->setSpacing(0);
        layout->addLayout(segmentRow_);
    }
}

// A negative index from the combo box becomes a huge unsigned value and fails the range check.
// With option 1 selected, pick(2) sends the command of option 2; if the model keeps 1, the
// selection goes back to 1.
void CommandPicker::pick(std::size_t index) {
    if (index >= presentation_.options.size()) return;
    QPointer<CommandPicker> alive(this);
    if (sink_) sink_(presentation_.options[index].command);
    // The window rendered the model's answer meanwhile; unless the value
    // changed, that render wrote nothing, so the pick itself is undone here.
    if (alive) showSelection();
}

void CommandPicker::rebuildOptions() {
    countWidgetWrite();
    const auto& options = presentation_.options;
    if (menu_) {
        // The first item added to an empty combo box becomes the current one. That passing choice
        // is kept silent, and showSelection() sets the presented one at the end of apply().
        QSignalBlocker block(menu_);
        menu_->clear();
        for (const auto& option : options) {
            const QPixmap symbol = option.symbol.empty()
                                       ? QPixmap()
                                       : symbolPixmap(option.symbol, ColourRole::primary, 16);
            menu_->addItem(symbol.isNull() ? QIcon() : QIcon(symbol), qs(option.title));
        }
        return;
    }
    // A rebuild can come from within a segment's own toggled signal, through pick(), the sink and
    // a render. Deleting is therefore put off, and hiding keeps old segments from standing beside
    // the new ones.
    for (auto* segment : segments_) {
        segment->hide();
        segment->deleteLater();
    }
    segments_.clear();
    // A segment knows its option by index alone. That holds because apply() makes new segments
    // whenever the options differ.
    for (std::size_t i = 0; i < options.size(); ++i) {
        auto* segment = new QToolButton;
        segment->setCheckable(true);
        segment->setText(qs(options[i].title));
        segment->setAccessibleName(qs(options[i].title));
        segment->setObjectName(qs(presentation_.objectName) + QStringLiteral(".") +
                               QString::number(i));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setStyleSheet(segmentStyle());
        // Toggled either way (a click on the chosen one, an accessibility
        // client's "Toggle"): the pick asks for that option.
        connect(segment, &QToolButton::toggled, this, [this, i] { pick(i); });
        // Each as wide as its title and then an equal share of the rest:
        // equal widths would cut the longest title where the row is narrow.
        segmentRow_->addWidget(segment);
        segments_.push_back(segment);
    }
}

// With nothing selected the index is -1: the combo box shows no current item, and no segment
// matches, so all are unchecked.
void CommandPicker::showSelection() {
    const int selected = presentation_.selected ? static_cast<int>(*presentation_.selected) : -1;
    if (menu_) {
        setCurrentIndexQuietly(menu_, selected);
        return;
    }
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        // Must not emit toggled, which would call pick() and send a command for a selection the
        // user did not make.
        setCheckedQuietly(segments_[i], static_cast<int>(i) == selected);
    }
}

void CommandPicker::apply(const PickerPresentation& p) {
    if (applied_ && p == presentation_) return;
    const bool optionsChanged = !applied_ || p.options != presentation_.options;
    applied_ = true;
    // Stored before rebuildOptions() and showSelection(), since both read the options and the
    // selection from here.
    presentation_ = p;
    setObjectNameIfChanged(this, qs(p.objectName));
    setTextIfChanged(label_, qs(p.label));
    setShownIfChanged(label_, !p.labelHidden && !p.label.empty());
    if (optionsChanged) rebuildOptions();
    // The combo box is the control a user reaches, so it carries the name. Segments are named by
    // their own titles, and the picker's name goes to the widget around them.
    QWidget* control = menu_ ? static_cast<QWidget*>(menu_) : this;
    setAccessibleNameIfChanged(control, qs(p.accessibleName));
    if (menu_) setObjectNameIfChanged(menu_, qs(p.objectName) + QStringLiteral(".menu"));
    setToolTipIfChanged(this, qs(p.toolTip));
    setEnabledIfChanged(this, p.enabled);
    showSelection();
}

}  // namespace quorvel
