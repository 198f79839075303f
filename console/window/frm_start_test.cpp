// The main window against the real Tallowin: start-up and tree fill, the entry list and its status
// poll, node clicks with the editors and the enabled states, Start, Stop, Delete, a service that went
// away, and Quit.

#include <QCheckBox>
#include <QColor>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QSysInfo>
#include <QTabBar>
#include <QTimer>
#include <string>

#include "console/common/editor_form.h"
#include "console/common/module_routines.h"
#include "console/common/pager_type_list.h"
#include "console/common/testing/late_gateway.h"
#include "console/editors/editor_forms.h"
#include "console/editors/gablet_editor.h"
#include "console/editors/open_file_dialog.h"
#include "console/window/frm_start_test_fixture.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "tests/support/peers/nginx.h"

namespace watchmere::testing {
namespace {

namespace reg = kaldera::reg;
constexpr const char* kParametersKey = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";

using StartUpTest = FrmStartTest;

TEST_F(StartUpTest, FillsTheTreeAndTheListAndRewritesTheServiceParameters) {
    ASSERT_TRUE(Entry("Gablet Of web", "Enable"));
    ASSERT_TRUE(Entry("Inkhorn Of mail", "Disable"));
    ASSERT_TRUE(Entry("Dovecourt Of relay", "disable"));  // not exactly "Disable": a running image
    // Values of an earlier installation: the start writes the console's own.
    {
        reg::Key parameters;
        ASSERT_EQ(parameters.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_ALL_ACCESS),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(parameters.SetString("BackupFile", "/elsewhere/Tallowin.dat"), reg::ERROR_SUCCESS);
        ASSERT_EQ(parameters.SetString("LogFile", "/elsewhere/log"), reg::ERROR_SUCCESS);
    }

    const auto window = StartWindow();
    EXPECT_TRUE(window->LayoutDone());
    reg::Key parameters;
    ASSERT_EQ(parameters.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_READ), reg::ERROR_SUCCESS);
    EXPECT_EQ(QString::fromStdString(parameters.StringOr("BackupFile", "")), AppPath("Tallowin.dat"));
    EXPECT_EQ(QString::fromStdString(parameters.StringOr("LogFile", "")), AppPath("log/Tallowin%d%m%y.log"));

    QTreeWidgetItem* root = window->RootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(window->TvCtrl->topLevelItemCount(), 1);
    EXPECT_EQ(root->text(0), "LocalHost---" + QSysInfo::machineHostName());
    EXPECT_EQ(NodeKey(root), "g");
    EXPECT_EQ(NodeImage(root), "global");
    EXPECT_EQ(window->TvCtrl->currentItem(), root);
    const struct {
        const char* name;
        const char* image;
        const char* status;
    } entries[] = {
        {"Gablet Of web", "Gablet", "Start"},
        {"Inkhorn Of mail", "Inkhorn_Stop", "Stop"},
        {"Dovecourt Of relay", "Dovecourt", "Start"},
    };
    ASSERT_EQ(root->childCount(), 3);
    ASSERT_EQ(window->LstV->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* row = window->LstV->topLevelItem(i);
        EXPECT_EQ(row->text(3), root->child(i)->text(0)) << "the list follows the tree's order";
    }
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const QTreeWidgetItem* node = Node(*window, entry.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(NodeKey(node), QStringLiteral("m") + entry.name);
        EXPECT_EQ(NodeImage(node), entry.image);
        EXPECT_FALSE(node->icon(0).isNull());
        const QTreeWidgetItem* row = Row(*window, entry.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(0), entry.image);
        EXPECT_EQ(row->text(1), entry.status);
    }
    const QTreeWidgetItem* header = window->LstV->headerItem();
    EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2), header->text(3)}),
              QStringList({"Monitor Type", "Status", "Result", "Monitor Name"}));
    EXPECT_TRUE(window->LstV->isVisible());
    EXPECT_EQ(window->windowTitle(), "Vantor");
    // The connection enabled "New Monitor"; the root click set the rest.
    EXPECT_TRUE(window->mnuNew->menuAction()->isEnabled());
    EXPECT_TRUE(window->Button("new")->isEnabled());
    EXPECT_EQ(EnabledStates(*window), "00001|000");
    // Start-up stores nothing.
    EXPECT_FALSE(QFileInfo::exists(AppPath("Tallowin.dat")));
    EXPECT_TRUE(messages.empty());
}

TEST_F(StartUpTest, AServiceWithoutEntriesShowsTheRootAndAnEmptyList) {
    const auto window = StartWindow();
    ASSERT_NE(window->RootNode(), nullptr);
    EXPECT_EQ(window->RootNode()->childCount(), 0);
    EXPECT_EQ(window->TvCtrl->currentItem(), window->RootNode());
    EXPECT_EQ(window->LstV->topLevelItemCount(), 0);
    EXPECT_EQ(window->LstV->columnCount(), 4);
    EXPECT_TRUE(window->LstV->isVisible());
}

