/*
 * Unit tests that pin down the CString behaviour the rest of the code relies on. A null pointer
 * acts as an empty string, and out-of-range positions and counts are clamped rather than rejected.
 * The tests also cover search results, trimming and editing return values, Format output of any
 * length, and writing through GetBuffer followed by ReleaseBuffer.
 */
#include "platform/mfc/cstring.h"

#include <gtest/gtest.h>

#include <cstring>

// Null must act as "" for every entry point: construction, assignment, append, comparison, search
// and a counted constructor.
TEST(CString, NullIsEmptyEverywhere) {
    CString s(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s = static_cast<const char*>(nullptr);
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_TRUE(s == static_cast<const char*>(nullptr));
    // Searching for a null (empty) pattern matches at index 0, as an empty substring does.
    EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(CString(nullptr, 5).GetLength(), 0);
    EXPECT_STREQ(static_cast<LPCTSTR>(s), "");
}

TEST(CString, SubstringsClampOutOfRange) {
    const CString s("Hello world");
    // Mid(-4, 2) giving "He" shows that a negative start is clamped to 0. Mid(3, -1) and Right(-1)
    // show that a negative count yields "".
    struct Case {
        CString got;
        const char* want;
    } cases[] = {
        {s.Mid(6), "world"},
        {s.Mid(6, 3), "wor"},
        {s.Mid(-4, 2), "He"},
        {s.Mid(40), ""},
        {s.Mid(3, -1), ""},
        {s.Left(5), "Hello"},
        {s.Left(99), "Hello world"},
        {s.Right(5), "world"},
        {s.Right(-1), ""},
        {s.SpanIncluding("Hel"), "Hell"},
        {s.SpanExcluding(" "), "Hello"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
    // An index past the end reads as '\0' instead of failing.
    EXPECT_EQ(s.GetAt(99), '\0');
    EXPECT_EQ(s[0], 'H');
}

TEST(CString, FindVariants) {
    const CString s("a.b.c");
    EXPECT_EQ(s.Find('.'), 1);
    EXPECT_EQ(s.Find('.', 2), 3);
    EXPECT_EQ(s.Find('.', 9), -1);
    EXPECT_EQ(s.Find("b.c"), 2);
    EXPECT_EQ(s.Find("x"), -1);
    EXPECT_EQ(s.ReverseFind('.'), 3);
    EXPECT_EQ(s.FindOneOf("cb"), 2);
}

TEST(CString, CaseTrimAndEdits) {
    CString s("  MiXed\t\r\n");
    s.TrimLeft();
    s.TrimRight();
    EXPECT_EQ(s, "MiXed");
    EXPECT_EQ(CString(s).MakeUpper(), "MIXED");
    EXPECT_EQ(CString(s).MakeLower(), "mixed");
    EXPECT_EQ(CString("xxabcxx").TrimLeft('x'), "abcxx");
    // TrimRight takes a set of characters: trailing 'x' and 'y' are stripped in any order, so
    // "xyabcyx" becomes "xyabc".
    EXPECT_EQ(CString("xyabcyx").TrimRight("xy"), "xyabc");
    EXPECT_EQ(CString("   ").TrimRight(), "");
    // Bytes of a UTF-8 sequence are left alone by the ASCII mapping.
    EXPECT_EQ(CString("\xc3\xa9t\xc3\xa9").MakeUpper(), "\xc3\xa9T\xc3\xa9");

    CString r("a-b-c");
    // Replace, Remove, Insert and Delete return counts as follows: Replace returns the number of
    // replacements, Remove the number of characters removed, and Insert and Delete the new length.
    // For example, "a--b--c" loses 4 dashes, and "abc" with "XY" inserted at 1 becomes "aXYbc",
    // length 5.
    EXPECT_EQ(r.Replace("-", "--"), 2);
    EXPECT_EQ(r, "a--b--c");
    EXPECT_EQ(r.Remove('-'), 4);
    EXPECT_EQ(r.Insert(1, "XY"), 5);
    EXPECT_EQ(r.Delete(1, 2), 3);
    // An insert position past the end appends.
    EXPECT_EQ(r.Insert(99, '!'), 4);
    EXPECT_EQ(r, "abc!");
    // The length stays 4, so a negative start deletes nothing.
    EXPECT_EQ(r.Delete(-1, 2), 4);
    EXPECT_EQ(CString("abc").MakeReverse(), "cba");
}

TEST(CString, FormatAnyLength) {
    CString s;
    s.Format("%s=%d", "x", 42);
    EXPECT_EQ(s, "x=42");
    std::string big(10000, 'z');
    s.Format("[%s]", big.c_str());
    // 10000 'z's plus the two brackets give 10002, so Format must grow past any small fixed
    // buffer.
    EXPECT_EQ(s.GetLength(), 10002);
}

TEST(CString, BufferRoundTrip) {
    CString s("abc");
    char* p = s.GetBuffer(10);
    std::strcpy(p, "hello");
    // ReleaseBuffer with no argument takes the length from the NUL that strcpy wrote.
    s.ReleaseBuffer();
    EXPECT_EQ(s, "hello");
    // GetBufferSetLength(3) cuts "hello" to "hel" before 'J' overwrites the first byte.
    p = s.GetBufferSetLength(3);
    p[0] = 'J';
    s.ReleaseBuffer(3);
    EXPECT_EQ(s, "Jel");
}

TEST(CString, ComparisonsAndConcatenation) {
    CString a("abc");
    EXPECT_TRUE(a < CString("abd"));
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_FALSE(a != "abc");
    EXPECT_EQ(a.CompareNoCase("ABC"), 0);
    EXPECT_LT(a.Compare("b"), 0);
    EXPECT_EQ(a + "d" + 'e' + CString("f"), "abcdef");
    EXPECT_EQ('<' + a, "<abc");
    EXPECT_EQ(CString('-', 3), "---");
}
