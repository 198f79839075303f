// FrmWizPop, the POP3 monitor's wizard ("Add Inkhorn Wizard"): server, test account and password,
// and the shared notification controls.
#pragma once

#include "console/wizards/add_monitor_wizard.h"

namespace watchmere {

class FrmWizPop : public AddMonitorWizard {
    Q_OBJECT
public:
    explicit FrmWizPop(QWidget* owner);

    QLineEdit* txtPop3Account;
    QLineEdit* txtPop3Password;

protected:
    bool CheckInputs() override;
    ItemTexts TypeParameters() const override;
};

}  // namespace watchmere