// No stray header: the list has its four columns before the window first shows.
TEST_F(StartUpTest, TheListHasItsColumnsBeforeTheWindowFirstShows) {
    const FrmStart window;
    const QTreeWidgetItem* header = window.LstV->headerItem();
    ASSERT_EQ(window.LstV->columnCount(), 4);
    EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2), header->text(3)}),
              QStringList({"Monitor Type", "Status", "Result", "Monitor Name"}));
}

TEST_F(StartUpTest, TheLoadStepHandsTheApplicationFoldersDataFileToTheService) {
    // A data file written by an earlier run, then a fresh service process.
    ASSERT_TRUE(Entry("Gablet Of saved", "Disable"));
    ASSERT_EQ(State().serviceData->Save(ToBstr(AppPath("Tallowin.dat"))), S_OK);
    State() = ConsoleState{};
    EndService();

    const auto window = StartWindow();
    ASSERT_NE(window->RootNode(), nullptr);
    ASSERT_EQ(window->RootNode()->childCount(), 1);
    EXPECT_EQ(window->RootNode()->child(0)->text(0), "Gablet Of saved");
    EXPECT_EQ(NodeImage(window->RootNode()->child(0)), "Gablet_Stop");
}

TEST_F(StartUpTest, AMinimizedWindowIsLaidOutAndConnectedWhenFirstRestored) {
    State() = ConsoleState{};
    FrmStart window;
    window.Form_Load();
    window.showMinimized();
    QApplication::processEvents();
    if (!window.isMinimized()) {
        GTEST_SKIP() << "the platform does not keep windows minimized";
    }
    EXPECT_FALSE(window.LayoutDone());
    EXPECT_EQ(window.RootNode(), nullptr);
    window.showNormal();
    QApplication::processEvents();
    EXPECT_TRUE(window.LayoutDone());
    EXPECT_NE(window.RootNode(), nullptr);
}

// The first layout runs once: later size changes connect nothing again. The tree keeps its place and
// width; the frame takes the room the window gives (its editor scrolls where that is too little). The
// user changes the size of a window on the screen, framed and fitted to it.
TEST_F(StartUpTest, LaterSizeChangesKeepTheTreeAndConnectNothingAgain) {
    const auto window = StartWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::processEvents();
    const QRect tree = window->TvCtrl->geometry();
    const QRect frame = window->Fram->geometry();
    window->resize(window->width() + 200, window->height() + 150);
    QApplication::processEvents();
    EXPECT_EQ(window->TvCtrl->geometry(), tree.adjusted(0, 0, 0, 150));
    EXPECT_EQ(window->Fram->geometry(), frame.adjusted(0, 0, 200, 150));
    window->resize(window->width() - 300, window->height() - 250);
    QApplication::processEvents();
    EXPECT_EQ(window->TvCtrl->width(), tree.width());
    EXPECT_EQ(window->RootNode()->childCount(), 0);  // connected once only: one root
    EXPECT_EQ(window->TvCtrl->topLevelItemCount(), 1);
}

// Where the screen has room, the tree starts wide enough for entry names of a usual length: none of
// these is cut. That holds too at a font so large that the frame beside the tree cannot show an editor
// whole (the frame scrolls sideways anyway, and the tree keeps what the editors' row of buttons
// leaves): Apply and Restore stay in sight there.
TEST_F(StartUpTest, TheTreeShowsNamesOfAUsualLengthWhole) {
    const QStringList names = {"Gablet Of intranet", "Dovecourt Of mail.example.org",
                               "Inkhorn Of Postfach Zürich"};
    for (const QString& name : names) {
        ASSERT_TRUE(Entry(name, "Disable"));
    }
    for (const double factor : {1.0, 1.5}) {
        SCOPED_TRACE("font x" + std::to_string(factor));
        const FontScale font(factor);
        const auto window = StartWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            const QTreeWidgetItem* node = Node(*window, name);
            ASSERT_NE(node, nullptr);
            const QRect line = window->TvCtrl->visualItemRect(node);
            // The icon, a gap, the text.
            const int text = window->TvCtrl->iconSize().width() + 4 +
                             window->TvCtrl->fontMetrics().horizontalAdvance(name);
            EXPECT_LE(line.left() + text, window->TvCtrl->viewport()->width());
        }
        Click(*window, Node(*window, names[0]));
        MonitorEditor* editor = ShownEditor(*window);
        ASSERT_NE(editor, nullptr);
        if (factor > 1) {
            ASSERT_LT(window->Fram->viewport()->width(), editor->NeededSize().width())
                << "this screen shows the editor whole at this font: the case is not made";
        }
        for (const QPushButton* button : {editor->cmdApply, editor->cmdRestore}) {
            EXPECT_EQ(button->visibleRegion(), QRegion(button->rect())) << button->objectName().toStdString();
        }
        UnloadAllForms();  // the editors are made anew at the next font
    }
}

// The strip between the tree and the frame moves when the user drags it.
TEST_F(StartUpTest, TheStripBetweenTreeAndFrameMoves) {
    const auto window = StartWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const int tree = window->TvCtrl->width();
    QWidget* strip = window->PicScroll;
    ASSERT_NE(strip, nullptr);
    const QPoint grip = strip->rect().center();
    QTest::mousePress(strip, Qt::LeftButton, {}, grip);
    QTest::mouseMove(strip, grip + QPoint(60, 0));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, grip + QPoint(60, 0));
    EXPECT_EQ(window->TvCtrl->width(), tree + 60);
}

