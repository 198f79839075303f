// The editors' check of a typed recovery or success command against the command start itself: a copy
// of libCarrack.so in the application folder (the install puts the console and the libraries into
// one folder) starts each command with ExecCmd, and the check must accept exactly the commands that
// start. A command the entry already holds is not checked, and an accepted command is stored as
// typed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <iterator>
#include <random>

#include "console/common/com_text.h"
#include "console/common/testing/console_fixture.h"
#include "console/editors/editor_test_support.h"
#include "console/editors/inkhorn_editor.h"

namespace watchmere::testing {
namespace {

using ExecCmdFunction = int (*)(char*);

class CommandCheckTest : public ConsoleTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConsoleTest::SetUp());
        const std::string app = Root().Path("app");
        std::filesystem::copy_file(std::string(KALDERA_PROGRAM_DIR) + "/libCarrack.so",
                                   app + "/libCarrack.so");
        carrack_ = ::dlopen((app + "/libCarrack.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(carrack_, nullptr) << ::dlerror();
        execCmd_ = reinterpret_cast<ExecCmdFunction>(::dlsym(carrack_, "ExecCmd"));
        ASSERT_NE(execCmd_, nullptr);
    }
    void TearDown() override {
        if (carrack_ != nullptr) {
            ::dlclose(carrack_);
        }
        ConsoleTest::TearDown();
    }

    // True when the command start runs `command` (the child it starts ends at once).
    bool Starts(const QString& command) const {
        std::string text = command.toStdString();
        return execCmd_(text.data()) >= 1;
    }

    // Puts each script into the application folder with its mode.
    template <std::size_t N>
    void PutFiles(const std::pair<const char*, mode_t> (&files)[N]) {
        for (const auto& [file, mode] : files) {
            const std::string path = Root().Path("app/") + file;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            kaldera::test::WriteFile(path, "#!/bin/sh\n", mode);
        }
    }

    void* carrack_ = nullptr;
    ExecCmdFunction execCmd_ = nullptr;
};

TEST_F(CommandCheckTest, TheCheckAcceptsExactlyTheCommandsThatStart) {
    const std::pair<const char*, mode_t> files[] = {
        {"fix.cmd", 0755}, {"restart.bat", 0755}, {"tools/run.cmd", 0755}, {"Hobnail", 0755},
        {"probe", 0755},   {"x.com", 0755},       {"plain.cmd", 0644},     {"notes", 0644},
    };
    PutFiles(files);
    QDir().mkpath(AppPath("log"));
    const QString absolute = AppPath("tools/run.cmd");
    const struct {
        QString command;
        bool starts;
    } cases[] = {
        {"fix.cmd", true},
        {"fix.cmd now", true},           // the arguments are no part of the file name
        {"fix.cmd \"a b\" -x", true},    //
        {"  fix.cmd now", true},         // leading blanks
        {"Fix.CMD now", false},          // the script's name in another case
        {"gone.cmd now", false},         // no such script
        {"restart.bat 1 2", true},       //
        {"Hobnail.exe", true},           // the ".exe" name of a program without one
        {"Hobnail.exe -restart", true},  //
        {"Hobnail", true},               // no known extension: the whole text is the program
        {"probe now", false},            // ... arguments included
        {"x.com arg", true},             //
        {absolute + " now", true},       // a path with a folder, as written
        {"tools\\run.cmd now", false},   // relative to the current folder, not the program's
        {"fix.cmd x.exe", false},        // ".exe" first: the program is "fix.cmd x.exe"
        {"log", false},                  // a folder
        {"nosuch.exe", false},           //
        {"plain.cmd now", true},         // a script is read by the shell: it needs no execute bit
        {"notes", false},                // a program without one cannot be started
    };
    InkhornEditor form;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        EXPECT_EQ(Starts(c.command), c.starts) << "the table's expectation of the command start";
        for (QLineEdit* box : {form.txtLaunchCmd, form.txtLaunchUpCmd}) {
            SCOPED_TRACE(box->objectName().toStdString());
            form.txtMonitorPoint->setText("pop.example.org");
            form.txtPop3Account->setText("watcher");
            FillValidSharedBoxes(form);
            box->setText(c.command);
            messages.clear();
            EXPECT_EQ(form.Validate(), c.starts);
        }
    }
}

