// Every form of the console as a person sees it: the main window with its list and with each editor
// in its frame (every tab, Apply and Restore within reach), the three wizards and About as the menus
// open them, the add-monitor dialog, the splash, the URL window and a message box with a long text.
// Each must be free of the layout faults that LayoutFaults names: on the screen, nothing cut off or
// out of reach, nothing smaller than it needs, nothing overlapping, text boxes showing their text,
// Tab in reading order. The entries include a very long name and names of non-ASCII characters.
//
// The forms are looked at on the platform's screen at the fonts in use, and larger ones; and on a
// real 1024x768 screen (Xvfb, with a window manager's frames and without a window manager) at the
// scales a user sets: 1, 1.25, 1.5, 1.75 and 2 times through the screen's DPI (QT_FONT_DPI), 1.5 and 2
// times through QT_SCALE_FACTOR, and 1.5 and 2 times the font alone; there each window must also lie
// on the screen in the screen's own pixels, as the X server has it. Each of those runs this program
// once more with its environment, since the scale is fixed when the application starts; once under
// this machine's name, once under the longest a machine can have.
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "console/common/editor_form.h"
#include "console/common/frm_splash.h"
#include "console/common/frm_url_show.h"
#include "console/common/message_box.h"
#include "console/common/module_routines.h"
#include "console/common/screen_fit.h"
#include "console/common/testing/layout_check.h"
#include "console/editors/monitor_editor.h"
#include "console/window/connect_failure.h"
#include "console/window/frm_start_test_fixture.h"
#include "console/wizards/frm_add_monitor.h"
#include "platform/process/spawn.h"
#include "tests/support/peers/xvfb.h"

namespace watchmere::testing {
namespace {

// Set in the environment of the runs on the 1024x768 screen: the font factors to look at, and "1"
// when a window manager frames the windows.
constexpr const char* kFontScales = "KALDERA_LAYOUT_FONT_SCALES";
constexpr const char* kWindowManager = "KALDERA_LAYOUT_WINDOW_MANAGER";
// A machine name as long as a host name can be (64 characters).
constexpr const char* kLongestMachineName =
    "tallowin-monitor-01.datacentre-frankfurt-3.eu-west-1.example.org";
static_assert(std::string_view(kLongestMachineName).size() == 64);

class FormLayoutTest : public FrmStartTest {
protected:
    // One entry of each type with the values an administrator types, and two with awkward names.
    void AddEntries() {
        ASSERT_TRUE(Entry(kWeb, "Disable", "http://intranet.example.org/index.html", "STR:Server Work OK"));
        ASSERT_TRUE(Entry(QStringLiteral("Gablet Of the public home page of the company at www.example.org, "
                                         "checked every minute for the words in its footer"),
                          "Disable", "http://www.example.org/", "SIZE:5120"));
        const auto pop = Entry(kPop, "Disable", "pop.example.org");
        ASSERT_TRUE(pop);
        EXPECT_EQ(PutInfoText(pop.get(), "MonitorExt_PopAccount", "watcher@example.org"), S_OK);
        const auto smtp = Entry(kSmtp, "Enable", "smtp.example.org");
        ASSERT_TRUE(smtp);
        EXPECT_EQ(PutInfoText(smtp.get(), "MonitorExt_From", "watch@example.org"), S_OK);
        EXPECT_EQ(PutInfoText(smtp.get(), "MonitorExt_To", "postmaster@example.org"), S_OK);
        ASSERT_TRUE(Entry(QStringLiteral("Inkhorn Of Überwachung Postfach Zürich – Größe"), "Disable",
                          QStringLiteral("pop.zürich.example")));
        ASSERT_TRUE(Entry(QStringLiteral("Dovecourt Of 監視 メールサーバー"), "Disable", "smtp.example.jp"));
    }

