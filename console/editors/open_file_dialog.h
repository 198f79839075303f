// The file-open dialog of the editors' Browse buttons, behind a seam that tests answer: with a handler
// installed no dialog is shown and the handler's answer is returned.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace watchmere {

struct OpenFileRequest {
    QString folder;       // initial folder
    QStringList filters;  // name filters, in the dialog's format
};

// The chosen file, or nothing when the user cancelled.
std::optional<QString> AskOpenFile(QWidget* owner, const OpenFileRequest& request);

using OpenFileHandler = std::function<std::optional<QString>(const OpenFileRequest&)>;
// Installs (or, with an empty handler, removes) the answering handler.
void SetOpenFileHandler(OpenFileHandler handler);

}  // namespace watchmere
