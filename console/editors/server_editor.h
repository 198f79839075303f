// The shape that the POP3 and SMTP editors share: a server box, two boxes of the plug-in's own items
// and the interval frame on the General tab, no default-command box, and one SaveData. Each form
// gives its texts and item names and runs RefreshData and Validate in its own order.
#pragma once

#include <array>

#include "console/editors/monitor_editor.h"

namespace watchmere {

struct ServerEditorText {
    const char* formName;
    const char* serverLabel;
    const char* serverTip;
    struct Extra {
        const char* box;   // object name
        const char* item;  // entry item
        const char* label;
        const char* note;
    };
    std::array<Extra, 2> extras;
    const char* intervalTip;
    const char* timeoutTip;
};

class ServerEditor : public MonitorEditor {
    Q_OBJECT
protected:
    ServerEditor(const ServerEditorText& text, QWidget* parent);

    // The two boxes of the plug-in's own items.
    QLineEdit* ExtraBox(int index) const { return extraBoxes_[index]; }
    // Loads the two own items into their boxes.
    void LoadExtraItems();
    // "Invalid monitor point" for the POP3 editor, "Invalid smtp server name" for the SMTP editor.
    bool CheckServer(const QString& message);
    // The server and the two own items, the timings, the notification, the failure command as typed
    // and the other command items.
    ItemTexts Writes() const override;

private:
    QString serverLabel_;
    std::array<QLineEdit*, 2> extraBoxes_{};
    std::array<QString, 2> extraItems_;
    std::array<QString, 2> extraLabels_;
};

}  // namespace watchmere