    // The faults of `form` as shown now, one line each, headed by what was looked at.
    static std::string Faults(const QWidget* form, const std::string& what,
                              const QStringList& backdrops = {}) {
        // As a person sees it: on a display with a window manager once the manager has put its frame
        // around the window (some time after the window shows) and the window has been fitted to that,
        // and after the layouts and scroll bars have followed the last change.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const char* managed = std::getenv(kWindowManager);
            if (managed != nullptr && std::string_view(managed) == "1" &&
                !form->windowFlags().testFlag(Qt::FramelessWindowHint)) {
                (void)QTest::qWaitFor([&] { return form->frameGeometry() != form->geometry(); });
            }
            Settle(*form);
        }
        QApplication::processEvents();
        std::string text;
        for (const std::string& fault : LayoutFaults(form, backdrops)) {
            text += "\n  " + what + ": " + fault;
        }
        return text + NeedlessScrolling(form->window(), what);
    }

    // Waits until the window's place and size have held for a while inside the screen's available
    // area (10 s at most): the window manager may move and resize a window more than once after it
    // framed it, and the console refits the window after each change. On a loaded machine those steps
    // come far apart, and a window can rest outside the area for a moment between the manager's move
    // and the console's refit; what a person sees is where they end. A window that never comes inside
    // is looked at when the time is up, and its faults are reported.
    static void Settle(const QWidget& form) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        const QRect room = form.screen()->availableGeometry();
        QRect last = form.frameGeometry();
        for (int still = 0; still < 3 && Clock::now() < deadline;) {
            QTest::qWait(50);
            const QRect now = form.frameGeometry();
            still = now == last && room.contains(now) ? still + 1 : 0;
            last = now;
        }
    }

    // A window that the screen holds with room to spare is large enough for its content: nothing in
    // it scrolls.
    static std::string NeedlessScrolling(const QWidget* window, const std::string& what) {
        const QSize most = MostWindowSize(window);
        if (window->width() >= most.width() || window->height() >= most.height()) {
            return {};
        }
        std::string text;
        for (const QScrollArea* area : window->findChildren<QScrollArea*>()) {
            if (area->isVisible() &&
                (area->horizontalScrollBar()->maximum() > 0 || area->verticalScrollBar()->maximum() > 0)) {
                text += "\n  " + what + ": " + area->objectName().toStdString() + " (" +
                        area->metaObject()->className() + ") scrolls in a window with room to grow";
            }
        }
        return text;
    }

