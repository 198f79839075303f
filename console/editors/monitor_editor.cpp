// The shared controls of the editors, their layout and their small handlers.
#include "console/editors/monitor_editor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <vector>

#include "console/common/console_state.h"
#include "console/common/form_layout.h"
#include "console/common/module_routines.h"
#include "console/common/pager_type_list.h"
#include "console/common/scroll_pane.h"
#include "console/editors/up_down.h"

namespace watchmere {

namespace {

// The forms' design size (twips).
constexpr int kDesignWidth = 7455;
constexpr int kDesignHeight = 5400;
// The form's top and left inside the main window's frame (twips).
constexpr int kFramePosition = 10;

// Rounds to the nearest pixel: half a pixel's worth of twips is added before the integer division,
// which on its own would round down.
int Pixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// Sets the Qt object name and returns the same pointer with its own type, so a widget can be
// created, named and stored in one expression.
template <class Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLineEdit* Box(QWidget* parent, const char* name) {
    return Named(new QLineEdit(parent), name);
}

QLabel* Label(const QString& text, QWidget* parent, QWidget* buddy = nullptr) {
    auto* label = new QLabel(text, parent);
    if (buddy != nullptr) {
        label->setBuddy(buddy);  // makes "&&" show as one "&"
    }
    return label;
}

// A label of several words that wraps where its column is narrow, so it never sets the form's width.
QLabel* WrappedLabel(const QString& text, QWidget* parent) {
    QLabel* label = Label(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Builds the three pages and the button row first, then the general page's controls, and only then
// connects handlers; ConnectHandlers and the KeepRoomForText loop use every box, so they must run
// after all of them exist.
MonitorEditor::MonitorEditor(QWidget* parent) : EditorForm(parent) {
    // The design size is what the form asks for at least (LaidOutSize); in the main window's frame
    // it fills the room it is given, its pages scrolling where that is less than they need.
    SetDesignSize(QSize(Pixels(kDesignWidth), Pixels(kDesignHeight)));
    // Drawn over the frame's logo: the form's own background fills it.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    // SetMinimumSize makes the form's minimum size follow the layout's, so the form cannot shrink
    // below what the tabs and buttons need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // Each page scrolls where the frame is too small for it; the buttons below stay in sight.
    SSTab1 = Named(new QTabWidget(this), "SSTab1");
    // The general page gets no layout here: txtMonitorPoint and intervalFrame_ below are only
    // parented to it, not laid out.
    generalPage_ = new QWidget(SSTab1);
    SSTab1->addTab(new ScrollPane(generalPage_), QStringLiteral("General"));
    auto* notificationPage = new QWidget(SSTab1);
    BuildNotificationPage(notificationPage);
    SSTab1->addTab(new ScrollPane(notificationPage), QStringLiteral("Notification"));
    auto* commandPage = new QWidget(SSTab1);
    BuildCommandPage(commandPage);
    SSTab1->addTab(new ScrollPane(commandPage), QStringLiteral("Command"));
    layout->addWidget(SSTab1);
    BuildButtons(layout);

    txtMonitorPoint = Box(generalPage_, "txtMonitorPoint");
    intervalFrame_ = new QGroupBox(generalPage_);
    auto* timing = new QGridLayout(intervalFrame_);
    txtInterval = Box(intervalFrame_, "txtInterval");
    // Each UpDown is built on the box it steps: udInterval with txtInterval and upWaitTime with
    // txtWaitTime.
    udInterval = Named(new UpDown(txtInterval, intervalFrame_), "udInterval");
    txtWaitTime = Box(intervalFrame_, "txtWaitTime");
    upWaitTime = Named(new UpDown(txtWaitTime, intervalFrame_), "upWaitTime");
    timing->addWidget(Label(QStringLiteral("Monitoring Interval"), intervalFrame_), 0, 0);
    timing->addWidget(txtInterval, 0, 1);
    timing->addWidget(udInterval, 0, 2);
    timing->addWidget(Label(QStringLiteral("second(s)"), intervalFrame_), 0, 3);
    timing->addWidget(Label(QStringLiteral("Time Out"), intervalFrame_), 1, 0);
    timing->addWidget(txtWaitTime, 1, 1);
    timing->addWidget(upWaitTime, 1, 2);
    timing->addWidget(Label(QStringLiteral("second(s)"), intervalFrame_), 1, 3);
    timing->setColumnStretch(4, 1);  // the boxes keep the width of their numbers, the units beside them

    ConnectHandlers();
    for (QLineEdit* box : {txtMonitorPoint, txtEmailAddr, txtSubject, txtSmtpServer, txtPagerNumber,
                           txtPagerMsg, txtLaunchCmd, txtLaunchUpCmd, txtLogFile}) {
        KeepRoomForText(box);
    }

    // Load step: placed inside the main window's frame, the pager-type list filled from the cache.
    // Whole pixels only (10 twips give none): the frame shows no strip of its logo beside the form.
    move(kFramePosition / kTwipsPerPixel, kFramePosition / kTwipsPerPixel);
    // Uses the cached pager types; a fetch happens only later, from cmbPagerType_DropDown, when
    // the cache is empty.
    cmbPagerType->FillQuietly([this] { FillPagerTypes(cmbPagerType); });
}

// Each notification method is a checkbox followed by its group box; the checkbox handlers enable
// the group and untick the other method.
void MonitorEditor::BuildNotificationPage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    chkByEmail = Named(new QCheckBox(QStringLiteral("By Email"), page), "chkByEmail");
    layout->addWidget(chkByEmail);
    fraEmail = Named(new QGroupBox(page), "fraEmail");
    auto* email = new QGridLayout(fraEmail);
    txtEmailAddr = Box(fraEmail, "txtEmailAddr");
    txtSubject = Box(fraEmail, "txtSubject");
    txtSmtpServer = Box(fraEmail, "txtSmtpServer");
    cmdTestEmail = Named(new QPushButton(QStringLiteral("Test"), fraEmail), "cmdTestEmail");
    email->addWidget(Label(QStringLiteral("Email Address"), fraEmail), 0, 0);
    email->addWidget(txtEmailAddr, 0, 1);
    email->addWidget(Label(QStringLiteral("Subject"), fraEmail), 1, 0);
    email->addWidget(txtSubject, 1, 1);
    email->addWidget(Label(QStringLiteral("Smtp Server"), fraEmail), 2, 0);
    email->addWidget(txtSmtpServer, 2, 1);
    email->addWidget(cmdTestEmail, 2, 2);
    layout->addWidget(fraEmail);

    // Button text treats "&" as a shortcut marker, so "&&" shows as one ampersand: "By
    // Pager&Phone".
    chkByPager = Named(new QCheckBox(QStringLiteral("By Pager&&Phone"), page), "chkByPager");
    layout->addWidget(chkByPager);
    fraPager = Named(new QGroupBox(page), "fraPager");
    auto* pager = new QGridLayout(fraPager);
    chkInetCall = Named(new QCheckBox(QStringLiteral("Use internet call"), fraPager), "chkInetCall");
    cmbPagerType = Named(new PagerTypeList(fraPager), "cmbPagerType");
    txtPagerNumber = Box(fraPager, "txtPagerNumber");
    txtPagerMsg = Box(fraPager, "txtPagerMsg");
    // This is set before ConnectHandlers runs, so the default text does not enable Apply.
    txtPagerMsg->setText(QStringLiteral("Server down"));
    cmdTestPager = Named(new QPushButton(QStringLiteral("Test"), fraPager), "cmdTestPager");
    pager->addWidget(chkInetCall, 0, 0);
    pager->addWidget(cmbPagerType, 0, 1);
    // The buddy is what makes this label read "Pager&Phone Number" with a single ampersand.
    pager->addWidget(Label(QStringLiteral("Pager&&Phone Number"), fraPager, txtPagerNumber), 1, 0);
    pager->addWidget(txtPagerNumber, 1, 1);
    pager->addWidget(Label(QStringLiteral("Short Message"), fraPager), 2, 0);
    pager->addWidget(txtPagerMsg, 2, 1);
    pager->addWidget(cmdTestPager, 2, 2);
    layout->addWidget(fraPager);
    layout->addStretch();
}

// Builds the command page: a framed group for the failure command and its retry counts, then,
// outside the frame, the restart command and the log file.
void MonitorEditor::BuildCommandPage(QWidget* page) {
    const QString retryTip = QStringLiteral(
        "No. of failures permissible before a notification message is sent to the administrator");
    auto* layout = new QVBoxLayout(page);
    fraCommand = Named(new QGroupBox(QStringLiteral("Command to launch"), page), "fraCommand");
    commandLayout_ = new QVBoxLayout(fraCommand);
    fraCustomize = Named(new QGroupBox(QStringLiteral("Customize your command"), fraCommand), "fraCustomize");
    auto* customize = new QGridLayout(fraCustomize);
    txtLaunchCmd = Box(fraCustomize, "txtLaunchCmd");
    // Both browse buttons share the object name "cmdBrowse"; they are told apart by the "Index"
    // property and by the index that ConnectHandlers captures for cmdBrowse_Click.
    for (int index = 0; index < 2; ++index) {
        cmdBrowse[index] = Named(new QPushButton(QStringLiteral("&Browse..."), page), "cmdBrowse");
        cmdBrowse[index]->setProperty("Index", index);
    }
    // Only the first button moves into fraCustomize; the second stays on the page and sits beside
    // txtLaunchUpCmd in the lower grid.
    cmdBrowse[0]->setParent(fraCustomize);
    customize->addWidget(Label(QStringLiteral("Command to execute when server fails"), fraCustomize), 0, 0, 1,
                         2);
    customize->addWidget(txtLaunchCmd, 1, 0);
    customize->addWidget(cmdBrowse[0], 1, 1);
    commandLayout_->addWidget(fraCustomize);

    // Created without a parent widget; it is adopted when it is added to commandLayout_ below, and
    // it must be added to be shown at all.
    auto* retries = new QGridLayout;
    txtRetryTimes = Box(fraCommand, "txtRetryTimes");
    txtRetryTimes->setToolTip(retryTip);
    upRetryTimes = Named(new UpDown(txtRetryTimes, fraCommand), "upRetryTimes");
    txtRetrytime = Box(fraCommand, "txtRetrytime");
    UpDown1 = Named(new UpDown(txtRetrytime, fraCommand), "UpDown1");
    // The sentence reads down: "Execute this command no more than" over the two boxes, each box
    // followed by its words, so the rows stay narrow on a small screen.
    QLabel* noMoreThan = WrappedLabel(QStringLiteral("Execute this command no more than"), fraCommand);
    // Same tip as the count box, so hovering either the words or the box explains the count.
    noMoreThan->setToolTip(retryTip);
    retries->addWidget(noMoreThan, 0, 0, 1, 3);
    retries->addWidget(txtRetryTimes, 1, 0);
    retries->addWidget(upRetryTimes, 1, 1);
    retries->addWidget(Label(QStringLiteral("time(s)"), fraCommand), 1, 2);
    retries->addWidget(txtRetrytime, 2, 0);
    retries->addWidget(UpDown1, 2, 1);
    retries->addWidget(WrappedLabel(QStringLiteral("time(s) when the server keeps failure"), fraCommand), 2,
                       2);
    retries->setColumnStretch(2, 1);  // the words after the boxes take the room left
    commandLayout_->addLayout(retries);
    layout->addWidget(fraCommand);

    // Like retries, this grid has no parent until the page layout takes it.
    auto* other = new QGridLayout;
    txtLaunchUpCmd = Box(page, "txtLaunchUpCmd");
    txtLaunchUpCmd->setToolTip(
        QStringLiteral("Enter the command file (Optional) to execute upon successful restart of the server"));
    txtLogFile = Box(page, "txtLogFile");
    other->addWidget(Label(QStringLiteral("Command to execute when server restarts"), page), 0, 0, 1, 2);
    other->addWidget(txtLaunchUpCmd, 1, 0);
    other->addWidget(cmdBrowse[1], 1, 1);
    other->addWidget(Label(QStringLiteral("Monitor logfile"), page), 2, 0, 1, 2);
    other->addWidget(txtLogFile, 3, 0, 1, 2);
    layout->addLayout(other);
    layout->addStretch();
}

// The leading stretch pushes the four buttons to the right, where they appear in the order listed.
void MonitorEditor::BuildButtons(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    cmdTest = Named(new QPushButton(QStringLiteral("&Test Monitor"), this), "cmdTest");
    cmdHelp = Named(new QPushButton(QStringLiteral("&Help"), this), "cmdHelp");
    cmdApply = Named(new QPushButton(QStringLiteral("&Apply"), this), "cmdApply");
    cmdRestore = Named(new QPushButton(QStringLiteral("&Restore"), this), "cmdRestore");
    row->addStretch();
    for (QPushButton* button : {cmdTest, cmdHelp, cmdApply, cmdRestore}) {
        row->addWidget(button);
    }
    layout->addLayout(row);
}

// Wires every control to the form's handlers; it reads all the widget pointers, so it can run only
// once the constructor has built them.
void MonitorEditor::ConnectHandlers() {
    // txtSmtpServer is tracked here and also connected below, so each edit to it both enables
    // Apply and marks the notification changed.
    TrackChanges({txtMonitorPoint, txtInterval, txtWaitTime, txtRetryTimes, txtRetrytime, txtLaunchCmd,
                  txtLaunchUpCmd, txtLogFile, txtEmailAddr, txtSubject, txtSmtpServer, txtPagerNumber,
                  txtPagerMsg});
    for (UpDown* arrows : {udInterval, upWaitTime, UpDown1, upRetryTimes}) {
        // Arrow steps count as edits: each Stepped signal enables Apply.
        connect(arrows, &UpDown::Stepped, this, [this] { EnableApply(); });
    }
    // The mail server box is part of the notification mode.
    connect(txtSmtpServer, &QLineEdit::textChanged, this, [this] { notificationChanged_ = true; });
    connect(chkByEmail, &QCheckBox::toggled, this, [this] { chkByEmail_Click(); });
    connect(chkByPager, &QCheckBox::toggled, this, [this] { chkByPager_Click(); });
    connect(chkInetCall, &QCheckBox::toggled, this, [this] { chkInetCall_Click(); });
    // Picking an index only marks the change; the message box's enabled state is updated by
    // cmbPagerType_Change, which RefreshData calls.
    connect(cmbPagerType, &QComboBox::currentIndexChanged, this, [this] { cmbPagerType_Click(); });
    connect(cmbPagerType, &PagerTypeList::DropDown, this, [this] { cmbPagerType_DropDown(); });
    connect(cmdApply, &QPushButton::clicked, this, [this] { (void)cmdApply_Click(); });
    connect(cmdTest, &QPushButton::clicked, this, [this] { cmdTest_Click(); });
    connect(cmdTestEmail, &QPushButton::clicked, this, [this] { cmdTestNotify_Click(); });
    connect(cmdTestPager, &QPushButton::clicked, this, [this] { cmdTestNotify_Click(); });
    connect(cmdHelp, &QPushButton::clicked, this, [this] { cmdHelp_Click(); });
    connect(cmdRestore, &QPushButton::clicked, this, [this] { cmdRestore_Click(); });
    // index is captured by value, so each button passes its own 0 or 1.
    for (int index = 0; index < 2; ++index) {
        connect(cmdBrowse[index], &QPushButton::clicked, this, [this, index] { cmdBrowse_Click(index); });
    }
}

// Builds one keyboard focus chain across all three pages, in this order: the tab bar, the
// subclass's general-page widgets, the fixed notification controls, the subclass's widgets for the
// top of the command page, then the fixed command controls and the buttons; SetTabChain receives
// the whole list.
void MonitorEditor::OrderTabs(std::initializer_list<QWidget*> general,
                              std::initializer_list<QWidget*> commandTop) {
    std::vector<QWidget*> order{SSTab1->tabBar()};
    order.insert(order.end(), general);
    order.insert(order.end(), {chkByEmail, txtEmailAddr, txtSubject, txtSmtpServer, cmdTestEmail, chkByPager,
                               chkInetCall, cmbPagerType, txtPagerNumber, txtPagerMsg, cmdTestPager});
    order.insert(order.end(), commandTop);
    order.insert(order.end(), {txtLaunchCmd, cmdBrowse[0], txtRetryTimes, txtRetrytime, txtLaunchUpCmd,
                               cmdBrowse[1], txtLogFile, cmdTest, cmdHelp, cmdApply, cmdRestore});
    SetTabChain(order);
}

// textChanged also fires on setText, so loading values into these boxes enables Apply; a refresh
// has to call DisableApply after loading.
void MonitorEditor::TrackChanges(std::initializer_list<QLineEdit*> boxes) {
    for (QLineEdit* box : boxes) {
        connect(box, &QLineEdit::textChanged, this, [this] { EnableApply(); });
    }
}

void MonitorEditor::EnableApply() {
    cmdApply->setEnabled(true);
}

// Clears the notification flag together with Apply, so both start out unchanged after a load.
void MonitorEditor::DisableApply() {
    cmdApply->setEnabled(false);
    notificationChanged_ = false;
}

// Ticking email unticks the pager box, and that setChecked fires chkByPager_Click, which disables
// fraPager and, since it is an untick, leaves email alone. Unticking leaves the other box as it
// is, so both may end up unticked, but these handlers never leave both ticked.
void MonitorEditor::chkByEmail_Click() {
    notificationChanged_ = true;
    const bool ticked = chkByEmail->isChecked();
    fraEmail->setEnabled(ticked);
    if (ticked) {
        chkByPager->setChecked(false);
    }
    EnableApply();
}

// Mirror of chkByEmail_Click with the two boxes swapped.
void MonitorEditor::chkByPager_Click() {
    notificationChanged_ = true;
    const bool ticked = chkByPager->isChecked();
    fraPager->setEnabled(ticked);
    if (ticked) {
        chkByEmail->setChecked(false);
    }
    EnableApply();
}

// The tick enables both the pager type list and the message box; cmbPagerType_Change may disable
// the message box again.
void MonitorEditor::chkInetCall_Click() {
    notificationChanged_ = true;
    const bool ticked = chkInetCall->isChecked();
    cmbPagerType->setEnabled(ticked);
    txtPagerMsg->setEnabled(ticked);
    EnableApply();
}

// RefreshData calls this after RunNotifyHandlers, so it has the last say on whether txtPagerMsg is
// enabled.
void MonitorEditor::cmbPagerType_Change() {
    notificationChanged_ = true;
    const QString text = cmbPagerType->currentText();
    // For example, an empty type or "Call by modem" disables the message box, and any other type
    // enables it.
    txtPagerMsg->setEnabled(!text.isEmpty() && text != QLatin1String("Call by modem"));
    EnableApply();
}

// Marks the change without updating the message box, unlike cmbPagerType_Change.
void MonitorEditor::cmbPagerType_Click() {
    notificationChanged_ = true;
    EnableApply();
}

// The fetch behind a fill processes window events, which may unload the form: the list is touched
// afterwards only while it exists.
void MonitorEditor::cmbPagerType_DropDown() {
    // Three cases: with no cached types, LoadPagerTypes fetches them into the list; with a cache
    // but an empty list, the list is filled from the cache; when both hold entries, nothing is
    // done.
    if (State().pagerTypes.isEmpty()) {
        cmbPagerType->FillQuietly([this] { (void)LoadPagerTypes(cmbPagerType); });
    } else if (cmbPagerType->count() == 0) {
        cmbPagerType->FillQuietly([this] { FillPagerTypes(cmbPagerType); });
    }
}

}  // namespace watchmere
