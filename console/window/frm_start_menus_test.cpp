// The main window's menus and toolbar beyond the entry commands: the add-monitor wizards and the
// about box shown modally, the help page and the feedback address opened through the shell, and the
// image lists.
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "console/common/editor_form.h"
#include "console/common/module_routines.h"
#include "console/editors/monitor_editor.h"
#include "console/window/frm_start_test_fixture.h"

namespace watchmere::testing {
namespace {

using MenuTest = FrmStartTest;

// Runs `action`, which is to show a modal form; the form is closed as soon as it shows. Gives the
// form's object name (empty when none showed) and whether it was centred on `reference`.
struct ModalSeen {
    QString name;
    bool centred = false;
};

// Runs `action` with a zero-interval single-shot timer already armed. The timer can only fire
// inside an event loop, and the modal form's own loop is the first one `action` enters. So the
// callback runs while the form is up, records it and closes it, and `action` then returns.
template <class Action>
ModalSeen ShowAndClose(QWidget* reference, Action action) {
    ModalSeen seen;
    QTimer timer;  // lives only as long as the action: a form that never shows leaves nothing behind
    timer.setSingleShot(true);
    // Captures `seen` and `reference` by reference, which holds because the callback can only run
    // while `action()` is still on the stack.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        seen.name = modal->objectName();
        // An example of the centring check: a reference centred at (400,300) and a form centred at
        // (402,297) give an offset of (2,-3). Both parts are within 4, so the form counts as
        // centred.
        const QPoint offset = modal->frameGeometry().center() - reference->frameGeometry().center();
        seen.centred = std::abs(offset.x()) <= 4 && std::abs(offset.y()) <= 4;  // rounding of the centres
        // Closing the form ends its modal loop, which lets `action()` return.
        modal->close();
    });
    // The timer is started before the action so its timeout is already queued when the modal loop
    // begins.
    timer.start(0);
    action();
    return seen;
}

