// What clients write into entries survives the data file, through the real service over the object RPC
// with the three real plug-ins and the test plug-in registered:
// - random entry sets and random texts (end lines, blanks, "NULL", UTF-8, NUL, long lines, line breaks,
//   unpaired surrogates, names that other plug-ins take) put through put InfoVal, put UserInfo,
//   put UserName, put InfoName, Login and Load: what is accepted reads back as written and is a fixed
//   point of Save, Load, Save (the same entries, names and items; the same bytes; "NULL" read as the
//   empty text); what is refused leaves every entry as it was;
// - random mutations of a valid data file: every one that Load accepts gives, saved, loaded and saved
//   again, the same file.
// Each run takes a new seed; KALDERA_ROUND_TRIP_SEED=<seed> replays one (the output names it with the
// counts).
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "interfaces/entry_text.h"
#include "interfaces/results.h"
#include "tests/service_e2e/service_e2e_fixture.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
using kaldera::test::ServiceE2E;
using tallowin::FindEntryNameFault;
using tallowin::FindEntryTextFault;
using Text16 = std::u16string;

struct Value {
    Text16 text;
    bool integer = false;
    bool operator==(const Value&) const = default;
};
using Items = std::map<Text16, Value>;
using State = std::map<Text16, Items>;  // entry name -> its items

std::string Utf8(const Text16& text) {
    return kaldera::com::Utf16ToUtf8(text);
}

// Shows a text in a failure message: printable ASCII as it is, anything else as \uXXXX.
std::string Shown(const Text16& text) {
    std::string shown;
    for (const char16_t c : text.substr(0, 80)) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
            shown += code;
        }
    }
    return text.size() > 80 ? shown + "...(" + std::to_string(text.size()) + ")" : shown;
}

// Where two states differ, in a few lines.
std::string Difference(const State& got, const State& want) {
    std::string out;
    for (const auto& [name, items] : want) {
        const auto found = got.find(name);
        if (found == got.end()) {
            out += "missing entry [" + Shown(name) + "]\n";
            continue;
        }
        for (const auto& [item, value] : items) {
            const auto held = found->second.find(item);
            if (held == found->second.end()) {
                out += "[" + Shown(name) + "] missing item [" + Shown(item) + "]\n";
            } else if (!(held->second == value)) {
                out += "[" + Shown(name) + "] [" + Shown(item) + "] is [" + Shown(held->second.text) +
                       "], not [" + Shown(value.text) + "]\n";
            }
        }
        for (const auto& [item, value] : found->second) {
            if (!items.contains(item)) {
                out += "[" + Shown(name) + "] extra item [" + Shown(item) + "]\n";
            }
        }
    }
    for (const auto& [name, items] : got) {
        if (!want.contains(name)) {
            out += "extra entry [" + Shown(name) + "]\n";
        }
    }
    return out;
}

// The first line where two files differ, shown.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::size_t line = 1, at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        line += a[at++] == '\n';
    }
    const auto lineOf = [&](const std::string& text) {
        const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t begin = start == std::string::npos || at == 0 ? 0 : start + 1;
        return Shown(kaldera::com::Utf8ToUtf16(text.substr(begin, text.find('\n', at) - begin)));
    };
    return "line " + std::to_string(line) + ": [" + lineOf(a) + "] / [" + lineOf(b) + "]";
}

// A new seed every run unless KALDERA_ROUND_TRIP_SEED gives one.
std::uint32_t Seed() {
    const char* given = std::getenv("KALDERA_ROUND_TRIP_SEED");
    return given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
}

// Says how to replay a run, in the test's output and its XML record.
void Announce(std::uint32_t seed, const std::string& counts) {
    std::cout << "KALDERA_ROUND_TRIP_SEED=" << seed << ": " << counts << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
}

// The plug-in the service binds an entry of this name to: the first whose selector the name holds (in
// ASCII lower case), the plug-ins walked in the order of their CLSIDs' text; "" for none.
std::string PluginOf(const Text16& name) {
    std::string lower;
    for (const char16_t c : name) {
        lower += c < 0x80 ? static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c) : '?';
    }
    // {7F23...} Gablet, {8885AA7D...} Inkhorn, {8885AA90...} Dovecourt.
    for (const char* selector : {"gablet", "inkhorn", "dovecourt"}) {
        if (lower.find(selector) != std::string::npos) {
            return selector;
        }
    }
    return "";
}

