// The Watchmere program as a user starts it: the load step, the splash (it closes by itself), the
// window, whose first layout connects to the service of this test's root.
#include <QFileInfo>

#include "console/common/testing/console_fixture.h"
#include "platform/registry/registry.h"

namespace watchmere::testing {
namespace {

namespace reg = kaldera::reg;

using ProgramTest = ConsoleTest;

TEST_F(ProgramTest, StartsAndPointsTheServiceAtItsOwnFolder) {
    const QString folder = QFileInfo(QStringLiteral(KALDERA_WATCHMERE)).absolutePath();
    const auto backupFile = [] {
        reg::Key parameters;
        if (parameters.Open(reg::HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters",
                            reg::KEY_READ) != reg::ERROR_SUCCESS) {
            return std::string();
        }
        return parameters.StringOr("BackupFile", "");
    };
    ASSERT_NE(backupFile(), (folder + "/Tallowin.dat").toStdString());
    kaldera::test::Peer program({KALDERA_WATCHMERE}, Root().Path("watchmere.log"));
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(kaldera::test::PollUntil([&] {
        return backupFile() == (folder + "/Tallowin.dat").toStdString();
    })) << kaldera::test::ReadFile(Root().Path("watchmere.log"));
    EXPECT_TRUE(program.Running()) << kaldera::test::ReadFile(Root().Path("watchmere.log"));
    program.Stop();
}

}  // namespace
}  // namespace watchmere::testing
