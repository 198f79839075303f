#include "console/common/message_box.h"

#include <QEvent>
#include <QMessageBox>

#include "console/common/console_state.h"
#include "console/common/screen_fit.h"

namespace watchmere {

namespace {

// A message box that takes whole resize steps (screen_fit.h): the box fixes its size to its text
// when it shows and whenever its layout asks again, and a window manager keeping to the steps would
// make it a pixel lower than the text needs.
class StepSizedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* event) override {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) {
            const QSize whole = WholeStepsSize(this, size());
            if (whole != size()) {
                setFixedSize(whole);
            }
        }
        return handled;
    }
};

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
    StepSizedMessageBox box(
        ToQt(icon), record.title, text,
        buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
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
