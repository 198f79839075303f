/*
 * Checks ServiceModule's command-line parsing against a table of lines, and checks that a module
 * built with no classes still makes its data manager, answers controls other than stop, and writes
 * its construction and teardown lines to a trace log kept in a temporary directory.
 */
#include "service/service_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/svc/service_host.h"
#include "tests/support/test_support.h"
#include "tracelog/tracelog.h"

namespace tallowin {
namespace {

class ServiceModuleTest : public ::testing::Test {
protected:
    // Each test points the trace log into its own temporary root; a result greater than zero means
    // the name was taken.
    void SetUp() override { ASSERT_GT(SetTraceLogFileName(root_.Path("trace.log").c_str()), 0); }
    std::string Trace() const {
        // With no trace file yet, an empty string is returned, so the later find checks fail on
        // npos instead of on a read error.
        return ::access(root_.Path("trace.log").c_str(), F_OK) == 0
                   ? kaldera::test::ReadFile(root_.Path("trace.log"))
                   : std::string();
    }
    kaldera::test::TempRoot root_;
};

// Traced example: "-RegServer -Service" first gives "RegServer -Service", which matches nothing,
// so the next '-' gives "Service" and kService; "--RegServer" likewise ends on "RegServer".
TEST_F(ServiceModuleTest, CommandLineSwitchCountsOnlyAtTheEnd) {
    using S = ServiceModule::Switch;
    struct Case {
        const char* line;
        S expected;
    } cases[] = {
        {"/RegServer", S::kRegServer},
        {"-regserver", S::kRegServer},
        {"a b -REGSERVER", S::kRegServer},
        {"-UnregServer", S::kUnregServer},
        {"/service", S::kService},
        {"-x-Service", S::kService},
        {"-RegServer -Service", S::kService},
        {"-RegServer ", S::kNone},
        {"-RegServer x", S::kNone},
        {"RegServer", S::kNone},
        {"", S::kNone},
        {"-", S::kNone},
        {"/Reg Server", S::kNone},
        {"--RegServer", S::kRegServer},
        {"-RegServerX", S::kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceModule::ParseCommandLine(c.line), c.expected) << '"' << c.line << '"';
    }
}

// Without the classes of the data object and the plug-in manager the module goes on without them and
// says so; the handler's controls other than stop only write their lines.
TEST_F(ServiceModuleTest, MissingObjectsAndControlsOtherThanStop) {
    {
        // Empty options: no classes, so neither the data object nor the plug-in manager can be
        // made, but the data manager still is.
        ServiceModule module({});
        EXPECT_NE(module.DataManager(), nullptr);
        EXPECT_EQ(module.DataObject(), nullptr);
        ::testing::internal::CaptureStdout();
        module.Handler(kaldera::svc::SERVICE_CONTROL_SHUTDOWN);
        module.Handler(kaldera::svc::SERVICE_CONTROL_INTERROGATE);
        // 200 is no known control; of the three calls only it writes to standard output, while
        // shutdown leaves its line in the trace log.
        module.Handler(200);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Bad service request\n");
    }
    // Read only after the block closes, so the destructor's lines are already in the trace.
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Create Service Data Error\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Create PluginMgr  Error\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("NT Server Shutdown"), std::string::npos) << trace;
    // The trace log follows the destructor's text with "\r\n".
    EXPECT_NE(trace.find("Service Module Release \n \r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("CommonDataMgr Release"), std::string::npos) << trace;
}

}  // namespace
}  // namespace tallowin
