/*
 * Builds the General tab that the server editors share from a ServerEditorText table: a server
 * row, two rows of the form's own items (each optionally followed by a wrapped note), then the
 * interval frame. The constructor fills three parallel arrays so that extraBoxes_, extraItems_ and
 * extraLabels_ at the same index describe one item. LoadExtraItems and Writes read those arrays
 * back in index order. CheckServer refuses a server box that is blank after trimming.
 */
#include "console/editors/server_editor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/common/form_layout.h"

namespace watchmere {

// txtMonitorPoint and the timing boxes are used here but not created here; base members are
// constructed before this body runs.
ServerEditor::ServerEditor(const ServerEditorText& text, QWidget* parent) : MonitorEditor(parent) {
    setObjectName(QString::fromLatin1(text.formName));
    auto* layout = new QVBoxLayout(GeneralPage());
    // Label and box in a row; a box's note stands under it, so the box keeps the row's width.
    auto* boxes = new QGridLayout;
    serverLabel_ = QString::fromLatin1(text.serverLabel);
    auto* serverLabel = new QLabel(serverLabel_, GeneralPage());
    txtMonitorPoint->setToolTip(QString::fromLatin1(text.serverTip));
    boxes->addWidget(serverLabel, 0, 0);
    boxes->addWidget(txtMonitorPoint, 0, 1);
    // A row number advances once per box and once more per note; with a note on the first extra
    // only, the rows are server 0, box 1, note 2, box 3.
    int row = 1;
    for (int index = 0; index < 2; ++index) {
        const ServerEditorText::Extra& extra = text.extras[index];
        extraBoxes_[index] = new QLineEdit(GeneralPage());
        extraBoxes_[index]->setObjectName(QString::fromLatin1(extra.box));
        KeepRoomForText(extraBoxes_[index]);
        extraItems_[index] = QString::fromLatin1(extra.item);
        extraLabels_[index] = QString::fromLatin1(extra.label);
        boxes->addWidget(new QLabel(extraLabels_[index], GeneralPage()), row, 0);
        boxes->addWidget(extraBoxes_[index], row++, 1);
        // A null note adds no row, so the next box follows directly.
        if (extra.note != nullptr) {
            auto* note = new QLabel(QString::fromLatin1(extra.note), GeneralPage());
            note->setWordWrap(true);
            boxes->addWidget(note, row++, 1);
        }
    }
    layout->addLayout(boxes);
    layout->addWidget(IntervalFrame());
    layout->addStretch();
    txtInterval->setToolTip(QString::fromLatin1(text.intervalTip));
    txtWaitTime->setToolTip(QString::fromLatin1(text.timeoutTip));
    txtLogFile->setToolTip(QStringLiteral(
        "Path and name of the log file in which the server activities will be recorded(Recommended:use "
        "%d%m%y "
        "in your filename if you wish to extract the system date to uniquely identify the fiel)"));
    TrackChanges({extraBoxes_[0], extraBoxes_[1]});
    // Tab order runs server, both extras, interval, then time-out.
    OrderTabs({txtMonitorPoint, extraBoxes_[0], extraBoxes_[1], txtInterval, txtWaitTime});
}

void ServerEditor::LoadExtraItems() {
    for (int index = 0; index < 2; ++index) {
        extraBoxes_[index]->setText(Item(extraItems_[index]));
    }
}

ItemTexts ServerEditor::Writes() const {
    // The order is server (named by its label), extra 0, extra 1, timings, notification, failure
    // command, other command items.
    ItemTexts writes{MonitorPointWrite(serverLabel_)};
    for (int index = 0; index < 2; ++index) {
        writes.push_back({extraItems_[index], extraBoxes_[index]->text(), extraLabels_[index]});
    }
    Append(writes, TimingWrites());
    Append(writes, NotificationWrites());
    // There is no default-command box here, so the failure command is written as typed.
    writes.push_back(LaunchCmdWrite(txtLaunchCmd->text()));
    Append(writes, CommandItemWrites());
    return writes;
}

bool ServerEditor::CheckServer(const QString& message) {
    // When the box has text, this returns true and Refuse is never called; "  " trims to empty, so
    // the result is whatever Refuse returns.
    return !txtMonitorPoint->text().trimmed().isEmpty() || Refuse(message);
}

}  // namespace watchmere
