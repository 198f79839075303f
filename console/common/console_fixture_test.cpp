// The console test fixture itself: the start-up it performs reaches the real Tallowin, the plug-ins
// bind entries by name, and the message-box seam records and answers.
#include "console/common/testing/console_fixture.h"

#include "console/common/com_text.h"
#include "platform/com/bstr.h"
#include "platform/registry/registry.h"

namespace watchmere::testing {
namespace {

using kaldera::com::Bstr;
namespace reg = kaldera::reg;

// Adds nothing to ConsoleTest; it only names the fixture's own tests.
class FixtureTest : public ConsoleTest {};

TEST_F(FixtureTest, ConnectsAndBindsEntriesToTheirPlugins) {
    // ConnectState performs the console's start-up against the real service, and a fatal failure
    // inside it ends the test here.
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    // The start-up pointed the service's files at the application folder.
    reg::Key parameters;
    // The start-up writes the backup-file and log-file settings under the service's Parameters
    // key. A missing value reads back as "" and fails the comparison.
    ASSERT_EQ(parameters.Open(reg::HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters", reg::KEY_READ),
              reg::ERROR_SUCCESS);
    EXPECT_EQ(QString::fromStdString(parameters.StringOr("BackupFile", "")), AppPath("Tallowin.dat"));
    EXPECT_EQ(QString::fromStdString(parameters.StringOr("LogFile", "")), LogFilePattern());

    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"Gablet Of web", "Gablet"}, {"Inkhorn Of mail", "Inkhorn"}, {"Dovecourt Of relay", "Dovecourt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // AddEntry makes each new entry the current one. The type read back must equal the word
        // before " Of " in the entry's name.
        const kaldera::com::ComPtr<IUser> entry = AddEntry(QString::fromLatin1(c.name));
        ASSERT_TRUE(entry);
        EXPECT_EQ(State().currentEntry.get(), entry.get());
        Bstr type;
        ASSERT_EQ(entry->get_ServiceType(type.Put()), S_OK);
        EXPECT_EQ(type.utf8(), c.type);
    }
    LONG count = 0;
    ASSERT_EQ(State().entryManager->get_Count(&count), S_OK);
    // The count shows that the list holds exactly the three entries added above.
    EXPECT_EQ(count, 3);
}

TEST_F(FixtureTest, MessageBoxesAreRecordedAndAnsweredFromTheQueue) {
    // The one queued No answers the first box. Once the queue is empty, the later boxes get Yes
    // for YesNo and Ok for Ok. A box shown without a title is recorded under kAppTitle.
    answers = {MsgResult::No};
    EXPECT_EQ(MsgBox(nullptr, "first", MsgButtons::YesNo, MsgIcon::Question), MsgResult::No);
    EXPECT_EQ(MsgBox(nullptr, "second", MsgButtons::YesNo, MsgIcon::Question, "Title"), MsgResult::Yes);
    EXPECT_EQ(MsgBox(nullptr, "third", MsgButtons::Ok, MsgIcon::None), MsgResult::Ok);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].title, kAppTitle);
    EXPECT_EQ(messages[1].title, "Title");
    EXPECT_EQ(messages[2].text, "third");
    // The fixture points the application folder at the root's "app" folder and the pager gateway
    // at its own gateway URL.
    EXPECT_EQ(AppFolder(), QString::fromStdString(Root().Path("app")));
    EXPECT_EQ(PagerGatewayUrl(), GatewayUrl());
}

}  // namespace
}  // namespace watchmere::testing