    // The faults of the modal form that `open` shows, looked at as soon as it is on screen.
    static std::string ModalFaults(const std::string& what, const std::function<void()>& open) {
        std::string text = "\n  " + what + ": no modal form showed";
        QTimer timer;  // lives only as long as `open`: a form that never shows leaves nothing behind
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                return;
            }
            // Typed into: an empty box holds an address of ordinary length.
            for (auto* box : modal->findChildren<QLineEdit*>()) {
                if (box->text().isEmpty()) {
                    box->setText(QStringLiteral("postmaster@example.org"));
                }
            }
            text =
                QTest::qWaitForWindowExposed(modal) ? Faults(modal, what) : "\n  " + what + ": not exposed";
            modal->close();
        });
        timer.start(0);
        open();
        return text;
    }

    // The faults of every form at the fonts in use; `size` names them.
    std::string EveryFormsFaults(const std::string& size) {
        std::string faults;
        const auto window = StartWindow();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            return "\n  " + size + ": the main window did not show";
        }
        // The logo lies under the list and the editors by design.
        const QStringList logo{QStringLiteral("Img")};

        const std::function<std::string()> forms[] = {
            [&] { return Faults(window.get(), size + ", main window with the list", logo); },
            [&] {
                std::string seen;
                for (int column = 0; column < window->LstV->columnCount(); ++column) {
                    if (window->LstV->columnWidth(column) < window->LstV->header()->sectionSizeHint(column)) {
                        seen += "\n  " + size + ", list: the header of column " + std::to_string(column) +
                                " is cut";
                    }
                }
                return seen;
            },
            [&] {
                std::string seen;
                for (const QString& entry : {kWeb, kPop, kSmtp}) {
                    Click(*window, Node(*window, entry));
                    const MonitorEditor* editor = ShownEditor(*window);
                    if (editor == nullptr) {
                        seen += "\n  " + entry.toStdString() + ": no editor shown";
                        continue;
                    }
                    const std::string what =
                        size + ", main window with " + editor->objectName().toStdString();
                    for (int tab = 0; tab < editor->SSTab1->count(); ++tab) {
                        editor->SSTab1->setCurrentIndex(tab);
                        seen += Faults(window.get(),
                                       what + ", tab " + editor->SSTab1->tabText(tab).toStdString(), logo);
                    }
                    editor->SSTab1->setCurrentIndex(0);
                    // Apply and Restore are in sight as the editor opens, not only within reach of a
                    // scroll bar (which LayoutFaults asks of every control).
                    for (const QPushButton* button : {editor->cmdApply, editor->cmdRestore}) {
                        if (button->visibleRegion() != QRegion(button->rect())) {
                            seen += "\n  " + what + ": " + button->objectName().toStdString() +
                                    " not wholly in sight";
                        }
                    }
                }
                return seen;
            },
            [&] { return ModalFaults(size + ", web wizard", [&] { window->mnuNewGablet->trigger(); }); },
            [&] { return ModalFaults(size + ", POP3 wizard", [&] { window->mnuNewInkhorn->trigger(); }); },
            [&] { return ModalFaults(size + ", SMTP wizard", [&] { window->mnuDovecourt->trigger(); }); },
            [&] { return ModalFaults(size + ", About", [&] { window->mnuAbout->trigger(); }); },
            [&] {
                // A real message box, with the longest text the console shows in one.
                SetMsgBoxHandler({});
                const QString text = ConnectFailureText(
                    {ConnectStep::kDataObject, CO_E_SERVER_EXEC_FAILURE,
                     QStringLiteral("monitor-2.example.org"),
                     QStringLiteral(
                         "ssh: connect to host monitor-2.example.org port 22: Connection refused")});
                std::string seen = ModalFaults(size + ", message box", [&] {
                    (void)MsgBox(window.get(), text, MsgButtons::Ok, MsgIcon::Critical);
                });
                RecordMessages();
                return seen;
            },
            [&] {
                FrmAddMonitor add(window.get());
                add.show();
                return QTest::qWaitForWindowExposed(&add) ? Faults(&add, size + ", add-monitor dialog") : "";
            },
            [&] {
                FrmSplash splash;
                splash.show();
                return QTest::qWaitForWindowExposed(&splash) ? Faults(&splash, size + ", splash") : "";
            },
            [&] {
                FrmURLShow page(window.get());
                page.setWindowTitle(QStringLiteral("URL=http://intranet.example.org/index.html"));
                page.txtData->setPlainText(
                    QStringLiteral("<html><body><h1>Server Work OK !</h1></body></html>"));
                page.show();
                return QTest::qWaitForWindowExposed(&page) ? Faults(&page, size + ", URL window") : "";
            },
        };
        for (const auto& form : forms) {
            faults += form();
        }
        UnloadAllForms();  // the editors are made anew at the next font
        return faults;
    }

    static inline const QString kWeb = QStringLiteral("Gablet Of intranet");
    static inline const QString kPop = QStringLiteral("Inkhorn Of mail");
    static inline const QString kSmtp = QStringLiteral("Dovecourt Of relay");
};

// On the platform's screen at the font in use and larger ones (the fonts given by the runs below).
TEST_F(FormLayoutTest, EveryFormFitsItsScreenAtTheFontsInUse) {
    AddEntries();
    const char* scales = std::getenv(kFontScales);
    const QStringList factors = QString::fromLatin1(scales != nullptr ? scales : "1 1.5 2")
                                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const std::string where = std::to_string(screen->geometry().width()) + "x" +
                              std::to_string(screen->geometry().height()) + " screen at scale " +
                              QString::number(screen->devicePixelRatio()).toStdString();
    std::string faults;
    for (const QString& factor : factors) {
        const FontScale font(factor.toDouble());
        faults += EveryFormsFaults(where + ", font x" + factor.toStdString());
    }
    EXPECT_EQ(faults, "");
}