using StatusPollTest = FrmStartTest;

TEST_F(StatusPollTest, ColoursAndResultsFollowTheEntriesStatusAndLastResult) {
    KALDERA_REQUIRE_PROGRAM("nginx");
    kaldera::test::NginxConfig config;
    config.port = GatewayPort();
    kaldera::test::NginxPeer web(Root().Path("web"), config);
    web.WriteDocument("index.html", "<h1>Server Work OK !</h1>\n");
    ASSERT_TRUE(web.Start()) << web.ErrorLog();
    const QString up = QStringLiteral("http://127.0.0.1:%1/index.html").arg(GatewayPort());
    ASSERT_TRUE(Entry("Gablet Of up", "Enable", up, "STR:work ok"));
    ASSERT_TRUE(Entry("Gablet Of down", "Enable"));
    ASSERT_TRUE(Entry("Gablet Of idle", "Disable", up, "STR:work ok"));
    // Through a data file and a new service process, so the monitor threads start with the
    // entries' one-second interval.
    ASSERT_EQ(State().serviceData->Save(ToBstr(AppPath("Tallowin.dat"))), S_OK);
    State() = ConsoleState{};
    EndService();

    const auto window = StartWindow();
    // The poll's bindings started the monitor threads: poll until both checks have answered (the
    // web server's second request comes after the first check's result was written).
    ASSERT_TRUE(kaldera::test::PollUntil([&] {
        window->Timer1_Timer();
        return web.Requests().size() >= 2 && Row(*window, "Gablet Of up")->text(2) == "Ok" &&
               Row(*window, "Gablet Of down")->text(2) == "Error";
    })) << Row(*window, "Gablet Of up")->text(2).toStdString()
        << " / " << Row(*window, "Gablet Of down")->text(2).toStdString();
    const struct {
        const char* name;
        const char* result;
        QColor colour;
    } rows[] = {
        {"Gablet Of up", "Ok", QColor(0, 0, 255)},
        {"Gablet Of down", "Error", QColor(255, 0, 0)},
        {"Gablet Of idle", "", window->LstV->palette().color(QPalette::Text)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QTreeWidgetItem* item = Row(*window, row.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(2), row.result);
        EXPECT_EQ(item->foreground(0).color(), row.colour);
        EXPECT_FALSE(item->isSelected());
    }
    EXPECT_EQ(Row(*window, "Gablet Of idle")->text(1), "Stop");
    EXPECT_EQ(Row(*window, "Gablet Of up")->text(1), "Start");

    // With an entry shown the poll leaves the list alone.
    Row(*window, "Gablet Of up")->setText(2, "mark");
    Click(*window, Node(*window, "Gablet Of idle"));
    window->Timer1_Timer();
    EXPECT_EQ(Row(*window, "Gablet Of up")->text(2), "mark");
    EXPECT_FALSE(window->LstV->isVisible());
}

using NodeClickTest = FrmStartTest;

TEST_F(NodeClickTest, AnEntryClickBindsItShowsItsEditorAndSetsTheButtons) {
    ASSERT_TRUE(Entry("Gablet Of web", "Enable"));
    ASSERT_TRUE(Entry("Inkhorn Of mail", "Disable"));
    ASSERT_TRUE(Entry("Dovecourt Of relay", "Enable"));
    const auto window = StartWindow();
    const struct {
        const char* name;
        EditorForm* (*editor)();
        int slot;
        const char* states;
    } cases[] = {
        {"Gablet Of web", frmGablet, 0, "11011|101"},
        {"Inkhorn Of mail", FrmInkhorn, 1, "11101|110"},
        {"Dovecourt Of relay", FrmDovecourt, 2, "11011|101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Click(*window, Node(*window, c.name));
        EditorForm* editor = c.editor();
        EXPECT_EQ(window->Editors()[static_cast<std::size_t>(c.slot)], editor);
        EXPECT_EQ(editor->parentWidget(), window->Fram->widget());
        EXPECT_TRUE(window->Fram->widget()->rect().contains(editor->geometry().topLeft()));
        EXPECT_TRUE(editor->isVisible());
        for (const auto& other : cases) {
            if (other.editor != c.editor) {
                EXPECT_FALSE(other.editor()->isVisible()) << other.name;
            }
        }
        EXPECT_FALSE(window->LstV->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantor ---- ") + c.name);
        EXPECT_EQ(EnabledStates(*window), c.states);
        kaldera::com::Bstr name;
        ASSERT_TRUE(State().currentEntry);
        ASSERT_EQ(State().currentEntry->get_UserName(name.Put()), S_OK);
        EXPECT_EQ(name.utf8(), c.name);
    }
    // Back at the root: the editors are hidden and the list shows again.
    Click(*window, window->RootNode());
    EXPECT_TRUE(window->LstV->isVisible());
    EXPECT_FALSE(frmGablet()->isVisible());
    EXPECT_EQ(window->windowTitle(), "Vantor");
    EXPECT_EQ(EnabledStates(*window), "00001|000");
    EXPECT_TRUE(messages.empty());
}

// Moving through the tree with the keyboard does what a click on the node does: the entry is bound,
// its editor shown, the buttons set; the commands then act on the entry whose editor is shown.
TEST_F(NodeClickTest, KeyboardSelectionDoesWhatAClickDoes) {
    ASSERT_TRUE(Entry("Dovecourt Of relay", "Enable"));
    ASSERT_TRUE(Entry("Gablet Of web", "Enable"));
    ASSERT_TRUE(Entry("Inkhorn Of mail", "Disable"));
    const auto window = StartWindow();
    window->TvCtrl->setFocus();
    const struct {
        Qt::Key key;
        const char* node;  // null: the root
        EditorForm* (*editor)();
        const char* states;
    } steps[] = {
        {Qt::Key_Down, "Dovecourt Of relay", FrmDovecourt, "11011|101"},
        {Qt::Key_Down, "Gablet Of web", frmGablet, "11011|101"},
        {Qt::Key_End, "Inkhorn Of mail", FrmInkhorn, "11101|110"},
        {Qt::Key_Up, "Gablet Of web", frmGablet, "11011|101"},
        {Qt::Key_Home, nullptr, nullptr, "00001|000"},
        {Qt::Key_G, "Gablet Of web", frmGablet, "11011|101"},  // typing a name's start
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.node != nullptr ? step.node : "root");
        QTest::keyClick(window->TvCtrl, step.key);
        QTreeWidgetItem* expected = step.node != nullptr ? Node(*window, step.node) : window->RootNode();
        EXPECT_EQ(window->TvCtrl->currentItem(), expected);
        EXPECT_EQ(EnabledStates(*window), step.states);
        if (step.editor == nullptr) {
            EXPECT_TRUE(window->LstV->isVisible());
            EXPECT_EQ(window->windowTitle(), "Vantor");
            continue;
        }
        EXPECT_TRUE(step.editor()->isVisible());
        EXPECT_FALSE(window->LstV->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantor ---- ") + step.node);
        kaldera::com::Bstr name;
        ASSERT_TRUE(State().currentEntry);
        ASSERT_EQ(State().currentEntry->get_UserName(name.Put()), S_OK);
        EXPECT_EQ(name.utf8(), step.node);
    }
    // Stop acts on the entry chosen with the keyboard, and on no other.
    window->Button("stop")->trigger();
    EXPECT_EQ(ServiceStatus("Gablet Of web"), "Disable");
    EXPECT_EQ(ServiceStatus("Dovecourt Of relay"), "Enable");
    EXPECT_TRUE(messages.empty());
}

// A name longer than the tree is wide scrolls into view sideways and shows whole as the node's
// tooltip; names of non-ASCII characters show as they were given.
TEST_F(NodeClickTest, LongAndNonAsciiNamesShowWhole) {
    const QString longName = QStringLiteral(
        "Gablet Of the public home page of the company at www.example.org, checked every minute for the "
        "words in its footer");
    const QString foreignNames[] = {QStringLiteral("Inkhorn Of Überwachung Postfach Zürich – Größe"),
                                    QStringLiteral("Dovecourt Of 監視 メールサーバー")};
    ASSERT_TRUE(Entry(longName, "Disable"));
    for (const QString& name : foreignNames) {
        ASSERT_TRUE(Entry(name, "Disable"));
    }
    const auto window = StartWindow();
    for (const QString& name : foreignNames) {
        const QTreeWidgetItem* node = Node(*window, name);
        ASSERT_NE(node, nullptr) << name.toStdString();
        EXPECT_EQ(node->toolTip(0), name);
        ASSERT_NE(Row(*window, name), nullptr);
    }
    QTreeWidgetItem* node = Node(*window, longName);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->toolTip(0), longName);
    EXPECT_EQ(Row(*window, longName)->toolTip(3), longName);
    QScrollBar* sideways = window->TvCtrl->horizontalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->isVisible(); }));  // laid out by the event loop
    sideways->setValue(sideways->maximum());
    const QRect line = window->TvCtrl->visualItemRect(node);
    EXPECT_LE(line.left() + window->TvCtrl->fontMetrics().horizontalAdvance(longName),
              window->TvCtrl->viewport()->width())
        << "scrolled to its end, the name ends inside the view";
    // A click on the part that shows chooses it.
    Click(*window, node);
    EXPECT_TRUE(frmGablet()->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantor ---- ") + longName);
}

