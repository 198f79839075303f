/*
 * Tests CheckUrl by clicking a real button on a test form, wired the way the forms wire theirs,
 * with the fixture's main window supplying the transfer control and its message seam recording
 * every box in `messages`. The cancel, unload and time-out cases fetch from a SilentServer on a
 * fixed port, and QTimer single shots act while OpenURL is processing events mid-fetch. The page
 * cases use an nginx WebServer. Each click case ends in ExpectIdle. AnsiLength and ShowUrlWindow
 * are checked apart from the fixture.
 */
#include "console/common/check_url.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <optional>

#include "console/common/frm_url_show.h"
#include "console/common/routines_test_fixture.h"

namespace watchmere::testing {
namespace {

using namespace std::chrono_literals;

// Each test that uses this port opens its own SilentServer on it for the length of that test.
constexpr int kSilentPort = 8482;

// The controls of a form with Check URL, the button wired to it as the forms wire theirs.
class CheckUrlTest : public RoutinesTest {
protected:
    CheckUrlTest() {
        url = new QLineEdit(&form);
        button = new QPushButton(QStringLiteral("Check URL"), &form);
        waitLabel = new QLabel(QStringLiteral("Wait For response ... ..."), &form);
        waitLabel->hide();
        // A click made inside a running fetch re-enters this lambda before the outer click
        // returns. Only the first click's result is stored, so the nested cancel click cannot
        // overwrite it.
        QObject::connect(button, &QPushButton::clicked, &form, [this] {
            ++clicks;
            const std::optional<QString> text = CheckUrl({&form, url, button, waitLabel});
            if (clicks == 1) {
                fetched = text;
            }
        });
    }
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        RoutinesTest::SetUp();
    }
    // The idle state that every check returns to.
    void ExpectIdle() {
        EXPECT_EQ(button->text(), "Check URL");
        EXPECT_TRUE(waitLabel->isHidden());
        EXPECT_TRUE(url->isEnabled());
        // StillExecuting being false shows that no fetch was left running behind the restored
        // controls.
        EXPECT_FALSE(window.Inet1().StillExecuting());
    }

    QWidget form;
    QLineEdit* url;
    QPushButton* button;
    QLabel* waitLabel;
    int clicks = 0;
    std::optional<QString> fetched;  // the first click's result
};

TEST_F(CheckUrlTest, BlankUrlDoesNothing) {
    url->setText(QStringLiteral("   "));
    button->click();
    EXPECT_FALSE(fetched);
    EXPECT_TRUE(messages.empty());
    ExpectIdle();
}

TEST_F(CheckUrlTest, SecondClickWhileFetchingCancels) {
    SilentServer silent(kSilentPort);
    ASSERT_TRUE(silent.listening());
    url->setText(QStringLiteral("http://127.0.0.1:%1/").arg(kSilentPort));
    QString captionWhileFetching;
    bool labelShown = false;
    bool urlEnabled = true;
    bool executing = false;
    // This fires about 100 ms in, while the first click waits inside OpenURL. It records the
    // in-fetch state of the controls, then clicks again, which takes CheckUrl's cancel branch. The
    // first click therefore sees a cancelled fetch: clicks ends at 2 and fetched stays empty.
    QTimer::singleShot(100ms, &form, [&] {
        captionWhileFetching = button->text();
        labelShown = !waitLabel->isHidden();
        urlEnabled = url->isEnabled();
        executing = window.Inet1().StillExecuting();
        button->click();
    });
    button->click();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(captionWhileFetching, "Cancel Check");
    EXPECT_TRUE(labelShown);
    EXPECT_FALSE(urlEnabled);
    EXPECT_TRUE(executing);
    EXPECT_FALSE(fetched);
    EXPECT_TRUE(messages.empty());  // a cancel is not reported
    ExpectIdle();
}

// The window's events run while the fetch waits; a form unloaded then is not touched afterwards.
TEST_F(CheckUrlTest, FormUnloadedWhileFetchingIsLeftAlone) {
    SilentServer silent(kSilentPort);
    ASSERT_TRUE(silent.listening());
    // This form is built on the heap with no parent so it can be deleted during the fetch. The
    // timer's context is Inet1, not the form, so the shot still runs once the form is gone. Its
    // Cancel lets OpenURL return, and the QPointers then show the form was deleted. CheckUrl gives
    // nothing and reports nothing.
    auto* owner = new QWidget;
    auto* box = new QLineEdit(QStringLiteral("http://127.0.0.1:%1/").arg(kSilentPort), owner);
    auto* check = new QPushButton(QStringLiteral("Check URL"), owner);
    auto* label = new QLabel(owner);
    QTimer::singleShot(100ms, &window.Inet1(), [&] {
        delete owner;
        window.Inet1().Cancel();
    });
    EXPECT_FALSE(CheckUrl({owner, box, check, label}));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(window.Inet1().StillExecuting());
}

TEST_F(CheckUrlTest, SilentServerReportsTheTimeOut) {
    SilentServer silent(kSilentPort);
    ASSERT_TRUE(silent.listening());
    url->setText(QStringLiteral("http://127.0.0.1:%1/").arg(kSilentPort));
    // This test takes about ten seconds, because it waits out the request time-out set by
    // CheckUrl.
    button->click();  // waits out the 10 s request time-out
    EXPECT_FALSE(fetched);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "connect to the URL timeout");
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].icon, MsgIcon::Information);
    ExpectIdle();
}