// Random texts of the kinds a data file could mistake for its own lines, or not hold.
class TextMaker {
public:
    explicit TextMaker(std::mt19937& random) : random_(random) {}

    Text16 Any() {
        if (Chance(0.35)) {
            return Special();
        }
        Text16 text;
        const int parts = Pick(1, 3);
        for (int i = 0; i < parts; ++i) {
            text += Chance(0.7) ? Word() : Special();
        }
        return text;
    }
    // A text the data file holds; not "NULL" when `name` (an entry's name).
    Text16 Holdable(bool name = false) {
        for (;;) {
            Text16 text = Any();
            if (name ? !FindEntryNameFault(text) : !FindEntryTextFault(text)) {
                return text;
            }
        }
    }
    // An entry name that the plug-in `prefix` takes (or none, for "plain").
    Text16 Name(const char* prefix) { return kaldera::com::Utf8ToUtf16(prefix) + u" " + Word(); }

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }

private:
    Text16 Word() {
        static const char16_t* const kWords[] = {
            u"web1", u"mail", u"relay", u"x", u"Status", u"42", u"-7", u"12abc", u"http://127.0.0.1:9/",
            u"a b",  u"%s%n"};
        return kWords[Pick(0, std::size(kWords) - 1)];
    }
    Text16 Special() {
        const char16_t surrogate[] = {u'a', 0xD83D, u'b'};
        const std::vector<Text16> specials = {
            u"",
            u"  ",
            u" lead",
            u"trail ",
            u"NULL",
            u"null",
            u"____INFO_END____",
            u"____FILE_END____",
            u"____INFO_END____ ",
            u" ____FILE_END____",
            u"#UserName",
            u"Monitor_Command",
            u"\u00e9t\u00e9 \u6f22\u5b57 \U0001F4DF",
            Text16(1, u'\0'),
            u"tab\there",
            u"two\nlines",
            u"cr\r",
            Text16(surrogate, 3),
            Text16(1023, u'L'),
            Text16(1024, u'L'),
            Text16(511, u'\u00e9') + u"e",  // 1023 bytes
            Text16(512, u'\u00e9'),         // 1024 bytes
            u"Gablet Of web",
            u"Inkhorn box",
            u"Dovecourt relay",
            u"Scripted",
        };
        return specials[Pick(0, static_cast<int>(specials.size()) - 1)];
    }

    std::mt19937& random_;
};

class EntryRoundTripE2E : public ServiceE2E {
protected:
    void SetUp() override {
        ServiceE2E::SetUp();
        // The test plug-in records its calls in an item, and a Login's monitor thread calls Init at a time
        // of its own: only the real plug-ins take entries here ("Scripted" names a plain entry).
        kaldera::reg::Key monitor;
        ASSERT_EQ(monitor.Open(kaldera::reg::HKEY_LOCAL_MACHINE,
                               std::string(kaldera::test::kPluginKey) + "\\" + kMonitorFunctionID,
                               kaldera::reg::KEY_ALL_ACCESS),
                  kaldera::reg::ERROR_SUCCESS);
        ASSERT_EQ(monitor.DeleteTree(kaldera::test::kScriptedMonitor), kaldera::reg::ERROR_SUCCESS);
        for (const char* module : {KALDERA_GABLET, KALDERA_INKHORN, KALDERA_DOVECOURT}) {
            std::string error;
            ASSERT_EQ(kaldera::com::RegisterServerModule(module, false, &error), S_OK)
                << module << ": " << error;
        }
        ASSERT_EQ(control_->Start(Bstr(kaldera::test::kPassword)), S_OK);  // reads the plug-in tree again
        data_ = Function<IServiceData>();
        ASSERT_TRUE(data_);
    }