// On a real 1024x768 screen at 1 to 2 times: the screen's DPI, the scale factor, the font; with a
// window manager framing the windows, and without one.
TEST_F(FormLayoutTest, EveryFormFitsA1024x768ScreenAtEachScale) {
    if (std::getenv(kFontScales) != nullptr) {
        GTEST_SKIP() << "one of the runs this test makes";
    }
    KALDERA_REQUIRE_PROGRAM("Xvfb");
    KALDERA_REQUIRE_PROGRAM("openbox");
    KALDERA_REQUIRE_PROGRAM("unshare");
    const struct {
        const char* variable;
        const char* value;
        const char* fonts;
    } scales[] = {
        {"QT_FONT_DPI", "96", "1"},    {"QT_FONT_DPI", "120", "1"},    {"QT_FONT_DPI", "144", "1"},
        {"QT_FONT_DPI", "168", "1"},   {"QT_FONT_DPI", "192", "1"},    {"QT_SCALE_FACTOR", "1.5", "1"},
        {"QT_SCALE_FACTOR", "2", "1"}, {"QT_FONT_DPI", "96", "1.5 2"},
    };
    // The root of the tree reads "LocalHost---" and the machine's name, which may be 64 characters
    // long: each scale is looked at on this machine as it is named, and under the longest name (in a
    // namespace of its own, where the service the run starts has that name too).
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string run = "--gtest_filter=FormLayoutTest.EveryFormFitsItsScreenAtTheFontsInUse";
    const std::vector<std::string> runs[] = {
        {self, run},
        {"unshare", "--uts", "--", "sh", "-c", "hostname \"$0\" && exec \"$@\"", kLongestMachineName, self,
         run},
    };
    kaldera::process::SpawnOptions options;
    options.search_path = true;
    const kaldera::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "with a window manager" : "without a window manager");
        const std::string folder = Root().Path(managed ? "managed" : "bare");
        std::filesystem::create_directories(folder);
        const kaldera::test::XvfbPeer screen(folder, "1024x768x24");
        ASSERT_TRUE(screen.started()) << kaldera::test::ReadFile(folder + "/xvfb.log");
        const kaldera::test::ScopedEnv display("DISPLAY", screen.display());
        const kaldera::test::ScopedEnv framed(kWindowManager, managed ? "1" : "0");
        // A window manager frames every window, as on a user's desktop: the frame takes room of the
        // screen too, and it is known only some time after a window shows.
        std::optional<kaldera::test::Peer> windowManager;
        if (managed) {
            const std::string started = folder + "/openbox-started";
            windowManager.emplace(
                std::vector<std::string>{"openbox", "--sm-disable", "--startup", "touch " + started},
                folder + "/openbox.log");
            ASSERT_TRUE(kaldera::test::PollUntil([&] { return std::filesystem::exists(started); }))
                << kaldera::test::ReadFile(folder + "/openbox.log");
        }
        for (const auto& scale : scales) {
            const kaldera::test::ScopedEnv variable(scale.variable, scale.value);
            const kaldera::test::ScopedEnv fonts(kFontScales, scale.fonts);
            for (const std::vector<std::string>& argv : runs) {
                SCOPED_TRACE(std::string(scale.variable) + "=" + scale.value + ", font x " + scale.fonts +
                             ", " +
                             (argv.front() == self ? "this machine's name" : "the longest machine name"));
                EXPECT_TRUE(kaldera::process::RunAndWait(argv, options, std::chrono::minutes(10)).Succeeded())
                    << "the run's own report is above";
            }
        }
    }
}

}  // namespace
}  // namespace watchmere::testing
