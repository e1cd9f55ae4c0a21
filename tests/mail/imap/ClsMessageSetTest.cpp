/*
 * Checks how ClsMessageSet turns its ids into comma-separated text and into copies of a range, and
 * how ClsMailboxes keeps and hands over ClsMailbox pointers. The set tests fill a set through
 * InsertId or setIds and read it back by index or as text. The mailbox test compares pointers, so
 * it can tell a transfer from a copy.
 */
#include "include/mail/ClsMessageSet.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "include/mail/ClsMailbox.h"
#include "include/mail/ClsMailboxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

std::vector<int> idsOf(const ClsMessageSet &set) {
    std::vector<int> v;
    for (int i = 0; i < set.GetCount(); ++i)
        v.push_back(set.GetId(i));
    return v;
}

} // namespace

TEST(ClsMessageSet, CommaListChunks) {
    struct Case {
        int ids;
        int n;
        std::vector<int> chunkSizes;
    };
    // A chunk size of 0 or less means no limit: 7 ids by -3 give one chunk of 7. An exact multiple
    // leaves no empty chunk at the end, so 2000 by 1000 gives two.
    const Case cases[] = {
        {0, 1000, {}},
        {2500, 1000, {1000, 1000, 500}},
        {2000, 1000, {1000, 1000}},
        {1000, 1000, {1000}},
        {7, 0, {7}},
        {7, -3, {7}},
        {5, 2, {2, 2, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ids) + " ids by " + std::to_string(c.n));
        ClsMessageSet set;
        for (int i = 1; i <= c.ids; ++i)
            set.InsertId(i);
        ExtPtrArray out;
        set.toCommaListChunks(c.n, out);
        std::vector<int> sizes;
        std::string all;
        for (int i = 0; i < out.getSize(); ++i) {
            std::string text = out.elementAtT<StringBuffer>(i)->getString();
            // A chunk of k ids has k - 1 commas. An empty chunk would therefore count as size 1,
            // so the case without ids must give no chunk at all.
            sizes.push_back(static_cast<int>(std::count(text.begin(), text.end(), ',')) + 1);
            all += (all.empty() ? "" : ",") + text;
        }
        EXPECT_EQ(sizes, c.chunkSizes);
        StringBuffer whole;
        set.toCommaList(whole);
        EXPECT_EQ(all, whole.getString()) << "the chunks joined are the whole list";
        out.removeAllObjects();
    }
}

TEST(ClsMessageSet, SetIdsAndSlices) {
    ClsMessageSet set;
    ExtIntArray ids;
    for (int v : {9, -4, 9, 2})
        ids.append(v);
    set.setIds(ids, false);
    EXPECT_FALSE(set.HasUids());
    EXPECT_EQ(idsOf(set), (std::vector<int>{9, -4, 9, 2})) << "a copy of the array, as it is";
    StringBuffer text;
    set.toCommaList(text);
    EXPECT_STREQ(text.getString(), "9,-4,9,2");

    struct Case {
        int first;
        int count;
        std::vector<int> expected;
    };
    // A negative start gives an empty slice and is not moved up to 0. The count is cut to what
    // remains: from index 2 the largest int yields just 9 and 2, though first + count would
    // overflow.
    const Case cases[] = {
        {0, 2, {9, -4}}, {1, 100, {-4, 9, 2}},    {3, 1, {2}}, {4, 1, {}}, {-1, 2, {}},
        {0, 0, {}},      {2, 2147483647, {9, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        std::unique_ptr<ClsMessageSet> slice(set.sliceCopy(c.first, c.count));
        EXPECT_EQ(idsOf(*slice), c.expected);
        EXPECT_FALSE(slice->HasUids());
    }
}

TEST(ClsMailboxes, OwnsAndTakesOver) {
    auto box = [](const char *name) {
        auto *b = new ClsMailbox();
        b->setName(name);
        return b;
    };
    ClsMailboxes list;
    list.appendMailbox(box("old"));
    list.appendMailbox(nullptr);
    EXPECT_EQ(list.getCount(), 1);
    ClsMailboxes other;
    other.appendMailbox(box("INBOX"));
    other.appendMailbox(box("Sent"));
    ClsMailbox *sent = other.getMailbox(1);
    // The list held "old" before, so a count of 2 afterwards shows that its contents are replaced,
    // not added to.
    list.takeOver(other);
    EXPECT_EQ(other.getCount(), 0);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list.getMailbox(1), sent) << "moved, not copied";
    EXPECT_STREQ(list.getMailbox(0)->getName().getString(), "INBOX");
    EXPECT_EQ(list.getMailbox(2), nullptr);
    EXPECT_EQ(list.getMailbox(-1), nullptr);
    // Taking over from itself must leave the list alone; clearing the target first would lose both
    // mailboxes.
    list.takeOver(list);
    EXPECT_EQ(list.getCount(), 2);
}
