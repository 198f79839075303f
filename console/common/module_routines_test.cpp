/*
 * Tests the shared console routines with real peers and widgets: LoadPagerTypes against a gateway
 * document served by nginx and against a late gateway, MonitorNameExists on the fixture window's
 * tree, ReadConfigValue on temporary ini files, CentreForm on the primary screen, the editor-table
 * walks, and OpenWithShell with a shell-script opener that records its argument. Most tests build
 * on RoutinesTest, whose `messages` holds the records of the boxes MsgBox was asked for, so text,
 * title and icon are checked without a visible box. The pager gateway is chosen through the
 * KALDERA_PAGER_GATEWAY environment variable, which is set before each load and removed again
 * afterwards.
 */
#include "console/common/module_routines.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cstdlib>

#include "console/common/editor_form.h"
#include "console/common/routines_test_fixture.h"
#include "console/common/testing/late_gateway.h"

namespace watchmere::testing {
namespace {

using kaldera::test::PollUntil;
using kaldera::test::ReadFile;
using kaldera::test::WriteFile;

// --- LoadPagerTypes against a gateway served by nginx -------------------------------------------

class PagerTypesTest : public RoutinesTest {
protected:
    // One nginx server for the whole suite: created here, started by the first SetUp that passes
    // the netns and nginx checks, and deleted after the last test.
    static void SetUpTestSuite() { server_ = new WebServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("nginx");
        RoutinesTest::SetUp();
        // started_ is set only after a successful start, so a failed start fails this test and the
        // next SetUp tries again.
        if (!started_) {
            ASSERT_TRUE(server_->Start()) << server_->nginx().ErrorLog();
            started_ = true;
        }
        ::setenv("KALDERA_PAGER_GATEWAY", WebServer::Url("scripts/sms.dll?[Call]").toUtf8().constData(), 1);
    }
    void TearDown() override {
        ::unsetenv("KALDERA_PAGER_GATEWAY");
        RoutinesTest::TearDown();
    }
    // Replaces the document behind the gateway URL, so the next LoadPagerTypes reads this text;
    // nginx serves the same file whatever query follows "sms.dll?".
    static void Answer(const std::string& text) { server_->nginx().WriteDocument("scripts/sms.dll", text); }

    static inline WebServer* server_ = nullptr;
    static inline bool started_ = false;
};

// A gateway answer, the cache it must leave and the box items it must give.
struct PagerCase {
    const char* name;
    std::string answer;
    QStringList cache;
    QStringList items;
};

TEST_F(PagerTypesTest, AnswerLinesBecomeCacheAndBoxItems) {
    // The cases pin the splitting: a line ends at LF and the character before the LF is dropped
    // whether or not it is CR ("1=abc\n" gives "1=ab"), text after the last LF is lost, and the
    // first empty line ends the list.
    const std::vector<PagerCase> cases = {
        {"CR LF lines",
         "1=Call by modem\r\n2=Skytel pager\r\n",
         {"1=Call by modem", "2=Skytel pager"},
         {"Call by modem", "Skytel pager"}},
        {"only the first = splits", "a=b=c\r\nplain\r\n", {"a=b=c", "plain"}, {"b=c", "plain"}},
        {"LF lines lose their last character", "1=abc\n2=xyz\n", {"1=ab", "2=xy"}, {"ab", "xy"}},
        {"no final line feed loses the last line", "1=abc\r\n2=xyz", {"1=abc"}, {"abc"}},
        {"an empty CR LF line ends the list", "1=a\r\n\r\n2=b\r\n", {"1=a"}, {"a"}},
        {"an empty LF line ends the list", "1=a\r\n\n2=b\r\n", {"1=a"}, {"a"}},
        {"no line feed caches nothing", "1=abc", {}, {}},
    };
    for (const PagerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a leftover from the previous case cannot pass for this one's cache.
        State().pagerTypes.clear();
        Answer(c.answer);
        QComboBox box;
        EXPECT_TRUE(LoadPagerTypes(&box));
        EXPECT_EQ(State().pagerTypes, c.cache);
        QStringList items;
        for (int i = 0; i < box.count(); ++i) {
            items << box.itemText(i);
        }
        EXPECT_EQ(items, c.items);
    }
    EXPECT_TRUE(messages.empty());
    // Waits for one logged request per case; the last URI shows "cmd=10" appended right after the
    // gateway URL, with no separator added.
    const std::vector<kaldera::test::NginxRequest> requests = server_->nginx().WaitForRequests(cases.size());
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().uri, "/scripts/sms.dll?[Call]cmd=10");
}

// With a null box only the cache is filled; FillPagerTypes later fills a box from it, with the
// part after "=" as the item text.
TEST_F(PagerTypesTest, WithoutBoxOnlyTheCacheIsFilled) {
    Answer("1=a\r\n2=b\r\n");
    EXPECT_TRUE(LoadPagerTypes(nullptr));
    EXPECT_EQ(State().pagerTypes, (QStringList{"1=a", "2=b"}));
    QComboBox box;
    FillPagerTypes(&box);
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemText(1), "b");
}

