/*
 * Keeps at most one window-modal sheet open over a window, chosen on each render from the list of
 * sheets that should show. SheetHost::apply closes the current sheet if it is gone or no longer
 * the pick, then builds the wanted one or refreshes the one already open. A user's dismissal
 * travels from QDialog::rejected to the sink as a DismissSheet command, while a close by the host
 * cuts that connection first. A factory must be registered before the apply call that should show
 * its sheet.
 */
#include "app/ui/window/sheet_host.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

QVBoxLayout* HostSheet::frameSheet(const char* objectName, std::string_view title, int width,
                                   int verticalMargin) {
    setObjectName(QString::fromUtf8(objectName));
    setWindowTitle(qs(title));
    setAccessibleName(qs(title));
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, verticalMargin, 24, verticalMargin);
    layout->setSpacing(18);
    return layout;
}

// The returned line has no parent yet: the caller must add it to a layout, which then takes over
// the line and its labels.
QHBoxLayout* sheetTitleLine(std::string_view text, std::string_view symbol) {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(symbolPixmap(symbol, ColourRole::primary, 22));
    line->addWidget(icon);
    auto* title = plainLabel();
    title->setText(qs(text));
    QFont font = fontFor(TextStyle::headline, title->font(), true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    title->setFont(font);
    line->addWidget(title);
    line->addStretch(1);
    return line;
}

SheetHost::SheetHost(QWidget* window, CommandSink sink) : window_(window), sink_(std::move(sink)) {}

SheetHost::~SheetHost() {
    // The QPointer is null if the window, as the sheet's parent, was destroyed first, so the sheet
    // is not deleted twice.
    if (current_) delete current_.data();
}

void SheetHost::setFactory(HostSheetID sheet, HostSheetFactory factory) {
    factories_[sheet] = std::move(factory);
}

void SheetHost::apply(const std::vector<HostSheetID>& shown, const HostWindowSnapshot& snapshot,
                      const HostRootViewState& viewState) {
    std::optional<HostSheetID> wanted;
    for (auto sheet : shown) {
        if (factories_.contains(sheet)) {
            wanted = sheet;
            break;
        }
    }
    // A sheet deleted elsewhere leaves currentID_ set beside a null pointer, and this resets the
    // pair. With A open and {B, A} shown, both having factories, A closes here and B opens further
    // down in the same call.
    if (currentID_ && (!current_ || currentID_ != wanted)) closeQuietly();
    if (!wanted) return;
    if (!current_) {
        countWidgetWrite();
        auto sheet = factories_[*wanted](window_, sink_);
        if (!sheet) return;
        current_ = sheet.release();
        currentID_ = wanted;
        current_->setWindowModality(Qt::WindowModal);
        // The sheet is also the connection's context, so the captured host pointer goes away with
        // the sheet, which the host's destructor deletes.
        QObject::connect(current_.data(), &QDialog::rejected, current_.data(),
                         [this, id = *wanted] { sink_(WindowCommand::DismissSheet{id}); });
        current_->apply(snapshot, viewState);
        current_->open();
        return;
    }
    current_->apply(snapshot, viewState);
}

void SheetHost::closeQuietly() {
    countWidgetWrite();
    // The members are emptied before done() emits its signals, so a slot that asks the host finds
    // no current sheet.
    QPointer<HostSheet> sheet = current_;
    current_.clear();
    currentID_.reset();
    if (!sheet) return;
    // Its condition ended: the dismissal is not the user's.
    QObject::disconnect(sheet.data(), &QDialog::rejected, nullptr, nullptr);
    sheet->done(QDialog::Accepted);
    // Deferred deletion lets a close that began inside one of the sheet's own handlers return to a
    // live object.
    sheet->deleteLater();
}

}  // namespace quorvel
