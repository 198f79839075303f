// What the editors write back of what the user did not change, against the real service: an entry
// stays what its user wrote. Every item of the entry is read through IUser (by index, name and value)
// before and after, and compared byte for byte.
//
// - A table of stored entries (every kind of notification mode, a success flag without a known prefix)
//   whose interval alone is changed and applied, or tested with Test Monitor, which applies first.
// - A property over random stored texts for every item an editor shows: RefreshData, then Apply with
//   no change, leaves every item as it was. The seed is new for every run unless KALDERA_EDITOR_SEED
//   gives one; KALDERA_EDITOR_COUNT sets the number of entries per editor (60). Both are printed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "console/common/com_text.h"
#include "console/common/numeric_text.h"
#include "console/common/testing/console_fixture.h"
#include "console/common/testing/property_run.h"
#include "console/editors/dovecourt_editor.h"
#include "console/editors/gablet_editor.h"
#include "console/editors/inkhorn_editor.h"
#include "platform/com/bstr.h"

namespace watchmere::testing {
namespace {

using kaldera::com::ComPtr;
using Items = std::map<QString, QString>;

// The notification mode that the service gives a new entry.
const QString kServiceDefaultMode =
    QStringLiteral("http://pager.example.net/msgcenter/pager/msg.cgi?type=pager&msg=%s&pno=%s");
const QString kInterval = QStringLiteral("Monitor_InterVal (s)");
const QString kTimeout = QStringLiteral("Monitor_Timeout (s)");

struct Editor {
    const char* entryName;
    std::function<std::unique_ptr<MonitorEditor>()> make;
    // Items of the editor's type that pass its rules.
    Items valid;
};

const Editor kEditors[] = {
    {"Gablet Of web",
     [] { return std::make_unique<GabletEditor>(); },
     {{"Monitor_Parameter", "http://127.0.0.1:9/"}}},
    {"Inkhorn Of mail",
     [] { return std::make_unique<InkhornEditor>(); },
     {{"Monitor_Parameter", "127.0.0.1"}, {"MonitorExt_PopAccount", "watcher"}}},
    {"Dovecourt Of relay",
     [] { return std::make_unique<DovecourtEditor>(); },
     {{"Monitor_Parameter", "127.0.0.1"},
      {"MonitorExt_From", "watch@example.org"},
      {"MonitorExt_To", "postmaster@example.org"}}},
};

class UntouchedItemsTest : public ConsoleTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConsoleTest::SetUp());
        // The editors' pager-type list holds three types, so a stored gateway mode selects one.
        State().pagerTypes = QStringList{"0=Call by modem", "1=Alpha pager", "2=Numeric pager"};
        ASSERT_NO_FATAL_FAILURE(ConnectState());
    }

    // Every item of the entry, read by index: its name and its value as text.
    static Items AllItems(IUser* entry) {
        Items items;
        LONG count = 0;
        EXPECT_EQ(entry->get_InfoNumber(&count), S_OK);
        for (LONG index = 0; index < count; ++index) {
            kaldera::com::Bstr name;
            kaldera::com::Variant value;
            EXPECT_EQ(entry->get_InfoName(index, name.Put()), S_OK);
            EXPECT_EQ(entry->get_UserInfo(index, value.Put()), S_OK);
            const std::optional<std::u16string> text = value.ToUtf16();
            EXPECT_TRUE(text) << index;
            items[FromBstr(name.get())] =
                text ? QString::fromUtf16(text->data(), static_cast<qsizetype>(text->size())) : QString();
        }
        return items;
    }

    // Writes the items; a refused one is a failure.
    static void Store(IUser* entry, const Items& items) {
        for (const auto& [name, value] : items) {
            EXPECT_EQ(PutInfoText(entry, name, value), S_OK)
                << name.toStdString() << " = " << value.toStdString();
        }
    }

    // The differences between two readings, one line each.
    static std::string Differences(const Items& before, const Items& after) {
        std::string text;
        for (const auto& [name, value] : after) {
            const auto found = before.find(name);
            if (found == before.end()) {
                text += "\n  new item " + name.toStdString();
            } else if (found->second != value) {
                text += "\n  " + name.toStdString() + ": \"" + found->second.toStdString() + "\" -> \"" +
                        value.toStdString() + "\"";
            }
        }
        for (const auto& [name, value] : before) {
            if (!after.contains(name)) {
                text += "\n  lost item " + name.toStdString();
            }
        }
        return text;
    }

    // Stored values the editors show and do not show: the interval changed alone and applied by
    // `apply`, every other item keeps its bytes.
    void ExpectIntervalAloneChanges(const std::function<bool(MonitorEditor&)>& apply) {
        const QString gateway = GatewayUrl();
        std::vector<std::pair<std::string, Items>> cases = {
            {"the service's default mode", {{"Monitor_Notify Mode", kServiceDefaultMode}}},
            {"a new entry as the service made it", {}},
            {"a mail mode of another sender, server in small letters",
             {{"Monitor_Notify Mode", "smtp://mail.example.org;someone.else@example.org"},
              {"Monitor_Notify Pager", "ops@example.org"},
              {"Monitor_Notify Msg", "monitor alarm"}}},
            {"the console's own mail mode",
             {{"Monitor_Notify Mode", "SMTP://MAIL.EXAMPLE.ORG;" + NotifySenderAddress()},
              {"Monitor_Notify Pager", "ops@example.org"}}},
            {"telephone", {{"Monitor_Notify Mode", "TEL://"}, {"Monitor_Notify Pager", "5550100"}}},
            {"telephone in small letters",
             {{"Monitor_Notify Mode", "tel://"}, {"Monitor_Notify Pager", "5550100"}}},
            {"the console's own gateway mode",
             {{"Monitor_Notify Mode", gateway + "cmd=11&mode=1&msg=%s&num=%s"},
              {"Monitor_Notify Pager", "5550100"}}},
            {"the gateway in small letters, with more after the type",
             {{"Monitor_Notify Mode", gateway.toLower() + "cmd=11&mode=2&msg=%s&num=%s&from=me"},
              {"Monitor_Notify Pager", "5550100"}}},
            {"the gateway with a type the list has not",
             {{"Monitor_Notify Mode", gateway + "cmd=11&mode=7&msg=%s&num=%s"},
              {"Monitor_Notify Pager", "5550100"}}},
            {"an unknown mode", {{"Monitor_Notify Mode", "fax://+4930123456"}}},
            {"no mode", {{"Monitor_Notify Mode", ""}}},
            {"a default command in other letters", {{"Monitor_Command", "hobnail.EXE"}}},
            {"a success flag without a prefix", {{"MonitorExt_SuccessFlag", "Server Work OK !"}}},
            {"a success flag in small letters", {{"MonitorExt_SuccessFlag", "size:1000"}}},
            {"an empty success flag", {{"MonitorExt_SuccessFlag", ""}}},
        };
        for (const Editor& editor : kEditors) {
            const ComPtr<IUser> entry = AddEntry(QString::fromLatin1(editor.entryName));
            ASSERT_TRUE(entry);
            const std::unique_ptr<MonitorEditor> form = editor.make();
            for (const auto& [what, stored] : cases) {
                // Only the web entry has a success flag.
                if (stored.contains("MonitorExt_SuccessFlag") && !qobject_cast<GabletEditor*>(form.get())) {
                    continue;
                }
                SCOPED_TRACE(std::string(editor.entryName) + ": " + what);
                Store(entry.get(), editor.valid);
                Store(entry.get(),
                      {{"Monitor_LogFile", "log/monitor.log"}, {kInterval, "20"}, {kTimeout, "10"}});
                Store(entry.get(), stored);
                form->RefreshData();
                const Items before = AllItems(entry.get());
                form->txtInterval->setText("45");
                EXPECT_TRUE(apply(*form));
                Items after = AllItems(entry.get());
                EXPECT_EQ(after[kInterval], "45");
                after[kInterval] = before.at(kInterval);
                EXPECT_EQ(Differences(before, after), "");
            }
        }
    }
};

