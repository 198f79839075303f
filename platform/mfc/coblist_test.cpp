/*
 * Tests CObList through one scenario using stack-allocated Items. It builds the list from both
 * ends and with InsertBefore, then finds and removes by position, traverses backwards, removes
 * from the ends, appends the list to itself and moves it. Values walks the list from head to tail
 * with GetNext.
 */
#include "platform/mfc/coblist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item : CObject {
    explicit Item(int v) : value(v) {}
    int value;
};

std::vector<int> Values(const CObList& list) {
    std::vector<int> out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        // The cast holds because every pointer stored in these lists is an Item.
        out.push_back(static_cast<Item*>(list.GetNext(pos))->value);
    }
    return out;
}

}  // namespace

TEST(CObList, OrderPositionsAndRemoval) {
    Item one(1), two(2), three(3), four(4);
    CObList list;
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    list.AddTail(&two);
    list.AddHead(&one);
    POSITION p4 = list.AddTail(&four);
    // p4 names the node holding 4, so 3 lands between 2 and 4.
    list.InsertBefore(p4, &three);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.GetCount(), 4);

    POSITION p2 = list.Find(&two);
    ASSERT_NE(p2, nullptr);
    list.RemoveAt(p2);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(list.GetAt(list.FindIndex(2)), &four);
    // After the removal three elements remain, so index 3 is past the end.
    EXPECT_EQ(list.FindIndex(3), nullptr);

    POSITION back = list.GetTailPosition();
    std::vector<int> reversed;
    while (back != nullptr) {
        reversed.push_back(static_cast<Item*>(list.GetPrev(back))->value);
    }
    EXPECT_EQ(reversed, (std::vector<int>{4, 3, 1}));

    EXPECT_EQ(list.RemoveTail(), &four);
    EXPECT_EQ(list.RemoveHead(), &one);
    list.AddTail(list);  // appending itself doubles it once
    EXPECT_EQ(Values(list), (std::vector<int>{3, 3}));
    CObList moved(std::move(list));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(moved.GetCount(), 2);
    moved.RemoveAll();
    EXPECT_EQ(moved.GetTailPosition(), nullptr);
}
