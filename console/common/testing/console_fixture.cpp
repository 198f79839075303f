/*
 * Sets up and tears down ConsoleTest. SetUp registers the Tallowin server through its /RegServer
 * command and the modules in-process, creates the application folder, points the pager gateway at
 * a free loopback port and installs the message recorder. TearDown clears the console state before
 * it kills the service, so its interface pointers are released first. ConnectState repeats the
 * console's start-up through the parameter store, the control object and the service's functions.
 * LoginEntry and AddEntry use the entry manager that ConnectState leaves in State(), so
 * ConnectState must run before them.
 */
#include "console/common/testing/console_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QSysInfo>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/common/com_text.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/com/variant.h"

namespace watchmere::testing {

using kaldera::com::ComPtr;
using kaldera::com::Variant;

// Only processes of this test's root are found, so a service serving any other root is left alone.
std::vector<pid_t> ConsoleTest::ServicePids() const {
    return kaldera::test::ProcessesUnderRoot(KALDERA_TALLOWIN, root_.path());
}

void ConsoleTest::EndService() {
    // SIGKILL, so no shutdown path of the service runs; the poll then waits for the processes to
    // disappear.
    for (pid_t pid : ServicePids()) {
        ::kill(pid, SIGKILL);
    }
    // Bounded: a killed process leaves /proc as soon as its reaper has collected it.
    EXPECT_TRUE(kaldera::test::PollUntil([&] { return ServicePids().empty(); }));
}

void ConsoleTest::SetUp() {
    // The registration output goes to a log in the root, which is printed when the command exits
    // non-zero and SetUp fails.
    const std::string command =
        std::string("'") + KALDERA_TALLOWIN + "' /RegServer >'" + root_.Path("regserver.log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << kaldera::test::ReadFile(root_.Path("regserver.log"));
    // The outside classes first, then the plug-ins: each plug-in's registration writes its record
    // into the service's plug-in tree, whose selector (the plug-in's name) binds entries whose names
    // hold it ("Gablet Of x" is a web entry).
    for (const char* module : {KALDERA_OUTSIDE, KALDERA_GABLET, KALDERA_INKHORN, KALDERA_DOVECOURT}) {
        std::string error;
        ASSERT_EQ(kaldera::com::RegisterServerModule(module, false, &error), S_OK) << module << ": " << error;
    }
    const QString app = QString::fromStdString(root_.Path("app"));
    ASSERT_TRUE(QDir().mkpath(app));
    SetAppFolder(app);
    // A loopback port that nothing listens on once the probe closes: the one the kernel hands out.
    gatewayPort_ = kaldera::test::LoopbackListener().port();
    ASSERT_NE(gatewayPort_, 0);
    ::setenv("KALDERA_PAGER_GATEWAY", GatewayUrl().toUtf8().constData(), 1);
    RecordMessages();
    InstallServiceActivator();
}

void ConsoleTest::RecordMessages() {
    // Each box takes the front of `answers`. With the queue empty, a Yes/No box gets Yes and any
    // other box gets Ok.
    SetMsgBoxHandler([this](const MessageRecord& record) {
        messages.push_back(record);
        if (!answers.empty()) {
            const MsgResult answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return record.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    });
}

void ConsoleTest::TearDown() {
    State() = ConsoleState{};
    EndService();
    SetMsgBoxHandler({});
    ::unsetenv("KALDERA_PAGER_GATEWAY");
    SetAppFolder({});
}

QString ConsoleTest::GatewayUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/scripts/sms.dll?[Call]").arg(gatewayPort_);
}

void ConsoleTest::ConnectState() {
    ConsoleState& state = State();
    state.machineName = QSysInfo::machineHostName();

    ComPtr<IServiceParameterStore> store;
    ASSERT_EQ(CoCreateInstance(CLSID_ServiceParameterStore, nullptr, CLSCTX_ALL, IID_IServiceParameterStore,
                               store.PutVoid()),
              S_OK);
    // BackupFile and LogFile are saved before Start, so the service starts with its data file and
    // log inside the test's application folder.
    ASSERT_EQ(store->Open(ToBstr(QString::fromLatin1(kServiceName))), S_OK);
    ASSERT_EQ(store->SetValue(ToBstr(QStringLiteral("BackupFile")),
                              ToVariant(AppPath(QStringLiteral("Tallowin.dat")))),
              S_OK);
    ASSERT_EQ(store->SetValue(ToBstr(QStringLiteral("LogFile")), ToVariant(LogFilePattern())), S_OK);
    ASSERT_EQ(store->Save(), S_OK);

    ComPtr<IServiceControl> control;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TallowinControl, nullptr, CLSCTX_ALL, IID_IServiceControl, control.PutVoid()),
        S_OK);
    Variant password;
    // Start takes the ControlPass that the store holds. A value that is not text stops the test at
    // the next check.
    ASSERT_EQ(store->GetValue(ToBstr(QStringLiteral("ControlPass")), password.Put()), S_OK);
    const std::optional<std::u16string> passwordText = password.ToUtf16();
    ASSERT_TRUE(passwordText);
    ASSERT_EQ(control->Start(kaldera::com::Bstr(*passwordText)), S_OK);

