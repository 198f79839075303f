// The splash screen: the splash picture, centred on the screen, closed by its two-second timer or at
// once by a click or any key. The main window shows it modally at the end of its start-up.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

namespace watchmere {

class FrmSplash : public QDialog {
    Q_OBJECT
public:
    // The load step: centres the form on the screen, puts the picture at its top-left corner, sizes
    // the form to the picture (the corner stays where the centring put it) and starts Timer1 with
    // 2000 ms.
    explicit FrmSplash(QWidget* owner = nullptr);

    QLabel* picIcon;  // the splash picture
    QTimer* Timer1;

    // Stops the timer and closes the splash.
    void Timer1_Timer();

protected:
    // Form_Click and picIcon_Click: the picture leaves mouse presses to the form.
    void mousePressEvent(QMouseEvent* event) override;
    // Form_KeyPress: any key.
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace watchmere
