// Before any Qt header: the object RPC's headers name a member "slots", which Qt defines as a macro.
#include "platform/rpc/activation.h"

#include "console/common/console_state.h"

#include <QCoreApplication>
#include <QDir>

#include "console/common/com_text.h"
#include "platform/com/activation.h"

namespace watchmere {

using kaldera::com::ComPtr;

namespace {

// The folder a test set; empty means none was set. It is a function-local static so that it exists
// before its first use.
QString& AppFolderOverride() {
    static QString folder;
    return folder;
}

}  // namespace

// The one ConsoleState of the process, a function-local static built on the first call and kept
// until the program ends; every accessor below goes through it.
ConsoleState& State() {
    static ConsoleState state;
    return state;
}

IServiceUser* Connection() {
    ConsoleState& state = State();
    // The creation result is discarded: when creation fails the pointer stays null, the caller
    // gets null and the next call tries again.
    if (!state.connection) {
        (void)CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IID_IServiceUser,
                               state.connection.PutVoid());
    }
    return state.connection.get();
}

IServiceUserMgr* EntryManager() {
    ConsoleState& state = State();
    // Same pattern as Connection, but the object is made from the TallowinUserMgr class directly.
    if (!state.entryManager) {
        (void)CoCreateInstance(CLSID_TallowinUserMgr, nullptr, CLSCTX_ALL, IID_IServiceUserMgr,
                               state.entryManager.PutVoid());
    }
    return state.entryManager.get();
}

ComPtr<IServiceUser> NewServiceUser(const QString& userName) {
    ComPtr<IServiceUser> user;
    // Any result other than S_OK counts as failure, including other success codes. A failing
    // put_UserName also gives an empty pointer, and the object just made is dropped.
    if (CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IID_IServiceUser, user.PutVoid()) != S_OK ||
        FAILED(user->put_UserName(ToBstr(userName)))) {
        return {};
    }
    return user;
}

void InstallServiceActivator() {
    kaldera::rpc::InstallActivator();
}

QString LastActivationError() {
    return QString::fromStdString(kaldera::rpc::LastActivationError());
}

QString AppFolder() {
    const QString& folder = AppFolderOverride();
    // An empty override falls back to the executable's folder, so SetAppFolder with an empty text
    // restores the default.
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void SetAppFolder(const QString& folder) {
    AppFolderOverride() = folder;
}

QString AppPath(const QString& name) {
    return AppFolder() + QLatin1Char('/') + name;
}

QString LogFilePattern() {
    // The %d%m%y placeholders are kept as they are here; the name is relative, so the log lands in
    // the "log" folder under AppFolder.
    return AppPath(QStringLiteral("log/Tallowin%d%m%y.log"));
}

QString PagerGatewayUrl() {
    const QByteArray gateway = qgetenv("KALDERA_PAGER_GATEWAY");
    // A variable that is set but empty counts as unset; any other value replaces the whole prefix
    // as UTF-8 text.
    return gateway.isEmpty() ? QStringLiteral("http://pager.brenholt.com/scripts/sms.dll?[Call]")
                             : QString::fromUtf8(gateway);
}

QString NotifySenderAddress() {
    return QStringLiteral("vantor-monitor@localhost");
}

}  // namespace watchmere