TEST_F(UntouchedItemsTest, ApplyOfAChangedIntervalKeepsEveryOtherItem) {
    ExpectIntervalAloneChanges([this](MonitorEditor& form) {
        messages.clear();
        const bool applied = form.cmdApply_Click();
        EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        return applied;
    });
}

TEST_F(UntouchedItemsTest, TestMonitorKeepsEveryItemButTheChangedInterval) {
    KALDERA_REQUIRE_NETNS();  // the checks go to the loopback's closed ports
    ExpectIntervalAloneChanges([this](MonitorEditor& form) {
        messages.clear();
        form.cmdTest->click();
        // Applied (Apply is disabled again), then the check ran and failed.
        EXPECT_EQ(messages.size(), 1u);
        return !form.cmdApply->isEnabled();
    });
}

// Random stored texts for every item an editor shows, each one an entry can keep; RefreshData, then
// Apply with no change. What Apply writes must be what was stored, but for the corrections the
// editors make on screen by design, which this test computes on its own:
// - an interval below 2 becomes 2; a time-out above the interval becomes the interval less 1, and 1
//   at least;
// - with notification by e-mail, the rules take the blanks around the address off on screen, and
//   it is stored so.
// Where a rule refuses the entry's values (no valid URL, say), Apply writes nothing; SaveData, which
// applies without the rules, must then keep every item but the corrections.
class RandomTexts {
public:
    explicit RandomTexts(unsigned long seed) : random_(static_cast<std::mt19937::result_type>(seed)) {}

    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Number(1, 100) <= percent; }
    template <class T, std::size_t N>
    const T& Pick(const T (&choices)[N]) {
        return choices[Number(0, static_cast<int>(N) - 1)];
    }

    // A text of up to `longest` pieces: letters, digits, blanks, the marks of addresses, modes and
    // paths, letters of other scripts and characters beyond the first plane; now and then one of
    // the texts with a meaning of their own.
    QString Text(int longest = 12) {
        static const char* const kWhole[] = {"", " ", "NULL", "%s", "Msg", "Parameter", "0"};
        if (Chance(10)) {
            return QString::fromUtf8(Pick(kWhole));
        }
        static const char* const kPieces[] = {"a",           "Z",
                                              "mail",        "7",
                                              "42",          " ",
                                              "  ",          "@",
                                              ".",           ":",
                                              ";",           "/",
                                              "\\",          "%s",
                                              "&",           "=",
                                              "?",           "-",
                                              "_",           "\t",
                                              "é",           "Größe",
                                              "監視",        "\xF0\x9F\x98\x80",
                                              "NULL",        "____INFO_END",
                                              "FILE_END____"};
        QString text;
        for (int count = Number(1, longest); count > 0; --count) {
            text += QString::fromUtf8(Pick(kPieces));
        }
        return text;
    }

    // In upper or lower case, or as it is.
    QString AnyCase(const QString& text) {
        const int choice = Number(0, 2);
        return choice == 0 ? text.toUpper() : choice == 1 ? text.toLower() : text;
    }

    // What an integer item is given as text: numbers of any size and sign, and other texts.
    QString Count() {
        static const char* const kCounts[] = {"0",  "1",  "2",  "3",          "9",
                                              "10", "20", "-4", "2147483647", "86400"};
        return Chance(80) ? QString::fromLatin1(Pick(kCounts)) : Text(3);
    }

    QString NotifyMode(const QString& gateway) {
        switch (Number(0, 6)) {
            case 0:
                return kServiceDefaultMode;
            case 1:
                return AnyCase(gateway) + QStringLiteral("cmd=11&mode=%1&msg=%s&num=%s").arg(Number(-2, 4)) +
                       (Chance(30) ? Text(3) : QString());
            case 2:
                return AnyCase(QStringLiteral("smtp://")) + Text(4) +
                       (Chance(80) ? ";" + Text(4) : QString());
            case 3:
                return AnyCase(QStringLiteral("tel://")) + (Chance(30) ? Text(3) : QString());
            case 4:
                return QString();
            default:
                return Text();
        }
    }

    QString SuccessFlag() {
        static const char* const kPrefixes[] = {"SIZE:", "size:", "Sum:", "STR:", "str:", "", "SIZE"};
        return QString::fromLatin1(Pick(kPrefixes)) +
               (Chance(50) ? QString::number(Number(0, 99999)) : Text());
    }

    QString Command() {
        return Chance(30) ? AnyCase(QStringLiteral("Hobnail.exe")) + (Chance(20) ? Text(2) : QString())
                          : Text();
    }

