// FrmInkhorn, the POP3 monitor's property editor: server, test account and its password.
#pragma once

#include "console/editors/server_editor.h"

namespace watchmere {

class InkhornEditor : public ServerEditor {
    Q_OBJECT
public:
    explicit InkhornEditor(QWidget* parent = nullptr);

    QLineEdit* txtPop3Account = nullptr;
    QLineEdit* txtPop3Password = nullptr;  // shows "*" for each character

    void RefreshData() override;
    bool Validate() override;
};

}  // namespace watchmere