// Each new-monitor menu item must open its own wizard, centred on the main window. The
// `SCOPED_TRACE` labels a failure with the form that was expected.
TEST_F(MenuTest, NewMonitorItemsShowTheirWizardCentredAndModal) {
    const auto window = StartWindow();
    const struct {
        QAction* item;
        const char* form;
    } cases[] = {
        {window->mnuNewGablet, "FrmWizWeb"},
        {window->mnuNewInkhorn, "FrmWizPop"},
        {window->mnuDovecourt, "FrmWizSmtp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // A disabled `QAction` ignores `trigger()`, which would leave the name empty, so this is
        // checked first.
        ASSERT_TRUE(c.item->isEnabled());
        const ModalSeen seen = ShowAndClose(window.get(), [&] { c.item->trigger(); });
        EXPECT_EQ(seen.name, c.form);
        EXPECT_TRUE(seen.centred);
    }
    // The about box is checked only by name, not for centring.
    EXPECT_EQ(ShowAndClose(window.get(), [&] { window->mnuAbout->trigger(); }).name, "frmAbout");
    // The toolbar's "new" pops the same submenu up.
    window->Button("new")->trigger();
    EXPECT_TRUE(window->mnuNew->isVisible());
    // Hides the submenu the toolbar button popped up, so it does not stay open.
    window->mnuNew->hide();
}

TEST_F(MenuTest, TheWebWizardsNewEntryIsShownStoppedAndSelected) {
    const auto window = StartWindow();
    QTimer timer;
    timer.setSingleShot(true);
    // The callback fills the web wizard's boxes and presses OK while the wizard's modal loop is
    // running inside `trigger()` below.
    QObject::connect(&timer, &QTimer::timeout, [] {
        QWidget* wizard = QApplication::activeModalWidget();
        ASSERT_NE(wizard, nullptr);
        const std::pair<const char*, const char*> inputs[] = {{"txtMonitorName", "web"},
                                                              {"txtMonitorPoint", "http://127.0.0.1:9/"},
                                                              {"txtPagerNumber", "5550100"},
                                                              {"txtBySize", "1234"}};
        for (const auto& [box, text] : inputs) {
            auto* edit = wizard->findChild<QLineEdit*>(QString::fromLatin1(box));
            ASSERT_NE(edit, nullptr) << box;
            edit->setText(QString::fromLatin1(text));
        }
        auto* ok = wizard->findChild<QPushButton*>(QStringLiteral("cmdOK"));
        ASSERT_NE(ok, nullptr);
        ok->click();
        // A wizard still modal after OK has refused the input. Closing it lets `trigger()` return
        // so the checks that follow report the failure instead of the test hanging.
        if (QApplication::activeModalWidget() == wizard) {
            wizard->close();  // refused: the assertions below tell
        }
    });
    timer.start(0);
    window->mnuNewGablet->trigger();

    // The new node's name is the wizard's type followed by " Of " and the typed "web". It is added
    // stopped ("Gablet_Stop", service status "Disable") and becomes the current node.
    QTreeWidgetItem* node = Node(*window, "Gablet Of web");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(NodeImage(node), "Gablet_Stop");
    EXPECT_EQ(window->TvCtrl->currentItem(), node);
    EXPECT_EQ(window->windowTitle(), "Vantor ---- Gablet Of web");
    // These are the same enabled states a click on a stopped entry gives.
    EXPECT_EQ(EnabledStates(*window), "11101|110");
    EXPECT_EQ(ServiceStatus("Gablet Of web"), "Disable");
    // Back at the root the list holds it as stopped.
    Click(*window, window->RootNode());
    ASSERT_NE(Row(*window, "Gablet Of web"), nullptr);
    EXPECT_EQ(Row(*window, "Gablet Of web")->text(1), "Stop");
}

// Each wizard's new entry is shown in its editor; a changed interval is applied there without a look
// at the command boxes, which hold what the wizard left in them.
TEST_F(MenuTest, AnEntryEachWizardMadeTakesAChangedIntervalWithoutTouchingItsCommands) {
    const auto window = StartWindow();
    using Inputs = std::vector<std::pair<const char*, const char*>>;
    // Each case lists the boxes its own wizard needs: the POP wizard an account, the SMTP wizard a
    // sender and a recipient.
    const struct {
        QAction* item;
        const char* entry;
        Inputs inputs;
    } cases[] = {
        {window->mnuNewGablet,
         "Gablet Of web",
         {{"txtMonitorName", "web"},
          {"txtMonitorPoint", "http://127.0.0.1:9/"},
          {"txtPagerNumber", "5550100"},
          {"txtBySize", "1234"}}},
        {window->mnuNewInkhorn,
         "Inkhorn Of mail",
         {{"txtMonitorName", "mail"}, {"txtMonitorPoint", "127.0.0.1"}, {"txtPop3Account", "watcher"}}},
        {window->mnuDovecourt,
         "Dovecourt Of relay",
         {{"txtMonitorName", "relay"},
          {"txtMonitorPoint", "127.0.0.1"},
          {"txtSmtpFrom", "watch@example.org"},
          {"txtSmtpTo", "postmaster@example.org"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The timer is made anew on each pass, so a timer from an earlier case is gone before the
        // next wizard opens.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* wizard = QApplication::activeModalWidget();
            ASSERT_NE(wizard, nullptr);
            for (const auto& [box, text] : c.inputs) {
                auto* edit = wizard->findChild<QLineEdit*>(QString::fromLatin1(box));
                ASSERT_NE(edit, nullptr) << box;
                edit->setText(QString::fromLatin1(text));
            }
            wizard->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
            if (QApplication::activeModalWidget() == wizard) {
                wizard->close();  // refused: the assertions below tell
            }
        });
        timer.start(0);
        c.item->trigger();
        // Gtest evaluates the streamed `messages.front()` only when the assertion fails, that is
        // only when `messages` is not empty.
        ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
        ASSERT_EQ(window->TvCtrl->currentItem(), Node(*window, c.entry));

        MonitorEditor* editor = ShownEditor(*window);
        ASSERT_NE(editor, nullptr);
        // The two command boxes are recorded before the change, so they can be compared after
        // Apply.
        const QString commands = editor->txtLaunchCmd->text() + "|" + editor->txtLaunchUpCmd->text();
        editor->txtInterval->setText("75");
        // Typing "75" makes the editor dirty; the click applies it.
        QTest::mouseClick(editor->cmdApply, Qt::LeftButton);
        EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        // Clearing the messages keeps one case's messages from failing the next.
        messages.clear();
        EXPECT_FALSE(editor->cmdApply->isEnabled());
        // The interval is read back from the bound entry itself, not from the editor.
        EXPECT_EQ(InfoText(State().currentEntry.get(), "Monitor_InterVal (s)"), "75");
        EXPECT_EQ(editor->txtLaunchCmd->text() + "|" + editor->txtLaunchUpCmd->text(), commands);
    }
}

TEST_F(MenuTest, HelpAndFeedbackOpenThroughTheShell) {
    const std::string opened = Root().Path("opened");
    // The script appends its first argument as a line to `opened`, so each shell open leaves one
    // line behind. The mode 0755 makes it executable.
    kaldera::test::WriteFile(Root().Path("opener"), "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n", 0755);
    SetShellOpener(QString::fromStdString(Root().Path("opener")));
    const auto window = StartWindow();
    const auto openedLines = [&] { return kaldera::test::ReadFile(opened); };

    // No help page installed, then one.
    window->mnuhelphelp->trigger();
    // With no help.htm installed, the help item shows a single message and opens nothing.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Help File Doesn't Exist In Installed Folder");
    kaldera::test::WriteFile(AppPath("help.htm").toStdString(), "<p>help</p>\n");
    window->mnuhelphelp->trigger();
    // The opener runs as a separate process, so the line it writes is polled for rather than read
    // at once.
    EXPECT_TRUE(kaldera::test::PollUntil([&] {
        return openedLines() == AppPath("help.htm").toStdString() + "\n";
    })) << openedLines();

    // There are four cases: no config.ini, a [help] section without feedback, an empty feedback
    // value, and a set one. Only the last opens anything; the other three give the same message.
    const struct {
        const char* config;  // null: no config.ini
        const char* opens;   // null: the message instead
    } cases[] = {
        {nullptr, nullptr},
        {"[help]\nother=x\n", nullptr},
        {"[help]\nfeedback=\n", nullptr},
        {"[help]\nfeedback=mailto:team@example.org\n", "mailto:team@example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no config.ini");
        // Removing both files gives each case a fresh start. Removing a file that is absent only
        // fails, which is ignored here.
        std::remove(AppPath("config.ini").toStdString().c_str());
        std::remove(opened.c_str());
        if (c.config != nullptr) {
            kaldera::test::WriteFile(AppPath("config.ini").toStdString(), c.config);
        }
        messages.clear();
        window->mnuFeedback->trigger();
        if (c.opens == nullptr) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "can not get ini config of feed back");
            EXPECT_EQ(messages[0].title, "Vantor");
            EXPECT_EQ(messages[0].buttons, MsgButtons::Ok);
            EXPECT_EQ(messages[0].icon, MsgIcon::None);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_TRUE(kaldera::test::PollUntil([&] {
                return openedLines() == std::string(c.opens) + "\n";
            })) << openedLines();
        }
    }
    // The opener is reset to xdg-open once the cases are done.
    SetShellOpener(QStringLiteral("xdg-open"));
}

