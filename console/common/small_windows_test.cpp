/*
 * Tests the registry reader and the about and splash windows. GetKeyValue is checked over string,
 * terminated, empty, non-string, oversized and missing values. The about box is checked for its
 * centring, its link labels and its system-information button. The button and the links start a
 * program that the tests point at a shell script, which records how it was started in a file that
 * Started() reads back. The splash is checked for its size, its two-second timer and closing by
 * key, click or timer. Message boxes are read from `messages` instead of being shown.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "console/common/frm_about.h"
#include "console/common/frm_splash.h"
#include "console/common/module_routines.h"
#include "console/common/routines_test_fixture.h"

namespace watchmere::testing {
namespace {

using kaldera::reg::HKEY_LOCAL_MACHINE;
using kaldera::test::PollUntil;
using kaldera::test::ReadFile;
using kaldera::test::WriteFile;

// --- GetKeyValue ---------------------------------------------------------------------------------

TEST(GetKeyValueTest, ReadsStringValuesWithoutTheirTerminator) {
    kaldera::test::TempRoot root;
    kaldera::reg::Key key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Values"), kaldera::reg::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue("plain", kaldera::reg::REG_SZ, "text", 4), kaldera::reg::ERROR_SUCCESS);
    // Five bytes with the NUL included: this case expects the same "text" as "plain", so a
    // trailing terminator is dropped from the result.
    ASSERT_EQ(key.SetValue("terminated", kaldera::reg::REG_SZ, "text\0", 5), kaldera::reg::ERROR_SUCCESS);
    // A zero-byte string value still counts as found, and it yields an empty QString.
    ASSERT_EQ(key.SetValue("empty", kaldera::reg::REG_SZ, "", 0), kaldera::reg::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("number", 7), kaldera::reg::ERROR_SUCCESS);
    // 2000 bytes is more than the reader's buffer, so this value reads as not found, like a
    // missing one.
    ASSERT_EQ(key.SetString("long", std::string(2000, 'x')), kaldera::reg::ERROR_SUCCESS);
    struct Case {
        const char* key;
        const char* value;
        bool found;
        QString text;
    };
    const std::vector<Case> cases = {
        {"SOFTWARE\\Test\\Values", "plain", true, QStringLiteral("text")},
        {"SOFTWARE\\Test\\Values", "terminated", true, QStringLiteral("text")},
        {"SOFTWARE\\Test\\Values", "empty", true, QString()},
        {"SOFTWARE\\Test\\Values", "number", true, QString()},  // not a string: no text
        {"SOFTWARE\\Test\\Values", "long", false, QString()},   // larger than the 1024-byte buffer
        {"SOFTWARE\\Test\\Values", "missing", false, QString()},
        {"SOFTWARE\\Test\\Missing", "plain", false, QString()},
    };
    for (const Case& c : cases) {
        // Seeded with a stale text, so every case, found or not, must overwrite the out parameter;
        // where nothing is read the expected text is empty, not "stale".
        QString text = QStringLiteral("stale");
        EXPECT_EQ(
            GetKeyValue(HKEY_LOCAL_MACHINE, QString::fromLatin1(c.key), QString::fromLatin1(c.value), text),
            c.found)
            << c.value;
        EXPECT_EQ(text, c.text) << c.value;
    }
}

// --- frmAbout -------------------------------------------------------------------------------------

class AboutTest : public RoutinesTest {
protected:
    void SetUp() override {
        RoutinesTest::SetUp();
        record_ = root_.Path("started.txt");
        program_ = root_.Path("program");
        // The script appends "$0 $1" to the record: one line holding its own path and its first
        // argument. With no argument the line is the path, a space and a newline, as the
        // system-information tests expect.
        WriteFile(program_, "#!/bin/sh\necho \"$0 $1\" >> '" + record_ + "'\n", 0755);
    }
    void TearDown() override {
        // Puts the real opener back, so later tests do not start the script.
        SetShellOpener(QStringLiteral("xdg-open"));
        RoutinesTest::TearDown();
    }
    // Waits for the record of started programs to hold a line, and returns it.
    std::string Started() {
        std::string text;
        PollUntil([&] {
            // The record may not exist yet or may be half-written, so polling goes on until the
            // text ends in a newline.
            text = ::access(record_.c_str(), F_OK) == 0 ? ReadFile(record_) : std::string();
            return !text.empty() && text.back() == '\n';
        });
        return text;
    }
    void SetString(const char* keyName, const char* valueName, const std::string& text) {
        kaldera::reg::Key key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, keyName), kaldera::reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(valueName, text), kaldera::reg::ERROR_SUCCESS);
    }

    kaldera::test::TempRoot root_;
    std::string record_;
    std::string program_;
};

TEST_F(AboutTest, LoadsCentredOnTheMainWindowAndClosesOnOk) {
    window.Widget()->setGeometry(100, 100, 800, 600);
    frmAbout about;
    EXPECT_EQ(about.windowTitle(), "About Vantor");
    // Centred: the box's centre is the main window's, give or take the rounding of a half pixel.
    const QPoint offset = about.frameGeometry().center() - QRect(100, 100, 800, 600).center();
    EXPECT_LE(std::abs(offset.x()), 1);
    EXPECT_LE(std::abs(offset.y()), 1);
    // Array members are found by the name "lblProduct_1", so each one's object name ends in its
    // index.
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("lblProduct_1")), about.lblProduct[1]);
    about.show();
    about.cmdOK->click();
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST_F(AboutTest, LinkLabelsOpenTheirCaption) {
    SetShellOpener(QString::fromStdString(program_));
    frmAbout about;
    about.show();
    QTest::mouseClick(about.lblProduct[1], Qt::LeftButton);
    // The label's caption arrives as the opener's first argument: "<program> <caption>\n".
    EXPECT_EQ(Started(), program_ + " " + about.lblProduct[1]->text().toStdString() + "\n");
    EXPECT_TRUE(messages.empty());
}

// An address is never broken: each link shows on one line, whole.
TEST_F(AboutTest, LinkLabelsShowTheirAddressOnOneLine) {
    frmAbout about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    for (const QLabel* link : about.lblProduct) {
        SCOPED_TRACE(link->text().toStdString());
        const QFontMetrics metrics(link->font());
        // Less than two line spacings high means one line. A contents width of at least the text's
        // advance means the text is neither wrapped nor cut.
        EXPECT_LT(link->height(), 2 * metrics.lineSpacing());
        EXPECT_GE(link->contentsRect().width(), metrics.horizontalAdvance(link->text()));
    }
}

TEST_F(AboutTest, SystemInfoWithoutRegistryValuesIsUnavailable) {
    frmAbout about;
    about.cmdSysInfo->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "System Information Is Unavailable At This Time");
    EXPECT_EQ(messages[0].title, "Vantor");
    EXPECT_EQ(messages[0].icon, MsgIcon::None);
    EXPECT_EQ(messages[0].buttons, MsgButtons::Ok);
}

TEST_F(AboutTest, SystemInfoStartsTheProgramThatThePathValueNames) {
    SetString("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH", program_);
    frmAbout about;
    about.StartSysInfo();
    // The program is started with no argument, hence the space before the newline.
    EXPECT_EQ(Started(), program_ + " \n");
    EXPECT_TRUE(messages.empty());
}

TEST_F(AboutTest, SystemInfoFallsBackToTheProgramInTheLocationFolder) {
    // The folder value is used only when the MSINFO PATH value is absent. The program is looked
    // for as MSINFO32.EXE inside this folder.
    SetString("SOFTWARE\\Microsoft\\Shared Tools Location", "MSINFO", root_.path());
    frmAbout about;
    about.StartSysInfo();  // no MSINFO32.EXE in the folder yet
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "System Information Is Unavailable At This Time");

    const std::string program = root_.Path("MSINFO32.EXE");
    WriteFile(program, ReadFile(program_), 0755);
    // The same box is asked again once the file exists. The count of messages stays at one, so the
    // earlier failure leaves nothing behind that stops the later start.
    about.StartSysInfo();
    EXPECT_EQ(Started(), program + " \n");
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(AboutTest, SystemInfoPathThatCannotStartIsUnavailable) {
    // A path to a file that does not exist gives the same message as having no value at all.
    SetString("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH", root_.Path("missing-program"));
    frmAbout about;
    about.StartSysInfo();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "System Information Is Unavailable At This Time");
}

// --- FrmSplash ------------------------------------------------------------------------------------

TEST(SplashTest, SizedToItsPictureWithATwoSecondTimer) {
    FrmSplash splash;
    EXPECT_EQ(splash.windowTitle(), "splash");
    EXPECT_EQ(splash.picIcon->pos(), QPoint(0, 0));
    EXPECT_EQ(splash.size(), splash.picIcon->size());
    EXPECT_TRUE(splash.Timer1->isActive());
    EXPECT_EQ(splash.Timer1->interval(), 2000);
}

TEST(SplashTest, KeyOrClickClosesAtOnce) {
    // Each way of closing gets a fresh splash. Closing must also stop the timer, not only hide the
    // window.
    for (const bool byKey : {true, false}) {
        FrmSplash splash;
        splash.show();
        if (byKey) {
            QTest::keyClick(&splash, Qt::Key_A);
        } else {
            QTest::mouseClick(splash.picIcon, Qt::LeftButton);
        }
        EXPECT_FALSE(splash.isVisible()) << byKey;
        EXPECT_FALSE(splash.Timer1->isActive()) << byKey;
    }
}

TEST(SplashTest, TimerClosesTheModalSplash) {
    FrmSplash splash;
    // If the two-second timer never fires, the guard rejects after 30 s and exec returns Rejected.
    // Only the splash's own timer gives Accepted.
    QTimer guard;  // bounds the test if the splash's own timer never fires
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &splash, &QDialog::reject);
    guard.start(30000);
    EXPECT_EQ(splash.exec(), QDialog::Accepted);
}

}  // namespace
}  // namespace watchmere::testing
