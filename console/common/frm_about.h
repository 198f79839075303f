// The About box: title, version, description, a warning line, two link labels opened with the
// desktop's handler, OK and System Info. The main window makes it and shows it modally; OK closes it.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

#include "platform/registry/registry.h"

class QLabel;
class QPushButton;

namespace watchmere {

class frmAbout : public QDialog {
    Q_OBJECT
public:
    // The load step: caption "About " + the program's title, centred on the main window.
    explicit frmAbout(QWidget* owner = nullptr);

    QLabel* picIcon;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblDescription;
    QLabel* lblDisclaimer;
    std::array<QLabel*, 2> Label1;      // objectNames "Label1_0", "Label1_1"
    std::array<QLabel*, 2> lblProduct;  // links; objectNames "lblProduct_0", "lblProduct_1"
    QPushButton* cmdOK;
    QPushButton* cmdSysInfo;

    void cmdOK_Click();
    void cmdSysInfo_Click();
    // Opens the label's caption with OpenWithShell, without the existence test.
    void lblProduct_Click(int index);
    // Starts the system-information program that the registry names, or shows "System Information
    // Is Unavailable At This Time".
    void StartSysInfo();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Reads the value `subKeyRef` of the key `keyName` under `keyRoot`: true with the text in `keyVal`
// when the key opens and the value is read (a value that is not a string gives an empty text);
// false with an empty `keyVal` otherwise. A terminating NUL of the stored text is not part of it.
bool GetKeyValue(kaldera::reg::Root keyRoot, const QString& keyName, const QString& subKeyRef,
                 QString& keyVal);

}  // namespace watchmere