private:
    std::mt19937 random_;
};

// The items after the corrections the editors make by design (see above), from the items read
// after RefreshData; `trimmedAddress` when the rules trimmed the e-mail address.
Items Corrected(Items items, bool trimmedAddress) {
    const double interval = std::max(2.0, NumericValue(items[kInterval]));
    items[kInterval] = NumberText(interval);
    if (NumericValue(items[kTimeout]) > interval) {
        items[kTimeout] = NumberText(std::max(1.0, interval - 1));
    }
    if (trimmedAddress) {
        items[QStringLiteral("Monitor_Notify Pager")] =
            items[QStringLiteral("Monitor_Notify Pager")].trimmed();
    }
    return items;
}

TEST_F(UntouchedItemsTest, ApplyWithoutAChangeKeepsRandomStoredTexts) {
    const PropertyRun run = StartPropertyRun("EDITOR", 60);
    SCOPED_TRACE(run.replay);
    RandomTexts random(run.seed);
    int applied = 0;
    int refused = 0;
    for (const Editor& editor : kEditors) {
        const ComPtr<IUser> entry = AddEntry(QString::fromLatin1(editor.entryName));
        ASSERT_TRUE(entry);
        const std::unique_ptr<MonitorEditor> form = editor.make();
        const bool web = qobject_cast<GabletEditor*>(form.get()) != nullptr;
        for (unsigned long round = 0; round < run.count; ++round) {
            Items stored{
                {"Monitor_Parameter",
                 random.Chance(50) ? editor.valid.at("Monitor_Parameter") : random.Text()},
                {kInterval, random.Count()},
                {kTimeout, random.Count()},
                {"Monitor_MaxFailTimes", random.Count()},
                {"Monitor_FailTimes", random.Count()},
                {"Monitor_Notify Mode", random.NotifyMode(GatewayUrl())},
                {"Monitor_Notify Pager",
                 random.Chance(30) ? QStringLiteral(" ops@example.org ") : random.Text()},
                {"Monitor_Notify Msg", random.Text()},
                {"Monitor_Command", random.Command()},
                {"Monitor_Command_Succ", random.Text()},
                {"Monitor_LogFile", random.Text()},
            };
            if (web) {
                stored["MonitorExt_SuccessFlag"] = random.SuccessFlag();
            }
            for (const auto& [item, value] : editor.valid) {
                if (item.startsWith("MonitorExt_")) {
                    stored[item] = random.Chance(70) ? value : random.Text();
                }
            }
            Store(entry.get(), stored);
            form->RefreshData();
            const Items before = AllItems(entry.get());
            SCOPED_TRACE("round " + std::to_string(round) + " of " + editor.entryName +
                         ", stored:" + Differences({}, before));
            const bool byMail = form->chkByEmail->isChecked();
            messages.clear();
            if (form->cmdApply_Click()) {
                ++applied;
                EXPECT_TRUE(messages.empty());
                EXPECT_EQ(Differences(Corrected(before, byMail), AllItems(entry.get())), "");
            } else {
                ++refused;
                EXPECT_EQ(Differences(before, AllItems(entry.get())), "");
                // The address is trimmed on screen when the rules got as far as the e-mail's.
                const QString address = before.at(QStringLiteral("Monitor_Notify Pager"));
                const bool trimmed = byMail && form->txtEmailAddr->text() != address;
                EXPECT_TRUE(!trimmed || form->txtEmailAddr->text() == address.trimmed());
                form->SaveData();
                EXPECT_EQ(Differences(Corrected(before, trimmed), AllItems(entry.get())), "");
            }
        }
    }
    std::cout << "applied " << applied << ", refused by a rule " << refused << std::endl;
}

}  // namespace
}  // namespace watchmere::testing
