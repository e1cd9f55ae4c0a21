/*
 * Checks a doubly linked list whose items carry pointer-sized integers. Most tests change a list
 * and then pass it to one helper, which verifies the links in both directions, the ends and the
 * count before returning the values. The list owns its items, but it frees the values only when
 * asked to. While a list is marked busy, reading is allowed and a change aborts the process, which
 * the last test observes in child processes.
 */
#include "foundation/containers/VT_List.h"
#include "foundation/core/Memory.h"

#include <gtest/gtest.h>

#include <vector>

using vantrel::VT_List;
using vantrel::VT_ListItem;

namespace {

// The values walking forward, after checking that the backward walk, the ends and the count
// agree with it.
std::vector<uintptr_t> walk(const VT_List &list) {
    std::vector<uintptr_t> forward;
    // Trails one step behind p. It is null at the head, whose back link must be null too, and
    // after the loop it is the last item, or null for an empty list, which is what the tail must
    // equal.
    const VT_ListItem *prev = nullptr;
    for (const VT_ListItem *p = list.getHead(); p; p = p->getNext()) {
        EXPECT_EQ(p->getPrev(), prev) << "broken back link at value " << p->getValue();
        forward.push_back(p->getValue());
        prev = p;
    }
    EXPECT_EQ(list.getTail(), prev);
    std::vector<uintptr_t> backward;
    // Inserting at the front reverses the backward walk, so both vectors can be compared directly.
    for (const VT_ListItem *p = list.getTail(); p; p = p->getPrev())
        backward.insert(backward.begin(), p->getValue());
    EXPECT_EQ(backward, forward);
    EXPECT_EQ(list.getCount(), static_cast<int>(forward.size()));
    EXPECT_EQ(list.isEmpty(), forward.empty());
    return forward;
}

// Returns the items in list order, so a test can name one by its index.
std::vector<VT_ListItem *> build(VT_List &list, const std::vector<uintptr_t> &values) {
    std::vector<VT_ListItem *> items;
    for (uintptr_t v : values)
        items.push_back(list.addTail(v));
    return items;
}

} // namespace

