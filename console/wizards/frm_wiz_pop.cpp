/*
 * Builds the POP3 wizard on the shared add-monitor wizard. A kind record fixes its type, captions
 * and tips, and the constructor adds the test account and masked password rows to the type area.
 * CheckInputs refuses a bad pager number, a blank server or a blank account, in that order, and
 * stops at the first refusal. TypeParameters gives the item name, text and label of each type
 * parameter, which end up stored in the new entry.
 */
#include "console/wizards/frm_wiz_pop.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "console/wizards/entry_creation.h"
#include "console/wizards/wizard_forms.h"

namespace watchmere {

namespace {

// The POP3 kind leaves the frame caption empty and sets modemDisablesMessage, so choosing a
// call-by-modem pager type disables the short message box.
constexpr WizardKind kPopKind{
    .type = "Inkhorn",
    .caption = "Add Inkhorn Wizard",
    .nicknameText = "example",
    .serverText = "",
    .serverLabel = "Pop Server Address. e.g.: pop.example.com",
    .serverBox = "Pop Server Address",
    .serverTip = "URL or IP address of the target server to be monitored",
    .frameCaption = "",
    .frameLabel = "Notification mode",
    .messageTip = "Short descriptive message about the server problem",
    .numberTip = "Contact number of the person who will be notified of the server failure",
    .modemDisablesMessage = true,
};

}  // namespace

FrmWizPop::FrmWizPop(QWidget* owner) : AddMonitorWizard(owner, kPopKind) {
    setObjectName(QStringLiteral("FrmWizPop"));
    // The boxes are children of the wizard, so Qt deletes them with it; AddRow only places them.
    txtPop3Account = new QLineEdit(this);
    txtPop3Account->setObjectName(QStringLiteral("txtPop3Account"));
    txtPop3Account->setToolTip(QStringLiteral("Email Address of a test account on the target server"));
    AddRow(TypeArea(), QStringLiteral("Test Account (must be included in above pop server)"), txtPop3Account,
           QStringLiteral("(this account must have ONE email at least)"));
    txtPop3Password = new QLineEdit(this);
    txtPop3Password->setObjectName(QStringLiteral("txtPop3Password"));
    txtPop3Password->setEchoMode(QLineEdit::Password);
    // Each character shows as "*" (the style's own mask character may differ).
    txtPop3Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    AddRow(TypeArea(), QStringLiteral("Password of the test account"), txtPop3Password);
    // Account before password, the order the rows appear in.
    OrderTabs({txtPop3Account, txtPop3Password});
}

// The password is not checked: a test account may have an empty one.
bool FrmWizPop::CheckInputs() {
    // The pager check runs first, so a form with several faults reports the pager number. Its
    // message also names the call type, unlike the SMTP and web wizards' messages.
    if (!CheckPagerNumber(QStringLiteral("Invalid phone or pager number, Or not select a call type"))) {
        return false;
    }
    // Blanks are trimmed only for this test: a server box of spaces is refused, but the stored
    // server keeps its blanks (" pop.local" is written as typed).
    if (TrimBlanks(txtMonitorPoint->text()).isEmpty()) {
        return Refuse(QStringLiteral("Pop3 server address must not be null"));
    }
    if (TrimBlanks(txtPop3Account->text()).isEmpty()) {
        return Refuse(QStringLiteral("the test pop3 account must not be null"));
    }
    return true;
}

ItemTexts FrmWizPop::TypeParameters() const {
    // Texts go out untrimmed; each label names its field in the shared refusals, e.g. a line break
    // in the password names "Password of the test account".
    return {{QStringLiteral("MonitorExt_PopAccount"), txtPop3Account->text(), QStringLiteral("Test Account")},
            {QStringLiteral("MonitorExt_PopPass"), txtPop3Password->text(),
             QStringLiteral("Password of the test account")}};
}

std::unique_ptr<QDialog> NewFrmWizPop(QWidget* owner) {
    return std::make_unique<FrmWizPop>(owner);
}

}  // namespace watchmere
