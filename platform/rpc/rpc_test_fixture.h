// A test peer server in its own process on a private KALDERA_ROOT, and a client connection to it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/rpc/activation.h"
#include "platform/rpc/local_server.h"
#include "platform/rpc/test_objects.h"
#include "platform/rpc/unix_socket.h"
#include "tests/support/test_support.h"

namespace kaldera::rpc::test {

using kaldera::test::PollUntil;

// Kills a server that an activation started, when the test ends.
struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() { ::kill(pid, SIGKILL); }
};

// Joins a thread working on socket `fd` when the test ends, after shutting the socket down so that
// a send or accept it is blocked in returns.
struct JoinAfterShutdown {
    std::thread& thread;
    int fd;
    ~JoinAfterShutdown() {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
    }
};

// Registers the test classes as LocalServer32 classes of the test peer under the test AppID, as the
// registration scripts of a real server would.
inline void RegisterTestClasses() {
    for (const CLSID& clsid : {kEntryManagerClsid, kControlClsid, kStatsClsid, kSourceClsid}) {
        reg::Key key;
        const std::string path = "CLSID\\" + com::GuidToString(clsid);
        ASSERT_EQ(key.Create(reg::HKEY_CLASSES_ROOT, path), reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("AppID", com::GuidToString(kTestAppId)), reg::ERROR_SUCCESS);
        reg::Key server;
        ASSERT_EQ(server.Create(reg::HKEY_CLASSES_ROOT, path + "\\LocalServer32"), reg::ERROR_SUCCESS);
        ASSERT_EQ(server.SetString("", std::string("\"") + KALDERA_RPC_TEST_PEER + "\" serve"),
                  reg::ERROR_SUCCESS);
    }
}

// The pid of the server behind `stats`, or -1.
inline pid_t ServerPid(IServiceParameterStore* stats) {
    com::Variant value;
    return SUCCEEDED(stats->GetValue(com::Bstr("pid"), value.Put())) ? static_cast<pid_t>(value.lVal) : -1;
}

class RpcServerTest : public ::testing::Test {
protected:
    void SetUp() override { StartServer(); }

    void StartServer() {
        server_ = std::make_unique<kaldera::test::Peer>(
            std::vector<std::string>{KALDERA_RPC_TEST_PEER, "serve"}, root_.Path("server.log"));
        ASSERT_TRUE(server_->started());
        // Listening, not merely a socket file (a killed server leaves its file behind).
        ASSERT_TRUE(PollUntil([&] {
            int error = 0;
            return ConnectUnix(AppIdSocketPath(kTestAppId), &error).valid();
        })) << kaldera::test::ReadFile(root_.Path("server.log"));
    }

    std::shared_ptr<Channel> Connect() {
        std::shared_ptr<Channel> channel;
        EXPECT_EQ(ConnectAppId(kTestAppId, kEntryManagerClsid, &channel), S_OK);
        return channel;
    }

    template <class I>
    com::ComPtr<I> Create(Channel& channel, const CLSID& clsid) {
        com::ComPtr<I> object;
        EXPECT_EQ(channel.CreateInstance(clsid, I::iid, object.PutVoid()), S_OK);
        return object;
    }

    // The server's live COM objects.
    static LONG ServerObjects(IServiceParameterStore* stats) {
        com::Variant value;
        if (FAILED(stats->GetValue(com::Bstr("objects"), value.Put()))) {
            return -1;
        }
        return value.lVal;
    }

    // The lines the server's transport reported (its diagnostic sink writes them to its log).
    std::vector<std::string> ServerReports() const {
        std::vector<std::string> lines;
        std::istringstream log(kaldera::test::ReadFile(root_.Path("server.log")));
        for (std::string line; std::getline(log, line);) {
            if (line.find("RPC peer") != std::string::npos ||
                line.find("RPC connection of peer") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    kaldera::test::TempRoot root_;
    std::unique_ptr<kaldera::test::Peer> server_;
};

}  // namespace kaldera::rpc::test
