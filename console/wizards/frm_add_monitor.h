// FrmAddMonitor, the general "Add New Monitor" dialog: the monitor type chosen from the plug-ins
// that the service has registered, a proposed free name, and OK that creates the entry. The console
// offers it from no command; the per-type wizards serve the New commands.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace watchmere {

class FrmAddMonitor : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog and runs its load step.
    explicit FrmAddMonitor(QWidget* owner);

    QLineEdit* txtMonitorName;
    QComboBox* cmbMonitorType;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    // Fills the type box with the names of the service's plug-ins (never "Ambervale") and chooses the
    // first, which proposes a name.
    void Form_Load();
    // Writes the first n = 1, 2, ... for which type + " Of " + n is free into the name box.
    void cmbMonitorType_Click();
    // Hides the dialog, then creates the entry, adds and selects its node, closes and clicks the
    // node; a web entry goes on in the web wizard.
    void cmdOK_Click();
    void cmdCancel_Click();
};

}  // namespace watchmere
