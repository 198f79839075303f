// FrmWizSmtp, the SMTP monitor's wizard ("Add Dovecourt Wizard"): server, From and To test
// addresses, and the shared notification controls.
#pragma once

#include "console/wizards/add_monitor_wizard.h"

namespace watchmere {

class FrmWizSmtp : public AddMonitorWizard {
    Q_OBJECT
public:
    explicit FrmWizSmtp(QWidget* owner);

    QLineEdit* txtSmtpFrom;
    QLineEdit* txtSmtpTo;

    // The server box lost the focus: an empty To box becomes "@" + the server text.
    void txtMonitorPoint_LostFocus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool CheckInputs() override;
    ItemTexts TypeParameters() const override;
};

}  // namespace watchmere