TEST_F(CheckUrlTest, PagesAndFailures) {
    KALDERA_REQUIRE_PROGRAM("nginx");
    WebServer server;
    server.nginx().WriteDocument("three.txt", "abc");
    server.nginx().WriteDocument("empty.txt", "");
    ASSERT_TRUE(server.Start()) << server.nginx().ErrorLog();
    struct Case {
        QString url;
        std::optional<QString> text;
        QString message;
    };
    // A page with text comes back without a box. An empty page returns nothing and gets its own
    // message. A port no server here opens, and an ftp URL, both end in the same generic fetch
    // error.
    const std::vector<Case> cases = {
        {WebServer::Url("three.txt"), QStringLiteral("abc"), {}},
        {WebServer::Url("empty.txt"), std::nullopt, QStringLiteral("return null, maybe invalid URL")},
        {QStringLiteral("http://127.0.0.1:8489/"), std::nullopt, QStringLiteral("Can not Check URL")},
        {QStringLiteral("ftp://127.0.0.1/"), std::nullopt, QStringLiteral("Can not Check URL")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        messages.clear();
        // Resetting clicks makes every case's click count as a first click, so `fetched` holds
        // that case's result.
        clicks = 0;
        url->setText(c.url);
        button->click();
        EXPECT_EQ(fetched, c.text);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].title, "Error");
            EXPECT_EQ(messages[0].icon, MsgIcon::Information);
        }
        ExpectIdle();
    }
}

// The last string has four characters, two of which take two UTF-8 bytes each. That gives 6, not
// the 4 that QString::size would count.
TEST(AnsiLengthTest, CountsBytes) {
    EXPECT_EQ(AnsiLength(QStringLiteral("abc")), 3);
    EXPECT_EQ(AnsiLength(QString()), 0);
    EXPECT_EQ(AnsiLength(QString::fromUtf8("gr\xc3\xbc\xc3\x9f")), 6);
}

TEST(UrlWindowTest, ShowsTheTextUnderTheUrlCaptionUntilClosed) {
    QString caption;
    QString text;
    // A zero-delay shot runs only once exec has started its event loop. It looks for the visible
    // FrmURLShow, reads its caption and text, and clicks Close so that exec returns.
    QTimer::singleShot(0, [&] {
        FrmURLShow* shown = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<FrmURLShow*>(widget); window != nullptr && window->isVisible()) {
                shown = window;
            }
        }
        if (shown == nullptr) {
            return;
        }
        caption = shown->windowTitle();
        text = shown->txtData->toPlainText();
        shown->cmdClose->click();
    });
    ShowUrlWindow(nullptr, QStringLiteral("http://example.test/"), QStringLiteral("<html>page</html>"));
    EXPECT_EQ(caption, "URL=http://example.test/");
    EXPECT_EQ(text, "<html>page</html>");
}

}  // namespace
}  // namespace watchmere::testing
