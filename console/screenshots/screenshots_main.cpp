// watchmere-shots FOLDER [FONT-SCALE]: the console's windows, opened as the program opens them against
// the Tallowin of $KALDERA_ROOT, each written to FOLDER as a PNG of the screen where it shows, and the
// whole screen with the main window as it was placed. The entries are reached with the Down key in
// the tree, one picture per tab of each entry's editor; the wizards and About are opened through the
// main window's commands; a message box shows the longest text the console has for one. FONT-SCALE
// multiplies the application font's size (the screen's own scale comes from the environment:
// QT_FONT_DPI, QT_SCALE_FACTOR). Exit status 1 when the service could not be reached or a window could
// not be photographed.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

#include "console/common/console_state.h"
#include "console/common/console_style.h"
#include "console/common/editor_form.h"
#include "console/common/frm_splash.h"
#include "console/common/frm_url_show.h"
#include "console/common/message_box.h"
#include "console/window/connect_failure.h"
#include "console/window/frm_start.h"
#include "console/wizards/frm_add_monitor.h"

namespace {

using watchmere::FrmStart;

// The whole screen the window is on, in the screen's own pixels.
QPixmap ScreenPixels(const QWidget& window) {
    return window.screen()->grabWindow(0);
}

// The part of the screen that the window covers, frame included, in the screen's own pixels and
// within the screen. At a fractional scale a window as wide as the screen is a fraction of a pixel
// wider in logical units (1024 / 1.5 rounds up to 683): grabbed by logical units, its picture would
// take a column from beyond the screen's edge.
QPixmap WindowPixels(const QWidget& window) {
    const QPixmap screen = ScreenPixels(window);
    const qreal ratio = screen.devicePixelRatio();
    const QRect frame = window.frameGeometry().translated(-window.screen()->geometry().topLeft());
    const QRect pixels = QRectF(QPointF(frame.topLeft()) * ratio, QSizeF(frame.size()) * ratio).toRect();
    return screen.copy(pixels & QRect(QPoint(0, 0), screen.size()));
}

class Camera {
public:
    explicit Camera(QString folder) : folder_(std::move(folder)) {}

    // Waits until the window is on the display and drawn, then writes FOLDER/name.png: the part of the
    // screen the window covers, or with `wholeScreen` the whole screen.
    void Shoot(QWidget* window, const QString& name, bool wholeScreen = false) {
        if (window == nullptr || !QTest::qWaitForWindowExposed(window)) {
            return Fail(name, "the window did not show");
        }
        QTest::qWait(250);  // the display server draws what the window painted
        // What the display shows, not what the window means to paint.
        const QPixmap shot = wholeScreen ? ScreenPixels(*window) : WindowPixels(*window);
        const QString path = folder_ + QLatin1Char('/') + name + QStringLiteral(".png");
        if (shot.isNull() || !shot.save(path)) {
            return Fail(name, "the picture could not be written");
        }
        std::printf("%s\n", qPrintable(path));
    }

    // Shoots the modal window that `open` shows, then closes it.
    void ShootModal(const QString& name, const std::function<void()>& open) {
        QTimer::singleShot(0, [this, name] {
            QWidget* modal = QApplication::activeModalWidget();
            Shoot(modal, name);
            if (modal != nullptr) {
                modal->close();
            }
        });
        open();
    }

    bool Failed() const { return failed_; }

private:
    void Fail(const QString& name, const char* why) {
        std::fprintf(stderr, "watchmere-shots: %s: %s\n", qPrintable(name), why);
        failed_ = true;
    }

