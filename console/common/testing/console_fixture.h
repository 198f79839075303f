// A fixture for console tests: the real Tallowin serving a private KALDERA_ROOT, with the outside
// classes (ServiceUser, ServiceParameterStore) and the three monitor plug-ins (Gablet, Inkhorn,
// Dovecourt) registered, the console's application folder set to a folder of the test's own, and every
// message box recorded and answered from a queue instead of shown.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QString>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "console/common/console_state.h"
#include "console/common/message_box.h"
#include "platform/com/comptr.h"
#include "tests/support/test_support.h"

// QString values in test failure messages as their text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace watchmere::testing {

class ConsoleTest : public ::testing::Test {
protected:
    // Registers the service and the modules in the private registry, sets the application folder to
    // Root().Path("app") (created, with its "log" folder absent), points KALDERA_PAGER_GATEWAY at
    // GatewayUrl() and installs the message-box recorder. Starts no service yet.
    void SetUp() override;
    // Clears the console state (every object released), ends the Tallowin of this root, removes the
    // recorder.
    void TearDown() override;

    // Connects the state the way the console's start-up does, without a window: parameter store
    // (BackupFile, LogFile), IServiceControl::Start with the stored ControlPass, the service object,
    // the data object and the entry manager in State().
    void ConnectState();
    // Creates an entry by Login on the entry manager, binds it by AuthUser and makes it the current
    // entry (State().currentEntry); returns it. The entry's type follows its name ("Gablet Of x" is a
    // web entry).
    kaldera::com::ComPtr<IUser> AddEntry(const QString& name);
    // Creates an entry by Login only and returns it: nothing binds it, so its monitor thread starts at
    // the first AuthUser, after the test has written its items (the thread reads the check interval
    // once before its first wait).
    kaldera::com::ComPtr<IUser> LoginEntry(const QString& name);

    kaldera::test::TempRoot& Root() { return root_; }
    // The prefix that PagerGatewayUrl() gives in tests: "http://127.0.0.1:<port>/scripts/sms.dll?[Call]",
    // port from GatewayPort(). Nothing listens there unless the test starts a server.
    QString GatewayUrl() const;
    int GatewayPort() const { return gatewayPort_; }

    // The Tallowin processes serving this test's root, and ending them (SIGKILL, waited for): a test
    // that needs the service gone mid-session, and TearDown.
    std::vector<pid_t> ServicePids() const;
    void EndService();

    // Installs the recorder of message boxes (SetUp does): a test that had a real box shown puts it back.
    void RecordMessages();

    // Every message box shown, in order; each is answered by the front of `answers` (popped), or Ok /
    // Yes when the queue is empty.
    std::vector<MessageRecord> messages;
    std::deque<MsgResult> answers;

private:
    kaldera::test::TempRoot root_;
    int gatewayPort_ = 0;
};

}  // namespace watchmere::testing
