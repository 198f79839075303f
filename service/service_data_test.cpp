#include "service/service_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "interfaces/results.h"
#include "platform/base/locations.h"
#include "platform/security/impersonation.h"
#include "service/data_file.h"
#include "service/run_account.h"
#include "service/testing/service_objects_fixture.h"

namespace tallowin {
namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
using kaldera::test::ReadFile;
using kaldera::test::WriteFile;
using testing::Text;

// An entry of fixed items (any IUser may sit in the data manager); optionally it blocks in
// get_UserInfo of one item after telling `signalFd` so.
class FixedEntry final : public kaldera::com::Object<FixedEntry, IUser> {
public:
    FixedEntry(std::string name, std::vector<std::pair<std::string, Variant>> items)
        : name_(std::move(name)), items_(std::move(items)) {}

    int blockFd = -1;
    LONG blockAt = -1;

    HRESULT get_UserName(BSTR* pVal) override {
        *pVal = Bstr(name_).Detach();
        return S_OK;
    }
    HRESULT put_UserName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ServiceType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_InfoNumber(LONG* pVal) override {
        *pVal = static_cast<LONG>(items_.size());
        return S_OK;
    }
    HRESULT put_InfoNumber(LONG) override { return S_OK; }
    HRESULT get_InfoName(LONG n, BSTR* pVal) override {
        *pVal = Bstr(items_.at(static_cast<std::size_t>(n)).first).Detach();
        return S_OK;
    }
    HRESULT put_InfoName(LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT get_UserInfo(LONG n, VARIANT* pVal) override {
        if (n == blockAt) {
            (void)!::write(blockFd, "x", 1);
            for (;;) {
                ::pause();
            }
        }
        return VariantCopy(pVal, &items_.at(static_cast<std::size_t>(n)).second);
    }
    HRESULT put_UserInfo(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_InfoVal(BSTR, VARIANT*) override { return E_FAIL; }
    HRESULT put_InfoVal(BSTR, VARIANT) override { return E_FAIL; }
    HRESULT get_UserFunc(IDispatch**) override { return E_POINTER; }
    HRESULT put_UserFunc(IDispatch*) override { return S_OK; }

private:
    std::string name_;
    std::vector<std::pair<std::string, Variant>> items_;
};

// A subscriber that answers CopyUser with `result` and counts the calls.
class CountingSink final : public kaldera::com::Object<CountingSink, IServiceDataNotify> {
public:
    explicit CountingSink(HRESULT result) : result_(result) {}
    HRESULT CopyUser(IUser* user) override {
        Bstr name;
        (void)user->get_UserName(name.Put());
        names.push_back(name.utf8());
        fsuids.push_back(kaldera::security::ThreadFsUid());
        return result_;
    }
    std::vector<std::string> names;
    std::vector<uid_t> fsuids;

private:
    HRESULT result_;
};

class ServiceDataTest : public testing::ServiceObjectsTest {
protected:
    void SetUp() override {
        ServiceObjectsTest::SetUp();
        data_ = kaldera::com::MakeObject<CServiceData>(dataManager_);
    }
    void TearDown() override {
        SetRunAccountToken(nullptr);
        ServiceObjectsTest::TearDown();
    }

    std::string File(const std::string& name = "Tallowin.dat") const { return root_.Path(name); }

    HRESULT LoadText(const std::string& content) {
        WriteFile(File(), content);
        return data_->Load(Bstr(File()));
    }

    // The names of the files beside the data file that a save of it makes and renames.
    std::vector<std::string> NewFilesBesideTheDataFile() const {
        std::vector<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(root_.path())) {
            if (file.path().filename().string().starts_with("Tallowin.dat.")) {
                names.push_back(file.path().filename().string());
            }
        }
        return names;
    }

    ComPtr<IUser> Login(const std::string& name) {
        ComPtr<IUser> entry;
        EXPECT_EQ(dataManager_.GetUserInfo(testing::Caller(name).get(), entry.Put(), true), S_OK);
        (void)CTallowinUser::FromUser(entry.get())->SetSuccInfo(Bstr(name));
        EXPECT_EQ(dataManager_.AddUser(entry.get()), S_OK);
        return entry;
    }

    ComPtr<CServiceData> data_;
};

TEST_F(ServiceDataTest, SaveWritesTheFormatByteForByte) {
    std::vector<std::pair<std::string, Variant>> items;
    items.emplace_back("#UserName", Variant("b entry"));
    items.emplace_back("Empty", Variant(""));
    items.emplace_back("Number", Variant(LONG{-20}));
    items.emplace_back("Other", Variant(2.5));
    items.emplace_back("Text", Variant("NULL"));
    items.emplace_back("Two\nlines", Variant("a\r\nb"));
    ASSERT_EQ(dataManager_.AddUser(kaldera::com::MakeObject<FixedEntry>("b entry", items).get()), S_OK);
    ASSERT_EQ(dataManager_.AddUser(kaldera::com::MakeObject<FixedEntry>(
                                       "a entry", std::vector<std::pair<std::string, Variant>>{})
                                       .get()),
              S_OK);

    ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
    EXPECT_EQ(ReadFile(File()),
              "2\n"
              "a entry\n"
              "____INFO_END____\n"
              "b entry\n"
              "#UserName\nb entry\n"
              "Empty\nNULL\n"
              "Number\n-20\n"
              "Other\nNULL\n"
              "Text\nNULL\n"
              "Two lines\na  b\n"  // line breaks become blanks: the file stays in step
              "____INFO_END____\n"
              "____FILE_END____\n");
    EXPECT_TRUE(NewFilesBesideTheDataFile().empty());  // nothing is left beside the file
}

TEST_F(ServiceDataTest, SaveThenLoadGivesTheSameEntriesAndValues) {
    ComPtr<IUser> web = Login("Scripted web");
    ASSERT_EQ(testing::Put(web.get(), "Monitor_InterVal (s)", "45"), S_OK);
    ASSERT_EQ(testing::Put(web.get(), "Monitor_Parameter", ""), S_OK);
    ASSERT_EQ(testing::Put(web.get(), "MonitorExt_Script", "fail,ok"), S_OK);
    ASSERT_EQ(testing::Put(web.get(), "Status", "Enable"), S_OK);
    Login("other");  // no plug-in takes it: unbound
    ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
    const std::string saved = ReadFile(File());

    for (int round = 0; round < 2; ++round) {  // loading the same file twice gives the same entries
        ASSERT_EQ(data_->Load(Bstr(File())), S_OK);
        EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted web", "other"}));
        ComPtr<IUser> loaded = Entry("Scripted web");
        ASSERT_TRUE(loaded);
        EXPECT_NE(loaded.get(), web.get());
        Variant interval;
        ASSERT_EQ(loaded->get_InfoVal(Bstr("Monitor_InterVal (s)"), interval.Put()), S_OK);
        EXPECT_EQ(interval.vt, VT_I4);
        EXPECT_EQ(interval.lVal, 45);
        EXPECT_EQ(Text(loaded.get(), "Monitor_Parameter"), "");
        EXPECT_EQ(Text(loaded.get(), "MonitorExt_Script"), "fail,ok");
        EXPECT_EQ(Text(loaded.get(), "Status"), "Enable");
        ComPtr<IDispatch> plugin;
        EXPECT_EQ(loaded->get_UserFunc(plugin.Put()), S_OK);
        EXPECT_EQ(Entry("other")->get_UserFunc(plugin.Put()), E_POINTER);
    }
    ASSERT_EQ(data_->Save(Bstr(File("again.dat"))), S_OK);
    EXPECT_EQ(ReadFile(File("again.dat")), saved);
}

// A text with a line break would break the file: entries refuse it when it is set.
TEST_F(ServiceDataTest, EntriesRefuseTextWithLineBreaks) {
    ComPtr<IUser> entry = Login("Scripted a");
    for (const char* text : {"two\nlines", "carriage\rreturn", "\n"}) {
        EXPECT_EQ(entry->put_InfoVal(Bstr("Monitor_Command"), Variant(text)), E_INVALIDARG) << text;
    }
    EXPECT_EQ(Text(entry.get(), "Monitor_Command"), "cmd.bat");
    LONG index = 0;
    Bstr name;
    while (SUCCEEDED(entry->get_InfoName(index, name.Put())) && name.utf8() != "Status") {
        ++index;
    }
    EXPECT_EQ(entry->put_UserInfo(index, Variant("a\nb")), E_INVALIDARG);
    EXPECT_EQ(Text(entry.get(), "Status"), "Disable");
    EXPECT_EQ(entry->put_InfoVal(Bstr("Monitor_FailTimes"), Variant("45\n")), S_OK);  // an integer item
    EXPECT_EQ(Text(entry.get(), "Monitor_FailTimes"), "45");
}

// Every row loads with S_OK; `trace` is every line the load writes, besides the binding's own.
TEST_F(ServiceDataTest, LoadTable) {
    struct Row {
        const char* what;
        std::string file;
        std::vector<std::string> names;
        // (entry, item, expected text) checks
        std::vector<std::tuple<std::string, std::string, std::string>> values;
        std::vector<std::string> trace;
    };
    const std::string ok = "Scripted a\nStatus\nEnable\n____INFO_END____\n";
    std::string hundred;
    std::vector<std::string> hundredTrace;
    for (int i = 0; i < 100; ++i) {
        hundred += "Unknown" + std::to_string(i) + "\nv\n";
        hundredTrace.push_back("[Scripted a] Unknown Info of line " + std::to_string(3 + 2 * i) +
                               " dropped\n");
    }
    hundredTrace.push_back("[Scripted a] Info can't find End flag\n");
    const std::string load = "Load File[" + File() + "]";
    // A name of 1022 bytes and a two-byte character: the cut at 1023 bytes drops the character whole.
    const std::string longName = "Scripted " + std::string(1013, 'n');
    const std::string cutName = longName + "\xC3\xA9tail";
    const auto fffd = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "\xEF\xBF\xBD";
        }
        return text;
    };
    const std::string grownName = "Scripted " + std::string(400, '\xFF');
    const std::vector<Row> rows = {
        {"a whole file",
         "1\n" + ok + "____FILE_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Status", "Enable"}},
         {}},
        {"count larger than the entries",
         "3\n" + ok + "Scripted b\n____INFO_END____\n____FILE_END____\n",
         {"Scripted a", "Scripted b"},
         {},
         {load + ": 2 of 3 entries found\n"}},
        {"count smaller: the rest is not read, and each entry left is named",
         "1\n" + ok + "Scripted b\nStatus\nEnable\n____INFO_END____\nNULL\n____INFO_END____\n" +
             "Scripted c\n____INFO_END____\n____FILE_END____\nafter the end\n",
         {"Scripted a"},
         {},
         {load + ": entry \"Scripted b\" after the count of 1 not read (line 6)\n",
          load + ": entry \"Scripted c\" after the count of 1 not read (line 12)\n"}},
        {"an entry after the count without its end line",
         "1\n" + ok + "Scripted b\nStatus\nEnable\n",
         {"Scripted a"},
         {},
         {load + ": entry \"Scripted b\" after the count of 1 not read (line 6)\n"}},
        {"the name line and #UserName disagree: the name line names the entry",
         "2\nScripted copy\n#UserName\nScripted a\nStatus\nEnable\n____INFO_END____\n" + ok,
         {"Scripted a", "Scripted copy"},
         {{"Scripted copy", "Status", "Enable"}},
         {load + " line 4: [Scripted copy] #UserName [Scripted a] differs from the name line: the name line "
                 "kept\n"}},
        {"a stray end line where a name is due is an entry of its own, skipped",
         "2\n____INFO_END____\n" + ok,
         {"Scripted a"},
         {},
         {load + " line 2: entry without a name skipped\n"}},
        {"a value that is the text #UserName is a value",
         "1\nScripted a\nMonitor_Command\n#UserName\nStatus\nEnable\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Monitor_Command", "#UserName"}, {"Scripted a", "Status", "Enable"}},
         {}},
        {"truncated inside an entry",
         "2\n" + ok + "Scripted b\nStatus\nEnable\nMonitor_Result",
         {"Scripted a", "Scripted b"},
         {{"Scripted b", "Status", "Enable"}},
         {"[Scripted b] Info can't find End flag\n"}},
        {"no end flags at all",
         "1\nScripted a\nStatus\nEnable\n",
         {"Scripted a"},
         {{"Scripted a", "Status", "Enable"}},
         {"[Scripted a] Info can't find End flag\n"}},
        {"100 pairs without the end line: the next line names the next entry",
         "2\nScripted a\n" + hundred + "Scripted b\n____INFO_END____\n",
         {"Scripted a", "Scripted b"},
         {},
         hundredTrace},
        {"a missing end line in the middle: the next entry is read as items, and said so",
         "2\nScripted a\n#UserName\nScripted a\nStatus\nEnable\n"
         "Scripted b\n#UserName\nScripted b\nStatus\nDisable\n____INFO_END____\n____FILE_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Status", "Enable"}},
         {"[Scripted a] Unknown Info of line 7 dropped\n", "[Scripted a] Unknown Info of line 9 dropped\n",
          "[Scripted a] Info can't find End flag before [Scripted b]\n", load + ": 1 of 2 entries found\n"}},
        {"a name without a value ends the entry",
         "1\nScripted a\nStatus\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Status", "Disable"}},
         {}},
        {"NULL and empty names are skipped with their lines",
         "3\nNULL\nStatus\nEnable\n____INFO_END____\n\nX\n____INFO_END____\n" + ok,
         {"Scripted a"},
         {},
         {load + " line 2: entry without a name skipped\n",
          load + " line 6: entry without a name skipped\n"}},
        {"NULL reads as the empty text",
         "1\nScripted a\nMonitor_Command\nNULL\nMonitor_Result\n\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Monitor_Command", ""}, {"Scripted a", "Monitor_Result", ""}},
         {}},
        {"an integer from 20s",
         "1\nScripted a\nMonitor_FailTimes\n20s\nMonitor_Timeout (s)\nabc\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Monitor_FailTimes", "20"}, {"Scripted a", "Monitor_Timeout (s)", "0"}},
         {load + " line 4: [Scripted a] Info [Monitor_FailTimes] value is not a whole number: read as 20\n",
          load +
              " line 6: [Scripted a] Info [Monitor_Timeout (s)] value is not a whole number: read as 0\n"}},
        {"an unknown plug-in type drops the plug-in's items",
         "1\nGablet Of web1\nMonitorExt_Script\nfail\nStatus\nEnable\n____INFO_END____\n",
         {"Gablet Of web1"},
         {{"Gablet Of web1", "MonitorExt_Script", "<missing>"}, {"Gablet Of web1", "Status", "Enable"}},
         {"[Gablet Of web1] Unknown Info of line 3 dropped\n"}},
        {"CR LF line ends",
         "1\r\nScripted a\r\nStatus\r\nEnable\r\n____INFO_END____\r\n",
         {"Scripted a"},
         {{"Scripted a", "Status", "Enable"}},
         {}},
        {"a line over 1023 bytes is cut and stays in step",
         "1\nScripted a\nMonitor_Command\n" + std::string(1500, 'x') + "\nStatus\nEnable\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Monitor_Command", std::string(1023, 'x')}, {"Scripted a", "Status", "Enable"}},
         {"[Scripted a] Info [Monitor_Command] cut at 1023 bytes\n"}},
        {"a line of 1023 bytes and its CR is not cut",
         "1\nScripted a\nMonitor_Command\n" + std::string(1023, 'x') + "\r\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Monitor_Command", std::string(1023, 'x')}},
         {}},
        {"a line as long as the bound is still cut, not refused",
         "1\nScripted a\nMonitor_Command\n" + std::string(kDataFileLineBound, 'x') + "\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Monitor_Command", std::string(1023, 'x')}},
         {"[Scripted a] Info [Monitor_Command] cut at 1023 bytes\n"}},
        {"a name cut at a character boundary",
         "1\n" + cutName + "\nStatus\nEnable\n____INFO_END____\n",
         {longName},
         {{longName, "Status", "Enable"}},
         {"[" + longName + "] Name cut at 1023 bytes\n"}},
        {"bytes that are not UTF-8 read as U+FFFD, three bytes each, and the text is cut again at 1023",
         "1\n" + grownName + "\nMonitor_Command\n" + std::string(500, '\x80') + "\n____INFO_END____\n",
         {"Scripted " + fffd(338)},
         {{"Scripted " + fffd(338), "Monitor_Command", fffd(341)}},
         {"[" + grownName + "] Name cut at 1023 bytes\n",
          load + " line 2: name [Scripted " + fffd(338) + "] is not UTF-8: read with U+FFFD\n",
          load + " line 4: [Scripted " + fffd(338) +
              "] Info [Monitor_Command] value is not UTF-8: read with U+FFFD\n",
          "[Scripted " + fffd(338) + "] Info [Monitor_Command] cut at 1023 bytes\n"}},
        {"count 0 holds no entries",
         "0\n" + ok,
         {},
         {},
         {load + ": entry \"Scripted a\" after the count of 0 not read (line 2)\n"}},
        {"duplicate names: the first stays",
         "2\n" + ok + "Scripted a\nStatus\nDisable\n____INFO_END____\n",
         {"Scripted a"},
         {{"Scripted a", "Status", "Enable"}},
         {"[Scripted a] Duplicate name: entry of line 6 dropped\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Login("left over");
        const std::size_t before = TraceMessages().size();
        ASSERT_EQ(LoadText(row.file), S_OK);
        EXPECT_EQ(EntryNames(), row.names);
        for (const auto& [entry, item, expected] : row.values) {
            ComPtr<IUser> loaded = Entry(entry);
            ASSERT_TRUE(loaded) << entry;
            EXPECT_EQ(Text(loaded.get(), item.c_str()), expected) << entry << " " << item;
        }
        std::vector<std::string> trace;
        const std::vector<std::string> messages = TraceMessages();
        for (std::size_t i = before; i < messages.size(); ++i) {
            if (!messages[i].starts_with("Set Succ Info fail")) {
                trace.push_back(messages[i]);
            }
        }
        EXPECT_EQ(trace, row.trace);
    }
}

