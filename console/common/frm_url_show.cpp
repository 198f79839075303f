/*
 * Builds the URL window: a text box above a right-aligned Close button that accepts the dialog. It
 * starts at a design size of 9000 by 6000 twips (600 by 400 pixels) and holds placeholder text
 * until the caller fills txtData. It is then shrunk to fit the screen.
 */
#include "console/common/frm_url_show.h"

#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "console/common/console_state.h"
#include "console/common/module_routines.h"

namespace watchmere {

FrmURLShow::FrmURLShow(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmURLShow"));
    setWindowTitle(QStringLiteral("URL Show"));
    resize(9000 / kTwipsPerPixel, 6000 / kTwipsPerPixel);
    txtData = new QTextEdit(this);
    txtData->setObjectName(QStringLiteral("txtData"));
    txtData->setPlainText(QStringLiteral("RichTextBox1"));
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtData);
    layout->addWidget(cmdClose, 0, Qt::AlignRight);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    // The text box scrolls: the window is made no larger than the screen.
    FitToScreen(this);
}

}  // namespace watchmere
