// Test-only support for the common routines' tests: a minimal main window (tree with a root node,
// editor table, transfer control) made the console's State().mainWindow, every message box
// recorded, a silent TCP listener and a web server on loopback.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "console/common/console_state.h"
#include "console/common/inet_control.h"
#include "console/common/main_window.h"
#include "console/common/message_box.h"
#include "tests/support/peers/nginx.h"
#include "tests/support/test_support.h"

namespace watchmere::testing {

class TestMainWindow : public MainWindow {
public:
    TestMainWindow() : tree_(&widget_) {
        root_ = new QTreeWidgetItem(&tree_, QStringList{QStringLiteral("Monitors")});
        root_->setData(0, kNodeKeyRole, QStringLiteral("g"));
    }
    QWidget* Widget() override { return &widget_; }
    QTreeWidget* Tree() override { return &tree_; }
    QTreeWidgetItem* RootNode() override { return tree_.topLevelItem(0); }
    QTreeWidgetItem* AddEntryNode(const QString& name, const QString& imageKey) override {
        auto* node = new QTreeWidgetItem(root_, QStringList{name});
        node->setData(0, kNodeKeyRole, QStringLiteral("m") + name);
        node->setData(0, kNodeImageRole, imageKey);
        return node;
    }
    void TvCtrl_NodeClick(QTreeWidgetItem*) override {}
    EditorTable& Editors() override { return editors_; }
    InetControl& Inet1() override { return inet_; }

private:
    QWidget widget_;
    QTreeWidget tree_;
    QTreeWidgetItem* root_;
    EditorTable editors_;
    InetControl inet_;
};

// A listener on 127.0.0.1:port that never accepts: a request to it can only time out or be cancelled.
using SilentServer = kaldera::test::LoopbackListener;

// Installs the main window and the message recorder; TearDown leaves the console state empty.
class RoutinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        State().mainWindow = &window;
        SetMsgBoxHandler([this](const MessageRecord& record) {
            messages.push_back(record);
            return MsgResult::Ok;
        });
    }
    void TearDown() override {
        SetMsgBoxHandler({});
        State().mainWindow = nullptr;
        State().pagerTypes.clear();
    }

    TestMainWindow window;
    std::vector<MessageRecord> messages;
};

// A web server on 127.0.0.1:port serving the documents the test writes (nginx), started once per
// suite; the tests run in the private network namespace.
class WebServer {
public:
    static constexpr int kPort = 8480;

    WebServer() {
        kaldera::test::NginxConfig config;
        config.port = kPort;
        nginx_ = std::make_unique<kaldera::test::NginxPeer>(root_.Path("nginx"), config);
    }
    bool Start() { return nginx_->Start(); }
    kaldera::test::NginxPeer& nginx() { return *nginx_; }
    static QString Url(const QString& path) {
        return QStringLiteral("http://127.0.0.1:%1/").arg(kPort) + path;
    }

private:
    kaldera::test::TempRoot root_;
    std::unique_ptr<kaldera::test::NginxPeer> nginx_;
};

}  // namespace watchmere::testing
