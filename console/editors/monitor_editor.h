// What the three monitor property editors share: the tab control with the interval boxes of the
// General tab and the whole Notification and Command tabs, the buttons below the tabs, change
// tracking, the up-down arrows, the notification check boxes, the pager-type list, Browse, Help,
// Restore, Apply, Test and the notification test. The steps of RefreshData, SaveData and Validate that
// the forms share are separate members; each form calls them in its own order and adds its own.
//
// Every read and write goes to the console's current entry (State().currentEntry) as text.
#pragma once

#include <QString>
#include <array>
#include <initializer_list>

#include "console/common/editor_form.h"
#include "console/common/stored_text.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace watchmere {

class PagerTypeList;
class UpDown;

class MonitorEditor : public EditorForm {
    Q_OBJECT
public:
    // The tab control; its pages are "General", "Notification", "Command".
    QTabWidget* SSTab1 = nullptr;

    // General tab, shared part: the monitored server or URL and the interval frame.
    QLineEdit* txtMonitorPoint = nullptr;
    QLineEdit* txtInterval = nullptr;
    UpDown* udInterval = nullptr;
    QLineEdit* txtWaitTime = nullptr;
    UpDown* upWaitTime = nullptr;

    // Notification tab.
    QCheckBox* chkByEmail = nullptr;
    QCheckBox* chkByPager = nullptr;
    QGroupBox* fraEmail = nullptr;
    QLineEdit* txtEmailAddr = nullptr;
    QLineEdit* txtSubject = nullptr;
    QLineEdit* txtSmtpServer = nullptr;
    QPushButton* cmdTestEmail = nullptr;
    QGroupBox* fraPager = nullptr;
    QCheckBox* chkInetCall = nullptr;
    PagerTypeList* cmbPagerType = nullptr;
    QLineEdit* txtPagerNumber = nullptr;
    QLineEdit* txtPagerMsg = nullptr;
    QPushButton* cmdTestPager = nullptr;

    // Command tab.
    QGroupBox* fraCommand = nullptr;    // "Command to launch"
    QGroupBox* fraCustomize = nullptr;  // "Customize your command"
    QLineEdit* txtLaunchCmd = nullptr;
    std::array<QPushButton*, 2> cmdBrowse{};  // 0: failure command, 1: server-up command
    QLineEdit* txtRetrytime = nullptr;
    UpDown* UpDown1 = nullptr;
    QLineEdit* txtRetryTimes = nullptr;
    UpDown* upRetryTimes = nullptr;
    QLineEdit* txtLaunchUpCmd = nullptr;
    QLineEdit* txtLogFile = nullptr;

    // Below the tabs.
    QPushButton* cmdTest = nullptr;
    QPushButton* cmdHelp = nullptr;
    QPushButton* cmdApply = nullptr;
    QPushButton* cmdRestore = nullptr;

    // Corrects the interval and time-out boxes, then writes Writes() to the current entry in order.
    void SaveData() override;

    // Apply: when Validate() passes, SaveData(), then the service stores its data file and Apply is
    // disabled. A failing rule writes nothing. When a write to the entry or the store fails (the
    // entry is gone, for instance after the service was restarted), the user is told to restart the
    // console and Apply stays enabled. True when the data file was stored.
    bool cmdApply_Click();
    // Runs the entry's check once through its plug-in and reports the outcome.
    void cmdTest_Click();
    // Sends the entry's stored notification once through its plug-in (both Test buttons).
    void cmdTestNotify_Click();
    // Puts a chosen file into txtLaunchCmd (0) or txtLaunchUpCmd (1); a cancelled dialog changes nothing.
    void cmdBrowse_Click(int index);
    void cmdHelp_Click();
    void cmdRestore_Click();
    // Fills the empty pager-type list before it drops down.
    void cmbPagerType_DropDown();

    // Handlers of the notification check boxes; they run on every change of the boxes too.
    void chkByEmail_Click();
    void chkByPager_Click();
    void chkInetCall_Click();
    // The pager-type list's text decides whether a short message can be entered ("Call by modem"
    // takes none); Apply is enabled.
    void cmbPagerType_Change();

protected:
    explicit MonitorEditor(QWidget* parent);

    // The General page, empty: each form lays out its own part with txtMonitorPoint and the interval
    // frame.
    QWidget* GeneralPage() const { return generalPage_; }
    // The frame holding the interval and time-out boxes with their labels.
    QGroupBox* IntervalFrame() const { return intervalFrame_; }
    // The layout of the frame "Command to launch", for a box a form adds at its top.
    QVBoxLayout* CommandLayout() const { return commandLayout_; }