    // The entries the service lists, with their names, from a new entry manager (a new snapshot).
    // AuthUser would start an entry's monitor: entries are found through the list instead.
    std::vector<std::pair<Text16, ComPtr<IUser>>> Listed() {
        std::vector<std::pair<Text16, ComPtr<IUser>>> listed;
        ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>();
        LONG count = 0;
        EXPECT_EQ(users->get_Count(&count), S_OK);
        for (LONG i = 1; i <= count; ++i) {
            Variant item;
            EXPECT_EQ(users->get_Item(i, item.Put()), S_OK);
            ComPtr<IUser> entry = ComPtr<IDispatch>(item.pdispVal).As<IUser>();
            Bstr name;
            EXPECT_EQ(entry->get_UserName(name.Put()), S_OK);
            listed.emplace_back(Text16(name.view()), entry);
        }
        return listed;
    }

    // Every entry with every item, as the service holds them; a name listed twice fails the test.
    State Read() {
        State state;
        for (const auto& [name, entry] : Listed()) {
            Items items;
            LONG number = 0;
            EXPECT_EQ(entry->get_InfoNumber(&number), S_OK);
            for (LONG j = 0; j < number; ++j) {
                Bstr itemName;
                Variant value;
                EXPECT_EQ(entry->get_InfoName(j, itemName.Put()), S_OK);
                EXPECT_EQ(entry->get_UserInfo(j, value.Put()), S_OK);
                items[Text16(itemName.view())] = {value.ToUtf16().value_or(u"<not text>"), value.vt == VT_I4};
            }
            EXPECT_EQ(items[u"#UserName"].text, name) << "the name and #UserName disagree";
            EXPECT_TRUE(state.emplace(name, std::move(items)).second) << "two entries named " << Shown(name);
        }
        return state;
    }

    // Save, Load, Save: the same entries as before (text "NULL" read as the empty text) and the same
    // bytes twice.
    void ExpectFixedPoint(const State& before, const std::string& what) {
        SCOPED_TRACE(what);
        const std::string first = root_.Path("first.dat");
        const std::string second = root_.Path("second.dat");
        ASSERT_EQ(data_->Save(Bstr(first)), S_OK);
        ASSERT_EQ(data_->Load(Bstr(first)), S_OK);
        State expected = before;
        for (auto& [name, items] : expected) {
            for (auto& [item, value] : items) {
                if (!value.integer && value.text == u"NULL") {
                    value.text.clear();
                }
            }
        }
        const State after = Read();
        EXPECT_TRUE(after == expected) << Difference(after, expected);
        ASSERT_EQ(data_->Save(Bstr(second)), S_OK);
        const std::string saved = kaldera::test::ReadFile(first);
        const std::string again = kaldera::test::ReadFile(second);
        EXPECT_TRUE(saved == again) << FirstDifference(saved, again);
    }

    ComPtr<IUser> EntryNamed(const Text16& name) {
        for (const auto& [listed, entry] : Listed()) {
            if (listed == name) {
                return entry;
            }
        }
        return nullptr;
    }

    ComPtr<IServiceData> data_;
};

// The number atol reads from a text, as an integer item takes it.
Text16 IntegerOf(const Text16& text) {
    const long number = std::strtol(Utf8(text).c_str(), nullptr, 10);
    return kaldera::com::Utf8ToUtf16(std::to_string(std::clamp<long>(number, INT32_MIN, INT32_MAX)));
}

// The lines of a text, without their LFs.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        lines.push_back(text.substr(at, lf - at));
        at = lf == std::string::npos ? text.size() : lf + 1;
    }
    return lines;
}

// A data file of `entries` entries with random texts that the file holds; Status stays "Disable" so
// that no monitor of a later Login probes anything.
std::string RandomFile(TextMaker& make, int entries) {
    static const char* const kKinds[] = {"Gablet", "Inkhorn", "Dovecourt", "plain"};
    static const char16_t* const kItems[] = {
        u"Monitor_Parameter",  u"Monitor_Command",        u"Monitor_Command_Succ", u"Monitor_Notify Pager",
        u"Monitor_Notify Msg", u"Monitor_Notify Mode",    u"Monitor_InterVal (s)", u"MonitorExt_PopAccount",
        u"MonitorExt_PopPass", u"MonitorExt_SuccessFlag", u"MonitorExt_From",      u"MonitorExt_To"};
    std::map<Text16, std::string> sorted;  // a file need not be in order; the service's is
    while (static_cast<int>(sorted.size()) < entries) {
        const Text16 name =
            make.Name(kKinds[make.Pick(0, 3)]) + kaldera::com::Utf8ToUtf16(std::to_string(sorted.size()));
        std::string lines = Utf8(name) + "\n";
        if (make.Chance(0.5)) {
            lines += "#UserName\n" + Utf8(name) + "\n";
        }
        for (const char16_t* item : kItems) {
            if (make.Chance(0.6)) {
                const Text16 value = make.Holdable();
                lines += Utf8(item) + "\n" + (value.empty() ? std::string("NULL") : Utf8(value)) + "\n";
            }
        }
        lines += "Status\nDisable\n____INFO_END____\n";
        sorted.emplace(name, lines);
    }
    std::string file = std::to_string(entries) + "\n";
    for (const auto& [name, lines] : sorted) {
        file += lines;
    }
    return file + "____FILE_END____\n";
}