// The same comparison over commands put together at random (a fixed seed) from the parts a user
// types: a program or script spelt as it is, in another case, with or without an extension or ".exe",
// with its folder written several ways (absolute, relative, with a backslash) or naming a folder,
// one without an execute bit, one not there; in quotes or not, after blanks or not; followed by
// arguments, some of which look like file names themselves.
TEST_F(CommandCheckTest, GeneratedCommandsAreAcceptedExactlyWhenTheyStart) {
    const std::pair<const char*, mode_t> files[] = {
        {"fix.cmd", 0755}, {"restart.bat", 0755},   {"plain.cmd", 0644},   {"Hobnail", 0755}, {"notes", 0644},
        {"x.com", 0755},   {"tools/run.cmd", 0755}, {"tools/probe", 0755}, {"a b.cmd", 0755},
    };
    PutFiles(files);
    const QString app = AppFolder();
    const QString programs[] = {"fix.cmd",
                                "Fix.cmd",
                                "fix.CMD",
                                "fix",
                                "restart.bat",
                                "plain.cmd",
                                "Hobnail",
                                "Hobnail.exe",
                                "hobnail.exe",
                                "notes",
                                "x.com",
                                "x",
                                "gone.cmd",
                                "tools/run.cmd",
                                "tools\\run.cmd",
                                "tools/probe",
                                "a b.cmd",
                                app + "/fix.cmd",
                                "./fix.cmd",
                                app + "/tools/run.cmd",
                                app + "/tools/probe",
                                app + "/tools",
                                app + "/notes",
                                app + "/gone"};
    const QString quotes[] = {"", "\""};
    const QString leads[] = {"", "  "};
    const QString arguments[] = {"", " now", " \"a b\" -x", " x.exe", " fix.cmd", "  "};
    std::mt19937 random(30);
    const auto pick = [&random](const auto& parts) {
        return parts[std::uniform_int_distribution<std::size_t>(0, std::size(parts) - 1)(random)];
    };
    InkhornEditor form;
    int started = 0;
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        const QString quote = pick(quotes);
        const QString command = pick(leads) + quote + pick(programs) + quote + pick(arguments);
        SCOPED_TRACE(command.toStdString());
        form.txtMonitorPoint->setText("pop.example.org");
        form.txtPop3Account->setText("watcher");
        FillValidSharedBoxes(form);
        form.txtLaunchCmd->setText(command);
        messages.clear();
        const bool starts = Starts(command);
        EXPECT_EQ(form.Validate(), starts);
        ++(starts ? started : refused);
    }
    // The parts make both kinds often enough for the comparison to mean something.
    EXPECT_GT(started, 50);
    EXPECT_GT(refused, 50);
}

// An entry whose stored commands name scripts that are not there (as earlier wizards wrote them):
// a change of the interval alone is applied; a typed command is checked, and stored as typed.
TEST_F(CommandCheckTest, StoredCommandsDoNotBlockApplyAndTypedOnesAreStoredAsTyped) {
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    const auto entry = AddEntry("Inkhorn Of mail");
    ASSERT_TRUE(entry);
    for (const auto& [item, value] : {std::pair{"Monitor_Command", "cmd.bat"},
                                      {"Monitor_Command_Succ", "succ.bat"},
                                      {"Monitor_Parameter", "pop.example.org"},
                                      {"MonitorExt_PopAccount", "watcher"},
                                      {"Monitor_Notify Pager", "12345678"}}) {
        ASSERT_EQ(PutInfoText(entry.get(), item, value), S_OK) << item;
    }
    kaldera::test::WriteFile(Root().Path("app/fix.cmd"), "#!/bin/sh\n", 0755);
    InkhornEditor form;
    form.RefreshData();
    form.txtInterval->setText("90");
    messages.clear();
    EXPECT_TRUE(form.cmdApply_Click());
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    EXPECT_EQ(InfoText(entry.get(), "Monitor_InterVal (s)"), "90");
    EXPECT_EQ(InfoText(entry.get(), "Monitor_Command"), "cmd.bat");

    form.txtLaunchCmd->setText("gone.cmd now");
    EXPECT_FALSE(form.cmdApply_Click());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "invalid launch command file");
    EXPECT_EQ(InfoText(entry.get(), "Monitor_Command"), "cmd.bat");

    for (const auto& [box, item] :
         {std::pair{form.txtLaunchCmd, "Monitor_Command"}, {form.txtLaunchUpCmd, "Monitor_Command_Succ"}}) {
        box->setText("fix.cmd now");
        messages.clear();
        EXPECT_TRUE(form.cmdApply_Click());
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(InfoText(entry.get(), item), "fix.cmd now");
    }
    // Once applied, the command is the stored one: removing its script blocks no later Apply.
    std::filesystem::remove(Root().Path("app/fix.cmd"));
    form.txtInterval->setText("120");
    EXPECT_TRUE(form.cmdApply_Click());
    EXPECT_EQ(InfoText(entry.get(), "Monitor_InterVal (s)"), "120");
}

}  // namespace
}  // namespace watchmere::testing