TEST_F(PagerTypesTest, EmptyOrUnreachableGatewayWarnsAndCachesNothing) {
    struct Failure {
        const char* name;
        QString gateway;
    };
    // An empty document, so the first failure is a gateway that answers with nothing; the other
    // two fail in the fetch itself.
    Answer("");
    const std::vector<Failure> failures = {
        {"empty answer", WebServer::Url("scripts/sms.dll?")},
        {"nothing listens", QStringLiteral("http://127.0.0.1:8489/scripts/sms.dll?")},
        {"not a web address", QStringLiteral("gopher://127.0.0.1/")},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        // Cleared so that each failure must produce exactly one box of its own.
        messages.clear();
        ::setenv("KALDERA_PAGER_GATEWAY", failure.gateway.toUtf8().constData(), 1);
        QComboBox box;
        // An item already there shows that a failed load leaves the box as it was.
        box.addItem(QStringLiteral("kept"));
        EXPECT_FALSE(LoadPagerTypes(&box));
        EXPECT_TRUE(State().pagerTypes.isEmpty());
        EXPECT_EQ(box.count(), 1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text,
                  "Because You can not connect to our internet pager server, you can not use internet pager "
                  "service");
        EXPECT_EQ(messages[0].title, "Attention");
        EXPECT_EQ(messages[0].icon, MsgIcon::Exclamation);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // the hourglass is gone again
}

// The window's events run while the list is fetched; one of them may unload the form of the box.
// The gateway here answers only after it has deleted the box, so the answer always comes late.
TEST_F(RoutinesTest, ABoxDeletedWhileTheListIsFetchedIsNotFilled) {
    KALDERA_REQUIRE_NETNS();
    constexpr int kPort = 8487;
    auto* box = new QComboBox;
    const QPointer<QComboBox> watched(box);
    // The lambda deletes the box; per the comment above, the gateway runs it before it sends its
    // answer.
    const watchmere::testing::LateGateway gateway(kPort, "1=a\r\n2=b\r\n", [&] { delete box; }, {});
    ASSERT_TRUE(gateway.listening());
    ::setenv("KALDERA_PAGER_GATEWAY",
             QStringLiteral("http://127.0.0.1:%1/scripts/sms.dll?").arg(kPort).toUtf8().constData(), 1);
    // Still true: the answer arrives and is cached; only the fill of the deleted box is skipped,
    // through the QPointer in LoadPagerTypes.
    EXPECT_TRUE(LoadPagerTypes(box));
    ::unsetenv("KALDERA_PAGER_GATEWAY");
    // Confirms the box really was deleted during the fetch, so the case was exercised.
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(State().pagerTypes, (QStringList{"1=a", "2=b"}));
    EXPECT_TRUE(messages.empty());
}

// --- MonitorNameExists --------------------------------------------------------------------------

TEST_F(RoutinesTest, MonitorNameExistsComparesNodeTailsWithoutCase) {
    // Two children of the root, each with the name as its text and the second argument as its
    // image key.
    window.AddEntryNode(QStringLiteral("Gablet Of shop"), QStringLiteral("Gablet"));
    QTreeWidgetItem* mail = window.AddEntryNode(QStringLiteral("Inkhorn Of mail"), QStringLiteral("Inkhorn"));
    new QTreeWidgetItem(mail, QStringList{QStringLiteral("Deep")});  // below a monitor node: not counted
    // A name is taken when a node's text ends in it: "shop" and "Of shop" end "Gablet Of shop",
    // while "Gablet" and "Gablet Of sho" must be followed by the separator, which comes only at
    // the end of the text.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Gablet Of shop", true},  {"GABLET OF SHOP", true}, {"gablet of Shop", true},
        {"Gablet Of sho", false},  {"shop", true},           {"Of shop", true},
        {"inkhorn of mail", true}, {"Deep", false},          {"Gablet", false},
    };
    for (const auto& [name, exists] : cases) {
        EXPECT_EQ(MonitorNameExists(QString::fromUtf8(name)), exists) << name;
    }
}

