// FrmWizWeb, the web monitor's wizard ("Add Gablet Wizard"): URL, success flag (by size or by a flag
// string) with Check URL, and the shared notification controls.
#pragma once

#include <array>

#include "console/wizards/add_monitor_wizard.h"

class QLabel;
class QRadioButton;

namespace watchmere {

class FrmWizWeb : public AddMonitorWizard {
    Q_OBJECT
public:
    explicit FrmWizWeb(QWidget* owner);

    QGroupBox* Frame3;
    std::array<QRadioButton*, 3> optFlag;  // "By size", "By flag string", "By code summation"
    QLineEdit* txtBySize;
    QPushButton* Command1;  // "Check URL" / "Cancel Check"
    QLabel* lbl;            // the blinking wait label, hidden unless a check runs

    // Check URL: fetches the URL; a non-empty answer chooses "By size", writes its size in bytes into
    // txtBySize and shows the text in the URL window.
    void Command1_Click();

protected:
    bool CheckInputs() override;
    ItemTexts TypeParameters() const override;
};

}  // namespace watchmere
