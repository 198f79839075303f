#include "console/common/check_url.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <chrono>

#include "console/common/console_state.h"
#include "console/common/frm_url_show.h"
#include "console/common/inet_control.h"
#include "console/common/main_window.h"
#include "console/common/message_box.h"
#include "console/common/wait_cursor.h"

namespace watchmere {

namespace {

const QString kCheckCaption = QStringLiteral("Check URL");
const QString kCancelCaption = QStringLiteral("Cancel Check");

void ReportError(QWidget* form, const QString& text) {
    (void)MsgBox(form, text, MsgButtons::Ok, MsgIcon::Information, QStringLiteral("Error"));
}

}  // namespace

std::optional<QString> CheckUrl(const CheckUrlControls& controls) {
    const QString url = controls.url->text();
    MainWindow* window = State().mainWindow;
    if (url.trimmed().isEmpty() || window == nullptr) {
        return std::nullopt;
    }
    InetControl& inet = window->Inet1();
    controls.url->setEnabled(false);
    if (controls.button->text() == kCancelCaption) {
        // A second click while the first one's fetch runs: the first click's OpenURL returns cancelled.
        inet.Cancel();
        controls.button->setText(kCheckCaption);
        controls.waitLabel->hide();
        controls.url->setEnabled(true);
        return std::nullopt;
    }
    inet.Cancel();
    inet.SetRequestTimeout(10);
    controls.waitLabel->show();
    // The button offers the cancel and the label blinks for as long as the fetch runs; OpenURL
    // processes the window's events meanwhile, so a second click reaches the branch above.
    controls.button->setText(kCancelCaption);
    QLabel* label = controls.waitLabel;
    QTimer blink;
    QObject::connect(&blink, &QTimer::timeout, label, [label] {
        label->setText(label->text().isEmpty() ? QStringLiteral("Waiting for response...") : QString());
    });
    blink.start(std::chrono::milliseconds(300));
    // The window's events run during the fetch and may unload the form: its controls are touched
    // afterwards only while they all still exist.
    const QPointer<QWidget> form = controls.form;
    const QPointer<QLineEdit> box = controls.url;
    const QPointer<QPushButton> button = controls.button;
    const QPointer<QLabel> shownLabel = controls.waitLabel;
    InetResult answer;
    {
        const WaitCursor hourglass;
        answer = inet.OpenURL(url);
    }
    blink.stop();
    if (form.isNull() || box.isNull() || button.isNull() || shownLabel.isNull()) {
        return std::nullopt;
    }
    controls.waitLabel->hide();
    controls.button->setText(kCheckCaption);
    controls.url->setEnabled(true);
    if (!answer.ok) {
        if (answer.error == InetControl::kTimeoutError) {
            ReportError(controls.form, QStringLiteral("connect to the URL timeout"));
        } else if (answer.error != InetControl::kCancelledError) {
            ReportError(controls.form, QStringLiteral("Can not Check URL"));
        }
        return std::nullopt;
    }
    if (answer.text.isEmpty()) {
        ReportError(controls.form, QStringLiteral("return null, maybe invalid URL"));
        return std::nullopt;
    }
    return answer.text;
}

int AnsiLength(const QString& text) {
    return static_cast<int>(text.toUtf8().size());
}

void ShowUrlWindow(QWidget* owner, const QString& url, const QString& text) {
    FrmURLShow window(owner);
    window.txtData->setPlainText(text);
    window.setWindowTitle(QStringLiteral("URL=") + url);
    window.exec();
}

}  // namespace watchmere