TEST(MonitorNameExistsTest, NoMainWindowOrTreeFindsNothing) {
    // With no main window there is no root to search, so every name is free.
    State().mainWindow = nullptr;
    EXPECT_FALSE(MonitorNameExists(QStringLiteral("x")));
}

// --- ReadConfigValue ----------------------------------------------------------------------------

TEST(ReadConfigValueTest, ReadsTheApplicationFoldersConfigOrTheGivenFile) {
    kaldera::test::TempRoot root;
    // Points AppPath at the temporary root; reset at the end so other tests see the default
    // folder.
    SetAppFolder(QString::fromStdString(root.path()));
    const QString fallback = QStringLiteral("fallback");
    EXPECT_EQ(ReadConfigValue("help", "feedback", fallback, {}), fallback);  // no config.ini

    const std::string longValue(400, 'v');
    // Section and key differ in case from the lookups and the value has spaces around "=", so the
    // reads below show both are matched without case and the value comes back without the leading
    // space.
    WriteFile(root.Path("config.ini"),
              "[Help]\nFeedback = http://example.test/feedback\nlong=" + longValue + "\n");
    WriteFile(root.Path("other.ini"), "[help]\nfeedback=mailto:someone@example.test\n");
    EXPECT_EQ(ReadConfigValue("help", "feedback", {}, {}), "http://example.test/feedback");
    EXPECT_EQ(ReadConfigValue("help", "missing", fallback, {}), fallback);
    EXPECT_EQ(ReadConfigValue("nosection", "feedback", fallback, {}), fallback);
    // 400 characters were written and 299 come back: the cut in ReadConfigValue.
    EXPECT_EQ(ReadConfigValue("help", "long", {}, {}), QString(299, QLatin1Char('v')));
    // A given file is read in place of config.ini.
    EXPECT_EQ(ReadConfigValue("help", "feedback", {}, QString::fromStdString(root.Path("other.ini"))),
              "mailto:someone@example.test");
    SetAppFolder({});
}

// --- CentreForm ---------------------------------------------------------------------------------

// A form is centred on its reference, or on the screen's available area, and kept inside that area:
// never pushed off the screen, even when it is larger than the reference or the screen.
TEST(CentreFormTest, CentresOnTheReferenceOrTheScreenAndKeepsTheFormOnIt) {
    // Every expectation is relative to the primary screen's available area, so any screen size
    // works.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget reference;
    reference.setGeometry(area.left() + 100, area.top() + 40, 400, 300);
    QWidget nearEdge;
    nearEdge.setGeometry(area.right() - 150, area.bottom() - 100, 200, 120);
    struct Case {
        QWidget* reference;
        QSize size;
        QRect expected;
    };
    const QPoint at = area.topLeft();
    // First case: left = 100 + (400 - 200) / 2 = 200 and top = 40 + (300 - 100) / 2 = 140 from the
    // area's corner. Third: 100 + (400 - 600) / 2 = 0 and 40 + (300 - 500) / 2 = -60, so
    // FitToScreen moves it down to the top. Fourth: centring leaves the right edge 99 px and the
    // bottom 59 px beyond the area, so it is moved back until its last column and row are the
    // area's.
    const std::vector<Case> cases = {
        {&reference, {200, 100}, {at + QPoint(200, 140), QSize(200, 100)}},
        {&reference, {400, 300}, {at + QPoint(100, 40), QSize(400, 300)}},
        {&reference, {600, 500}, {at + QPoint(0, 0), QSize(600, 500)}},  // above and left: kept on the screen
        {&nearEdge, {300, 200}, {area.bottomRight() - QPoint(299, 199), QSize(300, 200)}},
        {&reference, area.size() + QSize(200, 100), area},  // larger than the screen: made its size
        {nullptr,
         {200, 100},
         {area.left() + (area.width() - 200) / 2, area.top() + (area.height() - 100) / 2, 200, 100}},
    };
    for (const Case& c : cases) {
        QWidget form;
        form.resize(c.size);
        CentreForm(&form, c.reference);
        EXPECT_EQ(form.geometry(), c.expected) << c.size.width() << "x" << c.size.height();
    }
}