// Line 1 is the count. Only digits alone (after a UTF-8 byte order mark, before an LF or CR LF) are a
// count; any other first line is refused with the entries held kept, so that the console's save on
// quit cannot write an empty list over the real file.
TEST_F(ServiceDataTest, OnlyADecimalCountLoads) {
    const std::string entry = "Scripted a\nStatus\nEnable\n____INFO_END____\n____FILE_END____\n";
    const std::vector<std::string> counts = {"1",
                                             "01",
                                             "0000001",
                                             "\xEF\xBB\xBF"
                                             "1",
                                             "1\r",
                                             "\xEF\xBB\xBF"
                                             "1\r",
                                             "99999999999999999999999"};
    const std::vector<std::string> refused = {"",
                                              " 1",
                                              "1 ",
                                              "+1",
                                              "-1",
                                              "-3",
                                              "three",
                                              "1e2",
                                              "0x1",
                                              "1.0",
                                              "1,0",
                                              "\t1",
                                              "1\r\r",
                                              "\r1",
                                              "\xEF\xBB\xBF",
                                              "\xEF\xBB\xBF\xEF\xBB\xBF"
                                              "1",
                                              "\xEF\xBB"
                                              "1",
                                              "\xFF\xFE"
                                              "1",
                                              "\xEF\xBC\x91" /* fullwidth 1 */,
                                              std::string("\0"
                                                          "1",
                                                          2),
                                              "\x7F"
                                              "ELF\x02\x01",
                                              std::string(1100, '1') /* cut at 1023 bytes */};
    for (const std::string& count : counts) {
        SCOPED_TRACE(::testing::PrintToString(count));
        Login("left over");
        EXPECT_EQ(LoadText(count + "\n" + entry), S_OK);
        EXPECT_EQ(EntryNames(), std::vector<std::string>{"Scripted a"});
    }
    for (const std::string& count : refused) {
        SCOPED_TRACE(::testing::PrintToString(count));
        ASSERT_EQ(LoadText("0\n"), S_OK);
        Login("left over");
        const std::size_t before = TraceMessages().size();
        EXPECT_EQ(LoadText(count + "\n" + entry), E_FAIL);
        EXPECT_EQ(EntryNames(), std::vector<std::string>{"left over"});
        const std::vector<std::string> trace = TraceMessages();
        EXPECT_EQ(
            std::vector<std::string>(trace.begin() + static_cast<long>(before), trace.end()),
            std::vector<std::string>{"Load File[" + File() + "] fail: line 1 holds no count of entries\n"});
    }
    // No line at all.
    ASSERT_EQ(LoadText("0\n"), S_OK);
    Login("left over");
    EXPECT_EQ(LoadText(""), E_FAIL);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"left over"});
}