TEST_F(NodeClickTest, AListItemClickDisablesTheEntryButtonsOnly) {
    ASSERT_TRUE(Entry("Gablet Of b", "Enable"));
    ASSERT_TRUE(Entry("Gablet Of a", "Disable"));
    const auto window = StartWindow();
    Click(*window, Node(*window, "Gablet Of b"));
    ASSERT_EQ(EnabledStates(*window), "11011|101");
    window->LstV_ItemClick();
    EXPECT_EQ(EnabledStates(*window), "10001|101");
    // The column click sorts by that column.
    Click(*window, window->RootNode());
    window->LstV_ColumnClick(3);
    EXPECT_EQ(window->LstV->topLevelItem(0)->text(3), "Gablet Of a");
    // "property" does nothing.
    window->Button("property")->trigger();
    EXPECT_EQ(window->TvCtrl->currentItem(), window->RootNode());
    EXPECT_TRUE(messages.empty());
}

using EditorInFrameTest = FrmStartTest;

// A web entry's failure command is typed in the main window's frame: the user opens the Command tab,
// types a command into the box (or browses to one), and Apply stores it, arguments and all, in the
// entry and the data file. A changed command that names no file is refused.
TEST_F(EditorInFrameTest, TheWebEditorsFailureCommandIsTypedAndApplied) {
    const auto entry = Entry("Gablet Of web", "Disable");
    ASSERT_TRUE(entry);
    ASSERT_EQ(PutInfoText(entry.get(), "Monitor_Command_Succ", ""), S_OK);
    kaldera::test::WriteFile(AppPath("fix.cmd").toStdString(), "#!/bin/sh\n", 0755);
    const auto window = StartWindow();
    Click(*window, Node(*window, "Gablet Of web"));
    auto* editor = qobject_cast<GabletEditor*>(frmGablet());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    QTabBar* tabs = editor->SSTab1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    ASSERT_EQ(editor->SSTab1->currentIndex(), 2);
    ASSERT_FALSE(editor->chkDefaultCmd->isChecked());

    // Both controls show whole inside the window and take the user's input.
    for (QWidget* control : std::initializer_list<QWidget*>{editor->txtLaunchCmd, editor->cmdBrowse[0]}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->isVisible());
        EXPECT_TRUE(control->isEnabled());
        EXPECT_TRUE(window->rect().contains(QRect(control->mapTo(window.get(), QPoint()), control->size())));
        EXPECT_GE(control->height(), control->minimumSizeHint().height());
    }
    QTest::mouseClick(editor->cmdApply, Qt::LeftButton);  // Apply is off until something changes
    EXPECT_TRUE(messages.empty());

    // Changed ("Def" and a blank), a command that names no file is refused.
    editor->txtLaunchCmd->setFocus();
    QTest::keyClicks(editor->txtLaunchCmd, " ");
    QTest::mouseClick(editor->cmdApply, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "invalid launch command file");
    EXPECT_FALSE(QFileInfo::exists(AppPath("Tallowin.dat")));

    // Browse offers the file; the user types the name instead, over the old text.
    SetOpenFileHandler([](const OpenFileRequest&) { return std::optional<QString>(); });
    QTest::mouseClick(editor->cmdBrowse[0], Qt::LeftButton);
    SetOpenFileHandler({});
    QTest::mouseClick(editor->txtLaunchCmd, Qt::LeftButton);
    QTest::keyClick(editor->txtLaunchCmd, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor->txtLaunchCmd, "fix.cmd now");
    ASSERT_EQ(editor->txtLaunchCmd->text(), "fix.cmd now");
    QTest::mouseClick(editor->cmdApply, Qt::LeftButton);
    EXPECT_EQ(messages.size(), 1u) << messages.back().text.toStdString();
    EXPECT_FALSE(editor->cmdApply->isEnabled());
    EXPECT_EQ(InfoText(entry.get(), "Monitor_Command"), "fix.cmd now");
    ASSERT_TRUE(QFileInfo::exists(AppPath("Tallowin.dat")));
    EXPECT_NE(
        kaldera::test::ReadFile(AppPath("Tallowin.dat").toStdString()).find("Monitor_Command\nfix.cmd now\n"),
        std::string::npos);
}

