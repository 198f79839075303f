// A console that cannot reach its service: the window opens with the root of the tree and no entries,
// and one message box says what failed and what to do. The service unregistered, a user outside the
// administrators' group and ssh failing for another machine are real; every other failure class is
// told from its result code.
#include <unistd.h>

#include <QSysInfo>
#include <cstdlib>

#include "console/window/connect_failure.h"
#include "console/window/frm_start_test_fixture.h"
#include "platform/com/hresult.h"
#include "tests/support/program_copy.h"

namespace watchmere::testing {
namespace {

class ConnectFailureTest : public FrmStartTest {
protected:
    // The program's start, the machine name replaced by `machine` when one is given.
    std::unique_ptr<FrmStart> StartWindowFor(const QString& machine) {
        const kaldera::com::ComPtr<IService> hold = State().service;
        State() = ConsoleState{};
        auto window = std::make_unique<FrmStart>();
        window->Form_Load();
        if (!machine.isEmpty()) {
            State().machineName = machine;
        }
        window->show();
        return window;
    }

    // The window after a failed connection: open, the root alone in the tree, one message.
    void ExpectRootAndOneMessage(FrmStart& window, const std::vector<QString>& said) {
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.Ended());
        ASSERT_EQ(window.TvCtrl->topLevelItemCount(), 1);
        EXPECT_EQ(window.RootNode()->text(0), "LocalHost---" + State().machineName);
        EXPECT_EQ(window.RootNode()->childCount(), 0);
        EXPECT_TRUE(window.mnuNew->menuAction()->isEnabled());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].icon, MsgIcon::Critical);
        EXPECT_EQ(messages[0].buttons, MsgButtons::Ok);
        for (const QString& part : said) {
            EXPECT_TRUE(messages[0].text.contains(part)) << part.toStdString() << " in\n"
                                                         << messages[0].text.toStdString();
        }
    }
};

TEST_F(ConnectFailureTest, AnUnregisteredServiceIsNamedWithWhatToDo) {
    const std::string command = std::string("'") + KALDERA_TALLOWIN + "' /UnregServer >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto window = StartWindowFor({});
    ExpectRootAndOneMessage(*window, {"not registered", "Tallowin /RegServer"});
}

// Another machine is reached through ssh; here nothing answers on its port, and ssh says so.
TEST_F(ConnectFailureTest, SshFailingForAnotherMachineIsToldInItsOwnWords) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("ssh");
    const kaldera::test::ScopedEnv ssh(
        "KALDERA_SSH_COMMAND",
        "ssh -F /dev/null -p 9 -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o LogLevel=ERROR");
    const auto window = StartWindowFor(QStringLiteral("127.0.0.2"));
    ExpectRootAndOneMessage(*window,
                            {"127.0.0.2", "ssh said:", "Connection refused", "start the console again"});
}

// A user outside the administrators' group cannot read the registry (its folder admits root and the
// group only), so to that user the service's classes look unregistered: the message names the group,
// never a registration. The program itself, run as such a user (a copy that user can reach).
TEST_F(ConnectFailureTest, AUserOutsideTheAdministratorsGroupIsToldToJoinIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the console as another user";
    }
    KALDERA_REQUIRE_PROGRAM("setpriv");
    std::unique_ptr<kaldera::test::ProgramCopy> copy;
    KALDERA_REQUIRE_PROGRAM_COPY(copy, KALDERA_WATCHMERE);
    const std::string log = Root().Path("watchmere.log");
    kaldera::test::Peer program(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", copy->path()}, log);
    ASSERT_TRUE(program.started());
    // The message box waits for its OK; the program's error output holds its text too.
    EXPECT_TRUE(kaldera::test::PollUntil([&] {
        return kaldera::test::ReadFile(log).find("start the console") != std::string::npos;
    })) << kaldera::test::ReadFile(log);
    program.Stop();
    const std::string said = kaldera::test::ReadFile(log);
    EXPECT_NE(said.find("refused this user"), std::string::npos) << said;
    EXPECT_NE(said.find("to the group \"kaldera-admin\""), std::string::npos) << said;
    EXPECT_EQ(said.find("not registered"), std::string::npos) << said;
}

// Every failure class: what failed, why, and what to do, as three paragraphs at least.
TEST(ConnectFailureTextTest, NamesTheFailureItsReasonAndWhatToDo) {
    const QString here = QSysInfo::machineHostName();
    const struct {
        ConnectStep step;
        HRESULT result;
        QString machine;
        QString detail;
        std::vector<QString> said;
        bool inAdminGroup = true;
    } cases[] = {
        {ConnectStep::kControl, REGDB_E_CLASSNOTREG, here, {}, {"not registered", "/RegServer"}},
        // Outside the group the registry is closed too: the classes only look unregistered.
        {ConnectStep::kParameters,
         REGDB_E_CLASSNOTREG,
         here,
         {},
         {"refused this user", "\"kaldera-admin\""},
         false},
        {ConnectStep::kDataObject,
         E_ACCESSDENIED,
         here,
         {},
         {"refused this user", "\"kaldera-admin\""},
         false},
        {ConnectStep::kParameters, REGDB_E_KEYMISSING, here, {}, {"data file and log", "not registered"}},
        {ConnectStep::kDataObject, E_ACCESSDENIED, here, {}, {"refused this user", "\"kaldera-admin\""}},
        {ConnectStep::kStart, E_FAIL, here, {}, {"did not start monitoring", "ControlPass"}},
        {ConnectStep::kControl, CO_E_SERVER_EXEC_FAILURE, here, {}, {"could not be started", "journalctl"}},
        {ConnectStep::kEntryManager,
         CO_E_SERVER_EXEC_FAILURE,
         "far.example.org",
         "Permission denied (publickey).",
         {"on far.example.org", "ssh said:\nPermission denied (publickey).",
          "without asking for a password"}},
        {ConnectStep::kDataObject, CO_E_SERVER_EXEC_FAILURE, "far.example.org", {}, {"(ssh said nothing)"}},
        {ConnectStep::kEntryList, RPC_E_DISCONNECTED, here, {}, {"list of monitors", "ended the connection"}},
        {ConnectStep::kEntryManager, E_NOTIMPL, here, {}, {"0x80004001", "trace log"}},
        {ConnectStep::kEntry,
         E_INVALIDARG,
         here,
         "\"Scripted b\" of the type \"TestMonitor\"",
         {"\"Scripted b\" of the type \"TestMonitor\"", "no picture and no editor"}},
    };
    for (const auto& c : cases) {
        const QString text = ConnectFailureText({c.step, c.result, c.machine, c.detail, c.inAdminGroup});
        SCOPED_TRACE(text.toStdString());
        EXPECT_GE(text.split(QStringLiteral("\n\n")).size(), 3);
        for (const QString& part : c.said) {
            EXPECT_TRUE(text.contains(part)) << part.toStdString();
        }
    }
    const kaldera::test::ScopedEnv group("KALDERA_ADMIN_GROUP", "monitor-admins");
    EXPECT_TRUE(
        ConnectFailureText({ConnectStep::kControl, E_ACCESSDENIED, here, {}}).contains("\"monitor-admins\""));
}

}  // namespace
}  // namespace watchmere::testing
