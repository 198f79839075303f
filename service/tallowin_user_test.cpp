/*
 * Unit tests for CTallowinUser, run on the EngineTest fixture, which makes entries (NewEntry,
 * BoundEntry), swaps the service parameter reader and plug-in manager, and reads the trace log
 * back (TraceHas). Most tests build a fresh entry per case, so one case's state never reaches the
 * next. With no parameter reader installed an entry has 14 default items; the counts and indexes
 * below rely on that. The tests cover item order and defaults, the put InfoVal conversion rules,
 * index range checks, the name rules, plug-in binding and the one-thread-per-entry rule.
 */
#include "service/tallowin_user.h"

#include <gtest/gtest.h>

#include "interfaces/results.h"
#include "platform/base/locations.h"
#include "service/testing/engine_fixture.h"

namespace tallowin::testing {
namespace {

using EntryTest = EngineTest;

// Lists every item name in index order. It uses EXPECT rather than ASSERT so that one failed read
// still leaves a list to compare.
std::vector<std::string> ItemNames(IUser* entry) {
    LONG count = 0;
    EXPECT_EQ(entry->get_InfoNumber(&count), S_OK);
    std::vector<std::string> names;
    for (LONG i = 0; i < count; ++i) {
        Bstr name;
        EXPECT_EQ(entry->get_InfoName(i, name.Put()), S_OK);
        names.push_back(name.utf8());
    }
    return names;
}

TEST_F(EntryTest, NewEntryHasTheDefaultItemsInNameOrder) {
    // The reader checks that LogFile is the only parameter the constructor reads. It then returns
    // its own path instead of the fallback.
    SetServiceParameterReader([](const char* name, VARIANT* value, const VARIANT&) {
        EXPECT_STREQ(name, "LogFile");
        Variant("/var/log/tallowin/Tallowin%d%m%y.log").Detach(value);
        return true;
    });
    ComPtr<CTallowinUser> entry = NewEntry("web1");

    struct Item {
        const char* name;
        VARTYPE type;
        const char* text;  // the value, as text
    };
    // The table is in UTF-16 code-unit order, so '#' (0x23) sorts first and "Status" comes after
    // every "Monitor_" name. With a reader installed there are 15 items, Monitor_LogFile included.
    const Item expected[] = {
        {"#UserName", VT_BSTR, "web1"},
        {"Base_Server", VT_BSTR, "localhost"},
        {"Monitor_Command", VT_BSTR, "cmd.bat"},
        {"Monitor_Command_Succ", VT_BSTR, "succ.bat"},
        {"Monitor_FailTimes", VT_I4, "3"},
        {"Monitor_InterVal (s)", VT_I4, "20"},
        {"Monitor_LogFile", VT_BSTR, "/var/log/tallowin/Tallowin%d%m%y.log"},
        {"Monitor_MaxFailTimes", VT_I4, "6"},
        {"Monitor_Notify Mode", VT_BSTR, kDefaultNotifyMode},
        {"Monitor_Notify Msg", VT_BSTR, "Msg"},
        {"Monitor_Notify Pager", VT_BSTR, kDefaultPagerNumber},
        {"Monitor_Parameter", VT_BSTR, "Parameter"},
        {"Monitor_Result", VT_BSTR, "Ok"},
        {"Monitor_Timeout (s)", VT_I4, "10"},
        {"Status", VT_BSTR, "Disable"},
    };
    ASSERT_EQ(ItemNames(entry.get()).size(), std::size(expected));
    for (LONG i = 0; i < static_cast<LONG>(std::size(expected)); ++i) {
        Bstr name;
        ASSERT_EQ(entry->get_InfoName(i, name.Put()), S_OK);
        EXPECT_EQ(name.utf8(), expected[i].name) << i;
        Variant value;
        ASSERT_EQ(entry->get_UserInfo(i, value.Put()), S_OK);
        EXPECT_EQ(value.vt, expected[i].type) << expected[i].name;
        // Integer items come back as their decimal text, so one text column covers both types.
        EXPECT_EQ(value.ToUtf8().value_or(""), expected[i].text) << expected[i].name;
    }
    Bstr userName;
    ASSERT_EQ(entry->get_UserName(userName.Put()), S_OK);
    EXPECT_EQ(userName.utf8(), "web1");
}

TEST_F(EntryTest, LogFileItemFollowsTheParameterRead) {
    // No parameter store at all: the read fails and the item is not declared.
    EXPECT_EQ(Text(NewEntry("a").get(), "Monitor_LogFile"), "<missing>");
    // A store without the value: the built-in default.
    SetServiceParameterReader([](const char*, VARIANT* value, const VARIANT& fallback) {
        // The reader copies the fallback it was given, so the item shows the built-in default: the
        // trace log directory plus "/Tallowin".
        EXPECT_EQ(VariantCopy(value, &fallback), S_OK);
        return true;
    });
    EXPECT_EQ(Text(NewEntry("b").get(), "Monitor_LogFile"), kaldera::TraceLogDirectory() + "/Tallowin");
}

TEST_F(EntryTest, DeclaredItemsTakeTheirPlaceInNameOrder) {
    ComPtr<CTallowinUser> entry = NewEntry("x");
    // The first argument of put InfoName is the new item's type, not an index.
    ASSERT_EQ(entry->put_InfoName(VT_BSTR, Bstr("MonitorExt_From")), S_OK);
    ASSERT_EQ(entry->put_InfoName(VT_I4, Bstr("Monitor_Zcount")), S_OK);
    ASSERT_EQ(entry->put_InfoName(VT_BSTR, Bstr("monitor_lower")), S_OK);
    ASSERT_EQ(entry->put_InfoName(VT_BSTR, Bstr("\xc3\xa9t\xc3\xa9")), S_OK);  // "été"
    const std::vector<std::string> names = ItemNames(entry.get());
    // Case-sensitive code-unit order gives these placements. "MonitorExt_From" sorts before
    // "Monitor_Command" because 'E' (0x45) is less than '_' (0x5F). "Status" precedes
    // "monitor_lower" because uppercase sorts before lowercase. The non-ASCII name sorts last.
    // There is no Monitor_LogFile here because this fixture has no reader.
    const std::vector<std::string> expected = {
        "#UserName",
        "Base_Server",
        "MonitorExt_From",
        "Monitor_Command",
        "Monitor_Command_Succ",
        "Monitor_FailTimes",
        "Monitor_InterVal (s)",
        "Monitor_MaxFailTimes",
        "Monitor_Notify Mode",
        "Monitor_Notify Msg",
        "Monitor_Notify Pager",
        "Monitor_Parameter",
        "Monitor_Result",
        "Monitor_Timeout (s)",
        "Monitor_Zcount",
        "Status",
        "monitor_lower",
        "\xc3\xa9t\xc3\xa9",
    };
    EXPECT_EQ(names, expected);
    // Declared text items hold their own name, integer items 0.
    EXPECT_EQ(Text(entry.get(), "MonitorExt_From"), "MonitorExt_From");
    Variant zero;
    ASSERT_EQ(entry->get_InfoVal(Bstr("Monitor_Zcount"), zero.Put()), S_OK);
    EXPECT_EQ(zero.vt, VT_I4);
    EXPECT_EQ(zero.lVal, 0);
}

TEST_F(EntryTest, DeclaringAnExistingItemKeepsItsValue) {
    ComPtr<CTallowinUser> entry = NewEntry("x");
    ASSERT_EQ(entry->put_InfoName(VT_BSTR, Bstr("X")), S_OK);
    ASSERT_EQ(Put(entry.get(), "X", "kept"), S_OK);
    // Redeclaring with type VT_BSTR, VT_I4 or 0 is accepted, and the stored text must survive each
    // time.
    for (LONG type : {LONG{VT_BSTR}, LONG{VT_I4}, LONG{0}}) {
        EXPECT_EQ(entry->put_InfoName(type, Bstr("X")), S_OK);
        EXPECT_EQ(Text(entry.get(), "X"), "kept");
    }
    // Declaring an existing integer item as text keeps its value 20. The count is 15: the 14
    // defaults plus X.
    EXPECT_EQ(entry->put_InfoName(VT_BSTR, Bstr("Monitor_InterVal (s)")), S_OK);
    EXPECT_EQ(Text(entry.get(), "Monitor_InterVal (s)"), "20");
    EXPECT_EQ(ItemNames(entry.get()).size(), 15u);
}

TEST_F(EntryTest, PutInfoValRules) {
    struct Case {
        const char* item;
        Variant given;
        HRESULT hr;
        VARTYPE storedType;
        const char* stored;  // as text; nullptr: the item must not exist afterwards
    };
    ComPtr<IDispatch> object(NewEntry("other").get());
    // Integer items take atol's reading of a text. "45x" gives 45, "abc" and "" give 0, and
    // leading blanks and a sign are accepted. Out-of-range texts must clamp to the LONG limits. A
    // double is expected to truncate (2.75 to 2), and an empty variant gives 0.
    const Case cases[] = {
        {"Monitor_InterVal (s)", Variant("45x"), S_OK, VT_I4, "45"},
        {"Monitor_InterVal (s)", Variant("abc"), S_OK, VT_I4, "0"},
        {"Monitor_InterVal (s)", Variant("  -12"), S_OK, VT_I4, "-12"},
        {"Monitor_InterVal (s)", Variant("+7 s"), S_OK, VT_I4, "7"},
        {"Monitor_InterVal (s)", Variant(""), S_OK, VT_I4, "0"},
        {"Monitor_InterVal (s)", Variant(LONG{99}), S_OK, VT_I4, "99"},
        {"Monitor_InterVal (s)", Variant(2.75), S_OK, VT_I4, "2"},
        {"Monitor_InterVal (s)", Variant(), S_OK, VT_I4, "0"},
        {"Monitor_InterVal (s)", Variant("99999999999"), S_OK, VT_I4, "2147483647"},
        {"Monitor_InterVal (s)", Variant("-99999999999"), S_OK, VT_I4, "-2147483648"},
        // A value with no text leaves the item as it was.
        {"Monitor_FailTimes", Variant(object.get()), DISP_E_EXCEPTION, VT_I4, "3"},
        // Text items take the value as given, type included.
        {"Monitor_Parameter", Variant("http://web1/"), S_OK, VT_BSTR, "http://web1/"},
        {"Monitor_Parameter", Variant(""), S_OK, VT_BSTR, ""},
        {"Status", Variant(LONG{5}), S_OK, VT_I4, "5"},
        // Items are never added here.
        {"Monitor_Undeclared", Variant("1"), E_FAIL, VT_EMPTY, nullptr},
        {"status", Variant("Enable"), E_FAIL, VT_EMPTY, nullptr},
    };
    // A new entry per case keeps a failed or converted write from affecting the next case.
    for (const Case& c : cases) {
        ComPtr<CTallowinUser> entry = NewEntry("x");
        SCOPED_TRACE(std::string(c.item) + " <- " + c.given.ToUtf8().value_or("<object>"));
        EXPECT_EQ(entry->put_InfoVal(Bstr(c.item), c.given), c.hr);
        Variant stored;
        const HRESULT read = entry->get_InfoVal(Bstr(c.item), stored.Put());
        // A refused write to an unknown item must add nothing. The entry keeps its 14 defaults,
        // and the failed read leaves the output VT_EMPTY.
        if (!c.stored) {
            EXPECT_EQ(read, E_FAIL);
            EXPECT_EQ(stored.vt, VT_EMPTY);
            EXPECT_EQ(ItemNames(entry.get()).size(), 14u);
            continue;
        }
        ASSERT_EQ(read, S_OK);
        EXPECT_EQ(stored.vt, c.storedType);
        EXPECT_EQ(stored.ToUtf8().value_or("<not text>"), c.stored);
    }
    // The object case is the one that reaches the catch-all, so its trace line must appear
    // somewhere in the run.
    EXPECT_TRUE(TraceHas("Occur a Exception at [CTallowinUser::put_InfoVal]\n"));
}

TEST_F(EntryTest, IndexedAccessChecksTheRange) {
    ComPtr<CTallowinUser> entry = NewEntry("x");
    LONG count = 0;
    ASSERT_EQ(entry->get_InfoNumber(&count), S_OK);
    EXPECT_EQ(entry->put_InfoNumber(99), S_OK);
    // Indexes are valid only in 0..count-1, and the extremes check that no wrap or overflow slips
    // through. The put InfoNumber(99) call before this returns S_OK, yet the count stays the same
    // (checked below).
    for (LONG bad : {LONG{-1}, count, count + 1, LONG{INT32_MIN}, LONG{INT32_MAX}}) {
        Bstr name;
        EXPECT_EQ(entry->get_InfoName(bad, name.Put()), E_INVALIDARG) << bad;
        Variant value;
        EXPECT_EQ(entry->get_UserInfo(bad, value.Put()), E_INVALIDARG) << bad;
        EXPECT_EQ(entry->put_UserInfo(bad, Variant("1")), E_INVALIDARG) << bad;
    }
    // put UserInfo follows the put InfoVal rules by position: index 5 is Monitor_InterVal (s).
    EXPECT_EQ(entry->put_UserInfo(5, Variant("17 seconds")), S_OK);
    EXPECT_EQ(Text(entry.get(), "Monitor_InterVal (s)"), "17");
    LONG after = 0;
    ASSERT_EQ(entry->get_InfoNumber(&after), S_OK);
    EXPECT_EQ(after, count);
}

// Any name the data file can hold is kept as written; any other is refused with a trace line and the
// entry keeps its name.
TEST_F(EntryTest, NamesTheDataFileCanHoldAndNoOthers) {
    // 1023 bytes is the longest name the data file takes; the 1024-unit name below is one over.
    const std::string longest(1023, 'n');
    // These sit just beside refused names: blanks only, lower-case "null", a multibyte UTF-8 name,
    // printf-like text with a tab, an end line plus a trailing space, and an item's own name. Each
    // must round-trip unchanged.
    const std::string accepted[] = {"Gablet Of web1",
                                    "  ",
                                    "null",
                                    "\xe7\x9b\x91\xe6\x8e\xa7 \xf0\x9f\x93\x9f",
                                    longest,
                                    "tab\there;%s%n",
                                    "____INFO_END____ ",
                                    "#UserName"};
    for (const std::string& name : accepted) {
        ComPtr<CTallowinUser> entry = NewEntry(name);
        Bstr read;
        ASSERT_EQ(entry->get_UserName(read.Put()), S_OK);
        EXPECT_EQ(read.utf8(), name);
    }
    // 0xD800 is a lone high surrogate, so this three-unit name is not valid Unicode.
    const char16_t odd[] = {u'a', 0xD800, u'b'};
    const std::pair<std::u16string, std::string> refused[] = {
        {u"", "the name [] is no name (empty, or NULL)"},
        {u"NULL", "the name [NULL] is no name (empty, or NULL)"},
        {u"____INFO_END____", "the name [____INFO_END____] is a line that ends an entry or the data file"},
        {u"____FILE_END____", "the name [____FILE_END____] is a line that ends an entry or the data file"},
        {u"two\nlines", "the name holds a line break"},
        {std::u16string(1024, u'n'), "the name is longer than 1023 bytes"},
        {std::u16string(odd, 3), "the name is not Unicode text (an unpaired surrogate)"},
    };
    // Both paths to the name, put UserName and put InfoVal on #UserName, must refuse with
    // E_INVALIDARG. The trace line is written under the kept name. The refusal text echoes the
    // name only for the short cases (empty, NULL, end lines).
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(why);
        ComPtr<CTallowinUser> entry = NewEntry("kept");
        EXPECT_EQ(entry->put_UserName(Bstr(std::u16string_view(name))), E_INVALIDARG);
        EXPECT_EQ(entry->put_InfoVal(Bstr("#UserName"), Variant(std::u16string_view(name))), E_INVALIDARG);
        Bstr read;
        ASSERT_EQ(entry->get_UserName(read.Put()), S_OK);
        EXPECT_EQ(read.utf8(), "kept");
        EXPECT_TRUE(TraceHas("[kept] UserName refused: " + why + "\n"));
    }
}

TEST_F(EntryTest, UserNameOfAnotherTypeIsConverted) {
    ComPtr<CTallowinUser> entry = NewEntry("x");
    // A non-text value is converted, so the integer 42 becomes the name "42".
    ASSERT_EQ(entry->put_InfoVal(Bstr("#UserName"), Variant(LONG{42})), S_OK);
    Bstr read;
    ASSERT_EQ(entry->get_UserName(read.Put()), S_OK);
    EXPECT_EQ(read.utf8(), "42");

    // A value with no text is no name: refused, the name kept.
    ComPtr<CTallowinUser> odd = NewEntry("y");
    // An object variant has no text form. The write throws, is logged and counted once, and the
    // name stays "y".
    ComPtr<IDispatch> object(kaldera::com::MakeObject<TestServiceUser>().get());
    EXPECT_EQ(odd->put_InfoVal(Bstr("#UserName"), Variant(object.get())), DISP_E_EXCEPTION);
    EXPECT_TRUE(TraceHas("Occur a Exception at [CTallowinUser::put_InfoVal]\n"));
    EXPECT_EQ(odd->ExceptionCount(), 1);
    ASSERT_EQ(odd->get_UserName(read.Put()), S_OK);
    EXPECT_EQ(read.utf8(), "y");
}

TEST_F(EntryTest, BindingChoosesThePluginByNameAndRunsItsInit) {
    ComPtr<CTallowinUser> entry = NewEntry("Gablet Of web1");
    EXPECT_EQ(entry->SetSuccInfo(Bstr("Gablet Of web1")), S_OK);
    // Binding asks the plug-in manager exactly once, passing this fixed function identifier and
    // the entry's name.
    ASSERT_EQ(manager_->askedFunctions.size(), 1u);
    EXPECT_EQ(manager_->askedFunctions[0], "{584A0822-C255-11D3-9CCC-00A0246E266E}");
    EXPECT_EQ(manager_->askedNames[0], "Gablet Of web1");
    // Init ran on the entry (declaring the plug-in's items) while the binding held the entry's lock.
    EXPECT_EQ(Text(entry.get(), "MonitorExt_Script"), "ok");
    EXPECT_EQ(Text(entry.get(), "MonitorExt_Calls"), "I:Ok;");

    Bstr type;
    EXPECT_EQ(entry->get_ServiceType(type.Put()), S_OK);
    EXPECT_EQ(type.utf8(), "TestMonitor");
    // A null output pointer gives E_POINTER instead of going through the catch-all.
    EXPECT_EQ(entry->get_ServiceType(nullptr), E_POINTER);

    // The console calls the plug-in late-bound through UserFunc.
    ComPtr<IDispatch> function;
    ASSERT_EQ(entry->get_UserFunc(function.Put()), S_OK);
    Variant arg(static_cast<IDispatch*>(entry.get()));
    ASSERT_EQ(kaldera::com::InvokeByName(function.get(), "Notify", DISPATCH_METHOD,
                                         std::span<VARIANT>(static_cast<VARIANT*>(&arg), 1), nullptr),
              S_OK);
    // Invoking Notify through the dispatch appends its record after Init's: "I:Ok;" becomes
    // "I:Ok;N:Ok;".
    EXPECT_EQ(Text(entry.get(), "MonitorExt_Calls"), "I:Ok;N:Ok;");
    // put UserFunc returns S_OK but does not clear the plug-in; UserFunc still yields an object
    // afterwards.
    EXPECT_EQ(entry->put_UserFunc(nullptr), S_OK);
    ASSERT_EQ(entry->get_UserFunc(function.Put()), S_OK);
    EXPECT_TRUE(function);

    // Binding again replaces the entry's plug-in object with a new instance.
    ComPtr<IDispatch> before = function;
    // A second SetSuccInfo makes a new plug-in instance, so the dispatch pointer differs from the
    // one held before.
    EXPECT_EQ(entry->SetSuccInfo(Bstr("Gablet Of web1")), S_OK);
    ASSERT_EQ(entry->get_UserFunc(function.Put()), S_OK);
    EXPECT_NE(function.get(), before.get());
}

TEST_F(EntryTest, UnboundEntry) {
    struct Case {
        const char* name;
        HRESULT managerResult;  // S_OK: no manager at all
        const char* logLine;
    };
    // Each failure is logged as "Set Succ Info fail[<name>]: <hresult in hex>". With no manager
    // installed the result is E_POINTER (80004003).
    const Case cases[] = {
        {"refused", E_FAIL, "Set Succ Info fail[refused]: 80004005"},
        {"no such plug-in", REGDB_E_CLASSNOTREG, "Set Succ Info fail[no such plug-in]: 80040154"},
        {"no manager", S_OK, "Set Succ Info fail[no manager]: 80004003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_->result = c.managerResult;
        // managerResult S_OK here means that no plug-in manager is installed at all.
        SetServicePluginManager(c.managerResult == S_OK ? nullptr : manager_.get());
        ComPtr<CTallowinUser> entry = NewEntry(c.name);
        EXPECT_EQ(entry->SetSuccInfo(Bstr(c.name)), c.managerResult == S_OK ? E_POINTER : c.managerResult);
        EXPECT_TRUE(TraceHas(c.logLine));

        // An unbound entry must refuse StartMonitorTrd with E_FAIL and start no thread, so the
        // live count stays the same.
        const long threads = CMonitorTrd::LiveCount();
        EXPECT_EQ(entry->StartMonitorTrd(), E_FAIL);
        EXPECT_TRUE(TraceHas("Start a Init fail user\n"));
        EXPECT_EQ(CMonitorTrd::LiveCount(), threads);

        Bstr type;
        // Without a plug-in, get_ServiceType fails inside the catch-all and get_UserFunc returns
        // E_POINTER. Logoff still returns S_OK even though there is no thread to stop.
        EXPECT_EQ(entry->get_ServiceType(type.Put()), DISP_E_EXCEPTION);
        EXPECT_TRUE(TraceHas("Occur a Exception at [CTallowinUser::get_ServiceType]\n"));
        ComPtr<IDispatch> function;
        EXPECT_EQ(entry->get_UserFunc(function.Put()), E_POINTER);
        EXPECT_EQ(entry->Logoff(), S_OK);
    }
}

TEST_F(EntryTest, BindingWithoutServiceUserOrWithoutMonitorInterface) {
    // The chosen object is no plug-in: the entry counts as bound but has no plug-in object.
    manager_->fixed = ComPtr<IDispatch>(kaldera::com::MakeObject<TestServiceUser>().get());
    ComPtr<CTallowinUser> entry = NewEntry("odd");
    // SetSuccInfo returns DISP_E_EXCEPTION, yet by the comment above the entry counts as bound.
    // UserFunc still has no object to return.
    EXPECT_EQ(entry->SetSuccInfo(Bstr("odd")), DISP_E_EXCEPTION);
    EXPECT_TRUE(TraceHas("Occur a Exception at [CTallowinUser::SetSuccInfo]\n"));
    ComPtr<IDispatch> function;
    EXPECT_EQ(entry->get_UserFunc(function.Put()), E_POINTER);

    // The instant plug-in describes nothing: ServiceType fails.
    manager_->fixed = nullptr;
    // This plug-in binds, but get_ServiceType cannot get a description from it.
    manager_->clsid = CLSID_TestInstantMonitor;
    ComPtr<CTallowinUser> instant = NewEntry("instant");
    EXPECT_EQ(instant->SetSuccInfo(Bstr("instant")), S_OK);
    Bstr type;
    EXPECT_EQ(instant->get_ServiceType(type.Put()), DISP_E_EXCEPTION);

    // No ServiceUser class: nothing is asked of the manager.
    RevokeServiceUser();
    ComPtr<CTallowinUser> lonely = NewEntry("lonely");
    const std::size_t asked = manager_->askedNames.size();
    EXPECT_EQ(lonely->SetSuccInfo(Bstr("lonely")), DISP_E_EXCEPTION);
    EXPECT_EQ(manager_->askedNames.size(), asked);
    EXPECT_EQ(lonely->StartMonitorTrd(), E_FAIL);
}

TEST_F(EntryTest, OneMonitorThreadPerEntry) {
    const long before = CMonitorTrd::LiveCount();
    ComPtr<CTallowinUser> first = BoundEntry("first");
    ComPtr<CTallowinUser> second = BoundEntry("second");
    struct Step {
        CTallowinUser* entry;
        long threads;  // started by the test so far
    };
    // Starting an entry that already has a thread adds none. After three entry-starts in the first
    // three steps only two threads exist; later starts keep it at two.
    const Step steps[] = {
        {first.get(), 1}, {first.get(), 1}, {second.get(), 2}, {first.get(), 2}, {second.get(), 2}};
    for (const Step& s : steps) {
        EXPECT_EQ(s.entry->StartMonitorTrd(), S_OK);
        EXPECT_EQ(CMonitorTrd::LiveCount(), before + s.threads);
    }
    // After Logoff the thread ends and is never started again for this entry.
    EXPECT_EQ(first->Logoff(), S_OK);
    // The thread ends only at its next wait, so the test polls until the live count drops by one.
    EXPECT_TRUE(WaitFor([&] { return CMonitorTrd::LiveCount() == before + 1; }));
    // After Logoff, StartMonitorTrd still returns S_OK but starts nothing, because the stop event
    // stays set for the entry's life.
    EXPECT_EQ(first->StartMonitorTrd(), S_OK);
    EXPECT_EQ(CMonitorTrd::LiveCount(), before + 1);
    EXPECT_EQ(first->Logoff(), S_OK);  // the stop event outlives its thread
}

}  // namespace
}  // namespace tallowin::testing
