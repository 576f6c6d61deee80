/*
 * Asks for a save path with a modal Qt file dialog and returns the chosen path, or no value when
 * the user cancels.
 */
#include "app/ui/window/file_dialog_save_path_provider.hpp"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include "app/ui/widget_updates.hpp"

namespace quorvel {

std::optional<std::string> FileDialogSavePathProvider::chooseSavePath(
    const std::string& title, const std::string& message, const std::string& proposedName) {
    QFileDialog dialog(parent_, qs(title));
    // The message below is added to the dialog's own grid layout, which a native dialog would not
    // show.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setDirectory(QDir::home());
    dialog.selectFile(qs(proposedName));
    // If the dialog's layout is not a grid, the dialog still opens, only without the message. The
    // note goes in a new last row across the full width.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* note = plainLabel(&dialog);
        note->setText(qs(message));
        note->setObjectName(QStringLiteral("host.diagnostics.message"));
        note->setWordWrap(true);
        grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

}  // namespace quorvel
