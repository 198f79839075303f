// Every message box of the console goes through MsgBox, the one seam that tests answer: with a
// handler installed nothing is shown and the handler's answer is returned.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace watchmere {

enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

struct MessageRecord {
    QString text;
    QString title;
    MsgButtons buttons;
    MsgIcon icon;
};

// Shows a modal box; an empty title means the program's title (kAppTitle).
MsgResult MsgBox(QWidget* owner, const QString& text, MsgButtons buttons, MsgIcon icon,
                 const QString& title = {});

// "Can not access this monitor, ..." (title "Restart"): an entry could not be bound or written, most
// likely because the service was restarted under the console.
void MsgCannotAccessMonitor(QWidget* owner);

using MsgBoxHandler = std::function<MsgResult(const MessageRecord&)>;
// Installs (or, with an empty handler, removes) the answering handler.
void SetMsgBoxHandler(MsgBoxHandler handler);

}  // namespace watchmere