TEST_F(EntryRoundTripE2E, AcceptedTextsAreFixedPointsAndRefusedOnesChangeNothing) {
    const std::uint32_t seed = Seed();
    std::mt19937 random(seed);
    TextMaker make(random);
    constexpr int kSteps = 1500;
    int accepted = 0, refused = 0, roundTrips = 0;
    State state = Read();
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
        const int operation = make.Pick(0, 99);
        State expected = state;
        std::string what;
        bool ok = false;
        if (operation < 12 || state.empty()) {  // Login
            // A name held already, at times: its Login must leave the entry as it is.
            const Text16 name =
                !state.empty() && make.Chance(0.25)
                    ? std::next(state.begin(), make.Pick(0, static_cast<int>(state.size()) - 1))->first
                : make.Chance(0.5) ? make.Any()
                                   : make.Name(make.Chance(0.5) ? "Gablet" : "plain");
            what = "Login [" + Shown(name) + "]";
            ComPtr<IServiceUser> caller = NewUser("");
            ASSERT_EQ(caller->put_UserName(Bstr(std::u16string_view(name))), S_OK);
            ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>();
            const HRESULT hr = users->Login(caller.get());
            ok = !FindEntryNameFault(name);
            EXPECT_EQ(hr, ok ? S_OK : E_INVALIDARG) << what;
            state = Read();
            if (ok && !expected.contains(name)) {
                EXPECT_TRUE(state.contains(name)) << what;
                expected[name] = state[name];  // a new entry's items are its defaults and its plug-in's
            }                                  // an entry held already keeps every item as it was
        } else if (operation < 20) {           // Load a file of random entries
            const std::string file = RandomFile(make, make.Pick(1, 6));
            kaldera::test::WriteFile(root_.Path("random.dat"), file);
            what = "Load of a random file";
            ASSERT_EQ(data_->Load(Bstr(root_.Path("random.dat"))), S_OK);
            state = Read();
            // Every value of the file is read back; its #UserName, when there, is the name line.
            const std::vector<std::string> lines = Lines(file);
            for (std::size_t at = 1; lines[at] != "____FILE_END____";) {
                const Text16 name = kaldera::com::Utf8ToUtf16(lines[at]);
                ASSERT_TRUE(state.contains(name)) << lines[at];
                std::size_t i = at + 1;
                for (; lines[i] != "____INFO_END____"; i += 2) {
                    const Text16 item = kaldera::com::Utf8ToUtf16(lines[i]);
                    if (!state[name].contains(item)) {
                        continue;  // an item of another plug-in: dropped, as the entry does not have it
                    }
                    const Text16 value =
                        lines[i + 1] == "NULL" ? Text16() : kaldera::com::Utf8ToUtf16(lines[i + 1]);
                    const Value& read = state[name][item];
                    EXPECT_EQ(read.text, read.integer ? IntegerOf(value) : value)
                        << lines[at] << " " << lines[i];
                }
                at = i + 1;
            }
            expected = state;
            ok = true;
        } else if (operation < 30) {  // put InfoName: item names
            const auto entry = std::next(state.begin(), make.Pick(0, static_cast<int>(state.size()) - 1));
            Text16 item = make.Any();
            if (!FindEntryTextFault(item) && !entry->second.contains(item)) {
                item =
                    std::next(entry->second.begin(), make.Pick(0, static_cast<int>(entry->second.size()) - 1))
                        ->first;
            }
            what = "put InfoName [" + Shown(item) + "] on [" + Shown(entry->first) + "]";
            const HRESULT hr =
                EntryNamed(entry->first)->put_InfoName(VT_BSTR, Bstr(std::u16string_view(item)));
            ok = !FindEntryTextFault(item);
            EXPECT_EQ(hr, ok ? S_OK : E_INVALIDARG) << what;  // an item held already is left as it is
            state = Read();
        } else {  // put InfoVal, put UserInfo, put UserName
            const auto entry = std::next(state.begin(), make.Pick(0, static_cast<int>(state.size()) - 1));
            const Text16 name = entry->first;
            std::vector<Text16> writable;
            for (const auto& [item, value] : entry->second) {
                if (item != u"Status") {  // kept "Disable": no monitor probes anything
                    writable.push_back(item);
                }
            }
            const Text16 item =
                make.Chance(0.25) ? Text16(u"#UserName") : writable[make.Pick(0, writable.size() - 1)];
            Text16 text = make.Any();
            if (item == u"#UserName" && make.Chance(0.3)) {
                text = make.Chance(0.5) ? std::next(state.begin(), make.Pick(0, state.size() - 1))->first
                                        : make.Name(make.Chance(0.5) ? "Inkhorn" : "Gablet");
            }
            const int how = make.Pick(0, 2);
            what = std::string(how == 0   ? "put InfoVal"
                               : how == 1 ? "put UserInfo"
                                          : "put UserName") +
                   " [" + Shown(item) + "] = [" + Shown(text) + "] on [" + Shown(name) + "]";
            const ComPtr<IUser> target = EntryNamed(name);
            ASSERT_TRUE(target) << what;
            HRESULT hr;
            if (how == 2 && item == u"#UserName") {
                hr = target->put_UserName(Bstr(std::u16string_view(text)));
            } else if (how == 1) {
                const LONG index =
                    static_cast<LONG>(std::distance(entry->second.begin(), entry->second.find(item)));
                hr = target->put_UserInfo(index, Variant(std::u16string_view(text)));
            } else {
                hr = target->put_InfoVal(Bstr(std::u16string_view(item)), Variant(std::u16string_view(text)));
            }
            HRESULT want = S_OK;
            if (item == u"#UserName") {
                if (FindEntryNameFault(text)) {
                    want = E_INVALIDARG;
                } else if (text != name && state.contains(text)) {
                    want = KALDERA_E_USEREXISTS;
                } else if (PluginOf(text) != PluginOf(name)) {
                    want = E_INVALIDARG;
                } else {
                    Items items = expected[name];
                    items[u"#UserName"].text = text;
                    expected.erase(name);
                    expected[text] = items;
                }
            } else if (entry->second.at(item).integer) {
                expected[name][item].text = IntegerOf(text);
            } else if (FindEntryTextFault(text)) {
                want = E_INVALIDARG;
            } else {
                expected[name][item].text = text;
            }
            EXPECT_EQ(hr, want) << what;
            ok = want == S_OK;
            state = Read();
        }
        EXPECT_TRUE(state == expected) << what << "\n" << Difference(state, expected);
        ok ? ++accepted : ++refused;
        state = expected;
        if (step % 15 == 14) {
            ExpectFixedPoint(state, "after " + what);
            state = Read();
            ++roundTrips;
        }
        if (HasFatalFailure() || ::testing::Test::HasFailure()) {
            break;
        }
    }
    Announce(seed, std::to_string(accepted) + " operations accepted, " + std::to_string(refused) +
                       " refused, " + std::to_string(roundTrips) + " save-load-save round trips, " +
                       std::to_string(state.size()) + " entries at the end");
}

