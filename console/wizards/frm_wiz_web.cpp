/*
 * Builds the web wizard on the shared add-monitor wizard. It adds a Successful Flag frame with
 * three options, the flag value box and a Check URL button whose fetch writes the page's size into
 * the value box. CheckInputs needs a URL starting with "http" in any case, a valid pager number,
 * the size or flag-string option with a value, and a whole number when the size is chosen.
 * TypeParameters prefixes the value with SIZE: or STR:, so the option chosen when OK is pressed
 * decides how the text is read.
 */
#include "console/wizards/frm_wiz_web.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/common/check_url.h"
#include "console/common/form_layout.h"
#include "console/common/numeric_text.h"
#include "console/wizards/wizard_forms.h"

namespace watchmere {

namespace {

// Unlike the POP3 and SMTP kinds, the web kind gives a server text and leaves the nickname text
// empty.
constexpr WizardKind kWebKind{
    .type = "Gablet",
    .caption = "Add Gablet Wizard",
    .nicknameText = "",
    .serverText = "http://",
    .serverLabel = "URL of the target web page or file to be monitored",
    .serverBox = "URL",
    .serverTip = "URL of the target web page or file to be moniterd",
    .frameCaption = "Notify Mode",
    .frameLabel = "Notification mode",
    .messageTip = nullptr,
    .numberTip = nullptr,
    .modemDisablesMessage = true,
};

}  // namespace

FrmWizWeb::FrmWizWeb(QWidget* owner) : AddMonitorWizard(owner, kWebKind) {
    setObjectName(QStringLiteral("FrmWizWeb"));
    Frame3 = new QGroupBox(QStringLiteral("Successful Flag"), this);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    auto* frame = new QVBoxLayout(Frame3);
    const QString captions[] = {QStringLiteral("By size"), QStringLiteral("By flag string"),
                                QStringLiteral("By code summation")};
    // optFlag holds three buttons, matching the three captions.
    for (std::size_t i = 0; i < optFlag.size(); ++i) {
        optFlag[i] = new QRadioButton(captions[i], Frame3);
        // The option array shares one name; each member carries its number.
        optFlag[i]->setObjectName(QStringLiteral("optFlag"));
        optFlag[i]->setProperty("Index", static_cast<int>(i));
        optFlag[i]->setToolTip(
            QStringLiteral("if URL returns string size NOT equal the setting, then notify ERROR"));
        frame->addWidget(optFlag[i]);
    }
    // By size is the option chosen at start, as it is after a Check URL.
    optFlag[0]->setChecked(true);
    // The value box starts with "Including string", which is not a whole number: with By size
    // chosen, OK refuses it until a size is typed or fetched.
    txtBySize = new QLineEdit(QStringLiteral("Including string"), Frame3);
    txtBySize->setObjectName(QStringLiteral("txtBySize"));
    KeepRoomForText(txtBySize);
    frame->addWidget(txtBySize);
    auto* check = new QHBoxLayout;
    Command1 = new QPushButton(QStringLiteral("Check URL"), Frame3);
    Command1->setObjectName(QStringLiteral("Command1"));
    lbl = new QLabel(QStringLiteral("Wait For response ... ..."), Frame3);
    lbl->setObjectName(QStringLiteral("lbl"));
    lbl->hide();
    check->addWidget(Command1);
    check->addWidget(lbl);
    frame->addLayout(check);
    TypeArea()->addWidget(Frame3);
    connect(Command1, &QPushButton::clicked, this, &FrmWizWeb::Command1_Click);
    OrderTabs({optFlag[0], optFlag[1], optFlag[2], txtBySize, Command1});
}

void FrmWizWeb::Command1_Click() {
    // CheckUrl is given the dialog, URL box, button and label; with no text back, the options and
    // the value box are left as they were.
    const std::optional<QString> text = CheckUrl({this, txtMonitorPoint, Command1, lbl});
    if (!text) {
        return;
    }
    optFlag[0]->setChecked(true);
    // AnsiLength measures the fetched text: the three-byte page "abc" gives "3".
    txtBySize->setText(QString::number(AnsiLength(*text)));
    // The shown window's caption is "URL=" followed by the URL box's text.
    ShowUrlWindow(this, txtMonitorPoint->text(), *text);
}

bool FrmWizWeb::CheckInputs() {
    if (TrimBack(txtMonitorPoint).left(4).toLower() != QStringLiteral("http")) {
        return Refuse(QStringLiteral("Invalid URL"));
    }
    // Here the URL is tested before the pager number; the POP3 and SMTP wizards test the pager
    // number first.
    if (!CheckPagerNumber(QStringLiteral("Invalid phone or pager number"))) {
        return false;
    }
    // "By code summation" is offered but not accepted here: the wizard writes a size or a flag string.
    if (txtBySize->text().isEmpty() || !(optFlag[0]->isChecked() || optFlag[1]->isChecked())) {
        return Refuse(QStringLiteral("You must specify the flag parameter and flag options"),
                      MsgIcon::Exclamation);
    }
    // The web check reads a size as the number the text starts with: "Welcome" would fail every check,
    // "2.5" would be compared as 2.
    if (optFlag[0]->isChecked() && !IsWholeNumber(txtBySize->text())) {
        return Refuse(QStringLiteral("invalid successful flag number"), MsgIcon::Exclamation);
    }
    return true;
}

ItemTexts FrmWizWeb::TypeParameters() const {
    // CheckInputs has already refused By code summation, so STR: stands for By flag string; e.g.
    // "Welcome" under By flag string is stored as "STR:Welcome".
    const QString kind = optFlag[0]->isChecked() ? QStringLiteral("SIZE:") : QStringLiteral("STR:");
    return {{QStringLiteral("MonitorExt_SuccessFlag"), kind + txtBySize->text(),
             QStringLiteral("Successful Flag")}};
}

std::unique_ptr<QDialog> NewFrmWizWeb(QWidget* owner) {
    return std::make_unique<FrmWizWeb>(owner);
}

}  // namespace watchmere