    // The Tab order of the whole form, in the order the controls stand on screen: the tab bar, the
    // General tab's controls as given, the Notification tab's, the Command tab's (`commandTop` first,
    // the boxes a form adds at its top), then the buttons below the tabs.
    void OrderTabs(std::initializer_list<QWidget*> general, std::initializer_list<QWidget*> commandTop = {});

    // Change tracking: every change of these boxes enables Apply.
    void TrackChanges(std::initializer_list<QLineEdit*> boxes);
    void EnableApply();

    // The pager-type list's selection handler (list click): enables Apply; the web editor also runs the
    // change handler.
    virtual void cmbPagerType_Click();
    // Test's first step: the web editor applies and goes on whatever the validation gave; the others
    // validate first and stop on a failing rule.
    virtual bool PrepareTest();
    // Runs after a successful Apply: what the form shows is now what the entry holds. Keeps the
    // commands as stored; a form that exempts more stored values from its rules keeps them too.
    virtual void KeepStored();

    // ---- RefreshData steps ----
    void LoadMonitorPoint();
    void LoadTimings();        // interval, time-out, maximum failures
    void LoadNotifyMode();     // check boxes, server box, pager type from the mode
    void RunNotifyHandlers();  // chkByPager, chkByEmail, chkInetCall click handlers
    void LoadPagerItems();     // recipients and message into the pager boxes
    void LoadLaunchCmd();      // txtLaunchCmd
    void LoadCommandItems();   // retry time, server-up command, log file
    // RefreshData's last step, and a successful Apply's: the controls show what the entry holds.
    // Apply is disabled, and no control counts as changed by the user.
    void DisableApply();

    // ---- SaveData ----
    // Every item SaveData writes, in the form's order, with the boxes' texts as they stand. A value
    // made from several controls is written only when the user changed them since RefreshData (or the
    // last Apply): the notification mode here, the web editor's success flag. So a value the editor
    // cannot show (a mode another program wrote, a flag without a known prefix) stays as stored while
    // the user leaves its controls alone.
    virtual ItemTexts Writes() const = 0;
    void CorrectTimings();  // interval at least 2, time-out not above the interval
    ItemText MonitorPointWrite(const QString& box) const;
    ItemTexts TimingWrites() const;  // interval, time-out, maximum failures
    ItemTexts NotificationWrites() const;
    ItemText LaunchCmdWrite(const QString& command) const;
    ItemTexts CommandItemWrites() const;  // retry time, server-up command, log file

    // ---- Validate rules: each shows its message and gives false when it fails ----
    bool CheckInterval();     // "invalid monitor interval"
    bool CheckWaitTime();     // "invalid Respond waiting time"
    bool CheckRetryTimes();   // "invalid retry times"
    bool CheckLogFile();      // "Invalid logfile name"
    bool CheckEmail();        // "Inavalid email address", "Invalid SMTP server name"
    bool CheckPagerNumber();  // "invalid pager number"
    bool CheckLaunchCmd();    // "invalid launch command file"
    bool CheckLaunchUpCmd();  // "invalid server up launch command file"
    bool CheckRetrytime();    // "Invalid command launch retry time"
    // Last of every form's rules: each text Writes() holds must be one an entry can keep.
    bool CheckTexts();
    // The command rules: `box` refused with `message` when it was changed from the `stored` command
    // and names no file that is there.
    bool CheckCommand(const QLineEdit* box, const QString& stored, const QString& message);
    // Shows `message` (critical icon, title "Error") and gives false.
    bool Refuse(const QString& message);

    // Reads an item of the current entry as text.
    static QString Item(const QString& name);
    // Writes an item of the current entry as text; a failure is remembered for Apply.
    void Put(const QString& name, const QString& value);

private:
    void BuildNotificationPage(QWidget* page);
    void BuildCommandPage(QWidget* page);
    void BuildButtons(QVBoxLayout* layout);
    void ConnectHandlers();

    QWidget* generalPage_ = nullptr;
    QGroupBox* intervalFrame_ = nullptr;
    QVBoxLayout* commandLayout_ = nullptr;
    bool writeFailed_ = false;
    // The user changed the notification choice (check boxes, pager type, the mail server box) since
    // the controls were loaded or applied.
    bool notificationChanged_ = false;
    // The commands as the entry holds them: loaded by RefreshData, replaced by a successful Apply.
    QString storedLaunchCmd_;
    QString storedLaunchUpCmd_;
};

}  // namespace watchmere