TEST(ImageListTest, NineKeyedImagesAllDifferent) {
    const ImageList list = MakeImgLstS();
    EXPECT_EQ(list.Keys(), QStringList({"Inkhorn", "global", "MonitorItem", "Gablet", "Ambervale",
                                        "Dovecourt", "Inkhorn_Stop", "Dovecourt_Stop", "Gablet_Stop"}));
    std::vector<QImage> images;
    for (const QString& key : list.Keys()) {
        ASSERT_TRUE(list.Contains(key));
        // Each icon is rendered at 16x16 into a `QImage`, so the icons are compared by their
        // pixels. Nine keys give 36 pairs to compare.
        images.push_back(list.Icon(key).pixmap(16, 16).toImage());
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (std::size_t j = i + 1; j < images.size(); ++j) {
            EXPECT_NE(images[i], images[j]) << list.Keys()[static_cast<int>(i)].toStdString() << " and "
                                            << list.Keys()[static_cast<int>(j)].toStdString();
        }
    }
    // An unknown key is absent, and asking for its icon gives a null icon rather than failing.
    EXPECT_FALSE(list.Contains("TestMonitor"));
    EXPECT_TRUE(list.Icon("TestMonitor").isNull());
    // The second list holds the toolbar's five images, in this order.
    EXPECT_EQ(MakeImageList2().Keys(), QStringList({"property", "new", "delete", "start", "stop"}));
}

}  // namespace
}  // namespace watchmere::testing
