#include "console/common/message_box.h"

#include <QMessageBox>

#include "console/common/console_state.h"

namespace watchmere {

namespace {

MsgBoxHandler& Handler() {
    static MsgBoxHandler handler;
    return handler;
}

QMessageBox::Icon ToQt(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Critical:
            return QMessageBox::Critical;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::Exclamation:
            return QMessageBox::Warning;
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

MsgResult MsgBox(QWidget* owner, const QString& text, MsgButtons buttons, MsgIcon icon,
                 const QString& title) {
    const MessageRecord record{text, title.isEmpty() ? QString::fromLatin1(kAppTitle) : title, buttons, icon};
    if (Handler()) {
        return Handler()(record);
    }
    QMessageBox box(ToQt(icon), record.title, text,
                    buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    owner);
    const int answer = box.exec();
    if (buttons == MsgButtons::Ok) {
        return MsgResult::Ok;
    }
    return answer == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
}

void MsgCannotAccessMonitor(QWidget* owner) {
    (void)MsgBox(
        owner,
        QStringLiteral("Can not access this monitor, maybe you have restarted your service, thus you must "
                       "restart this program"),
        MsgButtons::Ok, MsgIcon::Information, QStringLiteral("Restart"));
}

void SetMsgBoxHandler(MsgBoxHandler handler) {
    Handler() = std::move(handler);
}

}  // namespace watchmere