using CommandTest = FrmStartTest;

TEST_F(CommandTest, StopAndStartWriteTheStatusAndChangeTheImage) {
    ASSERT_TRUE(Entry("Gablet Of web", "Enable"));
    const auto window = StartWindow();
    QTreeWidgetItem* node = Node(*window, "Gablet Of web");
    Click(*window, node);
    ASSERT_EQ(EnabledStates(*window), "11011|101");

    window->Button("stop")->trigger();
    EXPECT_EQ(ServiceStatus("Gablet Of web"), "Disable");
    EXPECT_EQ(NodeImage(node), "Gablet_Stop");
    EXPECT_EQ(EnabledStates(*window), "11101|110");
    EXPECT_TRUE(frmGablet()->isVisible());

    window->mnuStart->trigger();
    EXPECT_EQ(ServiceStatus("Gablet Of web"), "Enable");
    EXPECT_EQ(NodeImage(node), "Gablet");
    EXPECT_EQ(EnabledStates(*window), "11011|101");

    // The root's list shows the stopped state after another stop.
    window->mnuStop->trigger();
    Click(*window, window->RootNode());
    EXPECT_EQ(Row(*window, "Gablet Of web")->text(1), "Stop");
    EXPECT_EQ(Row(*window, "Gablet Of web")->text(0), "Gablet_Stop");
    // Neither stores the data file.
    EXPECT_FALSE(QFileInfo::exists(AppPath("Tallowin.dat")));
}