// One of the changes an admin's hand or a broken disk makes to a data file's lines.
void Mutate(std::vector<std::string>& lines, TextMaker& make) {
    const auto any = [&] {
        return static_cast<std::size_t>(make.Pick(0, static_cast<int>(lines.size()) - 1));
    };
    std::vector<std::size_t> names;  // the name lines
    for (std::size_t i = 1, entryStart = 1; i < lines.size(); ++i) {
        if (i == entryStart && lines[i] != "____FILE_END____") {
            names.push_back(i);
        }
        if (lines[i] == "____INFO_END____") {
            entryStart = i + 1;
        }
    }
    const auto someName = [&] {
        return names.empty() ? std::size_t{1} : names[make.Pick(0, names.size() - 1)];
    };
    switch (make.Pick(0, 10)) {
        case 0:
            lines.erase(lines.begin() + any());
            break;
        case 1: {
            const std::size_t at = any();
            lines.insert(lines.begin() + at, lines[at]);
            break;
        }
        case 2:
            std::swap(lines[any()], lines[any()]);
            break;
        case 3:
            lines[any()] = lines[any()];
            break;
        case 4: {
            static const char* const kSpecial[] = {
                "____INFO_END____", "____FILE_END____", "",           "NULL", "#UserName",
                "Gablet Of other",  "Inkhorn other",    "plain other"};
            lines[any()] = kSpecial[make.Pick(0, std::size(kSpecial) - 1)];
            break;
        }
        case 5:  // the count off by a little
            lines[0] = std::to_string(std::max(0, std::atoi(lines[0].c_str()) + make.Pick(-3, 3)));
            break;
        case 6: {  // an entry copied by hand, only its name line changed
            const std::size_t from = someName();
            std::size_t to = from;
            while (to < lines.size() && lines[to] != "____INFO_END____") {
                ++to;
            }
            std::vector<std::string> copy(lines.begin() + from,
                                          lines.begin() + std::min(to + 1, lines.size()));
            copy[0] += " copy";
            lines.insert(lines.begin() + someName(), copy.begin(), copy.end());
            if (make.Chance(0.5)) {
                lines[0] = std::to_string(std::atoi(lines[0].c_str()) + 1);
            }
            break;
        }
        case 7:  // a #UserName of another entry, of no entry, or of another plug-in
            for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
                if (lines[i] == "#UserName" && make.Chance(0.3)) {
                    lines[i + 1] = make.Chance(0.5) ? lines[someName()] : "Inkhorn renamed";
                    break;
                }
            }
            break;
        case 8:  // a name line renamed to another entry's name
            lines[someName()] = lines[someName()];
            break;
        case 9:
            lines.resize(any() + 1);
            break;
        default:
            lines[any()] = Utf8(make.Any());
            break;
    }
}

