/*
 * Tests CEmailUSER through its public calls. A table of typed lists checks each result code and
 * the users each list leaves. A second test checks argument errors, the written-back list and
 * Initialize. The helper All reads every user back through GetUserNumber and GetEmailUSER.
 */
#include "mailnet/email_user.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Users = std::vector<std::pair<std::string, std::string>>;  // name, address

Users All(CEmailUSER& list) {
    Users users;
    // Starting at -1, a failed count read runs the loop zero times.
    int count = -1;
    EXPECT_EQ(list.GetUserNumber(&count), 0);
    for (int i = 0; i < count; ++i) {
        CString name, address;
        EXPECT_EQ(list.GetEmailUSER(i, &name, &address), 0);
        users.emplace_back(name.str(), address.str());
    }
    return users;
}

}  // namespace

TEST(EmailUSER, ParsesTypedLists) {
    struct Case {
        const char* list;
        int result;
        Users users;
    };
    // Each case starts from a fresh CEmailUSER. On -200 the expected users are those added before
    // the failing item.
    const Case cases[] = {
        {";,;", 0, {}},
        {"  box@x.org \t", 0, {{"", "box@x.org"}}},
        {" \"O'Neil\" < on@x.org > trailing", 0, {{"O Neil", "on@x.org"}}},
        {"a@x.org;;b@x.org,Carl <c@x.org>", 0, {{"", "a@x.org"}, {"", "b@x.org"}, {"Carl", "c@x.org"}}},
        {"\"Doe, John\" <j@x.org>",
         0,
         {{"", "\"Doe"}, {"John", "j@x.org"}}},  // quotes do not protect a comma
        {"a@x.org;Ann <ann@x.org", -200, {{"", "a@x.org"}}},
        {"a@x.org;x>y <z@x.org>", -200, {{"", "a@x.org"}}},  // '>' before the first '<'
        {"\"q\"@x.org", 0, {{"", "\"q\"@x.org"}}},
    };
    for (const Case& c : cases) {
        CEmailUSER list;
        EXPECT_EQ(list.AddEmailUSER(c.list), c.result) << c.list;
        EXPECT_EQ(All(list), c.users) << c.list;
    }
}

TEST(EmailUSER, ArgumentsAndWriteBack) {
    CEmailUSER list;
    EXPECT_EQ(list.AddEmailUSER(""), -200);
    EXPECT_EQ(list.GetUserNumber(nullptr), -200);
    ASSERT_EQ(list.AddEmailUSER("Ann <a@x.org>; <>;b@x.org"), 0);
    ASSERT_EQ(list.AddEmailUSER("Nobody <>"), 0);
    CString name = "keep", address = "keep";
    EXPECT_EQ(list.GetEmailUSER(4, &name, &address), -200);
    EXPECT_EQ(list.GetEmailUSER(-1, &name, &address), -200);
    EXPECT_EQ(list.GetEmailUSER(0, nullptr, &address), -200);
    EXPECT_EQ(list.GetEmailUSER(0, &name, nullptr), -200);
    // Argument checks come before any write, so failed calls leave the outputs as they were.
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(address, "keep");
    CString text = "old";
    // The old text is emptied first, and both users without an address are left out.
    EXPECT_EQ(list.GetEmailUserList(&text), 0);
    EXPECT_EQ(text, "Ann <a@x.org>;b@x.org");  // users without address left out, no leading ';'
    list.Initialize();
    int count = -1;
    EXPECT_EQ(list.GetUserNumber(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list.GetEmailUserList(&text), 0);
    EXPECT_TRUE(text.IsEmpty());
}
