// The console's shared connection state: one of each for the program's lifetime, used on the window
// thread only. The connection object and the entry manager are created on first use and again on the
// next use after they were dropped (the main window drops both after a deletion).
#pragma once

#include <QString>
#include <QStringList>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"

namespace watchmere {

class MainWindow;

// The service's class ID text put into ServiceID, and the function IDs of the two managers.
inline constexpr const char* kServiceClassId = "{1B2D038B-C28B-11D3-9CCC-00A0246E266E}";
inline constexpr const char* kDataFunctionId = "{24ADEE03-682A-11D3-9CA3-00A0246E266E}";
inline constexpr const char* kUserMgrFunctionId = "{722FC7DE-64E6-11D3-9CA3-00A0246E266E}";
inline constexpr const char* kPluginMgrFunctionId = "{1B2D03AA-C28B-11D3-9CCC-00A0246E266E}";
// The service name under which the parameter store is opened.
inline constexpr const char* kServiceName = "Tallowin";
// The program's title: the caption of message boxes without a title of their own.
inline constexpr const char* kAppTitle = "Vantor";
// Pixels per twip-based design unit: the forms' design sizes are in twips (1/1440 inch); the console
// lays them out at 15 twips per pixel (96 dots per inch).
inline constexpr int kTwipsPerPixel = 15;

struct ConsoleState {
    QString machineName;                            // the computer's name, set once by the load step
    kaldera::com::ComPtr<IServiceUser> connection;  // see Connection()
    kaldera::com::ComPtr<IService> service;
    kaldera::com::ComPtr<IServiceUserMgr> entryManager;  // see EntryManager()
    kaldera::com::ComPtr<IServiceData> serviceData;
    kaldera::com::ComPtr<IUser> currentEntry;  // the entry the window works on
    QStringList pagerTypes;                    // the pager-type cache: line n is key n, "key=value"
    MainWindow* mainWindow = nullptr;          // set by the main window when it is made
};

// The one state of this process.
ConsoleState& State();

// The connection object, a ServiceUser made on first use and after it was dropped (null when the
// class cannot be created).
IServiceUser* Connection();
// The entry manager; when missing, a new TallowinUserMgr is created directly (null on failure).
IServiceUserMgr* EntryManager();
// A new ServiceUser object with UserName set (null when the class cannot be created).
kaldera::com::ComPtr<IServiceUser> NewServiceUser(const QString& userName);

// Makes the object RPC the COM runtime's out-of-process activator, so the service's classes are
// reached in the Tallowin process. The program calls it once at start (tests: the fixture).
void InstallServiceActivator();
// What the last failed activation of a service object on this thread said beyond its result code
// (for another machine: ssh's error output); empty when nothing.
QString LastActivationError();

// The console's application folder: the folder of its executable, or the one a test set.
QString AppFolder();
void SetAppFolder(const QString& folder);
// AppFolder() + "/" + name: the console's data file "Tallowin.dat", "help.htm", "config.ini", "log".
QString AppPath(const QString& name);
// The log pattern given to the service and written by the wizards: AppPath("log/Tallowin%d%m%y.log").
QString LogFilePattern();

// The maker's internet pager gateway, "http://" + host + "/scripts/sms.dll?[Call]"; queries follow
// "[Call]" directly. The environment variable KALDERA_PAGER_GATEWAY replaces the whole prefix (tests
// point it at a local gateway).
QString PagerGatewayUrl();
// The fixed sender mailbox that e-mail notification names.
QString NotifySenderAddress();

}  // namespace watchmere
