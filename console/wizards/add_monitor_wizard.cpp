#include "console/wizards/add_monitor_wizard.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/common/com_text.h"
#include "console/common/command_file.h"
#include "console/common/console_state.h"
#include "console/common/form_layout.h"
#include "console/common/main_window.h"
#include "console/common/module_routines.h"
#include "console/common/pager_type_list.h"
#include "console/common/scroll_pane.h"
#include "console/wizards/entry_creation.h"

namespace watchmere {

namespace {

QString Text(const char* text) {
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

// The new entry's recovery and success commands are the service's and the plug-in's defaults. One
// that names no file that is there is cleared: the entry then starts no command, and its editor
// shows an empty box instead of a script that does not exist (the web plug-in's restart utility,
// installed beside the console, stays).
void ClearMissingCommands(IUser* entry) {
    for (const char* item : {"Monitor_Command", "Monitor_Command_Succ"}) {
        QString command;
        const QString name = QString::fromLatin1(item);
        if (SUCCEEDED(GetInfoText(entry, name, command)) && !command.trimmed().isEmpty() &&
            !CommandFileExists(command)) {
            (void)PutInfoText(entry, name, QString());
        }
    }
}

}  // namespace

AddMonitorWizard::AddMonitorWizard(QWidget* owner, const WizardKind& kind) : QDialog(owner), kind_(kind) {
    setWindowTitle(Text(kind.caption));
    setModal(true);
    // Everything but OK and Cancel scrolls where the screen is too small for it. The pane comes first,
    // so Tab visits its controls before the buttons.
    auto* content = new QWidget;
    auto* form = new QVBoxLayout(content);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(new ScrollPane(content, this));

    txtMonitorName = new QLineEdit(Text(kind.nicknameText), this);
    txtMonitorName->setObjectName(QStringLiteral("txtMonitorName"));
    txtMonitorName->setToolTip(QStringLiteral("Descriptive name of the monitor"));
    AddRow(form, QStringLiteral("Nickname"), txtMonitorName);

    txtMonitorPoint = new QLineEdit(Text(kind.serverText), this);
    txtMonitorPoint->setObjectName(QStringLiteral("txtMonitorPoint"));
    txtMonitorPoint->setToolTip(Text(kind.serverTip));
    AddRow(form, Text(kind.serverLabel), txtMonitorPoint);

    typeArea_ = new QVBoxLayout;
    form->addLayout(typeArea_);

    if (kind.frameLabel != nullptr) {
        form->addWidget(new QLabel(Text(kind.frameLabel), this));
    }
    Frame2 = new QGroupBox(Text(kind.frameCaption), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    auto* frame = new QVBoxLayout(Frame2);
    chkInetCall = new QCheckBox(QStringLiteral("Use internet call"), Frame2);
    chkInetCall->setObjectName(QStringLiteral("chkInetCall"));
    frame->addWidget(chkInetCall);
    cmbPagerType = new PagerTypeList(Frame2);
    cmbPagerType->setObjectName(QStringLiteral("cmbPagerType"));
    frame->addWidget(cmbPagerType);
    txtPagerMsg = new QLineEdit(QStringLiteral("Server down"), Frame2);
    txtPagerMsg->setObjectName(QStringLiteral("txtPagerMsg"));
    txtPagerMsg->setToolTip(Text(kind.messageTip));
    AddRow(frame, QStringLiteral("Short Message"), txtPagerMsg);
    txtPagerNumber = new QLineEdit(QStringLiteral("5550100"), Frame2);
    txtPagerNumber->setObjectName(QStringLiteral("txtPagerNumber"));
    txtPagerNumber->setToolTip(Text(kind.numberTip));
    AddRow(frame, QStringLiteral("Pager&&Phone Number"), txtPagerNumber);
    form->addWidget(Frame2);

    auto* buttons = new QHBoxLayout;
    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    outer->addLayout(buttons);

    connect(chkInetCall, &QCheckBox::toggled, this, &AddMonitorWizard::chkInetCall_Click);
    if (kind.modemDisablesMessage) {
        connect(cmbPagerType, &QComboBox::currentTextChanged, this, &AddMonitorWizard::cmbPagerType_Change);
    }
    connect(cmbPagerType, &PagerTypeList::DropDown, this, &AddMonitorWizard::cmbPagerType_DropDown);
    connect(cmdOK, &QPushButton::clicked, this, &AddMonitorWizard::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &AddMonitorWizard::cmdCancel_Click);

    // The load step: the check box starts unticked, so the pager controls start disabled.
    chkInetCall_Click();
    FillPagerTypesFromCache();
}

AddMonitorWizard::~AddMonitorWizard() = default;

void AddMonitorWizard::AddRow(QBoxLayout* area, const QString& label, QLineEdit* box,
                              const QString& sideLabel) {
    auto* caption = new QLabel(label, box->parentWidget());
    caption->setBuddy(box);
    area->addWidget(caption);
    KeepRoomForText(box);
    if (sideLabel.isEmpty()) {
        area->addWidget(box);
        return;
    }
    auto* row = new QHBoxLayout;
    row->addWidget(box);
    auto* side = new QLabel(sideLabel, box->parentWidget());
    side->setWordWrap(true);
    row->addWidget(side);
    area->addLayout(row);
}

void AddMonitorWizard::OrderTabs(std::initializer_list<QWidget*> typeControls) {
    std::vector<QWidget*> order{txtMonitorName, txtMonitorPoint};
    order.insert(order.end(), typeControls);
    order.insert(order.end(), {chkInetCall, cmbPagerType, txtPagerMsg, txtPagerNumber, cmdOK, cmdCancel});
    SetTabChain(order);
}

void AddMonitorWizard::chkInetCall_Click() {
    const bool ticked = chkInetCall->isChecked();
    cmbPagerType->setEnabled(ticked);
    txtPagerMsg->setEnabled(ticked);
}

void AddMonitorWizard::cmbPagerType_Change() {
    txtPagerMsg->setEnabled(cmbPagerType->currentText() != QStringLiteral("Call by modem"));
}

void AddMonitorWizard::cmbPagerType_DropDown() {
    if (cmbPagerType->count() > 0) {
        return;
    }
    if (!State().pagerTypes.isEmpty()) {
        FillPagerTypesFromCache();
        return;
    }
    cmbPagerType->FillQuietly([this] { (void)LoadPagerTypes(cmbPagerType); });
}

void AddMonitorWizard::FillPagerTypesFromCache() {
    cmbPagerType->FillQuietly([this] { FillPagerTypes(cmbPagerType); });
}

void AddMonitorWizard::cmdCancel_Click() {
    reject();
}

void AddMonitorWizard::cmdOK_Click() {
    const QString nickname = TrimBack(txtMonitorName);
    if (nickname.isEmpty()) {
        return;
    }
    const QString type = Text(kind_.type);
    if (RefuseTakenName(this, type, nickname) || !CheckInputs()) {
        return;
    }
    const QString entryName = EntryName(type, nickname);
    const ItemTexts parameters = Parameters();
    if (!CheckTexts(entryName, parameters)) {
        return;
    }
    QTreeWidgetItem* node = CreateEntryNode(this, type, entryName);
    if (node == nullptr) {
        return;
    }
    MainWindow* window = State().mainWindow;
    hide();
    // The node click binds the new entry as the current one. Cleared first: when the binding fails
    // the parameters must not land in the entry that was shown before.
    State().currentEntry.reset();
    window->TvCtrl_NodeClick(node);
    WriteEntry(parameters);
    window->TvCtrl_NodeClick(node);
    accept();
}

ItemTexts AddMonitorWizard::Parameters() const {
    ItemTexts parameters{
        {QStringLiteral("Monitor_Parameter"), txtMonitorPoint->text(), Text(kind_.serverBox)}};
    Append(parameters, TypeParameters());
    const QString mode = chkInetCall->isChecked() ? PagerGatewayUrl() + QStringLiteral("cmd=11&mode=") +
                                                        QString::number(cmbPagerType->currentIndex()) +
                                                        QStringLiteral("&msg=%s&num=%s")
                                                  : QStringLiteral("TEL://");
    Append(parameters,
           {{QStringLiteral("Monitor_Notify Mode"), mode, QStringLiteral("Use internet call")},
            {QStringLiteral("Monitor_Notify Pager"), txtPagerNumber->text(),
             QStringLiteral("Pager&Phone Number")},
            {QStringLiteral("Monitor_Notify Msg"), txtPagerMsg->text(), QStringLiteral("Short Message")}});
    return parameters;
}

bool AddMonitorWizard::CheckTexts(const QString& entryName, const ItemTexts& parameters) {
    if (RefuseUnstorableName(this, entryName)) {
        return false;
    }
    const std::optional<QString> refusal = FindUnstorableText(parameters);
    return !refusal || Refuse(*refusal);
}

// Each call on the entry may fail; a failing one is skipped and the next one runs, so that as much of
// the new entry as the service accepts is written.
void AddMonitorWizard::WriteEntry(const ItemTexts& parameters) const {
    const kaldera::com::ComPtr<IUser> entry = State().currentEntry;
    for (const ItemText& parameter : parameters) {
        (void)PutInfoText(entry.get(), parameter.item, parameter.text);
    }
    ClearMissingCommands(entry.get());
    const QString logFolder = AppPath(QStringLiteral("log"));
    if (!QFileInfo(logFolder).isDir()) {
        // The service appends its trace lines to whatever file it finds there under the log's name:
        // only the console's user may put files in it, whatever the umask.
        (void)QDir().mkdir(logFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
    }
    (void)PutInfoText(entry.get(), QStringLiteral("Monitor_LogFile"), LogFilePattern());
    // The plug-in takes up the entry's log file in its Init.
    kaldera::com::ComPtr<IDispatch> plugin;
    if (entry && SUCCEEDED(entry->get_UserFunc(plugin.Put())) && plugin) {
        (void)CallByName(plugin.get(), "Init", entry.get(), nullptr);
    }
}

bool AddMonitorWizard::Refuse(const QString& text, MsgIcon icon) {
    (void)MsgBox(this, text, MsgButtons::Ok, icon, QStringLiteral("Error"));
    return false;
}

bool AddMonitorWizard::CheckPagerNumber(const QString& message) {
    return !TrimBlanks(txtPagerNumber->text()).isEmpty() || Refuse(message);
}

QString AddMonitorWizard::TrimBack(QLineEdit* box) {
    const QString trimmed = TrimBlanks(box->text());
    box->setText(trimmed);
    return trimmed;
}

}  // namespace watchmere