    IServiceUser* connection = Connection();
    ASSERT_NE(connection, nullptr);
    // Location, service ID and service server are set again before each QueryFunction. An ASSERT
    // inside the lambda only leaves the lambda, so each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    const auto query = [&](const char* function, ComPtr<IDispatch>& object) {
        ASSERT_EQ(connection->put_Location(ToBstr(state.machineName)), S_OK);
        ASSERT_EQ(connection->put_ServiceID(kaldera::com::Bstr(kServiceClassId)), S_OK);
        ASSERT_EQ(connection->get_ServiceServer(state.service.Put()), S_OK);
        ASSERT_EQ(state.service->QueryFunction(kaldera::com::Bstr(function), connection, object.Put()), S_OK);
    };
    ComPtr<IDispatch> data;
    ASSERT_NO_FATAL_FAILURE(query(kDataFunctionId, data));
    state.serviceData = data.As<IServiceData>();
    ComPtr<IDispatch> users;
    ASSERT_NO_FATAL_FAILURE(query(kUserMgrFunctionId, users));
    state.entryManager = users.As<IServiceUserMgr>();
    // Both interfaces are checked only after both queries.
    ASSERT_TRUE(state.serviceData);
    ASSERT_TRUE(state.entryManager);
}

namespace {

ComPtr<IUser> EntryOfUser(IServiceUser* user) {
    Variant param;
    EXPECT_EQ(user->get_UserParam(param.Put()), S_OK);
    ComPtr<IUser> entry;
    // The entry comes back as an IDispatch in UserParam; any other variant, or a null one, yields
    // an empty pointer.
    if (param.vt == VT_DISPATCH && param.pdispVal != nullptr) {
        EXPECT_EQ(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
    }
    return entry;
}

}  // namespace

ComPtr<IUser> ConsoleTest::LoginEntry(const QString& name) {
    IServiceUserMgr* users = EntryManager();
    EXPECT_NE(users, nullptr);
    const ComPtr<IServiceUser> caller = NewServiceUser(name);
    // Empty when ConnectState has not given an entry manager or no caller object could be made.
    if (users == nullptr || !caller) {
        return {};
    }
    EXPECT_EQ(users->Login(caller.get()), S_OK) << name.toStdString();
    ComPtr<IUser> entry = EntryOfUser(caller.get());
    EXPECT_TRUE(entry) << name.toStdString();
    return entry;
}

ComPtr<IUser> ConsoleTest::AddEntry(const QString& name) {
    if (!LoginEntry(name)) {
        return {};
    }
    // Login ran on a separate caller; here the shared connection takes the name and AuthUser binds
    // it to the entry.
    IServiceUser* connection = Connection();
    EXPECT_EQ(connection->put_UserName(ToBstr(name)), S_OK);
    EXPECT_EQ(EntryManager()->AuthUser(connection), S_OK) << name.toStdString();
    ComPtr<IUser> entry = EntryOfUser(connection);
    EXPECT_TRUE(entry) << name.toStdString();
    State().currentEntry = entry;
    return entry;
}

}  // namespace watchmere::testing
