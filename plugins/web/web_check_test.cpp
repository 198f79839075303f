// The web check's judgement of a page by its success flag, and the flag's number reading.
#include "plugins/web/web_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kaldera::plugins::web {
namespace {

std::string Page(std::size_t size) {
    return std::string(size, 'x');
}

long Sum(const std::string& text) {
    long sum = 0;
    for (unsigned char c : text) {
        sum += c;
    }
    return sum;
}

TEST(WebJudge, FlagsAsATable) {
    const std::string welcome = "<html><H1>WELCOME to Kaldera</H1></html>";
    std::string lowered = welcome;
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const long sum = Sum(lowered);
    struct Case {
        std::string page;
        std::string flag;
        bool pass;
    };
    const Case cases[] = {
        {Page(999), "SIZE:1000", true},
        {Page(1000), "SIZE:1000", true},
        {Page(1001), "size:1000", true},
        {Page(998), "SIZE:1000", false},
        {Page(1002), "Size:1000", false},
        {Page(5), "size: +5xyz", true},  // read as atoi reads: blanks, sign, digits
        {Page(1), "size:", true},        // no digits: 0, and 1 is within 1
        {welcome, "STR:Welcome", true},
        {welcome, "str:welcome to kaldera", true},
        {welcome, "str:goodbye", false},
        {welcome, "str:", true},  // an empty text always passes
        {welcome, "SUM:" + std::to_string(sum), true},
        {welcome, "sum:" + std::to_string(sum + 1), true},
        {welcome, "sum:" + std::to_string(sum - 1), true},
        {welcome, "sum:" + std::to_string(sum + 2), false},
        {welcome, "sum:" + std::to_string(Sum(welcome)), false},  // the sum of the page as it is
        {welcome, "abc", false},                                  // shorter than 4 characters
        {welcome, "Server Work OK !", false},                     // unknown forms never pass
        {welcome, "Default Flag", false},
        {"", "str:", false},  // an empty page fails
        {std::string("\0hidden", 7), "str:hidden", false},
        {std::string("ab\0cd", 5), "size:2", true},  // the page ends at its first NUL
        {std::string("ab\0cd", 5), "str:cd", false},
        {welcome, std::string("str:welcome\0junk", 16), true},  // and so does the flag
        {Page(10), "size:99999999999999999999", false},         // no overflow
        {Page(10), "sum:-99999999999999999999", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgePage(c.page, c.flag), c.pass) << "flag [" << c.flag << "] page size " << c.page.size();
    }
}

TEST(WebJudge, LeadingIntReadsLikeAtoi) {
    struct Case {
        const char* text;
        int value;
    };
    for (const Case& c : {Case{"42", 42}, Case{"  -7x", -7}, Case{"+3", 3}, Case{"", 0}, Case{"x1", 0},
                          Case{"2147483647", 2147483647}, Case{"99999999999", 2147483647},
                          Case{"-99999999999", -2147483647 - 1}, Case{"\t\n 12", 12}}) {
        EXPECT_EQ(LeadingInt(c.text), c.value) << c.text;
    }
}

}  // namespace
}  // namespace kaldera::plugins::web