TEST_F(EntryRoundTripE2E, MutatedDataFilesThatLoadAreFixedPoints) {
    const std::uint32_t seed = Seed();
    std::mt19937 random(seed);
    TextMaker make(random);
    constexpr int kMutations = 1000;
    const std::string base = root_.Path("base.dat");
    kaldera::test::WriteFile(root_.Path("random.dat"), RandomFile(make, 20));
    ASSERT_EQ(data_->Load(Bstr(root_.Path("random.dat"))), S_OK);
    ASSERT_EQ(data_->Save(Bstr(base)), S_OK);
    const std::vector<std::string> valid = Lines(kaldera::test::ReadFile(base));
    int loaded = 0;
    const std::string mutated = root_.Path("mutated.dat");
    const std::string first = root_.Path("first.dat");
    const std::string second = root_.Path("second.dat");
    for (int i = 0; i < kMutations; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", mutation " + std::to_string(i));
        std::vector<std::string> lines = valid;
        for (int n = make.Pick(1, 3); n > 0 && !lines.empty(); --n) {
            Mutate(lines, make);
        }
        std::string file;
        for (const std::string& line : lines) {
            file += line + "\n";
        }
        kaldera::test::WriteFile(mutated, file);
        if (data_->Load(Bstr(mutated)) != S_OK) {
            continue;  // refused whole: the entries held stay
        }
        ++loaded;
        ASSERT_EQ(data_->Save(Bstr(first)), S_OK);
        ASSERT_EQ(data_->Load(Bstr(first)), S_OK);
        ASSERT_EQ(data_->Save(Bstr(second)), S_OK);
        const std::string saved = kaldera::test::ReadFile(first);
        const std::string again = kaldera::test::ReadFile(second);
        ASSERT_TRUE(saved == again) << "saved after the mutated file and after itself differ at "
                                    << FirstDifference(saved, again)
                                    << "\nthe mutated file differs from the valid one at "
                                    << FirstDifference(kaldera::test::ReadFile(base), file);
    }
    Announce(seed, std::to_string(kMutations) + " mutations of a 20-entry file, " + std::to_string(loaded) +
                       " loaded, each a fixed point of save, load, save");
}

}  // namespace
