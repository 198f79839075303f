/*
 * Table test that runs each text through both finders and checks the expected value fault and name
 * fault. It covers "NULL" and "" (faults only as names), near-miss end lines, and the 1023-byte
 * limit reached with one-, two-, three- and four-byte characters. It also covers lone surrogates
 * and an embedded NUL, which is allowed.
 */
#include "interfaces/entry_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tallowin::EntryTextFault;
using tallowin::FindEntryNameFault;
using tallowin::FindEntryTextFault;

// Each text beside the fault it has as a value and as an entry name.
TEST(EntryText, TextsTheDataFileCannotHoldAreNamed) {
    struct Case {
        std::u16string text;
        std::optional<EntryTextFault> asValue;
        std::optional<EntryTextFault> asName;
    };
    const std::u16string longest(1023, u'a');
    // The 341 two-byte é characters make 682 bytes, and 341 ASCII letters bring the total to
    // exactly 1023, the largest length that passes.
    std::u16string longestWide(341, u'\u00e9');  // 682 bytes
    longestWide += std::u16string(341, u'a');    // 1023 bytes
    // The first 681 units of longestWide (682 + 340 bytes) plus one é make 1024 bytes, one over.
    // The 255 three-byte characters plus a surrogate pair make 769.
    const Case cases[] = {
        {u"plain", std::nullopt, std::nullopt},
        {u"", std::nullopt, EntryTextFault::kNoName},
        {u"NULL", std::nullopt, EntryTextFault::kNoName},
        {u"null", std::nullopt, std::nullopt},
        {u" NULL", std::nullopt, std::nullopt},
        {u"a\nb", EntryTextFault::kLineBreak, EntryTextFault::kLineBreak},
        {u"a\r", EntryTextFault::kLineBreak, EntryTextFault::kLineBreak},
        {u"____INFO_END____", EntryTextFault::kEndLine, EntryTextFault::kEndLine},
        {u"____FILE_END____", EntryTextFault::kEndLine, EntryTextFault::kEndLine},
        {u"____INFO_END____ ", std::nullopt, std::nullopt},
        {u"\uFEFF____FILE_END____", std::nullopt, std::nullopt},
        {u"____info_end____", std::nullopt, std::nullopt},
        {longest, std::nullopt, std::nullopt},
        {longest + u"a", EntryTextFault::kTooLong, EntryTextFault::kTooLong},
        {longestWide, std::nullopt, std::nullopt},
        {longestWide.substr(0, 681) + u"\u00e9", EntryTextFault::kTooLong, EntryTextFault::kTooLong},  // 1024
        {std::u16string(255, u'\u6f22') + u"\U0001F600", std::nullopt, std::nullopt},  // 765 + 4 bytes
        {u"\U0001F600", std::nullopt, std::nullopt},
        {std::u16string(1, u'\xD83D') + u"x", EntryTextFault::kNotUnicode, EntryTextFault::kNotUnicode},
        {std::u16string(1, u'\xDE00'), EntryTextFault::kNotUnicode, EntryTextFault::kNotUnicode},
        {std::u16string(u"a\0b", 3), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace names the text by its code-unit count, since the text itself may be 1023 units
        // long or hold surrogates and NULs.
        SCOPED_TRACE(testing::PrintToString(c.text.size()) + " code units");
        EXPECT_EQ(FindEntryTextFault(c.text), c.asValue);
        EXPECT_EQ(FindEntryNameFault(c.text), c.asName);
    }
}

}  // namespace