// --- HideOtherForms, UnloadAllForms -------------------------------------------------------------

class StubEditor : public EditorForm {
public:
    // An EditorForm whose overrides do nothing, used only to fill table slots.
    void RefreshData() override {}
    bool Validate() override { return true; }
    void SaveData() override {}
};

TEST_F(RoutinesTest, HideOtherFormsAndUnloadAllFormsVisitSlotsZeroToFour) {
    EditorTable& editors = window.Editors();
    // Slot 5 is filled to show the routines stop at slot 4; slots 1 and 3 stay empty to show null
    // slots are passed over.
    for (std::size_t slot : {0u, 2u, 4u, 5u}) {
        editors[slot] = new StubEditor;
        editors[slot]->show();
    }
    HideOtherForms(editors[2]);
    EXPECT_TRUE(editors[0]->isHidden());
    EXPECT_FALSE(editors[2]->isHidden());
    EXPECT_TRUE(editors[4]->isHidden());
    EXPECT_FALSE(editors[5]->isHidden());  // slot 5 is not visited

    State().pagerTypes = QStringList{"1=a"};
    // Slot 5 must survive UnloadAllForms, so it is held here and deleted by hand at the end.
    const QPointer<EditorForm> sixth = editors[5];
    UnloadAllForms();
    // The table's QPointers turn null because their editors were deleted.
    for (std::size_t slot = 0; slot < 5; ++slot) {
        EXPECT_TRUE(editors[slot].isNull()) << slot;
    }
    EXPECT_FALSE(sixth.isNull());
    EXPECT_TRUE(State().pagerTypes.isEmpty());
    EXPECT_EQ(State().connection, nullptr);
    EXPECT_EQ(State().entryManager, nullptr);
    delete sixth.data();
}

// --- OpenWithShell ------------------------------------------------------------------------------

class OpenWithShellTest : public RoutinesTest {
protected:
    // Writes an executable shell script that appends its first argument to opened.txt and makes it
    // the opener; TearDown restores "xdg-open" for later tests in the process.
    void SetUp() override {
        RoutinesTest::SetUp();
        // The opener stand-in appends its argument to a record file.
        opener_ = root_.Path("opener");
        record_ = root_.Path("opened.txt");
        WriteFile(opener_, "#!/bin/sh\necho \"$1\" >> '" + record_ + "'\n", 0755);
        SetShellOpener(QString::fromStdString(opener_));
    }
    void TearDown() override {
        SetShellOpener(QStringLiteral("xdg-open"));
        RoutinesTest::TearDown();
    }
    // Waits until the record holds `lines` lines and returns it.
    std::string Record(std::size_t lines) {
        std::string text;
        PollUntil([&] {
            text = ::access(record_.c_str(), F_OK) == 0 ? ReadFile(record_) : std::string();
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
        });
        return text;
    }

    kaldera::test::TempRoot root_;
    std::string opener_;
    std::string record_;
};

TEST_F(OpenWithShellTest, MissingFileIsReportedWithoutStartingTheOpener) {
    const std::string help = root_.Path("help.htm");
    // The help file is not yet written, so only the message must come, and no opener run:
    // Record(1) below finds just the later call.
    OpenWithShell(QString::fromStdString(help), true);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Help File Doesn't Exist In Installed Folder");
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].icon, MsgIcon::Critical);

    // Once the file exists the opener runs; its record holds that one call only.
    WriteFile(help, "<html></html>");
    OpenWithShell(QString::fromStdString(help), true);
    EXPECT_EQ(Record(1), help + "\n");
    // With mustExist false the address is not checked as a file and goes straight to the opener.
    OpenWithShell(QStringLiteral("http://example.test/feedback"), false);  // not tested for existence
    EXPECT_EQ(Record(2), help + "\nhttp://example.test/feedback\n");
    // Still the one message from the start: neither successful start reported anything.
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(OpenWithShellTest, MissingOpenerMeansNoHandler) {
    // A path to no file: the spawn fails with ENOENT, which OpenWithShell reports as no installed
    // handler.
    SetShellOpener(QString::fromStdString(root_.Path("no-such-opener")));
    OpenWithShell(QStringLiteral("http://example.test/"), false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].text,
        "Your computer is not installed htm or html browser, or does not make htm associate to the browser");
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].icon, MsgIcon::Critical);
}

}  // namespace
}  // namespace watchmere::testing
