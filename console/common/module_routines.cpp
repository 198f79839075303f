#include "console/common/module_routines.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "console/common/console_state.h"
#include "console/common/editor_form.h"
#include "console/common/inet_control.h"
#include "console/common/main_window.h"
#include "console/common/message_box.h"
#include "console/common/pager_lines.h"
#include "console/common/screen_fit.h"
#include "console/common/wait_cursor.h"
#include "platform/mfc/profile.h"
#include "platform/process/spawn.h"

namespace watchmere {

namespace {

// Slots 0 to 4 of the editor table are the ones these routines visit.
constexpr std::size_t kVisitedSlots = 5;

QString& ShellOpener() {
    static QString program = QStringLiteral("xdg-open");
    return program;
}

QWidget* MainWidget() {
    MainWindow* window = State().mainWindow;
    return window != nullptr ? window->Widget() : nullptr;
}

}  // namespace

bool LoadPagerTypes(QComboBox* box) {
    MainWindow* window = State().mainWindow;
    // The window's events run during the fetch and may unload the box's form: the box is filled
    // afterwards only while it still exists.
    const QPointer<QComboBox> target(box);
    InetResult answer;
    if (window != nullptr) {
        InetControl& inet = window->Inet1();
        inet.Cancel();
        inet.SetRequestTimeout(20);
        const WaitCursor hourglass;
        answer = inet.OpenURL(PagerGatewayUrl() + QStringLiteral("cmd=10"));
    }
    if (!answer.ok || answer.text.isEmpty()) {
        (void)MsgBox(
            MainWidget(),
            QStringLiteral("Because You can not connect to our internet pager server, you can not use "
                           "internet pager service"),
            MsgButtons::Ok, MsgIcon::Exclamation, QStringLiteral("Attention"));
        return false;
    }
    // The keys start at "0" on every call: a fill replaces what the cache held.
    State().pagerTypes = SplitPagerLines(answer.text);
    if (target != nullptr) {
        FillPagerTypes(target);
    }
    return true;
}

void FillPagerTypes(QComboBox* box) {
    for (const QString& line : State().pagerTypes) {
        box->addItem(PagerTypeText(line));
    }
}

bool MonitorNameExists(const QString& name) {
    MainWindow* window = State().mainWindow;
    QTreeWidgetItem* root = window != nullptr ? window->RootNode() : nullptr;
    if (root == nullptr) {
        return false;
    }
    // Every child's text followed by "\/\/", searched for the name with the same ending: a name is
    // taken when it equals a node's text or is the tail of one.
    const QString separator = QStringLiteral("\\/\\/");
    QString list;
    for (int i = 0; i < root->childCount(); ++i) {
        list += root->child(i)->text(0) + separator;
    }
    return list.toLower().contains(name.toLower() + separator);
}

void OpenWithShell(const QString& path, bool mustExist) {
    if (mustExist && !QFileInfo(path).isFile()) {
        (void)MsgBox(MainWidget(), QStringLiteral("Help File Doesn't Exist In Installed Folder"),
                     MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Error"));
        return;
    }
    kaldera::process::SpawnOptions options;
    options.search_path = true;
    options.discard_output = true;
    const kaldera::process::SpawnResult started =
        kaldera::process::Spawn({ShellOpener().toStdString(), path.toStdString()}, options);
    // A missing opener means the desktop has no handler; other failures are ignored.
    if (started.error == ENOENT) {
        (void)MsgBox(
            MainWidget(),
            QStringLiteral("Your computer is not installed htm or html browser, or does not make htm "
                           "associate to the browser"),
            MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Error"));
    }
}

void SetShellOpener(const QString& program) {
    ShellOpener() = program;
}

namespace {

// Set on a window that has its ScreenKeeper.
constexpr const char* kScreenKept = "watchmereScreenKept";

// Fits its window to the screen again once it is shown, and whenever the window manager's frame around
// it has changed: the whole window, frame included, must fit, and the frame is known only once the
// window manager has put it around the shown window, some time after the show. No event of the widget
// tells that; its first paint comes after it (a framed window is exposed only once framed), and later
// changes of the frame come with a move, a resize or a paint. A window the user moves or resizes keeps
// its frame, so nothing the user does is undone.
class ScreenKeeper : public QObject {
public:
    explicit ScreenKeeper(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool mayFrame = type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint;
        if (watched == window_ && (type == QEvent::Show || (mayFrame && Frame(window_) != fitted_))) {
            QTimer::singleShot(0, this, [this] {
                fitted_ = Frame(window_);
                FitToScreen(window_);
            });
        }
        return false;
    }

private:
    // What the window manager's frame adds to the window's size (nothing before it is known).
    static QSize Frame(const QWidget* window) { return window->frameGeometry().size() - window->size(); }

    QWidget* const window_;
    QSize fitted_{0, 0};  // the frame at the last fit
};

}  // namespace

void FitToScreen(QWidget* form) {
    if (!form->property(kScreenKept).toBool()) {
        form->setProperty(kScreenKept, true);
        new ScreenKeeper(form);
    }
    // The window manager's frame, once it is known, counts: the whole window must fit, in the
    // screen's own pixels (screen_fit.h).
    const QSize most = MostWindowSize(form);
    QSize size = form->size();
    if (size.width() > most.width() || size.height() > most.height()) {
        // Made lower than it asks for, the form's content scrolls up and down: the scroll bar takes
        // width, which the form gets in addition where the screen has it; and the other way round.
        const int bar = form->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, form);
        if (size.height() > most.height()) {
            size.rwidth() += bar;
        }
        if (size.width() > most.width()) {
            size.rheight() += bar;
        }
    }
    // In whole resize steps, so that a window manager keeping to them takes the size as it is.
    size = WholeStepsSize(form, size.boundedTo(most));
    if (size != form->size()) {
        form->resize(size);
    }
    const QPoint place = FramePlace(form);
    if (place != form->pos()) {
        form->move(place);
    }
}

void CentreForm(QWidget* form, QWidget* reference) {
    FitToScreen(form);
    QRect area;
    if (reference != nullptr) {
        area = reference->frameGeometry();
    } else {
        const QScreen* screen = form->screen() != nullptr ? form->screen() : QGuiApplication::primaryScreen();
        area = screen->availableGeometry();
    }
    const QSize size = form->frameGeometry().size();
    const double top = area.top() + (area.height() - size.height()) / 2.0;
    const double left = area.left() + (area.width() - size.width()) / 2.0;
    form->move(qRound(left), qRound(top));
    FitToScreen(form);
}

void HideOtherForms(QWidget* form) {
    MainWindow* window = State().mainWindow;
    if (window == nullptr) {
        return;
    }
    EditorTable& editors = window->Editors();
    for (std::size_t slot = 0; slot < kVisitedSlots; ++slot) {
        EditorForm* editor = editors[slot];
        if (editor != nullptr && editor != form && !editor->isHidden()) {
            editor->hide();
        }
    }
}

void UnloadAllForms() {
    if (MainWindow* window = State().mainWindow; window != nullptr) {
        EditorTable& editors = window->Editors();
        for (std::size_t slot = 0; slot < kVisitedSlots; ++slot) {
            delete editors[slot].data();
        }
    }
    ConsoleState& state = State();
    state.connection.reset();
    state.entryManager.reset();
    state.pagerTypes.clear();
}

QString ReadConfigValue(const QString& section, const QString& key, const QString& defaultValue,
                        const QString& file) {
    // The caller's buffer held 300 characters with its terminator: the value is cut at 299.
    constexpr qsizetype kKept = 299;
    const QString path = file.isEmpty() ? AppPath(QStringLiteral("config.ini")) : file;
    const std::string value =
        kaldera::mfc::GetProfileString(path.toStdString(), section.toStdString(), key.toStdString(),
                                       defaultValue.toStdString(), std::numeric_limits<std::size_t>::max());
    return QString::fromStdString(value).left(kKept);
}

}  // namespace watchmere
