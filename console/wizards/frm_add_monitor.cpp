/*
 * A dialog for adding a monitor: the user picks a plug-in type from the service's list and a name,
 * for which the dialog proposes the first free number. The constructor builds and sizes the form,
 * then runs Form_Load. Form_Load reaches the plug-in manager through the console's connection and
 * fills the type box, and it releases the connection afterwards. On OK the name is trimmed and
 * checked, the entry is created with CreateEntryNode and bound through the main window's node
 * click, and the "Gablet" type then opens the web wizard.
 */
#include "console/wizards/frm_add_monitor.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "console/common/com_text.h"
#include "console/common/console_state.h"
#include "console/common/form_layout.h"
#include "console/common/main_window.h"
#include "console/common/module_routines.h"
#include "console/wizards/entry_creation.h"
#include "console/wizards/wizard_forms.h"
#include "platform/com/variant.h"

namespace watchmere {

using kaldera::com::ComPtr;

namespace {

// The plug-in manager through the console's connection object; the service object it gives is kept
// as the console's service reference.
ComPtr<IServicePluginMgr> PluginManager() {
    ConsoleState& state = State();
    IServiceUser* connection = Connection();
    ComPtr<IService> service;
    // The location and the service ID must be set on the connection before get_ServiceServer is
    // asked; any failure gives an empty pointer.
    if (connection == nullptr || FAILED(connection->put_Location(ToBstr(state.machineName))) ||
        FAILED(connection->put_ServiceID(ToBstr(QString::fromLatin1(kServiceClassId)))) ||
        FAILED(connection->get_ServiceServer(service.Put())) || !service) {
        return {};
    }
    // Kept even when the QueryFunction step below fails.
    state.service = service;
    ComPtr<IDispatch> function;
    if (FAILED(service->QueryFunction(ToBstr(QString::fromLatin1(kPluginMgrFunctionId)), connection,
                                      function.Put())) ||
        !function) {
        return {};
    }
    return function.As<IServicePluginMgr>();
}

// The name of the index-th plug-in record (from 1); empty when it cannot be read.
QString PluginName(IServicePluginMgr* manager, LONG index) {
    kaldera::com::Variant item;
    // Both VT_UNKNOWN and VT_DISPATCH hold an interface pointer that punkVal can read.
    if (FAILED(manager->get_Item(index, item.Put())) || (item.vt != VT_UNKNOWN && item.vt != VT_DISPATCH) ||
        item.punkVal == nullptr) {
        return {};
    }
    ComPtr<IPlugin> plugin;
    kaldera::com::Bstr name;
    if (FAILED(item.punkVal->QueryInterface(IID_IPlugin, plugin.PutVoid())) ||
        FAILED(plugin->get_Name(name.Put()))) {
        return {};
    }
    return FromBstr(name.get());
}

}  // namespace

FrmAddMonitor::FrmAddMonitor(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmAddMonitor"));
    setWindowTitle(QStringLiteral("Add New Monitor"));
    setModal(true);
    auto* form = new QGridLayout(this);
    txtMonitorName = new QLineEdit(this);
    txtMonitorName->setObjectName(QStringLiteral("txtMonitorName"));
    cmbMonitorType = new QComboBox(this);
    cmbMonitorType->setObjectName(QStringLiteral("cmbMonitorType"));
    auto* nameLabel = new QLabel(QStringLiteral("Give a name for the monitor"), this);
    nameLabel->setBuddy(txtMonitorName);
    auto* typeLabel = new QLabel(QStringLiteral("Select monitor type"), this);
    typeLabel->setBuddy(cmbMonitorType);
    form->addWidget(nameLabel, 0, 0);
    form->addWidget(txtMonitorName, 0, 1);
    form->addWidget(typeLabel, 1, 0);
    form->addWidget(cmbMonitorType, 1, 1);
    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    form->addLayout(buttons, 2, 0, 1, 2);

    connect(cmbMonitorType, &QComboBox::currentIndexChanged, this, &FrmAddMonitor::cmbMonitorType_Click);
    connect(cmdOK, &QPushButton::clicked, this, &FrmAddMonitor::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &FrmAddMonitor::cmdCancel_Click);
    // Sized to its layout and kept on the screen, in whole resize steps (screen_fit.h).
    resize(FormSize(this, QSize()));
    FitToScreen(this);
    Form_Load();
}

void FrmAddMonitor::Form_Load() {
    const ComPtr<IServicePluginMgr> manager = PluginManager();
    // Stays 0 when get_Count fails, so the loop adds nothing.
    LONG count = 0;
    if (manager && SUCCEEDED(manager->get_Count(&count))) {
        // Filling the box is no choice: the name is proposed once, for the first type, below.
        const QSignalBlocker quiet(cmbMonitorType);
        // Plug-in records are counted from 1 through count inclusive.
        for (LONG i = 1; i <= count; ++i) {
            const QString name = PluginName(manager.get(), i);
            // Unreadable names and the "Ambervale" type are never offered.
            if (!name.isEmpty() && name != QStringLiteral("Ambervale")) {
                cmbMonitorType->addItem(name);
            }
        }
        // addItem on an empty box has already made index 0 current. Resetting to -1 while the box
        // is blocked lets the setCurrentIndex(0) below raise currentIndexChanged once, after the
        // blocker is gone, so a name is proposed.
        cmbMonitorType->setCurrentIndex(-1);
    }
    // The connection is released whether or not the list could be read.
    State().connection.reset();
    // With no types listed, the name box stays empty.
    if (cmbMonitorType->count() > 0) {
        cmbMonitorType->setCurrentIndex(0);
    }
}

void FrmAddMonitor::cmbMonitorType_Click() {
    const QString type = cmbMonitorType->currentText();
    if (type.isEmpty()) {
        return;
    }
    int n = 1;
    // If "Gablet Of 1" and "Gablet Of 2" exist, n stops at 3 and the box shows "3".
    while (MonitorNameExists(EntryName(type, QString::number(n)))) {
        ++n;
    }
    txtMonitorName->setText(QString::number(n));
}

void FrmAddMonitor::cmdOK_Click() {
    // The form is hidden before the checks, so a refusal's message appears without it.
    hide();
    const QString type = cmbMonitorType->currentText();
    const QString name = TrimBlanks(txtMonitorName->text());
    // The trimmed name is written back into the box.
    txtMonitorName->setText(name);
    // Without a type (no plug-in registered) there is nothing to create.
    if (name.isEmpty() || type.isEmpty() || RefuseTakenName(this, type, name) ||
        RefuseUnstorableName(this, EntryName(type, name))) {
        return;
    }
    QTreeWidgetItem* node = CreateEntryNode(this, type, EntryName(type, name));
    if (node == nullptr) {
        return;
    }
    // The dialog is accepted before the node click and the wizard, which run with the main window
    // as owner.
    accept();
    MainWindow* window = State().mainWindow;
    // A node made current from code is not reported by the tree, so the new entry is bound
    // explicitly.
    window->TvCtrl_NodeClick(node);
    if (type == QStringLiteral("Gablet")) {
        // The wizard is modal and is deleted when this block ends.
        const std::unique_ptr<QDialog> wizard = NewFrmWizWeb(window->Widget());
        wizard->exec();
    }
}

void FrmAddMonitor::cmdCancel_Click() {
    reject();
}

// The caller owns the returned dialog.
std::unique_ptr<QDialog> NewFrmAddMonitor(QWidget* owner) {
    return std::make_unique<FrmAddMonitor>(owner);
}

}  // namespace watchmere
