// frmGablet, the web monitor's property editor: the shared editor with the monitoring point frame
// (Check URL), the success flag and the default restart command.
#pragma once

#include <array>

#include "console/editors/monitor_editor.h"

class QButtonGroup;
class QRadioButton;

namespace watchmere {

class GabletEditor : public MonitorEditor {
    Q_OBJECT
public:
    explicit GabletEditor(QWidget* parent = nullptr);

    QPushButton* Command1 = nullptr;         // "Check URL" / "Cancel Check"
    QLabel* lbl = nullptr;                   // shown while Check URL waits
    std::array<QRadioButton*, 3> optFlag{};  // "By size", "By flag string", "By code summation"
    QLineEdit* txtBySize = nullptr;          // the success flag's value
    QCheckBox* chkDefaultCmd = nullptr;      // restart the web server with the default command

    void RefreshData() override;
    bool Validate() override;

    void Command1_Click();
    void chkDefaultCmd_Click();

protected:
    void cmbPagerType_Click() override;
    bool PrepareTest() override;
    void KeepStored() override;
    ItemTexts Writes() const override;

private:
    void LoadSuccessFlag();
    void LoadDefaultCmd();
    bool CheckMonitorPoint();
    bool CheckSuccessFlag();  // "invalid successful flag number"
    // The flag as the editor stores it: the chosen option's prefix and the box's text.
    QString FlagText() const;
    // Clears the three options; an exclusive group cannot be emptied while exclusive.
    void ClearFlagOptions();

    QButtonGroup* flagGroup_ = nullptr;
    QString storedFlag_;  // FlagText() as the entry holds it: loaded, or replaced by a successful Apply
    // The user changed an option or the value box since the flag was loaded or applied: only then is
    // the flag written.
    bool flagChanged_ = false;
};

}  // namespace watchmere
