#include "app/ui/window/sheet_host.hpp"

#include "app/ui/widget_updates.hpp"

namespace quorvel {

SheetHost::SheetHost(QWidget* window, CommandSink sink) : window_(window), sink_(std::move(sink)) {}

SheetHost::~SheetHost() {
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
    if (currentID_ && (!current_ || currentID_ != wanted)) closeQuietly();
    if (!wanted) return;
    if (!current_) {
        countWidgetWrite();
        auto sheet = factories_[*wanted](window_, sink_);
        if (!sheet) return;
        current_ = sheet.release();
        currentID_ = wanted;
        current_->setWindowModality(Qt::WindowModal);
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
    QPointer<HostSheet> sheet = current_;
    current_.clear();
    currentID_.reset();
    if (!sheet) return;
    // Its condition ended: the dismissal is not the user's.
    QObject::disconnect(sheet.data(), &QDialog::rejected, nullptr, nullptr);
    sheet->done(QDialog::Accepted);
    sheet->deleteLater();
}

}  // namespace quorvel