// Random first lines of digits, signs, blanks, letters, CR, NUL, byte order mark bytes and other bytes:
// a file loads exactly when its line 1 is digits alone after an optional byte order mark and before an
// optional CR; else it is refused and the entries held stay.
TEST_F(ServiceDataTest, RandomFirstLinesLoadOnlyAsDecimalCounts) {
    // The rule, as the file's author reads it: [byte order mark] digits [CR].
    const auto isCount = [](std::string_view line) {
        if (line.starts_with("\xEF\xBB\xBF")) {
            line.remove_prefix(3);
        }
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string alphabet = "0123456789+- \t\rxe.,\xEF\xBB\xBF\xFF\x80";
    alphabet += '\0';
    std::mt19937 random(27);
    int loaded = 0;
    for (int round = 0; round < 400; ++round) {
        ASSERT_EQ(LoadText("0\n"), S_OK);
        Login("left over");
        std::string line = random() % 4 == 0 ? "\xEF\xBB\xBF" : "";
        for (std::size_t n = random() % 5; n > 0; --n) {
            line += alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(::testing::PrintToString(line));
        const HRESULT hr = LoadText(line + "\nScripted a\n____INFO_END____\n");
        if (isCount(line)) {
            EXPECT_EQ(hr, S_OK);
            // The count of a line like "0" or "00" reads no entry.
            const bool none = line.find_first_of("123456789") == std::string::npos;
            EXPECT_EQ(EntryNames(),
                      none ? std::vector<std::string>{} : std::vector<std::string>{"Scripted a"});
            ++loaded;
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(EntryNames(), std::vector<std::string>{"left over"});
        }
    }
    EXPECT_GT(loaded, 20);  // the generator reaches both sides
}

// What cannot be read whole (not a regular file, a line that never ends, a read error) changes
// nothing: the entries held stay, so the console's save on quit writes them, not an empty list.
TEST_F(ServiceDataTest, FilesThatCannotBeReadKeepTheEntries) {
    ASSERT_EQ(::mkdir(File("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);  // no writer: opening it must not wait for one
    WriteFile(File("endless"), "1\nScripted a\nMonitor_Command\n" + std::string(kDataFileLineBound + 1, 'x'));
    struct Row {
        std::string path;
        std::string trace;
    };
    const std::vector<Row> rows = {
        {File("folder"), "Load File[" + File("folder") + "] fail: not a regular file\n"},
        {File("fifo"), "Load File[" + File("fifo") + "] fail: not a regular file\n"},
        {"/dev/zero", "Load File[/dev/zero] fail: not a regular file\n"},  // a line that never ends
        {File("endless"), "Load File[" + File("endless") + "] fail: line 4 is longer than 65536 bytes\n"},
        // A regular file whose read fails: memory at address 0 is never mapped.
        {"/proc/self/mem", "Load File[/proc/self/mem] fail: line 1: Input/output error\n"},
    };
    Login("Scripted kept");
    ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
    const std::string saved = ReadFile(File());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(data_->Load(Bstr(row.path)), E_FAIL);
        EXPECT_EQ(EntryNames(), std::vector<std::string>{"Scripted kept"});
        EXPECT_TRUE(TraceHas(row.trace));
        ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
        EXPECT_EQ(ReadFile(File()), saved);
    }
}

// A file that could not be loaded for its content (line 1 no count, a line too long; at the service's
// start nothing else is held) keeps its entries: the console's save on quit of an empty list does not
// replace it, by its name or through a link, until a load succeeds; an empty list elsewhere, or
// entries added since, are saved.
TEST_F(ServiceDataTest, AnEmptyListIsNotSavedOverAFileThatCouldNotBeLoaded) {
    const std::string entries = "Scripted a\nStatus\nEnable\n____INFO_END____\n____FILE_END____\n";
    const std::vector<std::string> contents = {
        "three\n" + entries,
        "-3\n" + entries,
        "",
        std::string("\x7F"
                    "ELF\x02\x01\0\0",
                    8),
        "1\nScripted a\nMonitor_Command\n" + std::string(kDataFileLineBound + 1, 'x') + "\n",
    };
    const std::string bad = File("bad.dat");
    const std::string link = File("link.dat");
    ASSERT_EQ(::symlink(bad.c_str(), link.c_str()), 0);
    for (const std::string& content : contents) {
        SCOPED_TRACE(::testing::PrintToString(content.substr(0, 12)));
        ASSERT_EQ(LoadText("0\n"), S_OK);
        WriteFile(bad, content);
        EXPECT_EQ(data_->Load(Bstr(bad)), E_FAIL);
        ASSERT_EQ(EntryNames(), std::vector<std::string>{});
        for (const std::string& name : {bad, link}) {
            EXPECT_EQ(data_->Save(Bstr(name)), E_FAIL) << name;
            EXPECT_EQ(ReadFile(bad), content);
            EXPECT_TRUE(TraceHas("Save File[" + name +
                                 "]: its entries could not be loaded; not replaced by an empty list\n"))
                << TraceLog();
        }
        EXPECT_EQ(data_->Save(Bstr(File("elsewhere.dat"))), S_OK);
        EXPECT_EQ(ReadFile(File("elsewhere.dat")), "0\n____FILE_END____\n");
    }
    // Entries added since are the user's work: saved.
    Login("Scripted added");
    EXPECT_EQ(data_->Save(Bstr(bad)), S_OK);
    EXPECT_EQ(ReadFile(bad).substr(0, 2), "1\n");
    // A load that succeeds is the user's choice: its list is saved anywhere, empty or not.
    WriteFile(bad, contents[0]);
    EXPECT_EQ(data_->Load(Bstr(bad)), E_FAIL);
    ASSERT_EQ(LoadText("0\n"), S_OK);
    EXPECT_EQ(data_->Save(Bstr(bad)), S_OK);
    EXPECT_EQ(ReadFile(bad), "0\n____FILE_END____\n");
}

TEST_F(ServiceDataTest, UnreadableFileChangesNothing) {
    Login("kept");
    EXPECT_EQ(data_->Load(Bstr(File("missing.dat"))), E_FAIL);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(TraceHas("Load File[" + File("missing.dat") + "] fail!!\n"));
}

TEST_F(ServiceDataTest, FailedSaveKeepsThePreviousFile) {
    Login("Scripted a");
    EXPECT_EQ(data_->Save(Bstr(File("no/such/folder/Tallowin.dat"))), E_FAIL);
    EXPECT_TRUE(TraceHas("Save File[" + File("no/such/folder/Tallowin.dat") + "] fail!!\n"));

    WriteFile(File(), "old\n", 0640);
    ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
    EXPECT_EQ(ReadFile(File()).substr(0, 13), "1\nScripted a\n");
}

// The data file holds mailbox passwords: whatever mode the file it replaces had (a copy put in place
// readable by every user, say) and whatever the umask, a save leaves it readable by its owner alone,
// also through a link of root in the file's place.
TEST_F(ServiceDataTest, EverySaveWritesTheFileForItsOwnerAlone) {
    Login("Scripted a");
    WriteFile(File("real.dat"), "old\n");
    ASSERT_EQ(::symlink("real.dat", File("link.dat").c_str()), 0);
    const mode_t umask = ::umask(0);
    for (const mode_t mode : {0644, 0666, 0640, 0604, 0755, 0777, 0600, 0400, 0000, 04755}) {
        for (const std::string& name : {std::string("Tallowin.dat"), std::string("link.dat")}) {
            const std::string file = File(name == "link.dat" ? "real.dat" : name);
            SCOPED_TRACE(name + " " + std::to_string(mode));
            WriteFile(file, "old\n");
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            ASSERT_EQ(data_->Save(Bstr(File(name))), S_OK);
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            EXPECT_EQ(ReadFile(file).substr(0, 13), "1\nScripted a\n");
        }
    }
    ::umask(umask);
}

// A save whose writing fails says why and leaves the previous file whole, with nothing beside it. A
// file size limit just above the trace log's size stands for a full disk: the new file outgrows it.
TEST_F(ServiceDataTest, SaveThatCannotWriteSaysWhyAndKeepsThePreviousFile) {
    for (int i = 0; i < 200; ++i) {
        ComPtr<IUser> entry = Login("Scripted " + std::to_string(i));
        ASSERT_EQ(testing::Put(entry.get(), "Monitor_Parameter", std::string(1000, 'p').c_str()), S_OK);
    }
    WriteFile(File(), "old\n", 0600);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = static_cast<rlim_t>(TraceLog().size()) + 64 * 1024;  // the trace log's lines still fit
    ASSERT_LT(limited.rlim_cur, 200u * 1000u);
    const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const HRESULT saved = data_->Save(Bstr(File()));
    (void)::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(saved, E_FAIL);
    EXPECT_TRUE(TraceHas("Save File[" + File() + "] fail!!\n"));
    EXPECT_TRUE(TraceHas("Save File[" + File() + "]: " + std::strerror(EFBIG) + "\n")) << TraceLog();
    EXPECT_EQ(ReadFile(File()), "old\n");
    EXPECT_TRUE(NewFilesBesideTheDataFile().empty());
}

// A save replaces only a regular file: a name that holds a FIFO, a socket or a folder (as a device
// would, for a save run as root) fails, says why, and keeps what is there.
TEST_F(ServiceDataTest, SaveOverSomethingOtherThanAFileLeavesItAsItIs) {
    Login("Scripted a");
    ASSERT_EQ(::mkfifo(File("fifo.dat").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(File("folder.dat").c_str(), 0700), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = File("socket.dat");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const struct {
        const char* name;
        mode_t type;
        const char* why;
    } rows[] = {
        {"fifo.dat", S_IFIFO, "not a regular file, left as it is"},
        {"socket.dat", S_IFSOCK, "not a regular file, left as it is"},
        {"folder.dat", S_IFDIR, std::strerror(EISDIR)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(data_->Save(Bstr(File(row.name))), E_FAIL);
        EXPECT_TRUE(TraceHas("Save File[" + File(row.name) + "]: " + row.why + "\n")) << TraceLog();
        struct stat info {};
        ASSERT_EQ(::lstat(File(row.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, row.type);
    }
    ::close(listener);
    for (const auto& file : std::filesystem::directory_iterator(root_.path())) {
        EXPECT_EQ(file.path().filename().string().find(".save-"), std::string::npos) << file.path();
    }
}

// The replacement is what the old file was to its readers: same owner and group (the run account that
// loads it may be the only reader), and a symbolic link stays a link to the file that gets the data.
TEST_F(ServiceDataTest, SaveKeepsTheOwnerAndFollowsALink) {
    Login("Scripted a");
    WriteFile(File(), "old\n", 0600);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(File().c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(File().c_str(), &before), 0);
    ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
    struct stat after {};
    ASSERT_EQ(::stat(File().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 0600u);

    WriteFile(File("real.dat"), "old\n");
    ASSERT_EQ(::symlink("real.dat", File("link.dat").c_str()), 0);
    ASSERT_EQ(data_->Save(Bstr(File("link.dat"))), S_OK);
    struct stat link {};
    ASSERT_EQ(::lstat(File("link.dat").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadFile(File("real.dat")).substr(0, 13), "1\nScripted a\n");
}

// A new data file holds mailbox passwords: it is the service's alone, whatever the umask.
TEST_F(ServiceDataTest, NewDataFileIsTheServicesAlone) {
    Login("Scripted a");
    const mode_t umask = ::umask(0);
    const HRESULT saved = data_->Save(Bstr(File("new.dat")));
    ::umask(umask);
    ASSERT_EQ(saved, S_OK);
    struct stat info {};
    ASSERT_EQ(::stat(File("new.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// In a sticky folder open to everyone (/tmp), another user's link is never followed: in the file's
// place it is replaced by the new file, on the way to the folder the save is refused; a file another
// user put in the file's place does not keep that user as the owner of the new one. Links of root are
// followed.
TEST_F(ServiceDataTest, PlantedLinksInAStickyFolderAreNotWrittenThrough) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant files as another user";
    }
    constexpr uid_t kNobody = 65534;
    Login("Scripted a");
    const std::string shared = File("shared");
    const std::string guarded = File("guarded");
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(guarded.c_str(), 0755), 0);
    WriteFile(guarded + "/passwd", "root's\n", 0644);
    WriteFile(guarded + "/Tallowin.dat", "root's\n", 0644);
    auto plant = [&](const std::string& target, const std::string& link) {
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    };

    plant(guarded + "/passwd", shared + "/Tallowin.dat");
    ASSERT_EQ(data_->Save(Bstr(shared + "/Tallowin.dat")), S_OK);
    EXPECT_EQ(ReadFile(guarded + "/passwd"), "root's\n");
    struct stat info {};
    ASSERT_EQ(::lstat((shared + "/Tallowin.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);

    plant(guarded, shared + "/folder");
    const std::string through = shared + "/folder/Tallowin.dat";
    EXPECT_EQ(data_->Save(Bstr(through)), E_FAIL);
    EXPECT_EQ(ReadFile(guarded + "/Tallowin.dat"), "root's\n");
    EXPECT_TRUE(TraceHas("Save File[" + through + "] fail!!\n"));
    EXPECT_TRUE(
        TraceHas("Save File[" + through + "]: a symbolic link of another user on the way, not followed\n"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(guarded)) {
        ++files;
    }
    EXPECT_EQ(files, 2u);  // nothing was made in the folder behind the link

    ASSERT_EQ(::symlink(guarded.c_str(), (shared + "/roots").c_str()), 0);
    ASSERT_EQ(data_->Save(Bstr(shared + "/roots/Tallowin.dat")), S_OK);
    EXPECT_EQ(ReadFile(guarded + "/Tallowin.dat").substr(0, 13), "1\nScripted a\n");

    WriteFile(shared + "/planted.dat", "", 0666);
    ASSERT_EQ(::chown((shared + "/planted.dat").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(data_->Save(Bstr(shared + "/planted.dat")), S_OK);
    ASSERT_EQ(::stat((shared + "/planted.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A save cut short by the death of the process leaves the previous file whole.
TEST_F(ServiceDataTest, SaveKilledHalfwayLeavesTheOldFile) {
    Login("Scripted a");
    ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
    const std::string old = ReadFile(File());

    std::vector<std::pair<std::string, Variant>> items;
    for (int i = 0; i < 2000; ++i) {
        items.emplace_back("Item" + std::to_string(i), Variant(std::string(200, 'v')));
    }
    ComPtr<FixedEntry> blocking = kaldera::com::MakeObject<FixedEntry>("b blocking", items);
    blocking->blockAt = 1500;  // well past the first flush of the stdio buffer
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    blocking->blockFd = fds[1];
    ASSERT_EQ(dataManager_.AddUser(blocking.get()), S_OK);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)data_->Save(Bstr(File()));
        ::_exit(0);
    }
    char signal = 0;
    ASSERT_EQ(::read(fds[0], &signal, 1), 1);  // the child is inside the save
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ::close(fds[1]);

    EXPECT_EQ(ReadFile(File()), old);
    EXPECT_EQ(NewFilesBesideTheDataFile().size(), 1u) << "the save should have been cut short while writing";
    ASSERT_EQ(data_->Load(Bstr(File())), S_OK);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"Scripted a"});

    // The next save removes what the killed one left, but not the new file of a save still running
    // (it holds its file locked).
    WriteFile(File("Tallowin.dat.save-Runnin"), "");
    const int running = ::open(File("Tallowin.dat.save-Runnin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);
    ASSERT_EQ(data_->Save(Bstr(File())), S_OK);
    EXPECT_EQ(NewFilesBesideTheDataFile(), std::vector<std::string>{"Tallowin.dat.save-Runnin"});
    ::close(running);
}

TEST_F(ServiceDataTest, SubscribersGetCopiesOfLoadedEntries) {
    CCommonDataMgr otherManager;
    ComPtr<CServiceData> other = kaldera::com::MakeObject<CServiceData>(otherManager);
    ASSERT_EQ(other->BindService(data_.get()), S_OK);
    EXPECT_EQ(other->BindService(nullptr), E_POINTER);

    ASSERT_EQ(LoadText("2\nScripted a\nMonitorExt_Script\nfail\nStatus\nEnable\nMonitor_FailTimes\n7\n"
                       "____INFO_END____\nplain\n____INFO_END____\n"),
              S_OK);
    VARIANT* list = nullptr;
    LONG count = 0;
    ASSERT_EQ(otherManager.GetUserInfoList(&list, &count), S_OK);
    ASSERT_EQ(count, 2);
    ComPtr<IUser> copy;
    ASSERT_EQ(list[0].pdispVal->QueryInterface(IID_IUser, copy.PutVoid()), S_OK);
    CCommonDataMgr::FreeUserInfoList(list, count);
    Bstr name;
    ASSERT_EQ(copy->get_UserName(name.Put()), S_OK);
    EXPECT_EQ(name.utf8(), "Scripted a");
    EXPECT_EQ(Text(copy.get(), "Status"), "Enable");                // copied by item name
    EXPECT_EQ(Text(copy.get(), "Monitor_FailTimes"), "7");          // still an integer item
    EXPECT_EQ(Text(copy.get(), "MonitorExt_Script"), "<missing>");  // the copy has no plug-in items
    ComPtr<IDispatch> plugin;
    EXPECT_EQ(copy->get_UserFunc(plugin.Put()), E_POINTER);  // neither bound nor started
    (void)otherManager.RemoveAllUser();
    EXPECT_EQ(data_->CopyUser(nullptr), E_POINTER);
}

TEST_F(ServiceDataTest, FiringStopsAtTheFirstRefusingSinkAndImpersonates) {
    ComPtr<CountingSink> refusing = kaldera::com::MakeObject<CountingSink>(KALDERA_E_USEREXISTS);
    ComPtr<CountingSink> later = kaldera::com::MakeObject<CountingSink>(S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(data_->FindConnectionPoint(IID_IServiceDataNotify, point.Put()), S_OK);
    EXPECT_EQ(data_->FindConnectionPoint(IID_IUser, point.Put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(data_->FindConnectionPoint(IID_IServiceDataNotify, point.Put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(refusing->Identity(), &cookie), S_OK);
    ASSERT_EQ(point->Advise(later->Identity(), &cookie), S_OK);

    const bool root = ::geteuid() == 0;
    if (root) {
        SetRunAccountToken(std::make_shared<kaldera::security::LogonToken>("nobody", 65534, 65534,
                                                                           std::vector<gid_t>{65534}));
    }
    ASSERT_EQ(LoadText("1\nScripted a\n____INFO_END____\n"), S_OK);
    EXPECT_EQ(refusing->names, std::vector<std::string>{"Scripted a"});
    EXPECT_TRUE(later->names.empty());
    if (root) {
        EXPECT_EQ(refusing->fsuids, std::vector<uid_t>{65534});
        EXPECT_EQ(kaldera::security::ThreadFsUid(), 0u);  // reverted
        // Save runs in the service's own account.
        ASSERT_EQ(data_->Save(Bstr(File("own.dat"))), S_OK);
        struct stat info {};
        ASSERT_EQ(::stat(File("own.dat").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
    }
    EXPECT_EQ(data_->FireCopyUser(nullptr), E_POINTER);
}

// Every text line that a load converts (an entry's name, an item's name, its value) is checked: one
// that is not UTF-8 converts with U+FFFD in place of its invalid bytes (and is saved so), and is logged
// with the entry, the item and its line, never with the value (it may be a password).
TEST_F(ServiceDataTest, TextThatIsNotUtf8IsLoggedWithItsLine) {
    struct Row {
        const char* what;
        std::string file;
        std::vector<std::string> trace;
    };
    const std::string at = "Load File[" + File() + "] line ";
    const std::string read = " is not UTF-8: read with U+FFFD\n";
    const std::vector<Row> rows = {
        {"UTF-8 text, U+FFFD itself included",
         "1\nScripted \xC3\xA9\xEF\xBF\xBD\nMonitor_Command\nd\xC3\xA9j\xC3\xA0 "
         "\xF0\x9F\x98\x80\n____INFO_END____\n",
         {}},
        {"a name",
         "1\nScripted \xE9t\xE9\nStatus\nEnable\n____INFO_END____\n",
         {at + "2: name [Scripted \xEF\xBF\xBDt\xEF\xBF\xBD]" + read}},
        {"a value: overlong, surrogate, cut and stray bytes",
         "1\nScripted "
         "a\nStatus\nEnable\nMonitor_Command\nsecret\xC0\x80\nMonitor_Parameter\nsecret\xED\xA0\x80\n"
         "Monitor_Command_Succ\nsecret\xE2\x82\nMonitor_Notify Msg\nsecret\x80\n____INFO_END____\n",
         {at + "6: [Scripted a] Info [Monitor_Command] value" + read,
          at + "8: [Scripted a] Info [Monitor_Parameter] value" + read,
          at + "10: [Scripted a] Info [Monitor_Command_Succ] value" + read,
          at + "12: [Scripted a] Info [Monitor_Notify Msg] value" + read}},
        {"an item name",
         "1\nScripted a\nStat\xFFus\nEnable\n____INFO_END____\n",
         {at + "3: [Scripted a] Info name" + read, "[Scripted a] Unknown Info of line 3 dropped\n"}},
        {"beyond U+10FFFF",
         "1\nScripted \xF4\x90\x80\x80\n____INFO_END____\n",
         {at + "2: name [Scripted \xEF\xBF\xBD]" + read}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = TraceMessages().size();
        ASSERT_EQ(LoadText(row.file), S_OK);
        const std::vector<std::string> trace = TraceMessages();
        std::vector<std::string> written(trace.begin() + static_cast<long>(before), trace.end());
        std::erase_if(written,
                      [](const std::string& line) { return line.starts_with("Set Succ Info fail"); });
        EXPECT_EQ(written, row.trace);
    }
    EXPECT_EQ(TraceLog().find("secret"), std::string::npos);
    ASSERT_EQ(LoadText("1\nScripted \xE9t\xE9\n____INFO_END____\n"), S_OK);
    ASSERT_EQ(data_->Save(Bstr(File("saved.dat"))), S_OK);
    EXPECT_EQ(ReadFile(File("saved.dat")).substr(0, 19), "1\nScripted \xEF\xBF\xBDt\xEF\xBF\xBD\n");
}

// An integer item takes the number that put InfoVal reads from its text (the C library's atol, kept in
// the 32-bit range), as an entry always has; a value line that is not the whole number a save writes is
// logged with its line and the number it was read as, and never itself. Text items are not numbers.
TEST_F(ServiceDataTest, IntegerValuesThatAreNoNumbersAreLoggedWithTheirLine) {
    struct Row {
        std::string text;
        LONG read;
        bool logged;
    };
    const std::vector<Row> rows = {
        {"45", 45, false},
        {"0", 0, false},
        {"-5", -5, false},
        {"2147483647", 2147483647, false},
        {"-2147483648", INT32_MIN, false},
        {"", 0, true},
        {"NULL", 0, true},
        {"abc", 0, true},
        {"three", 0, true},
        {"60s", 60, true},
        {"1e9", 1, true},
        {"1.5", 1, true},
        {"0x10", 0, true},
        {" 5", 5, true},
        {"5 ", 5, true},
        {"+5", 5, true},
        {"--5", 0, true},
        {"\xEF\xBB\xBF"
         "5",
         0, true},
        {"\xD9\xA3" /* ARABIC-INDIC DIGIT THREE */, 0, true},
        {"2147483648", 2147483647, true},
        {"99999999999", 2147483647, true},
        {"-99999999999", INT32_MIN, true},
        {"99999999999999999999", 2147483647, true},
    };
    const std::vector<std::string> items = {"Monitor_InterVal (s)", "Monitor_Timeout (s)",
                                            "Monitor_FailTimes", "Monitor_MaxFailTimes"};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.text));
        // Line 2 is the name; the integer items' values are on lines 4, 6, 8 and 10, a text item's on 12.
        std::string file = "1\nScripted a\n";
        for (const std::string& item : items) {
            file += item + "\n" + row.text + "\n";
        }
        file += "Monitor_Parameter\n" + row.text + "\n____INFO_END____\n";
        const std::size_t before = TraceMessages().size();
        ASSERT_EQ(LoadText(file), S_OK);
        ComPtr<IUser> loaded = Entry("Scripted a");
        ASSERT_TRUE(loaded);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < items.size(); ++i) {
            Variant value;
            ASSERT_EQ(loaded->get_InfoVal(Bstr(items[i]), value.Put()), S_OK);
            EXPECT_EQ(value.vt, VT_I4) << items[i];
            EXPECT_EQ(value.lVal, row.read) << items[i];
            if (row.logged) {
                expected.push_back(
                    "Load File[" + File() + "] line " + std::to_string(4 + 2 * i) + ": [Scripted a] Info [" +
                    items[i] + "] value is not a whole number: read as " + std::to_string(row.read) + "\n");
            }
        }
        EXPECT_EQ(Text(loaded.get(), "Monitor_Parameter"), row.text == "NULL" ? "" : row.text);
        const std::vector<std::string> trace = TraceMessages();
        std::vector<std::string> written(trace.begin() + static_cast<long>(before), trace.end());
        std::erase_if(written, [](const std::string& line) {
            return line.starts_with("Set Succ Info fail") || line.find("is not UTF-8") != std::string::npos;
        });
        EXPECT_EQ(written, expected);
    }
}

// A file edited by hand with a line missing or doubled reads its pairs out of step: a value line is
// then read as an item's name, or as the name an entry runs into. Whatever line of a saved file is
// missing or doubled, a password among its values reaches no trace line: not as an unknown item, not
// as a line cut short, not as text that is not UTF-8, not as the next entry.
TEST_F(ServiceDataTest, AValueReadAsANameNeverReachesTheTraceLog) {
    constexpr std::string_view kMark = "Qz7Pw";
    const std::vector<std::pair<const char*, std::string>> secrets = {
        {"plain", std::string(kMark) + "hunter2"},
        {"not UTF-8", std::string(kMark) + "h\xE9t\xE9"},
        {"longer than a line", std::string(kMark) + std::string(1500, 'p')},
        {"looks like an item name", std::string(kMark) + "_Monitor_Command"},
    };
    // A saved file of two entries, each with a password in a value (placeholders put in after).
    const std::string placeholder = "placeholder-of-the-password";
    ASSERT_EQ(Login("Scripted a")->put_InfoVal(Bstr("Monitor_Parameter"), Variant(placeholder.c_str())),
              S_OK);
    ASSERT_EQ(Login("Scripted b")->put_InfoVal(Bstr("Monitor_Command"), Variant(placeholder.c_str())), S_OK);
    ASSERT_EQ(data_->Save(Bstr(File("base.dat"))), S_OK);
    const std::string saved = ReadFile(File("base.dat"));
    for (const auto& [what, secret] : secrets) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < saved.size();) {
            const std::size_t end = saved.find('\n', at);
            const std::string line = saved.substr(at, end - at);
            lines.push_back(line == placeholder ? secret : line);
            at = end == std::string::npos ? saved.size() : end + 1;
        }
        ASSERT_EQ(std::count(lines.begin(), lines.end(), secret), 2);
        for (std::size_t at = 0; at < lines.size(); ++at) {
            for (const bool doubled : {false, true}) {
                SCOPED_TRACE(std::string(what) + (doubled ? ", doubled line " : ", missing line ") +
                             std::to_string(at + 1) + " " + lines[at].substr(0, 40));
                std::string file;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    if (i != at || doubled) {
                        file += lines[i] + "\n";
                    }
                    if (i == at && doubled) {
                        file += lines[i] + "\n";
                    }
                }
                (void)LoadText(file);
                ASSERT_EQ(TraceLog().find(kMark), std::string::npos) << TraceLog();
            }
        }
    }
}

// Loads at once, with listings and saves among them: every caller sees the entries of one file whole
// (or the none held before), never a mixture of two files or a load half done; the entries at the end
// are one file's.
TEST_F(ServiceDataTest, ConcurrentLoadsGiveOneFileWhole) {
    std::vector<std::string> big;
    std::string bigFile = "300\n";
    for (int i = 0; i < 300; ++i) {
        big.push_back("Scripted big " + std::to_string(1000 + i));
        bigFile += big.back() + "\nStatus\nEnable\n____INFO_END____\n";
    }
    const std::vector<std::string> small = {"Scripted small 1", "Scripted small 2"};
    WriteFile(File("big.dat"), bigFile);
    WriteFile(File("small.dat"),
              "2\n" + small[0] + "\n____INFO_END____\n" + small[1] + "\n____INFO_END____\n");

    std::atomic<int> loading{2};
    std::atomic<int> failedLoads{0};
    auto loader = [&](const std::string& first, const std::string& second) {
        for (int round = 0; round < 10; ++round) {
            failedLoads += data_->Load(Bstr(File(round % 2 ? first : second))) != S_OK;
        }
        --loading;
    };
    std::thread one(loader, "big.dat", "small.dat");
    std::thread two(loader, "small.dat", "big.dat");
    std::vector<std::string> mixtures;
    const std::vector<std::string> none;
    while (loading > 0) {
        const std::vector<std::string> seen = EntryNames();
        if (seen != none && seen != big && seen != small) {
            mixtures.push_back(std::to_string(seen.size()) + " entries");
        }
        EXPECT_EQ(data_->Save(Bstr(File("snapshot.dat"))), S_OK);
        const std::string saved = ReadFile(File("snapshot.dat"));
        const std::string count = saved.substr(0, saved.find('\n'));
        if (count != "0" && count != "2" && count != "300") {
            mixtures.push_back("a save of " + count + " entries");
        }
    }
    one.join();
    two.join();
    EXPECT_EQ(failedLoads, 0);
    EXPECT_TRUE(mixtures.empty()) << ::testing::PrintToString(mixtures);
    const std::vector<std::string> end = EntryNames();
    EXPECT_TRUE(end == big || end == small) << end.size();
}

TEST_F(ServiceDataTest, LoadBackupFileReadsTheParameter) {
    WriteFile(File("backup.dat"), "1\nfrom parameter\n____INFO_END____\n");
    SetServiceParameterReader([&](const char* name, VARIANT* value, const VARIANT& fallback) {
        if (std::string(name) == "BackupFile") {
            Variant(File("backup.dat")).Detach(value);
        } else {
            (void)VariantCopy(value, &fallback);
        }
        return true;
    });
    data_->LoadBackupFile();
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"from parameter"});

    // Without a store: the default data file.
    SetServiceParameterReader(nullptr);
    ASSERT_TRUE(kaldera::MakeDirectories(root_.Path("var/lib/tallowin")));
    WriteFile(kaldera::DefaultDataFilePath(), "1\nfrom default\n____INFO_END____\n");
    data_->LoadBackupFile();
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"from default"});
}

}  // namespace
}  // namespace tallowin
