// The URL window: shows the text that a URL returned (Check URL fills it and shows it modally);
// Close unloads it.
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

namespace watchmere {

class FrmURLShow : public QDialog {
    Q_OBJECT
public:
    explicit FrmURLShow(QWidget* owner = nullptr);

    QTextEdit* txtData;     // the fetched text
    QPushButton* cmdClose;  // "&Close"
};

}  // namespace watchmere
