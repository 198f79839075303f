/*
 * Shows a modal dialog for picking one existing file, unless a handler installed through
 * SetOpenFileHandler answers in its place.
 */
#include "console/editors/open_file_dialog.h"

#include <QFileDialog>

namespace watchmere {

namespace {

// A function-local static, built at first use and shared by every call.
OpenFileHandler& Handler() {
    static OpenFileHandler handler;
    return handler;
}

}  // namespace

std::optional<QString> AskOpenFile(QWidget* owner, const OpenFileRequest& request) {
    if (Handler()) {
        return Handler()(request);
    }
    QFileDialog dialog(owner, QString(), request.folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(request.filters);
    // An accepted dialog with no selected file counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

void SetOpenFileHandler(OpenFileHandler handler) {
    Handler() = std::move(handler);
}

}  // namespace watchmere
