/*
 * Exercises the registry Key API from end to end: path rules, typed values, case-insensitive
 * names, deletion, access rights, moved handles and concurrent use, plus the FoldName and
 * environment-expansion helpers. Most tests are tables of rows run in order, so each row sees the
 * state the earlier rows left. SCOPED_TRACE or a streamed label names the failing row. Each test
 * gets a new fixture, and MakeTestKey supplies the usual full-access key under which values and
 * subkeys are made.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/names.h"
#include "tests/support/test_support.h"

namespace kaldera::reg {
namespace {

using test::TempRoot;

// Copies the characters as bytes and adds no terminator, so a string_view built with an explicit
// length keeps its embedded and trailing zeros: ("a\0b", 3) gives {'a', 0, 'b'}.
std::vector<BYTE> Bytes(std::string_view text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

class RegistryTest : public ::testing::Test {
protected:
    // A key opened with full access at HKLM\SOFTWARE\Test.
    Key MakeTestKey() {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used
        // in a function that returns a Key; after a failed create the test goes on with an
        // unopened key.
        Key key;
        EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS);
        return key;
    }

    // gtest builds a new fixture object for each test, so this member is constructed before each
    // test body and destroyed after it.
    TempRoot root_;
};

// Opening and creating keys, in order: each row runs against the state the rows above left.
TEST_F(RegistryTest, OpenAndCreateFollowPathRules) {
    enum Op { kOpen, kCreate };
    struct Row {
        Op op;
        Root root;
        const char* path;
        LONG expected;
        const char* expected_path;  // Key::Path() on success
        DWORD disposition;          // for kCreate on success
    };
    // Row by row: both roots open with an empty path, and HKEY_CLASSES_ROOT reports its path under
    // SOFTWARE\Classes. The missing key fails, then one create makes all four levels at once. The
    // next create uses other case and '/' separators, opens the existing middle key, and Path()
    // shows the stored spelling. Leading and trailing separators are accepted. A doubled separator
    // is refused for open and create alike, and the refused create leaves no SOFTWARE\a behind.
    // Lookups of the braced name ignore the case of its hex digits.
    const Row rows[] = {
        {kOpen, HKEY_LOCAL_MACHINE, "", ERROR_SUCCESS, "HKEY_LOCAL_MACHINE", 0},
        {kOpen, HKEY_CLASSES_ROOT, "", ERROR_SUCCESS, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", 0},
        {kOpen, HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt", ERROR_FILE_NOT_FOUND, "", 0},
        {kCreate, HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt\\KALDERA\\Services", ERROR_SUCCESS,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\KALDERA\\Services", REG_CREATED_NEW_KEY},
        {kCreate, HKEY_LOCAL_MACHINE, "software/BRENHOLT/kaldera", ERROR_SUCCESS,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\KALDERA", REG_OPENED_EXISTING_KEY},
        {kOpen, HKEY_LOCAL_MACHINE, "\\SOFTWARE\\brenholt\\Kaldera\\services\\", ERROR_SUCCESS,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\KALDERA\\Services", 0},
        {kOpen, HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Brenholt", ERROR_INVALID_PARAMETER, "", 0},
        {kCreate, HKEY_LOCAL_MACHINE, "SOFTWARE\\a\\\\b", ERROR_INVALID_PARAMETER, "", 0},
        {kOpen, HKEY_LOCAL_MACHINE, "SOFTWARE\\a", ERROR_FILE_NOT_FOUND, "", 0},  // nothing half-made
        {kCreate, HKEY_CLASSES_ROOT, "CLSID\\{584A0822-C255-11D3-9CCC-00A0246E266E}", ERROR_SUCCESS,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{584A0822-C255-11D3-9CCC-00A0246E266E}",
         REG_CREATED_NEW_KEY},
        {kOpen, HKEY_LOCAL_MACHINE, "software\\classes\\clsid\\{584a0822-c255-11d3-9ccc-00a0246e266e}",
         ERROR_SUCCESS,
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{584A0822-C255-11D3-9CCC-00A0246E266E}", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Key key;
        DWORD disposition = 0;
        // Only kCreate passes &disposition, so for kOpen rows it stays 0, and it is checked only
        // for creates that succeed.
        const LONG result = row.op == kOpen ? key.Open(row.root, row.path)
                                            : key.Create(row.root, row.path, KEY_ALL_ACCESS, &disposition);
        EXPECT_EQ(result, row.expected);
        // A failed call must leave the key closed and its Path() empty, as the failure rows expect
        // "".
        EXPECT_EQ(key.IsOpen(), row.expected == ERROR_SUCCESS);
        EXPECT_EQ(key.Path(), row.expected_path);
        if (row.op == kCreate && row.expected == ERROR_SUCCESS) {
            EXPECT_EQ(disposition, row.disposition);
        }
    }
}

TEST_F(RegistryTest, LongAndDeepPathsAreRefused) {
    Key key;
    // kMaxKeyNameLength is the longest single name that is accepted; one byte more is refused.
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::string(kMaxKeyNameLength, 'k')), ERROR_SUCCESS);
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::string(kMaxKeyNameLength + 1, 'k')),
              ERROR_INVALID_PARAMETER);
    std::string deep;
    // The loop runs kMaxKeyDepth + 1 times, so the path has one component more than the depth
    // limit.
    for (std::size_t i = 0; i <= detail::kMaxKeyDepth; ++i) {
        deep += "d\\";
    }
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, deep), ERROR_INVALID_PARAMETER);
}

// Every type stored and read back byte for byte (strings lose only their trailing zeros).
TEST_F(RegistryTest, ValuesRoundTripByType) {
    struct Row {
        const char* name;
        DWORD type;
        std::vector<BYTE> given;
        std::vector<BYTE> stored;
    };
    // The empty name is the default value. A REG_SZ given with its terminating zero is stored
    // without it, while REG_MULTI_SZ keeps both closing zeros. Binary, DWORD, QWORD, empty data
    // and an unregistered type number come back unchanged.
    const std::vector<Row> rows = {
        {"", REG_SZ, Bytes("default text"), Bytes("default text")},
        {"Sz", REG_SZ, Bytes(std::string_view("User\0", 5)), Bytes("User")},
        {"SzEmpty", REG_SZ, {}, {}},
        {"Utf8", REG_SZ, Bytes("Grüße \xE2\x82\xAC"), Bytes("Grüße \xE2\x82\xAC")},
        {"Expand", REG_EXPAND_SZ, Bytes("%HOME%\\log"), Bytes("%HOME%\\log")},
        {"Binary", REG_BINARY, {0, 1, 0xFF, 0}, {0, 1, 0xFF, 0}},
        {"BinaryEmpty", REG_BINARY, {}, {}},
        {"Dword", REG_DWORD, {0x10, 0x0E, 0, 0}, {0x10, 0x0E, 0, 0}},
        {"Multi", REG_MULTI_SZ, Bytes(std::string_view("a\0bc\0\0", 6)),
         Bytes(std::string_view("a\0bc\0\0", 6))},
        {"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Other", 0x1234, {9}, {9}},
    };
    // All values are written before any is read, so a write that disturbed an earlier value would
    // show in the second loop.
    Key key = MakeTestKey();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(key.SetValue(row.name, row.type, row.given.data(), row.given.size()), ERROR_SUCCESS);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Value value;
        ASSERT_EQ(key.QueryValue(row.name, value), ERROR_SUCCESS);
        EXPECT_EQ(value.type, row.type);
        EXPECT_EQ(value.data, row.stored);
    }
}

TEST_F(RegistryTest, MalformedValuesAreRefused) {
    Key key = MakeTestKey();
    const BYTE three[3] = {1, 2, 3};
    // Fixed-size types need their exact width: three bytes are neither the four of a DWORD nor the
    // eight of a QWORD.
    EXPECT_EQ(key.SetValue("d", REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.SetValue("q", REG_QWORD, three, 3), ERROR_INVALID_PARAMETER);
    // A null pointer with a nonzero size is refused.
    EXPECT_EQ(key.SetValue("n", REG_BINARY, nullptr, 2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.SetValue(std::string(detail::kMaxValueNameLength + 1, 'v'), REG_BINARY, three, 3),
              ERROR_INVALID_PARAMETER);
    // SetString takes only string types, and REG_BINARY is refused.
    EXPECT_EQ(key.SetString("s", "x", REG_BINARY), ERROR_INVALID_PARAMETER);
    // An embedded zero is refused in a single string and in any element of a multi-string, as is
    // an empty element.
    EXPECT_EQ(key.SetString("s", std::string_view("a\0b", 3)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.SetMultiString("m", {"a", ""}), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.SetMultiString("m", {std::string("a\0b", 3)}), ERROR_INVALID_PARAMETER);
    // None of the refused calls above may have written anything, so the key still has no values.
    std::vector<NamedValue> values;
    ASSERT_EQ(key.Values(values), ERROR_SUCCESS);
    EXPECT_TRUE(values.empty());
}

TEST_F(RegistryTest, TypedGettersAndSettersCheckTypes) {
    Key key = MakeTestKey();
    ASSERT_EQ(key.SetString("Text", "Txzpacn.wln"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("Path", "%HOME%/x", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("WaitTime", 0xDEADBEEF), ERROR_SUCCESS);
    ASSERT_EQ(key.SetMultiString("List", {"one", "two", "three"}), ERROR_SUCCESS);
    ASSERT_EQ(key.SetMultiString("Empty", {}), ERROR_SUCCESS);
    ASSERT_EQ(key.SetBinary("Blob", "\x01\x02", 2), ERROR_SUCCESS);

    std::string text;
    // Lookups ignore the name's case: "text", "PATH" and "waittime" find Text, Path and WaitTime.
    // GetString also reads the REG_EXPAND_SZ value and returns %HOME% unexpanded.
    EXPECT_EQ(key.GetString("text", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Txzpacn.wln");
    EXPECT_EQ(key.GetString("PATH", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "%HOME%/x");
    DWORD number = 0;
    EXPECT_EQ(key.GetDword("waittime", number), ERROR_SUCCESS);
    EXPECT_EQ(number, 0xDEADBEEFu);
    std::vector<std::string> list;
    EXPECT_EQ(key.GetMultiString("List", list), ERROR_SUCCESS);
    EXPECT_EQ(list, (std::vector<std::string>{"one", "two", "three"}));
    // A multi-string written from an empty list reads back as an empty list.
    EXPECT_EQ(key.GetMultiString("Empty", list), ERROR_SUCCESS);
    EXPECT_TRUE(list.empty());
    std::vector<BYTE> blob;
    EXPECT_EQ(key.GetBinary("Blob", blob), ERROR_SUCCESS);
    EXPECT_EQ(blob, (std::vector<BYTE>{1, 2}));

    // Wrong types and missing values.
    struct Row {
        const char* name;
        LONG string, dword, multi, binary;
    };
    // Each getter succeeds only on its own type. Any other existing type gives
    // ERROR_UNSUPPORTED_TYPE, and a missing name gives ERROR_FILE_NOT_FOUND for all four.
    const Row rows[] = {
        {"Text", ERROR_SUCCESS, ERROR_UNSUPPORTED_TYPE, ERROR_UNSUPPORTED_TYPE, ERROR_UNSUPPORTED_TYPE},
        {"WaitTime", ERROR_UNSUPPORTED_TYPE, ERROR_SUCCESS, ERROR_UNSUPPORTED_TYPE, ERROR_UNSUPPORTED_TYPE},
        {"List", ERROR_UNSUPPORTED_TYPE, ERROR_UNSUPPORTED_TYPE, ERROR_SUCCESS, ERROR_UNSUPPORTED_TYPE},
        {"Blob", ERROR_UNSUPPORTED_TYPE, ERROR_UNSUPPORTED_TYPE, ERROR_UNSUPPORTED_TYPE, ERROR_SUCCESS},
        {"Nothing", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(key.GetString(row.name, text), row.string);
        EXPECT_EQ(key.GetDword(row.name, number), row.dword);
        EXPECT_EQ(key.GetMultiString(row.name, list), row.multi);
        EXPECT_EQ(key.GetBinary(row.name, blob), row.binary);
    }
    // The ...Or forms return the fallback both for a missing value and for a value of the wrong
    // type, such as StringOr on the DWORD WaitTime.
    EXPECT_EQ(key.StringOr("Nothing", "d:\\Tallowin.dat"), "d:\\Tallowin.dat");
    EXPECT_EQ(key.StringOr("WaitTime", "fallback"), "fallback");
    EXPECT_EQ(key.StringOr("Text", "fallback"), "Txzpacn.wln");
    EXPECT_EQ(key.DwordOr("Nothing", 180), 180u);
    EXPECT_EQ(key.DwordOr("Text", 30), 30u);
    EXPECT_EQ(key.DwordOr("WaitTime", 5), 0xDEADBEEFu);
}

// A multi-string written by another program without the final zeros still reads.
TEST_F(RegistryTest, MultiStringReadsLenientForms) {
    Key key = MakeTestKey();
    struct Row {
        std::string_view raw;
        std::vector<std::string> expected;
    };
    // Row by row: the canonical form with both closing zeros; no closing zero at all, whose last
    // string still counts; an empty string ends the list, so b after the double zero is dropped; a
    // lone zero and no bytes both mean an empty list.
    const Row rows[] = {
        {std::string_view("a\0b\0\0", 5), {"a", "b"}},
        {std::string_view("a\0b", 3), {"a", "b"}},
        {std::string_view("a\0\0b\0\0", 6), {"a"}},
        {std::string_view("\0", 1), {}},
        {std::string_view("", 0), {}},
    };
    for (const Row& row : rows) {
        // SetValue stores the raw bytes as given, so each row tests only how the reader parses
        // them.
        ASSERT_EQ(key.SetValue("m", REG_MULTI_SZ, row.raw.data(), row.raw.size()), ERROR_SUCCESS);
        std::vector<std::string> list;
        EXPECT_EQ(key.GetMultiString("m", list), ERROR_SUCCESS);
        EXPECT_EQ(list, row.expected);
    }
}

TEST_F(RegistryTest, BufferQueryReportsSizesLikeTheWindowsCall) {
    Key key = MakeTestKey();
    ASSERT_EQ(key.SetString("s", "User"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("d", 7), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // With a null data pointer, the call reports only the type and the size the data needs.
    EXPECT_EQ(key.QueryValue("s", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 5u);  // with the terminating zero

    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    // A buffer that is too small gives ERROR_MORE_DATA and overwrites size with the bytes needed:
    // 5, for "User" plus its zero.
    EXPECT_EQ(key.QueryValue("s", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);

    char buffer[16];
    size = sizeof buffer;
    EXPECT_EQ(key.QueryValue("s", &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buffer, "User");

    DWORD number = 0;
    size = sizeof number;
    EXPECT_EQ(key.QueryValue("d", &type, &number, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 7u);
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(key.QueryValue("d", &type, &number, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.QueryValue("missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// Names are compared without case, keep the case they were made with, and enumerate in a stable
// case-insensitive order.
TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
    Key key = MakeTestKey();
    // Each name is made both as a subkey and as a string value holding that name, so keys and
    // values share one set of names and one enumeration order.
    for (const char* name : {"beta", "Alpha", "GAMMA", "\xC3\xA9t\xC3\xA9", "\xD0\xB4\xD0\xBE\xD0\xBC"}) {
        Key sub;
        ASSERT_EQ(sub.Create(key, name), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(name, name), ERROR_SUCCESS);
    }
    // Other case: the same key and value; the stored spelling stays.
    Key same;
    DWORD disposition = 0;
    // Create with another case opens the existing key, reports REG_OPENED_EXISTING_KEY, and keeps
    // the spelling Alpha in its path.
    ASSERT_EQ(same.Create(key, "ALPHA", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(same.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Alpha");
    // Setting ALPHA overwrites the value stored as Alpha instead of adding one, as the later count
    // of 5 values and the read of "alpha" show.
    ASSERT_EQ(key.SetString("ALPHA", "again"), ERROR_SUCCESS);
    ASSERT_EQ(same.Open(key, "\xC3\x89T\xC3\x89"), ERROR_SUCCESS);         // ÉTÉ finds été
    ASSERT_EQ(same.Open(key, "\xD0\x94\xD0\x9E\xD0\x9C"), ERROR_SUCCESS);  // ДОМ finds дом
    EXPECT_EQ(same.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\\xD0\xB4\xD0\xBE\xD0\xBC");

    // Case is ignored among the ASCII names (Alpha before beta before GAMMA), and the names été
    // and дом come after them.
    const std::vector<std::string> expected = {"Alpha", "beta", "GAMMA", "\xC3\xA9t\xC3\xA9",
                                               "\xD0\xB4\xD0\xBE\xD0\xBC"};
    std::vector<std::string> names;
    ASSERT_EQ(key.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names, expected);
    // EnumKey and EnumValue use the same index order, so index i names the same entry in both
    // lists.
    for (DWORD i = 0; i < expected.size(); ++i) {
        std::string name;
        ASSERT_EQ(key.EnumKey(i, name), ERROR_SUCCESS);
        EXPECT_EQ(name, expected[i]);
        Value value;
        ASSERT_EQ(key.EnumValue(i, name, &value), ERROR_SUCCESS);
        EXPECT_EQ(name, expected[i]);
    }
    std::string name;
    // One index past the last entry gives ERROR_NO_MORE_ITEMS for keys and values alike.
    EXPECT_EQ(key.EnumKey(static_cast<DWORD>(expected.size()), name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(key.EnumValue(static_cast<DWORD>(expected.size()), name), ERROR_NO_MORE_ITEMS);
    std::string text;
    ASSERT_EQ(key.GetString("alpha", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "again");

    KeyInfo info;
    ASSERT_EQ(key.QueryInfo(info), ERROR_SUCCESS);
    EXPECT_EQ(info.subkeys, 5u);
    EXPECT_EQ(info.values, 5u);
    EXPECT_EQ(info.max_subkey_name_length, 6u);  // "été" and "дом" are 6 bytes
    EXPECT_EQ(info.max_value_data_length, 7u);   // "été" + zero
}

TEST(RegistryNames, FoldMapsLettersOnly) {
    struct Row {
        std::string_view name, fold;
    };
    // Only letters change, including non-ASCII ones. Digits, punctuation, symbols, bytes that are
    // not UTF-8 and the empty string pass through as they are.
    const Row rows[] = {
        {"Monitor_LogFile", "MONITOR_LOGFILE"},
        {"{584a0822-c255}", "{584A0822-C255}"},
        {"\xC3\xA9\xC3\xBF", "\xC3\x89\xC5\xB8"},                            // éÿ -> ÉŸ
        {"\xC4\x81\xC5\xBE", "\xC4\x80\xC5\xBD"},                            // āž -> ĀŽ
        {"\xCF\x82\xCE\xB1", "\xCE\xA3\xCE\x91"},                            // ςα -> ΣΑ
        {"\xD1\x91\xD1\x8F", "\xD0\x81\xD0\xAF"},                            // ёя -> ЁЯ
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                                    // € unchanged
        {std::string_view("\xFF\xC3", 2), std::string_view("\xFF\xC3", 2)},  // not UTF-8: as is
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(detail::FoldName(row.name), row.fold) << row.name;
    }
}

TEST_F(RegistryTest, DeletingValuesKeysAndTrees) {
    Key key = MakeTestKey();
    Key leaf, branch;
    ASSERT_EQ(leaf.Create(key, "Leaf"), ERROR_SUCCESS);
    ASSERT_EQ(leaf.SetString("v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(branch.Create(key, "Branch\\Twig\\Bud"), ERROR_SUCCESS);
    ASSERT_EQ(branch.SetString("", "deep"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("", "top"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("Keep", "k"), ERROR_SUCCESS);

    struct Row {
        const char* what;
        std::function<LONG()> op;
        LONG expected;
    };
    // The rows run in order against shared state. The default value is deleted, then missing.
    // DeleteKey refuses Branch with ERROR_ACCESS_DENIED because it has subkeys. The leaf is
    // deleted under another case, then missing. An empty name is refused. DeleteTree removes
    // Branch with Twig and Bud. Handles opened earlier on the deleted keys then report
    // ERROR_KEY_DELETED.
    const Row rows[] = {
        {"delete default value", [&] { return key.DeleteValue(""); }, ERROR_SUCCESS},
        {"delete it again", [&] { return key.DeleteValue(""); }, ERROR_FILE_NOT_FOUND},
        {"delete key with subkeys", [&] { return key.DeleteKey("Branch"); }, ERROR_ACCESS_DENIED},
        {"delete leaf key", [&] { return key.DeleteKey("LEAF"); }, ERROR_SUCCESS},
        {"delete missing key", [&] { return key.DeleteKey("Leaf"); }, ERROR_FILE_NOT_FOUND},
        {"delete nothing", [&] { return key.DeleteKey(""); }, ERROR_INVALID_PARAMETER},
        {"delete missing tree", [&] { return key.DeleteTree("Nothing"); }, ERROR_FILE_NOT_FOUND},
        {"delete tree", [&] { return key.DeleteTree("branch"); }, ERROR_SUCCESS},
        {"value on deleted leaf", [&] { return leaf.SetString("v", "y"); }, ERROR_KEY_DELETED},
        {"read on deleted bud", [&] { return branch.DeleteValue(""); }, ERROR_KEY_DELETED},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.op(), row.expected) << row.what;
    }
    // Only the value Keep survives here; no subkey is left.
    std::vector<std::string> names;
    ASSERT_EQ(key.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    std::string text;
    EXPECT_EQ(key.GetString("Keep", text), ERROR_SUCCESS);

    // A re-created key is a new key: old handles stay deleted.
    Key again;
    ASSERT_EQ(again.Create(key, "Leaf"), ERROR_SUCCESS);
    EXPECT_EQ(leaf.GetString("v", text), ERROR_KEY_DELETED);
    EXPECT_EQ(again.GetString("v", text), ERROR_FILE_NOT_FOUND);

    // An empty sub-path clears the key but keeps it.
    ASSERT_EQ(key.DeleteTree(""), ERROR_SUCCESS);
    KeyInfo info;
    ASSERT_EQ(key.QueryInfo(info), ERROR_SUCCESS);
    EXPECT_EQ(info.subkeys, 0u);
    EXPECT_EQ(info.values, 0u);
    Key reopened;
    // DeleteTree("") removed only the contents, so the key itself still opens by path.
    EXPECT_EQ(reopened.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS);
}

// Every operation on a key deleted meanwhile reports it, and nothing is written under it.
TEST_F(RegistryTest, DeletedKeyHandleReportsKeyDeleted) {
    Key parent = MakeTestKey();
    Key gone;
    ASSERT_EQ(gone.Create(parent, "Gone"), ERROR_SUCCESS);
    ASSERT_EQ(parent.DeleteKey("Gone"), ERROR_SUCCESS);
    std::string name;
    Value value;
    KeyInfo info;
    std::vector<std::string> names;
    Key child;
    // Each operation uses the handle of the key DeleteKey removed; the Open and Create rows use it
    // as the parent.
    const std::pair<const char*, std::function<LONG()>> ops[] = {
        {"QueryValue", [&] { return gone.QueryValue("x", value); }},
        {"SetString", [&] { return gone.SetString("x", "y"); }},
        {"DeleteValue", [&] { return gone.DeleteValue("x"); }},
        {"EnumKey", [&] { return gone.EnumKey(0, name); }},
        {"EnumValue", [&] { return gone.EnumValue(0, name); }},
        {"QueryInfo", [&] { return gone.QueryInfo(info); }},
        {"SubKeyNames", [&] { return gone.SubKeyNames(names); }},
        {"Open child", [&] { return child.Open(gone, "c"); }},
        {"Create child", [&] { return child.Create(gone, "c"); }},
        {"DeleteTree", [&] { return gone.DeleteTree(""); }},
    };
    for (const auto& [what, op] : ops) {
        EXPECT_EQ(op(), ERROR_KEY_DELETED) << what;
    }
    // The child Open and Create calls must not have re-created Gone under the parent.
    ASSERT_EQ(parent.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
    {
        // This full-access key is closed at the end of the block, so only the KEY_READ and
        // KEY_WRITE handles below touch the key.
        Key made = MakeTestKey();
        ASSERT_EQ(made.SetString("v", "x"), ERROR_SUCCESS);
    }
    Key reader, writer, closed, child;
    ASSERT_EQ(reader.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_READ), ERROR_SUCCESS);
    ASSERT_EQ(writer.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_WRITE), ERROR_SUCCESS);
    std::string text, name;
    struct Row {
        const char* what;
        std::function<LONG()> op;
        LONG expected;
    };
    // Order matters: the writer creates c before the reader's Create of C. That Create needs no
    // write right, because it only opens the existing key found under another case. A Key that was
    // never opened reports ERROR_INVALID_HANDLE, also when used as a parent.
    const Row rows[] = {
        {"reader reads", [&] { return reader.GetString("v", text); }, ERROR_SUCCESS},
        {"reader enumerates", [&] { return reader.EnumValue(0, name); }, ERROR_SUCCESS},
        {"reader sets", [&] { return reader.SetString("v", "y"); }, ERROR_ACCESS_DENIED},
        {"reader deletes value", [&] { return reader.DeleteValue("v"); }, ERROR_ACCESS_DENIED},
        {"reader creates subkey", [&] { return child.Create(reader, "c"); }, ERROR_ACCESS_DENIED},
        {"reader deletes tree", [&] { return reader.DeleteTree(""); }, ERROR_ACCESS_DENIED},
        {"writer sets", [&] { return writer.SetString("v", "y"); }, ERROR_SUCCESS},
        {"writer creates subkey", [&] { return child.Create(writer, "c"); }, ERROR_SUCCESS},
        {"reader opens existing via Create", [&] { return child.Create(reader, "C"); }, ERROR_SUCCESS},
        {"writer reads", [&] { return writer.GetString("v", text); }, ERROR_ACCESS_DENIED},
        {"closed reads", [&] { return closed.GetString("v", text); }, ERROR_INVALID_HANDLE},
        {"closed sets", [&] { return closed.SetString("v", "y"); }, ERROR_INVALID_HANDLE},
        {"open under closed", [&] { return child.Open(closed, "c"); }, ERROR_INVALID_HANDLE},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.op(), row.expected) << row.what;
    }
}

TEST_F(RegistryTest, ClassesRootIsSoftwareClasses) {
    Key classes, machine;
    ASSERT_EQ(classes.Create(HKEY_CLASSES_ROOT, "Inkhorn.Monitor\\CLSID"), ERROR_SUCCESS);
    ASSERT_EQ(classes.SetString("", "{11111111-2222-3333-4444-555555555555}"), ERROR_SUCCESS);
    ASSERT_EQ(machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\inkhorn.monitor\\clsid"), ERROR_SUCCESS);
    EXPECT_EQ(machine.StringOr("", ""), "{11111111-2222-3333-4444-555555555555}");
    Key root;
    ASSERT_EQ(root.Open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Deleting SOFTWARE\Classes removes what HKEY_CLASSES_ROOT stands for: opening it then fails
    // until a Create makes the path again.
    ASSERT_EQ(root.DeleteTree("Classes"), ERROR_SUCCESS);
    EXPECT_EQ(classes.Open(HKEY_CLASSES_ROOT, ""), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(classes.Create(HKEY_CLASSES_ROOT, "x"), ERROR_SUCCESS);  // made again on demand
}

TEST_F(RegistryTest, MovedAndReopenedHandlesKeepWorking) {
    Key key = MakeTestKey();
    Key moved = std::move(key);
    EXPECT_FALSE(key.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    ASSERT_EQ(moved.SetDword("n", 1), ERROR_SUCCESS);
    // Opening relative to itself with an empty path replaces the handle with one to the same key,
    // here with only KEY_READ, which Access() then reports.
    ASSERT_EQ(moved.Open(moved, "", KEY_READ), ERROR_SUCCESS);  // reopen through itself
    EXPECT_EQ(moved.DwordOr("n", 0), 1u);
    EXPECT_EQ(moved.Access(), KEY_READ);
    moved.Close();
    // After Close the read fails and DwordOr falls back to 0.
    EXPECT_EQ(moved.DwordOr("n", 0), 0u);
}

// Threads share handles and the process's connections; nothing is lost or torn.
TEST_F(RegistryTest, ThreadsReadAndWriteAtOnce) {
    Key key = MakeTestKey();
    constexpr int kThreads = 8;
    constexpr int kValues = 50;
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so the vector needs no lock, and the main thread reads
    // it only after every join.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Every thread writes distinctly named values into the shared key and strings into its own
        // subkey T<t>. Each iteration reads back its DWORD and snapshots all values while the
        // other threads write.
        threads.emplace_back([&, t] {
            Key own;
            if (own.Create(key, "T" + std::to_string(t)) != ERROR_SUCCESS) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                failures[t] += key.SetDword(name, static_cast<DWORD>(i)) != ERROR_SUCCESS;
                failures[t] += own.SetString(name, name) != ERROR_SUCCESS;
                failures[t] += key.DwordOr(name, 0xFFFFFFFF) != static_cast<DWORD>(i);
                std::vector<NamedValue> values;
                failures[t] += key.Values(values) != ERROR_SUCCESS;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    KeyInfo info;
    ASSERT_EQ(key.QueryInfo(info), ERROR_SUCCESS);
    // 8 threads times 50 values gives 400 values directly under key, and one subkey per thread
    // gives 8.
    EXPECT_EQ(info.values, DWORD{kThreads * kValues});
    EXPECT_EQ(info.subkeys, DWORD{kThreads});
}

// Sets and clears variables in the process environment, which the rows then reference.
TEST(RegistryExpand, ReferencesFromTheEnvironment) {
    ::setenv("KALDERA_EXPAND_TEST", "/srv/x", 1);
    ::unsetenv("KALDERA_EXPAND_UNSET");
    struct Row {
        const char* text;
        const char* expanded;
    };
    // %NAME%, $NAME and ${NAME} all expand. A name that is not set stays as written. A lone or
    // doubled % or $ and an unclosed ${ are copied unchanged.
    const Row rows[] = {
        {"%KALDERA_EXPAND_TEST%\\log", "/srv/x\\log"},
        {"$KALDERA_EXPAND_TEST/log", "/srv/x/log"},
        {"${KALDERA_EXPAND_TEST}log", "/srv/xlog"},
        {"%KALDERA_EXPAND_UNSET%", "%KALDERA_EXPAND_UNSET%"},
        {"$KALDERA_EXPAND_UNSET/a", "$KALDERA_EXPAND_UNSET/a"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"$$ ${ $", "$$ ${ $"},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ExpandEnvironmentStrings(row.text), row.expanded) << row.text;
    }
}

}  // namespace
}  // namespace kaldera::reg