TEST(VT_List, RemoveItemUnlinksEveryPosition) {
    struct Case {
        const char *what;
        std::vector<uintptr_t> values;
        size_t remove;
        std::vector<uintptr_t> after;
    };
    const Case cases[] = {
        {"only item", {1}, 0, {}},       {"head", {1, 2, 3}, 0, {2, 3}},
        {"tail", {1, 2, 3}, 2, {1, 2}},  {"inner", {1, 2, 3}, 1, {1, 3}},
        {"head of two", {1, 2}, 0, {2}}, {"tail of two", {1, 2}, 1, {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VT_List list;
        auto items = build(list, c.values);
        // For the only item, both ends have to become null; for an item at one end, that end must
        // move to its neighbour.
        list.removeItem(items[c.remove]);
        EXPECT_EQ(walk(list), c.after);
        if (c.after.empty()) {
            EXPECT_EQ(list.getHead(), nullptr);
            EXPECT_EQ(list.getTail(), nullptr);
        }
        list.addTail(9); // the list stays usable after the unlink
        auto expected = c.after;
        expected.push_back(9);
        EXPECT_EQ(walk(list), expected);
    }
}

TEST(VT_List, PopEnds) {
    VT_List list;
    // An empty list gives 0, so a stored 0 cannot be told from no value by the result alone.
    EXPECT_EQ(list.popHead(), 0u);
    EXPECT_EQ(list.popTail(), 0u);
    EXPECT_EQ(list.getHeadValue(), 0u);
    EXPECT_EQ(list.getTailValue(), 0u);

    list.addTail(5);
    // Taking the only item from the head must clear the tail as well.
    EXPECT_EQ(list.popHead(), 5u);
    EXPECT_EQ(list.getHead(), nullptr);
    EXPECT_EQ(list.getTail(), nullptr);
    EXPECT_TRUE(list.isEmpty());

    list.addTail(2);
    list.addHead(1);
    list.addTail(3);
    EXPECT_EQ(walk(list), (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(list.getHeadValue(), 1u);
    EXPECT_EQ(list.getTailValue(), 3u);
    EXPECT_EQ(list.popTail(), 3u);
    EXPECT_EQ(list.popHead(), 1u);
    EXPECT_EQ(list.popTail(), 2u);
    EXPECT_EQ(walk(list), std::vector<uintptr_t>{});
}

TEST(VT_List, LinkingExistingItems) {
    VT_List list;
    // A null item is ignored and must not be counted.
    list.addHeadItem(nullptr);
    list.addTailItem(nullptr);
    EXPECT_TRUE(list.isEmpty());

    // Items linked in this way pass to the list, so they are allocated with new and not deleted
    // here.
    VT_ListItem *b = new VT_ListItem(2);
    list.addHeadItem(b);
    list.addTailItem(new VT_ListItem(4));
    list.addHeadItem(new VT_ListItem(1));
    EXPECT_EQ(walk(list), (std::vector<uintptr_t>{1, 2, 4}));

    VT_ListItem *c = list.insertValueAfter(3, b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getValue(), 3u);
    EXPECT_EQ(walk(list), (std::vector<uintptr_t>{1, 2, 3, 4}));

    list.insertAfter(new VT_ListItem(5), list.getTail());
    EXPECT_EQ(list.getTailValue(), 5u) << "inserting after the tail makes a new tail";
    EXPECT_EQ(walk(list), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));

    // Without a position nothing is inserted and null is returned; the count of 5 below confirms
    // this.
    EXPECT_EQ(list.insertValueAfter(6, nullptr), nullptr);
    list.insertAfter(nullptr, b);
    EXPECT_EQ(list.getCount(), 5);
}

TEST(VT_List, SearchAndReplace) {
    VT_List list;
    auto items = build(list, {10, 20, 30, 20});
    EXPECT_EQ(list.findValue(20), 20u);
    // A miss is reported as 0, which makes searching for the value 0 ambiguous.
    EXPECT_EQ(list.findValue(40), 0u);
    EXPECT_EQ(list.containsItem(items[2]), items[2]);
    // Has the same value as items[2] but was never linked. containsItem compares addresses and so
    // rejects it, while equals compares values and accepts it.
    VT_ListItem stranger(30);
    EXPECT_EQ(list.containsItem(&stranger), nullptr);
    EXPECT_EQ(list.containsItem(nullptr), nullptr);
    EXPECT_TRUE(items[2]->equals(stranger));
    EXPECT_FALSE(items[0]->equals(stranger));

    EXPECT_EQ(list.replaceValue(20, 21), items[1]) << "the first holder is replaced";
    EXPECT_EQ(list.replaceValue(99, 1), nullptr);
    EXPECT_EQ(walk(list), (std::vector<uintptr_t>{10, 21, 30, 20}));

    // The first 20 has become 21, so this removes the one at the tail.
    list.removeValue(20);
    list.removeValue(99);
    EXPECT_EQ(walk(list), (std::vector<uintptr_t>{10, 21, 30}));
}

TEST(VT_List, DeleteAllItemsAndValuesFreesValues) {
    VT_List list;
    // These values must be pointers from the library's own allocation functions, because the call
    // below frees them. The 0 between them checks that an empty value is tolerated.
    list.addTail(reinterpret_cast<uintptr_t>(vantrel::vtStrdup("a")));
    list.addTail(0);
    list.addTail(reinterpret_cast<uintptr_t>(vantrel::vtAlloc(64)));
    list.deleteAllItemsAndValues(); // LeakSanitizer reports a value left behind
    EXPECT_EQ(walk(list), std::vector<uintptr_t>{});
    // The value 1 is not a pointer, so only deleteAllItems, which leaves values alone, may be used
    // here.
    list.addTail(1);
    list.deleteAllItems();
    EXPECT_EQ(list.getHead(), nullptr);
}

TEST(VT_List, MoveToReplacesTheOthersItems) {
    struct Case {
        const char *what;
        std::vector<uintptr_t> source;
        std::vector<uintptr_t> target;
    };
    const Case cases[] = {
        {"onto an empty list", {1, 2, 3}, {}},
        {"onto a non-empty list (its items are freed)", {1, 2}, {7, 8, 9}},
        {"an empty list empties the other", {}, {7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VT_List from, to;
        build(from, c.source);
        build(to, c.target);
        from.moveTo(to);
        EXPECT_EQ(walk(to), c.source);
        EXPECT_EQ(walk(from), std::vector<uintptr_t>{});
        // The source must be reset by the move; a tail left pointing at an item now in the other
        // list would spoil both.
        from.addTail(4);
        EXPECT_EQ(walk(from), std::vector<uintptr_t>{4});
    }
    VT_List self;
    build(self, {1, 2});
    // Moving onto itself must change nothing. Freeing the target's items first would destroy the
    // very items to be moved.
    self.moveTo(self);
    EXPECT_EQ(walk(self), (std::vector<uintptr_t>{1, 2}));
}

TEST(VT_List, BusyAllowsReadsAndEndsCleanly) {
    VT_List list;
    build(list, {1, 2});
    list.beginBusy();
    // Busy marks nest, so each begin needs its own end before changes are allowed again.
    list.beginBusy();
    EXPECT_EQ(list.findValue(2), 2u);
    EXPECT_EQ(list.getHeadValue(), 1u);
    list.endBusy();
    list.endBusy();
    list.endBusy(); // an extra end does not wrap the counter
    // Would abort if the counter were not back at zero.
    list.addTail(3);
    EXPECT_EQ(walk(list), (std::vector<uintptr_t>{1, 2, 3}));
}

TEST(VT_ListDeathTest, ChangeWhileBusyAborts) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which is more reliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(VT_List &);
    };
    const Case cases[] = {
        {"addTail", [](VT_List &l) { l.addTail(5); }},
        {"addHead", [](VT_List &l) { l.addHead(5); }},
        {"popHead", [](VT_List &l) { l.popHead(); }},
        {"removeItem", [](VT_List &l) { l.removeItem(l.getTail()); }},
        {"removeValue", [](VT_List &l) { l.removeValue(1); }},
        {"insertValueAfter", [](VT_List &l) { l.insertValueAfter(5, l.getHead()); }},
        {"deleteAllItems", [](VT_List &l) { l.deleteAllItems(); }},
        {"moveTo",
         [](VT_List &l) {
             VT_List other;
             l.moveTo(other);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The list is built inside the statement, so it lives and dies in the child. The parent
        // checks the message on standard error and goes on to the next case.
        EXPECT_DEATH(
            {
                VT_List list;
                list.addTail(1);
                list.beginBusy();
                c.change(list);
            },
            "VT_List changed while busy");
    }
}