TEST_F(CommandTest, DeleteAsksRemovesTheEntryAndSelectsTheNextNode) {
    for (const char* name : {"Gablet Of a", "Gablet Of b", "Gablet Of c"}) {
        ASSERT_TRUE(Entry(name, "Disable"));
    }
    const auto window = StartWindow();
    const struct {
        const char* deleted;
        const char* selected;  // null: the root
    } steps[] = {
        {"Gablet Of a", "Gablet Of b"},  // the next sibling
        {"Gablet Of c", "Gablet Of b"},  // the last: the previous one
        {"Gablet Of b", nullptr},        // the only one: the root
    };
    LONG count = 3;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.deleted);
        Click(*window, Node(*window, step.deleted));
        // Answered No first: nothing happens.
        messages.clear();
        answers = {MsgResult::No};
        window->Button("delete")->trigger();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text,
                  QStringLiteral("Are you sure you want to delete  [") + step.deleted + "]  monitor service");
        EXPECT_EQ(messages[0].title, "Vantor");
        EXPECT_EQ(messages[0].buttons, MsgButtons::YesNo);
        EXPECT_EQ(messages[0].icon, MsgIcon::Question);
        EXPECT_NE(Node(*window, step.deleted), nullptr);
        EXPECT_EQ(EntryCount(), count);

        window->mnuDelete->trigger();  // answered Yes
        --count;
        EXPECT_EQ(Node(*window, step.deleted), nullptr);
        EXPECT_EQ(EntryCount(), count);
        EXPECT_EQ(ServiceStatus(step.deleted), "<not bound>");
        QTreeWidgetItem* expected = step.selected ? Node(*window, step.selected) : window->RootNode();
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(window->TvCtrl->currentItem(), expected);
        // The chosen node was clicked: an entry is bound through a connection object and an entry
        // manager made anew (the deletion dropped both) and shown in its editor.
        EXPECT_EQ(messages.size(), 2u);  // the two questions only
        EXPECT_EQ(window->windowTitle(),
                  step.selected ? QStringLiteral("Vantor ---- ") + step.selected : QStringLiteral("Vantor"));
    }
    EXPECT_TRUE(window->LstV->isVisible());
    EXPECT_EQ(window->LstV->topLevelItemCount(), 0);
    EXPECT_EQ(EnabledStates(*window), "00001|000");
    EXPECT_FALSE(QFileInfo::exists(AppPath("Tallowin.dat")));
}

// An entry whose name names no plug-in has none bound: the service cannot tell its type. The list
// shows it all the same, by its name, with no type and the general monitor picture, beside every
// other entry; it can be chosen, started, stopped and deleted.
using TypelessEntryTest = FrmStartTest;