    QString folder_;
    bool failed_ = false;
};

// The editor that the main window shows in its frame, or null.
watchmere::EditorForm* ShownEditor(FrmStart& window) {
    for (const auto& form : window.Editors()) {
        if (form != nullptr && form->isVisible()) {
            return form;
        }
    }
    return nullptr;
}

void ShootEntries(FrmStart& window, Camera& camera) {
    const QTreeWidgetItem* root = window.RootNode();
    const int entries = root != nullptr ? root->childCount() : 0;
    window.TvCtrl->setFocus();
    for (int index = 1; index <= entries; ++index) {
        QTest::keyClick(window.TvCtrl, Qt::Key_Down);
        watchmere::EditorForm* editor = ShownEditor(window);
        auto* tabs = editor != nullptr ? editor->findChild<QTabWidget*>(QStringLiteral("SSTab1")) : nullptr;
        const QString node = QStringLiteral("main-%1").arg(index);
        if (tabs == nullptr) {
            camera.Shoot(&window, node);
            continue;
        }
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            camera.Shoot(
                &window,
                QStringLiteral("%1-%2-%3").arg(node, editor->objectName(), tabs->tabText(tab).toLower()));
        }
        tabs->setCurrentIndex(0);
    }
}

// The main window with the list and each entry's editor, then every window it opens.
void ShootAll(FrmStart& window, Camera& camera) {
    camera.Shoot(&window, QStringLiteral("screen"), true);
    camera.Shoot(&window, QStringLiteral("main-list"));
    ShootEntries(window, camera);
    camera.ShootModal(QStringLiteral("wizard-web"), [&] { window.mnuNewGablet_Click(); });
    camera.ShootModal(QStringLiteral("wizard-pop3"), [&] { window.mnuNewInkhorn_Click(); });
    camera.ShootModal(QStringLiteral("wizard-smtp"), [&] { window.mnuDovecourt_Click(); });
    camera.ShootModal(QStringLiteral("about"), [&] { window.mnuAbout_Click(); });
    camera.ShootModal(QStringLiteral("message"), [&] {
        const QString text = watchmere::ConnectFailureText(
            {watchmere::ConnectStep::kDataObject, CO_E_SERVER_EXEC_FAILURE,
             QStringLiteral("monitor-2.example.org"),
             QStringLiteral("ssh: connect to host monitor-2.example.org port 22: Connection refused")});
        (void)watchmere::MsgBox(&window, text, watchmere::MsgButtons::Ok, watchmere::MsgIcon::Critical);
    });
    {
        watchmere::FrmURLShow page(&window);
        page.setWindowTitle(QStringLiteral("URL=http://127.0.0.1/index.html"));
        page.txtData->setPlainText(QStringLiteral("<html><body><h1>Server Work OK !</h1></body></html>\n"));
        page.show();
        camera.Shoot(&page, QStringLiteral("url-window"));
    }
    {
        // Last: the dialog releases the console's connection object when it has read the types.
        watchmere::FrmAddMonitor add(&window);
        add.show();
        camera.Shoot(&add, QStringLiteral("add-monitor"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    watchmere::InstallConsoleStyle();
    if (argc < 2) {
        std::fprintf(stderr, "usage: watchmere-shots FOLDER [FONT-SCALE]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "watchmere-shots: cannot make %s\n", argv[1]);
        return 1;
    }
    if (argc > 2) {
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * QString::fromLocal8Bit(argv[2]).toDouble());
        QApplication::setFont(font);
    }
    watchmere::InstallServiceActivator();
    Camera camera(folder);
    int result = 0;
    {
        FrmStart window;
        window.Form_Load();
        {
            // Shown for its own two seconds, as at the program's start.
            watchmere::FrmSplash splash;
            QTimer::singleShot(0, &splash, [&] { camera.Shoot(&splash, QStringLiteral("splash")); });
            splash.exec();
        }
        window.show();
        if (window.Ended() || window.RootNode() == nullptr) {
            std::fprintf(stderr, "watchmere-shots: the console could not reach the service\n");
            result = 1;
        } else {
            ShootAll(window, camera);
            result = camera.Failed() ? 1 : 0;
        }
    }
    // Every service object is released while the object RPC still runs.
    watchmere::State() = watchmere::ConsoleState{};
    return result;
}
