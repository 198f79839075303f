#include "console/editors/gablet_editor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/common/check_url.h"
#include "console/common/form_layout.h"
#include "console/common/numeric_text.h"

namespace watchmere {

namespace {

// The web monitor's default recovery command: the restart utility (the service maps the name).
const QString kDefaultCommand = QStringLiteral("Hobnail.exe");

// The stored success-flag prefixes and the option each selects.
struct FlagPrefix {
    const char* prefix;
    int option;
};
constexpr FlagPrefix kFlagPrefixes[] = {{"SIZE:", 0}, {"SUM:", 2}, {"STR:", 1}};

}  // namespace

GabletEditor::GabletEditor(QWidget* parent) : MonitorEditor(parent) {
    setObjectName(QStringLiteral("frmGablet"));
    auto* layout = new QVBoxLayout(GeneralPage());

    auto* point = new QGroupBox(QStringLiteral("Monitoring point"), GeneralPage());
    auto* pointLayout = new QGridLayout(point);
    Command1 = new QPushButton(QStringLiteral("Check URL"), point);
    Command1->setObjectName(QStringLiteral("Command1"));
    lbl = new QLabel(QStringLiteral("Wait for response ... ... "), point);
    lbl->setObjectName(QStringLiteral("lbl"));
    lbl->hide();
    pointLayout->addWidget(txtMonitorPoint, 0, 0);
    pointLayout->addWidget(Command1, 0, 1);
    pointLayout->addWidget(lbl, 1, 0, 1, 2);
    layout->addWidget(point);
    layout->addWidget(IntervalFrame());

    auto* flag = new QGroupBox(QStringLiteral("Successful Flag"), GeneralPage());
    auto* flagLayout = new QGridLayout(flag);
    flagGroup_ = new QButtonGroup(this);
    const QString captions[] = {QStringLiteral("By size"), QStringLiteral("By flag string"),
                                QStringLiteral("By code summation")};
    for (int index = 0; index < 3; ++index) {
        optFlag[index] = new QRadioButton(captions[index], flag);
        optFlag[index]->setObjectName(QStringLiteral("optFlag"));
        optFlag[index]->setProperty("Index", index);
        optFlag[index]->setToolTip(
            QStringLiteral("if URL returns string size NOT equal the setting, then notify ERROR"));
        flagGroup_->addButton(optFlag[index], index);
        flagLayout->addWidget(optFlag[index], 0, index);
        connect(optFlag[index], &QRadioButton::toggled, this, [this](bool on) {
            flagChanged_ = true;
            if (on) {
                EnableApply();
            }
        });
    }
    txtBySize = new QLineEdit(flag);
    txtBySize->setObjectName(QStringLiteral("txtBySize"));
    KeepRoomForText(txtBySize);
    flagLayout->addWidget(txtBySize, 1, 0, 1, 3);
    layout->addWidget(flag);
    layout->addStretch();

    chkDefaultCmd = new QCheckBox(QStringLiteral("Restart WWW server when detect error"), fraCommand);
    chkDefaultCmd->setObjectName(QStringLiteral("chkDefaultCmd"));
    CommandLayout()->insertWidget(0, chkDefaultCmd);

    TrackChanges({txtBySize});
    connect(txtBySize, &QLineEdit::textChanged, this, [this] { flagChanged_ = true; });
    connect(chkDefaultCmd, &QCheckBox::toggled, this, [this] { chkDefaultCmd_Click(); });
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    OrderTabs(
        {txtMonitorPoint, Command1, txtInterval, txtWaitTime, optFlag[0], optFlag[1], optFlag[2], txtBySize},
        {chkDefaultCmd});
}

void GabletEditor::RefreshData() {
    LoadMonitorPoint();
    LoadSuccessFlag();
    LoadTimings();
    LoadNotifyMode();
    RunNotifyHandlers();
    LoadPagerItems();
    LoadDefaultCmd();
    LoadCommandItems();
    DisableApply();
    flagChanged_ = false;
}

bool GabletEditor::Validate() {
    return CheckMonitorPoint() && CheckSuccessFlag() && CheckInterval() && CheckWaitTime() &&
           CheckRetryTimes() && CheckLogFile() && CheckEmail() && CheckPagerNumber() && CheckLaunchCmd() &&
           CheckLaunchUpCmd() && CheckRetrytime() && CheckTexts();
}

// The default command keeps the spelling the box holds when the box names it ("hobnail.exe" as
// stored); any other text in the box gives way to the default's own spelling.
ItemTexts GabletEditor::Writes() const {
    ItemTexts writes{MonitorPointWrite(QStringLiteral("Monitoring point"))};
    if (flagChanged_) {
        writes.push_back(
            {QStringLiteral("MonitorExt_SuccessFlag"), FlagText(), QStringLiteral("Successful Flag")});
    }
    Append(writes, TimingWrites());
    Append(writes, NotificationWrites());
    const QString typed = txtLaunchCmd->text();
    const bool namesDefault = typed.compare(kDefaultCommand, Qt::CaseInsensitive) == 0;
    writes.push_back(LaunchCmdWrite(chkDefaultCmd->isChecked() && !namesDefault ? kDefaultCommand : typed));
    Append(writes, CommandItemWrites());
    return writes;
}

// The prefix is compared upper-cased; the value is the rest of the flag.
void GabletEditor::LoadSuccessFlag() {
    const QString flag = Item(QStringLiteral("MonitorExt_SuccessFlag"));
    ClearFlagOptions();
    txtBySize->clear();
    for (const FlagPrefix& known : kFlagPrefixes) {
        const QString prefix = QString::fromLatin1(known.prefix);
        if (flag.left(prefix.size()).toUpper() == prefix) {
            optFlag[known.option]->setChecked(true);
            txtBySize->setText(flag.mid(prefix.size()));
            break;
        }
    }
    storedFlag_ = FlagText();
}

QString GabletEditor::FlagText() const {
    const QString prefix = optFlag[0]->isChecked()   ? QStringLiteral("SIZE:")
                           : optFlag[1]->isChecked() ? QStringLiteral("STR:")
                                                     : QStringLiteral("SUM:");
    return prefix + txtBySize->text();
}

// The web check reads a size or a code summation as the number the text starts with, so any other
// text ("SIZE:Welcome" reads as 0) makes every check fail, and "2.5" or " 12 " is not the count it
// compares: the value must be a whole number. The rule follows the prefix the flag is stored with:
// with no option chosen that is the summation's. A flag the entry already holds is not checked: one
// written by hand never blocks Apply of other fields.
bool GabletEditor::CheckSuccessFlag() {
    const QString flag = FlagText();
    const bool counted = !flag.startsWith(QStringLiteral("STR:"));
    return !counted || flag == storedFlag_ || IsWholeNumber(txtBySize->text()) ||
           Refuse(QStringLiteral("invalid successful flag number"));
}

void GabletEditor::KeepStored() {
    MonitorEditor::KeepStored();
    storedFlag_ = FlagText();
    flagChanged_ = false;
}

void GabletEditor::ClearFlagOptions() {
    flagGroup_->setExclusive(false);
    for (QRadioButton* option : optFlag) {
        option->setChecked(false);
    }
    flagGroup_->setExclusive(true);
}

void GabletEditor::LoadDefaultCmd() {
    LoadLaunchCmd();
    const bool isDefault = txtLaunchCmd->text().compare(kDefaultCommand, Qt::CaseInsensitive) == 0;
    fraCustomize->setEnabled(!isDefault);
    chkDefaultCmd->setChecked(isDefault);
}

// The URL needs its first "." at position 6 or later and its first "/" at position 4 or later.
bool GabletEditor::CheckMonitorPoint() {
    const QString point = txtMonitorPoint->text();
    const bool refused = Position(point, QStringLiteral(".")) < 6 || Position(point, QStringLiteral("/")) < 4;
    return !refused || Refuse(QStringLiteral("Invalid monitor point"));
}

void GabletEditor::chkDefaultCmd_Click() {
    EnableApply();
    fraCustomize->setEnabled(!chkDefaultCmd->isChecked());
}

void GabletEditor::cmbPagerType_Click() {
    cmbPagerType_Change();
}

// The web editor stores the screen and tests even when a rule failed: the test then runs on the
// stored parameters.
bool GabletEditor::PrepareTest() {
    (void)cmdApply_Click();
    return true;
}

// "By size" takes the fetched page's size as the expected value; the page is shown in any case.
void GabletEditor::Command1_Click() {
    const std::optional<QString> page = CheckUrl({this, txtMonitorPoint, Command1, lbl});
    if (!page) {
        return;
    }
    if (optFlag[0]->isChecked()) {
        txtBySize->setText(QString::number(AnsiLength(*page)));
    }
    ShowUrlWindow(this, txtMonitorPoint->text(), *page);
}

}  // namespace watchmere