TEST_F(TypelessEntryTest, AnEntryThatNamesNoPluginIsListedChosenAndDeleted) {
    for (const auto& [name, status] : {std::pair{"Gablet Of a", "Disable"},
                                       {"Plain entry", "Disable"},
                                       {"Plain running", "Enable"},
                                       {"Inkhorn Of d", "Enable"}}) {
        ASSERT_TRUE(Entry(name, status));
    }
    const auto window = StartWindow();
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    ASSERT_NE(window->RootNode(), nullptr);
    EXPECT_EQ(window->RootNode()->childCount(), 4);
    EXPECT_EQ(window->LstV->topLevelItemCount(), 4);
    const QIcon general = window->ImgLstS.Icon("MonitorItem");
    const struct {
        const char* name;
        const char* image;
        const char* type;
        const char* status;
    } rows[] = {
        {"Gablet Of a", "Gablet_Stop", "Gablet_Stop", "Stop"},
        {"Plain entry", "_Stop", "", "Stop"},
        {"Plain running", "", "", "Start"},
        {"Inkhorn Of d", "Inkhorn", "Inkhorn", "Start"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QTreeWidgetItem* node = Node(*window, row.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(NodeImage(node), row.image);
        EXPECT_FALSE(node->icon(0).isNull());
        const bool typeless = QString(row.type).isEmpty();
        EXPECT_EQ(node->icon(0).cacheKey() == general.cacheKey(), typeless);
        const QTreeWidgetItem* item = Row(*window, row.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(0), row.type);
        EXPECT_EQ(item->text(1), row.status);
        EXPECT_FALSE(item->icon(0).isNull());
    }
    // The status poll binds every listed entry, the typeless ones too; one that runs shows no result,
    // as nothing checks it (its Monitor_Result is the "Ok" of a new entry), where a checked one does.
    window->Timer1_Timer();
    EXPECT_FALSE(window->Ended());
    EXPECT_EQ(Row(*window, "Plain running")->text(2), "");
    EXPECT_EQ(Row(*window, "Inkhorn Of d")->text(2), "Ok");

    // Chosen: no editor, not even the one of the entry chosen before, whose Apply would write into
    // this entry; the buttons by its status; started and stopped like any entry.
    Click(*window, Node(*window, "Gablet Of a"));
    ASSERT_EQ(ShownEditor(*window), frmGablet());
    QTreeWidgetItem* plain = Node(*window, "Plain entry");
    Click(*window, plain);
    EXPECT_EQ(ShownEditor(*window), nullptr);
    EXPECT_FALSE(window->LstV->isVisible());
    EXPECT_EQ(window->windowTitle(), "Vantor");
    EXPECT_EQ(EnabledStates(*window), "11101|110");
    window->mnuStart->trigger();
    EXPECT_EQ(ServiceStatus("Plain entry"), "Enable");
    EXPECT_EQ(NodeImage(plain), "");
    EXPECT_EQ(plain->icon(0).cacheKey(), general.cacheKey());
    EXPECT_EQ(EnabledStates(*window), "11011|101");
    window->mnuStop->trigger();
    EXPECT_EQ(NodeImage(plain), "_Stop");

    // Deleted: the next entry is chosen; the others stay.
    window->mnuDelete->trigger();  // answered Yes
    EXPECT_EQ(Node(*window, "Plain entry"), nullptr);
    EXPECT_EQ(ServiceStatus("Plain entry"), "<not bound>");
    EXPECT_EQ(EntryCount(), 3);
    EXPECT_EQ(window->TvCtrl->currentItem(), Node(*window, "Plain running"));
    Click(*window, window->RootNode());
    EXPECT_EQ(window->LstV->topLevelItemCount(), 3);
    ASSERT_EQ(messages.size(), 1u);  // the question
    EXPECT_EQ(messages[0].buttons, MsgButtons::YesNo);
}

using LostServiceTest = FrmStartTest;

TEST_F(LostServiceTest, AnEntryClickReportsThatTheProgramMustBeRestarted) {
    ASSERT_TRUE(Entry("Gablet Of web", "Enable"));
    ASSERT_TRUE(Entry("Gablet Of other", "Disable"));
    const auto window = StartWindow();
    Click(*window, Node(*window, "Gablet Of web"));
    ASSERT_TRUE(frmGablet()->isVisible());
    EndService();
    Click(*window, Node(*window, "Gablet Of other"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Can not access this monitor, maybe you have restarted your service, thus you must restart "
              "this program");
    EXPECT_EQ(messages[0].title, "Restart");
    EXPECT_EQ(messages[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(messages[0].icon, MsgIcon::Information);
    // Start and stop keep the state of the entry shown before; its editor stays; the caption too.
    EXPECT_EQ(EnabledStates(*window), "11011|101");
    EXPECT_TRUE(frmGablet()->isVisible());
    EXPECT_EQ(window->windowTitle(), "Vantor ---- Gablet Of web");
    EXPECT_FALSE(window->LstV->isVisible());
    EXPECT_FALSE(window->Ended());
}

TEST_F(LostServiceTest, TheStatusPollEndsTheProgram) {
    ASSERT_TRUE(Entry("Gablet Of web", "Disable"));
    const auto window = StartWindow();
    ASSERT_TRUE(window->LstV->isVisible());
    EndService();
    window->Timer1_Timer();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "You have restarted the service, so this program must be restarted too");
    EXPECT_EQ(messages[0].title, "Restart");
    EXPECT_EQ(messages[0].icon, MsgIcon::Exclamation);
    EXPECT_TRUE(window->Ended());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_FALSE(QFileInfo::exists(AppPath("Tallowin.dat")));  // no store
}

TEST_F(LostServiceTest, TheStatusPollLeavesTheProgramsEventLoop) {
    ASSERT_TRUE(Entry("Gablet Of web", "Disable"));
    const auto window = StartWindow();
    EndService();
    // The program's main loop, as main() runs it; the guard ends it should the poll not.
    QTimer::singleShot(0, window.get(), [&] { window->Timer1_Timer(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(window->Ended());
    EXPECT_EQ(messages.size(), 1u);
}

using QuitTest = FrmStartTest;

TEST_F(QuitTest, NoCancelsYesStoresTheDataFileAndEnds) {
    ASSERT_TRUE(Entry("Gablet Of web", "Disable"));
    const auto window = StartWindow();
    answers = {MsgResult::No};
    EXPECT_FALSE(window->close());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Are you sure you want to quit Vantor?");
    EXPECT_EQ(messages[0].title, "Information");
    EXPECT_EQ(messages[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(messages[0].icon, MsgIcon::Exclamation);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_FALSE(window->Ended());
    EXPECT_FALSE(QFileInfo::exists(AppPath("Tallowin.dat")));

    window->mnuExit->trigger();  // answered Yes
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_TRUE(window->Ended());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_NE(kaldera::test::ReadFile(AppPath("Tallowin.dat").toStdString()).find("Gablet Of web"),
              std::string::npos);
    EXPECT_FALSE(State().connection);
    EXPECT_FALSE(State().entryManager);
}

// The window's events run while an editor fetches the pager types from the gateway. A quit confirmed
// among them unloads the editor under the fetch: the fetch's end must touch neither the form nor its
// list. The gateway answers, and waits for the transfer to end, before it closes the window.
TEST_F(QuitTest, AQuitWhileAnEditorFetchesThePagerTypesUnloadsTheEditor) {
    ASSERT_TRUE(Entry("Gablet Of web", "Disable"));
    const auto window = StartWindow();
    Click(*window, Node(*window, "Gablet Of web"));
    const QPointer<EditorForm> editor = window->Editors()[0];
    ASSERT_TRUE(editor);
    auto* list = editor->findChild<PagerTypeList*>(QStringLiteral("cmbPagerType"));
    ASSERT_NE(list, nullptr);

    const watchmere::testing::LateGateway gateway(GatewayPort(), "1=a\r\n", {}, [&] {
        window->close(); /* answered Yes */
    });
    ASSERT_TRUE(gateway.listening());
    messages.clear();
    QTimer::singleShot(0, list, [list] { list->showPopup(); });
    QTimer guard;  // ends the loop should the quit not
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(window->Ended());
    EXPECT_FALSE(editor);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "Are you sure you want to quit Vantor?");
}

}  // namespace
}  // namespace watchmere::testing

namespace watchmere::testing {
namespace {

// Entries of the test monitor plug-in (type "TestMonitor", names holding "Scripted"): a type that
// the console has neither an image nor an editor for.
class ForeignTypeTest : public FrmStartTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FrmStartTest::SetUp());
        std::string error;
        ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_TEST_PLUGIN, false, &error), S_OK) << error;
        const std::string plugin = std::string("SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin\\") +
                                   kMonitorFunctionID + "\\{5A1F0C3E-8D27-4B6A-9E41-2C7D3B8F6A01}";
        reg::Key selector;
        ASSERT_EQ(selector.Create(reg::HKEY_LOCAL_MACHINE, plugin + "\\Scripted"), reg::ERROR_SUCCESS);
        ASSERT_EQ(selector.SetString("", "User"), reg::ERROR_SUCCESS);
        reg::Key record;
        ASSERT_EQ(record.Open(reg::HKEY_LOCAL_MACHINE, plugin, reg::KEY_ALL_ACCESS), reg::ERROR_SUCCESS);
        ASSERT_EQ(record.SetString("PluginName", "TestMonitor"), reg::ERROR_SUCCESS);
    }

    // The entries' names in the entry manager's order.
    static QStringList ManagerOrder() {
        QStringList names;
        IServiceUserMgr* users = EntryManager();
        LONG count = 0;
        EXPECT_EQ(users->get_Count(&count), S_OK);
        for (LONG i = 1; i <= count; ++i) {
            kaldera::com::Variant item;
            EXPECT_EQ(users->get_Item(i, item.Put()), S_OK);
            kaldera::com::ComPtr<IUser> entry;
            if (item.vt == VT_DISPATCH && item.pdispVal != nullptr) {
                (void)item.pdispVal->QueryInterface(IID_IUser, entry.PutVoid());
            }
            kaldera::com::Bstr name;
            if (entry && SUCCEEDED(entry->get_UserName(name.Put()))) {
                names.append(FromBstr(name.get()));
            }
        }
        return names;
    }
};

TEST_F(ForeignTypeTest, AnEntryWithoutAnImageEndsTheTreeFillKeepingWhatWasBuilt) {
    for (const char* name : {"Gablet Of a", "Scripted b", "Gablet Of c", "Inkhorn Of d"}) {
        ASSERT_TRUE(Entry(name, "Disable"));
    }
    const QStringList order = ManagerOrder();
    ASSERT_EQ(order.size(), 4);
    const QStringList shown = order.mid(0, order.indexOf("Scripted b"));

    const auto window = StartWindow();
    ASSERT_NE(window->RootNode(), nullptr);
    QStringList nodes;
    for (int i = 0; i < window->RootNode()->childCount(); ++i) {
        nodes.append(window->RootNode()->child(i)->text(0));
    }
    EXPECT_EQ(nodes, shown);
    // The root click did not run; the connection's "New Monitor" stays enabled; the window is open and
    // says which entry ended the fill.
    EXPECT_EQ(window->TvCtrl->currentItem(), nullptr);
    EXPECT_EQ(window->LstV->topLevelItemCount(), 0);
    EXPECT_TRUE(window->mnuNew->menuAction()->isEnabled());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains("\"Scripted b\" of the type \"TestMonitor\""))
        << messages[0].text.toStdString();
}

TEST_F(ForeignTypeTest, AClickOnAnEntryOfAnotherTypeShowsNoEditorButSetsStartAndStop) {
    const auto window = StartWindow();  // no entries yet: the tree fill runs through
    for (const char* status : {"Enable", "Disable"}) {
        SCOPED_TRACE(status);
        const QString name = QStringLiteral("Scripted ") + status;
        ASSERT_TRUE(Entry(name, status));
        Click(*window, window->AddEntryNode(name, "MonitorItem"));
        EXPECT_FALSE(window->LstV->isVisible());
        EXPECT_FALSE(frmGablet()->isVisible());
        EXPECT_EQ(window->windowTitle(), "Vantor");
        EXPECT_EQ(EnabledStates(*window), QLatin1String(status) == "Enable" ? "11011|101" : "11101|110");
    }
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace watchmere::testing
