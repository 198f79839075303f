/*
 * Builds the SMTP wizard on the shared add-monitor wizard, with From and To rows in the type area.
 * An event filter on the server box fills an empty To box with "@" plus the server text when that
 * box loses the focus. CheckInputs stops at its first refusal, testing in turn the pager number,
 * the server, the From mailbox, a given To and the To mailbox. TypeParameters gives the From and
 * To texts as typed.
 */
#include "console/wizards/frm_wiz_smtp.h"

#include <QEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/wizards/entry_creation.h"
#include "console/wizards/wizard_forms.h"

namespace watchmere {

namespace {

// The frame label and the message and number tips stay null. modemDisablesMessage is false, so the
// short message box stays enabled when a modem pager type is chosen.
constexpr WizardKind kSmtpKind{
    .type = "Dovecourt",
    .caption = "Add Dovecourt Wizard",
    .nicknameText = "example",
    .serverText = "",
    .serverLabel = "Smtp Server Address. e.g.: smtp.example.com",
    .serverBox = "Smtp Server Address",
    // The SMTP wizard keeps the web wizard's tooltip on its server box: it sets no text of its own.
    .serverTip = "URL of the target web page or file to be moniterd",
    .frameCaption = "Notification mode",
    .frameLabel = nullptr,
    .messageTip = nullptr,
    .numberTip = nullptr,
    .modemDisablesMessage = false,
};

// True when the address holds an "@" with at least one character before it.
bool HasMailbox(const QString& address) {
    // indexOf gives -1 without an "@" and 0 when it comes first, so "probe" and "@smtp.local" both
    // fail while "a@x" passes with index 1.
    return address.indexOf(QLatin1Char('@')) >= 1;
}

}  // namespace

FrmWizSmtp::FrmWizSmtp(QWidget* owner) : AddMonitorWizard(owner, kSmtpKind) {
    setObjectName(QStringLiteral("FrmWizSmtp"));
    txtSmtpFrom = new QLineEdit(this);
    txtSmtpFrom->setObjectName(QStringLiteral("txtSmtpFrom"));
    txtSmtpFrom->setToolTip(QStringLiteral(
        "Email address of the test account located on the target srver used for testing the send function"));
    AddRow(TypeArea(), QStringLiteral("From Account"), txtSmtpFrom,
           QStringLiteral("(Any valid email account)"));
    txtSmtpTo = new QLineEdit(this);
    txtSmtpTo->setObjectName(QStringLiteral("txtSmtpTo"));
    txtSmtpTo->setToolTip(
        QStringLiteral("Email address of the test account used for testing the smtp server"));
    AddRow(TypeArea(), QStringLiteral("To Account"), txtSmtpTo,
           QStringLiteral("(full email account, must be served by the STMP)"));
    // Installed on the server box itself, so that box's focus-out events pass through this
    // wizard's eventFilter.
    txtMonitorPoint->installEventFilter(this);
    OrderTabs({txtSmtpFrom, txtSmtpTo});
}

bool FrmWizSmtp::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: the base filter still receives it and decides whether it is
    // consumed.
    if (watched == txtMonitorPoint && event->type() == QEvent::FocusOut) {
        txtMonitorPoint_LostFocus();
    }
    return AddMonitorWizard::eventFilter(watched, event);
}

void FrmWizSmtp::txtMonitorPoint_LostFocus() {
    // Only an empty To is filled, so an address already typed survives later focus losses; the
    // server text is taken untrimmed.
    if (txtSmtpTo->text().isEmpty()) {
        txtSmtpTo->setText(QStringLiteral("@") + txtMonitorPoint->text());
    }
}

bool FrmWizSmtp::CheckInputs() {
    if (!CheckPagerNumber(QStringLiteral("Invalid phone or pager number"))) {
        return false;
    }
    if (TrimBlanks(txtMonitorPoint->text()).isEmpty()) {
        return Refuse(QStringLiteral("smtp server address must not be null"));
    }
    // From is trimmed first, so "  " and " @x" both fail here, with the critical icon.
    if (!HasMailbox(TrimBlanks(txtSmtpFrom->text()))) {
        return Refuse(QStringLiteral("Invalid smtp from account"), MsgIcon::Critical);
    }
    // One trimmed To text feeds both the ordering test and the mailbox test.
    const QString to = TrimBlanks(txtSmtpTo->text());
    // Only a text that sorts after a single blank counts as given (an empty one does not).
    if (QString::compare(to, QStringLiteral(" ")) <= 0) {
        // An empty To and one holding only a tab (code 9, below the blank's 32) both end here.
        return Refuse(QStringLiteral("Invalid smtp To title"), MsgIcon::Critical);
    }
    if (!HasMailbox(to)) {
        return Refuse(QStringLiteral("Invalid smtp to account"), MsgIcon::Critical);
    }
    return true;
}

ItemTexts FrmWizSmtp::TypeParameters() const {
    // Untrimmed texts; the labels name the fields in the shared refusals, e.g. a To text of 1024
    // bytes is reported under "To Account".
    return {{QStringLiteral("MonitorExt_From"), txtSmtpFrom->text(), QStringLiteral("From Account")},
            {QStringLiteral("MonitorExt_To"), txtSmtpTo->text(), QStringLiteral("To Account")}};
}

std::unique_ptr<QDialog> NewFrmWizSmtp(QWidget* owner) {
    return std::make_unique<FrmWizSmtp>(owner);
}

}  // namespace watchmere
