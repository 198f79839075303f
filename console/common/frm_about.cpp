/*
 * Builds the About dialog in its constructor and lays the texts in a scroll pane above a button
 * row. It sizes the dialog with FormSize from a twip design size and centres it on the main
 * window. The two link labels are made clickable through the dialog's own event filter, which
 * sends a mouse release on either to lblProduct_Click. System Info looks up a program path in two
 * registry locations through GetKeyValue and starts it without waiting, or else shows a message
 * box. GetKeyValue opens a key, reads one value into a fixed buffer and turns string values into
 * text.
 */
#include "console/common/frm_about.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "console/common/console_state.h"
#include "console/common/form_layout.h"
#include "console/common/main_window.h"
#include "console/common/message_box.h"
#include "console/common/module_routines.h"
#include "console/common/scroll_pane.h"
#include "platform/process/spawn.h"

namespace watchmere {

namespace {

// The value is read with full access on its key, into a buffer of 1024 bytes.
constexpr kaldera::reg::REGSAM kFullAccess = 0x2003F;
constexpr DWORD kValueBufferSize = 1024;

// Sentences wrap at blanks; captions and web addresses stay on one line, so an address is never
// broken inside.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, bool wrap = false) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(wrap);
    return label;
}

// Starts a program without waiting; false when it could not be started.
bool StartProgram(const QString& program) {
    kaldera::process::SpawnOptions options;
    options.search_path = true;
    options.discard_output = true;
    // With the path search on, a bare program name is found as well; the child's output is
    // discarded and only whether it started is returned.
    return static_cast<bool>(kaldera::process::Spawn({program.toStdString()}, options));
}

}  // namespace

frmAbout::frmAbout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    // The icon is the style's standard computer icon, drawn at 32 by 32 pixels.
    picIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    lblTitle = NewLabel(this, "lblTitle", QStringLiteral("Vantor Monitor"));
    lblVersion = NewLabel(this, "lblVersion", QStringLiteral("Version 1.00"));
    lblDescription =
        NewLabel(this, "lblDescription",
                 QStringLiteral("Vantor Monitor is a usefull tools that monitor your pop3,smtp,and "
                                "webserver and alert you when some trouble with your server."),
                 true);
    lblDisclaimer =
        NewLabel(this, "lblDisclaimer",
                 QStringLiteral("Warning: this program is protected by copyright law. Unauthorized "
                                "copying or distribution of it, or of any part of it, is prohibited."),
                 true);
    Label1[0] = NewLabel(this, "Label1_0", QStringLiteral("Technique support:"));
    Label1[1] = NewLabel(this, "Label1_1", QStringLiteral("product support:"));
    lblProduct[0] = NewLabel(this, "lblProduct_0", QStringLiteral("http://www.brenholt.com/support/"));
    lblProduct[1] = NewLabel(this, "lblProduct_1", QStringLiteral("http://www.brenholt.com/vantor/"));
    // QLabel has no click signal, so both links get the dialog as their event filter; eventFilter
    // turns a release on them into a click.
    for (QLabel* link : lblProduct) {
        link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(this);
    }
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));

    // The texts scroll where the screen is too small for them; the buttons stay in sight below.
    auto* content = new QWidget(this);
    auto* text = new QVBoxLayout;
    text->addWidget(lblTitle);
    text->addWidget(lblVersion);
    text->addWidget(lblDescription);
    auto* links = new QGridLayout;
    for (int row = 0; row < 2; ++row) {
        links->addWidget(Label1[row], row, 0);
        links->addWidget(lblProduct[row], row, 1);
    }
    text->addLayout(links);
    auto* top = new QHBoxLayout;
    top->addWidget(picIcon, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* texts = new QVBoxLayout(content);
    texts->addLayout(top);
    texts->addWidget(lblDisclaimer);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdSysInfo);
    auto* layout = new QVBoxLayout(this);
    // Only the texts go into the scroll pane; the button row is added outside it, so the buttons
    // stay visible.
    layout->addWidget(new ScrollPane(content));
    layout->addLayout(buttons);
    // The design size, or what the texts need when that is more: the box is centred at its final size.
    resize(FormSize(this, QSize(5730 / kTwipsPerPixel, 3795 / kTwipsPerPixel)));
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

    setWindowTitle(QStringLiteral("About ") + QLatin1String(kAppTitle));
    MainWindow* window = State().mainWindow;
    // mainWindow is null until the main window sets it, and CentreForm is then given null.
    CentreForm(this, window != nullptr ? window->Widget() : nullptr);
}

void frmAbout::cmdOK_Click() {
    accept();
}

void frmAbout::cmdSysInfo_Click() {
    StartSysInfo();
}

void frmAbout::lblProduct_Click(int index) {
    // at() throws for an index outside 0 to 1. The false argument skips the existence test.
    OpenWithShell(lblProduct.at(static_cast<std::size_t>(index))->text(), false);
}

void frmAbout::StartSysInfo() {
    using kaldera::reg::HKEY_LOCAL_MACHINE;
    QString path;
    // In the first location, the PATH value names the program itself. When this value reads, the
    // second location is never tried, even if starting the program fails.
    if (GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                    QStringLiteral("PATH"), path)) {
        if (StartProgram(path)) {
            return;
        }
    } else if (GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                           QStringLiteral("MSINFO"), path)) {
        // In the second location, the value names a folder; the program file in it must exist
        // before it is started.
        const QString program = path + QStringLiteral("/MSINFO32.EXE");
        if (QFileInfo::exists(program) && StartProgram(program)) {
            return;
        }
    }
    (void)MsgBox(this, QStringLiteral("System Information Is Unavailable At This Time"), MsgButtons::Ok,
                 MsgIcon::None);
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event) {
    // Only the release counts as a click. Returning true consumes it, so the label never sees it.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int index = 0; index < 2; ++index) {
            if (watched == lblProduct[static_cast<std::size_t>(index)]) {
                lblProduct_Click(index);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool GetKeyValue(kaldera::reg::Root keyRoot, const QString& keyName, const QString& subKeyRef,
                 QString& keyVal) {
    // Cleared first, so that every false return leaves keyVal empty.
    keyVal.clear();
    kaldera::reg::Key key;
    if (key.Open(keyRoot, keyName.toStdString(), kFullAccess) != kaldera::reg::ERROR_SUCCESS) {
        return false;
    }
    char buffer[kValueBufferSize];
    // size goes in as the buffer's capacity and comes back as the number of bytes stored.
    DWORD size = kValueBufferSize;
    DWORD type = kaldera::reg::REG_NONE;
    if (key.QueryValue(subKeyRef.toStdString(), &type, buffer, &size) != kaldera::reg::ERROR_SUCCESS) {
        return false;
    }
    // The view covers exactly the bytes stored; one trailing NUL is dropped, e.g. "abc\0" with
    // size 4 gives "abc".
    std::string_view text(buffer, size);
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    // Only REG_SZ values are converted, as UTF-8; any other type returns true with keyVal left
    // empty.
    if (type == kaldera::reg::REG_SZ) {
        keyVal = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return true;
}

}  // namespace watchmere
