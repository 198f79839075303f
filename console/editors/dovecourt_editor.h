// FrmDovecourt, the SMTP monitor's property editor: server, sender and receiver of the dry-run
// dialogue. When the server box loses focus with an empty receiver, the receiver becomes "@" and the
// server's name.
#pragma once

#include "console/editors/server_editor.h"

namespace watchmere {

class DovecourtEditor : public ServerEditor {
    Q_OBJECT
public:
    explicit DovecourtEditor(QWidget* parent = nullptr);

    QLineEdit* txtSmtpFrom = nullptr;
    QLineEdit* txtSmtpTo = nullptr;

    void RefreshData() override;
    bool Validate() override;

    void txtMonitorPoint_LostFocus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool CheckAccounts();
};

}  // namespace watchmere
