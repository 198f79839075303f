// The common part of the three add-monitor wizards (web, POP3, SMTP): the nickname and server boxes,
// the notification frame, OK and Cancel, and the OK steps that create the entry and write its
// parameters. A concrete wizard adds the boxes of its type, its checks and its type parameters.
#pragma once

#include <QDialog>
#include <QString>
#include <initializer_list>
#include <utility>
#include <vector>

#include "console/common/message_box.h"
#include "console/common/stored_text.h"

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace watchmere {

class PagerTypeList;

// What sets one wizard's shared controls apart from the others'.
struct WizardKind {
    const char* type;           // plug-in type: the entry-name prefix and the node image
    const char* caption;        // the form's caption
    const char* nicknameText;   // design text of txtMonitorName
    const char* serverText;     // design text of txtMonitorPoint
    const char* serverLabel;    // the label above txtMonitorPoint
    const char* serverBox;      // txtMonitorPoint as messages name it
    const char* serverTip;      // txtMonitorPoint's tooltip
    const char* frameCaption;   // the notification frame's caption (may be empty)
    const char* frameLabel;     // the label beside the frame (null: none)
    const char* messageTip;     // txtPagerMsg's tooltip (null: none)
    const char* numberTip;      // txtPagerNumber's tooltip (null: none)
    bool modemDisablesMessage;  // cmbPagerType_Change: "Call by modem" disables txtPagerMsg
};

class AddMonitorWizard : public QDialog {
    Q_OBJECT
public:
    ~AddMonitorWizard() override;

    QLineEdit* txtMonitorName;
    QLineEdit* txtMonitorPoint;
    QGroupBox* Frame2;  // the notification frame
    QCheckBox* chkInetCall;
    PagerTypeList* cmbPagerType;
    QLineEdit* txtPagerMsg;
    QLineEdit* txtPagerNumber;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    // Ticked: the pager-type box and the message box are enabled; not ticked: both disabled.
    void chkInetCall_Click();
    // "Call by modem" disables the message box, any other text enables it (web and POP3 only).
    void cmbPagerType_Change();
    // Fills an empty box from the pager-type cache, or fetches the list when the cache is empty.
    void cmbPagerType_DropDown();
    // Checks the inputs; when all pass, creates the entry, writes its parameters and closes.
    void cmdOK_Click();
    void cmdCancel_Click();

protected:
    // Builds the shared controls and runs the load step (chkInetCall_Click, the box filled from the
    // cache). The concrete wizard puts its own controls into TypeArea(), below the server box.
    AddMonitorWizard(QWidget* owner, const WizardKind& kind);

    QVBoxLayout* TypeArea() const { return typeArea_; }

    // The checks after the name test, in the type's order; false after the first failing one's
    // message. Nothing has been sent to the service when they run.
    virtual bool CheckInputs() = 0;
    // The type's parameters, written in order right after Monitor_Parameter.
    virtual ItemTexts TypeParameters() const = 0;

    // The Tab order in the order the controls stand: nickname, server, the type's own controls as
    // given, the notification frame, OK and Cancel.
    void OrderTabs(std::initializer_list<QWidget*> typeControls);
    // Shows `text` titled "Error" with `icon` and gives false: the refusal of one check.
    bool Refuse(const QString& text, MsgIcon icon = MsgIcon::Information);
    // The pager-number check that every wizard makes: refused with `message` when the trimmed box
    // is empty.
    bool CheckPagerNumber(const QString& message);
    // Trims the box and writes the trimmed text back into it; gives the trimmed text.
    static QString TrimBack(QLineEdit* box);
    // Adds a labelled box to `area`: the label above, the box (with room for a text of the usual
    // length), and an optional label beside the box.
    static void AddRow(QBoxLayout* area, const QString& label, QLineEdit* box, const QString& sideLabel = {});

private:
    void FillPagerTypesFromCache();
    // The parameters from the boxes, in the order they are written: Monitor_Parameter, the type's,
    // the notification's.
    ItemTexts Parameters() const;
    // The last checks: the new entry's name and every parameter must be texts an entry can keep.
    bool CheckTexts(const QString& entryName, const ItemTexts& parameters);
    void WriteEntry(const ItemTexts& parameters) const;

    const WizardKind& kind_;
    QVBoxLayout* typeArea_ = nullptr;
};

}  // namespace watchmere
