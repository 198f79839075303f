/*
 * Shows a frameless splash dialog whose picture is drawn in code. The label is sized to the
 * picture, the dialog is centred on the screen at that size and then fixed to it. A two-second
 * timer, a mouse press or any key all end in Timer1_Timer, which closes the dialog.
 */
#include "console/common/frm_splash.h"

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "console/common/console_state.h"
#include "console/common/module_routines.h"

namespace watchmere {

namespace {

// The splash picture: the product's name on a plain panel.
QPixmap SplashPicture() {
    // The picture size works out to 6000/15 = 400 by 3600/15 = 240 pixels.
    QPixmap picture(6000 / kTwipsPerPixel, 3600 / kTwipsPerPixel);
    picture.fill(QColor(0, 51, 102));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Vantor Monitor"));
    return picture;
}

}  // namespace

FrmSplash::FrmSplash(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("FrmSplash"));
    setWindowTitle(QStringLiteral("splash"));
    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setPixmap(SplashPicture());
    picIcon->adjustSize();
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, &FrmSplash::Timer1_Timer);

    // The dialog is resized to the picture before centring, so the centring uses the final size;
    // setFixedSize afterwards keeps that size.
    resize(picIcon->size());
    CentreForm(this, nullptr);
    picIcon->move(0, 0);
    setFixedSize(picIcon->size());
    Timer1->start(2000);
}

void FrmSplash::Timer1_Timer() {
    // The timer is stopped first, so it does not fire again after a click or key has already
    // closed the splash.
    Timer1->stop();
    accept();
}

void FrmSplash::mousePressEvent(QMouseEvent* event) {
    // The event is accepted so it is not passed on to the owner.
    event->accept();
    Timer1_Timer();
}

void FrmSplash::keyPressEvent(QKeyEvent* event) {
    event->accept();
    Timer1_Timer();
}

}  // namespace watchmere
