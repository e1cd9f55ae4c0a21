/*
 * Checks a growable array of untyped pointers, with attention to who owns the elements. Most tests
 * store addresses of static cells, which are compared but never freed, while the deletion tests
 * store heap objects or raw blocks and watch what becomes of them. Removing, replacing and
 * clearing leave elements alive; only the two bulk deletion calls release them. Several tests also
 * look at slots beyond the count, which must be null after a removal, and the last ones cover
 * copying out and sorting.
 */
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"
#include "foundation/core/VantrelObject.h"

#include <gtest/gtest.h>

#include <vector>

using vantrel::ExtPtrArray;

namespace {

// Distinct addresses to store; the array never looks at what they point to.
int g_cells[8];

// Valid for 0 to 7 only, so longer runs use i % 8. Neighbouring elements still differ, which
// exposes an element shifted by one.
void *cell(int i) {
    return &g_cells[i];
}

std::vector<void *> contents(const ExtPtrArray &a) {
    std::vector<void *> out;
    for (int i = 0; i < a.getSize(); ++i)
        out.push_back(a.elementAt(i));
    return out;
}

// Counts its destructions, to see which elements an operation deletes.
struct Tracked : vantrel::VantrelObject {
    explicit Tracked(int &deaths) : deaths(deaths) {}
    ~Tracked() override { ++deaths; }
    int &deaths;
};

} // namespace

TEST(ExtPtrArray, GrowthFollowsTheCapacity) {
    struct Case {
        const char *what;
        int initialCapacity; // 0 with step 0 means the default constructor
        int step;
        int appends;
        int capacity;
        int growBy;
    };
    // Capacity grows by the step, which then follows the new capacity: 0 + 5 = 5, 5 + 5 = 10, 10 +
    // 10 = 20. If the sum doesn't exceed the needed count, count + 1 is used: 1 + 1 = 2 for two
    // elements gives 3. The cap limits only a raised step, so 100000 + 60000 = 160000 leaves step
    // 100000, while a starting step of 200000 stays.
    const Case cases[] = {
        {"default, first element allocates 5 slots", 0, 0, 1, 5, 5},
        {"default, five elements fit", 0, 0, 5, 5, 5},
        {"default, sixth element: capacity and step 10", 0, 0, 6, 10, 10},
        {"default, eleventh element doubles to 20", 0, 0, 11, 20, 20},
        {"default, twenty-first element doubles to 40", 0, 0, 21, 40, 40},
        {"sized, values below 1 become 5", -1, -7, 6, 10, 10},
        {"sized, own step used", 3, 2, 4, 5, 5},
        {"step too small for the count: count + 1", 1, 1, 2, 3, 3},
        {"step capped at 100000", 100000, 60000, 100001, 160000, 100000},
        {"step already past the cap is kept", 10, 200000, 11, 200010, 200000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Row values 0 and 0 select the default constructor, so a sized array with both values 0
        // can't be expressed in this table.
        ExtPtrArray *a = (c.initialCapacity == 0 && c.step == 0)
                             ? new ExtPtrArray()
                             : new ExtPtrArray(c.initialCapacity, c.step);
        for (int i = 0; i < c.appends; ++i)
            a->append(cell(i % 8));
        EXPECT_EQ(a->getSize(), c.appends);
        EXPECT_EQ(a->getCapacity(), c.capacity);
        EXPECT_EQ(a->getGrowBy(), c.growBy);
        for (int i = 0; i < c.appends; ++i) {
            if (a->elementAt(i) != cell(i % 8)) {
                ADD_FAILURE() << "element " << i << " lost in growth";
                // One report per row is enough; the largest row holds 100001 elements.
                break;
            }
        }
        delete a;
    }
}

TEST(ExtPtrArray, DefaultArrayHasNoSlotsUntilFirstUse) {
    ExtPtrArray a;
    // Slots are allocated on first insertion, so every operation below has to cope with a null
    // slot array.
    EXPECT_EQ(a.getArray(), nullptr);
    EXPECT_EQ(a.getCapacity(), 0);
    EXPECT_EQ(a.elementAt(0), nullptr);
    EXPECT_EQ(a.lastElement(), nullptr);
    EXPECT_EQ(a.pop(), nullptr);
    a.removeAll();
    a.removeAllObjects();
    a.deleteAll();
    a.removeValue(cell(0));
    EXPECT_EQ(a.getSize(), 0);
}

TEST(ExtPtrArray, InsertAtClampsTheIndex) {
    struct Case {
        const char *what;
        int index;
        std::vector<int> expected; // cell numbers; 7 is the inserted one
    };
    const Case cases[] = {
        {"negative index inserts at the front", -3, {7, 0, 1, 2}},
        {"index 0", 0, {7, 0, 1, 2}},
        {"inner index moves later elements up", 1, {0, 7, 1, 2}},
        {"index == count appends", 3, {0, 1, 2, 7}},
        {"index past the count appends", 13, {0, 1, 2, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray a;
        for (int i = 0; i < 3; ++i)
            a.append(cell(i));
        a.insertAt(c.index, cell(7));
        // The table holds cell numbers, which are turned into addresses here for comparison with
        // the stored pointers.
        std::vector<void *> expected;
        for (int n : c.expected)
            expected.push_back(cell(n));
        EXPECT_EQ(contents(a), expected);
    }
}

TEST(ExtPtrArray, InsertAtGrowsAFullArray) {
    ExtPtrArray a;
    for (int i = 0; i < 5; ++i)
        a.append(cell(i));
    // Five elements fill the first five slots, so the insertion has to grow to 10 and also move
    // every element up by one.
    a.insertAt(0, cell(7));
    EXPECT_EQ(a.getCapacity(), 10);
    EXPECT_EQ(contents(a),
              (std::vector<void *>{cell(7), cell(0), cell(1), cell(2), cell(3), cell(4)}));
}

TEST(ExtPtrArray, SetAtPadsWithNullsAndKeepsReplacedElements) {
    ExtPtrArray a;
    // On an empty array this makes five elements, with indexes 0 to 3 null.
    a.setAt(4, cell(1));
    ASSERT_EQ(a.getSize(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.elementAt(i), nullptr) << i;
    EXPECT_EQ(a.elementAt(4), cell(1));

    int deaths = 0;
    Tracked *old = new Tracked(deaths);
    a.setAt(2, old);
    // Replacing an element doesn't delete it. The caller still owns the old object, so the test
    // deletes it itself.
    a.setAt(2, cell(2));
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(a.getSize(), 5);
    EXPECT_EQ(a.elementAt(2), cell(2));
    delete old;

    // A negative index is ignored and leaves the count at 5.
    a.setAt(-1, cell(3));
    EXPECT_EQ(a.getSize(), 5);

    // Index 12 needs 13 elements, more than the five slots hold, so growth and null padding happen
    // in one call.
    a.setAt(12, cell(5));
    EXPECT_EQ(a.getSize(), 13);
    EXPECT_EQ(a.elementAt(11), nullptr);
    EXPECT_EQ(a.lastElement(), cell(5));
}

TEST(ExtPtrArray, OutOfRangeReadsAndRemovals) {
    ExtPtrArray a;
    for (int i = 0; i < 3; ++i)
        a.append(cell(i));
    struct Case {
        const char *what;
        int index;
    };
    // Index 3 equals the count and is the first invalid one; INT32_MIN guards against index
    // arithmetic that overflows.
    const Case cases[] = {{"-1", -1}, {"count", 3}, {"far past", 1000}, {"INT_MIN", INT32_MIN}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(a.elementAt(c.index), nullptr);
        EXPECT_EQ(a.elementAtT<int>(c.index), nullptr);
        EXPECT_EQ(a.removeAt(c.index), nullptr);
        EXPECT_EQ(a.getSize(), 3);
    }
}

TEST(ExtPtrArray, RemoveAtAndPopCloseTheGap) {
    ExtPtrArray a;
    for (int i = 0; i < 4; ++i)
        a.append(cell(i));
    EXPECT_EQ(a.removeAt(1), cell(1));
    EXPECT_EQ(contents(a), (std::vector<void *>{cell(0), cell(2), cell(3)}));
    // Removal shifts later elements down and must null the vacated slot. Index 3 is past the count
    // but still inside the five allocated slots.
    EXPECT_EQ(a.getArray()[3], nullptr) << "slot beyond the count";
    EXPECT_EQ(a.pop(), cell(3));
    EXPECT_EQ(a.pop(), cell(2));
    EXPECT_EQ(a.pop(), cell(0));
    EXPECT_EQ(a.pop(), nullptr);
    EXPECT_EQ(a.getSize(), 0);
}

TEST(ExtPtrArray, RemoveAllKeepsElementsAliveAndSlots) {
    int deaths = 0;
    Tracked *t = new Tracked(deaths);
    ExtPtrArray a;
    a.append(t);
    a.append(cell(1));
    // Remembers the slot address to show that removeAll empties the array without allocating or
    // releasing the slots.
    void **slots = a.getArray();
    a.removeAll();
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(a.getArray(), slots);
    a.append(cell(2));
    EXPECT_EQ(contents(a), std::vector<void *>{cell(2)});
    // removeAll left the object alive, so it has to be freed here.
    delete t;
}

TEST(ExtPtrArray, RemoveAllObjectsDeletesThroughTheVirtualDestructor) {
    int deaths = 0;
    ExtPtrArray a;
    a.append(new Tracked(deaths));
    // A null element must be tolerated by the deletion loop.
    a.append(nullptr);
    a.append(new Tracked(deaths));
    a.append(new vantrel::VantrelInt(5));
    a.removeAllObjects();
    // Elements are stored as void pointers, so reaching the Tracked destructor twice shows that
    // deletion goes through the base class. The VantrelInt is also an element but doesn't touch
    // the counter.
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(a.getSize(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.getArray()[i], nullptr);
}

TEST(ExtPtrArray, DeleteAllFreesRawBlocks) {
    ExtPtrArray a;
    // These are plain memory blocks without a destructor, so they need deleteAll; removeAllObjects
    // would treat them as objects.
    a.append(vantrel::vtStrdup("one"));
    a.append(nullptr);
    a.append(vantrel::vtAlloc(100));
    a.deleteAll(); // LeakSanitizer reports any block left behind
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(a.getArray()[0], nullptr);
}

TEST(ExtPtrArray, IndexOfAndRemoveValue) {
    struct Case {
        const char *what;
        std::vector<int> before;
        int remove;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"every occurrence goes, order kept", {0, 1, 0, 2, 0, 3}, 0, {1, 2, 3}},
        {"absent value changes nothing", {1, 2}, 5, {1, 2}},
        {"all elements equal", {4, 4, 4}, 4, {}},
        {"last element", {1, 2, 3}, 3, {1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray a;
        for (int n : c.before)
            a.append(cell(n));
        // Works out the expected index from the table row: the first match, or -1 when the value
        // is absent. It is checked before removeValue changes the array.
        int first = -1;
        for (size_t i = 0; i < c.before.size(); ++i) {
            if (c.before[i] == c.remove) {
                first = static_cast<int>(i);
                break;
            }
        }
        EXPECT_EQ(a.indexOf(cell(c.remove)), first);
        a.removeValue(cell(c.remove));
        std::vector<void *> expected;
        for (int n : c.after)
            expected.push_back(cell(n));
        EXPECT_EQ(contents(a), expected);
        // Covers the slots freed by the removal: in the first row six elements shrink to three, so
        // slots 3 to 5 must be null.
        for (size_t i = c.after.size(); i < c.before.size(); ++i)
            EXPECT_EQ(a.getArray()[i], nullptr) << "slot " << i << " beyond the count";
    }
}

TEST(ExtPtrArray, CopyToCopiesTheCountPointers) {
    ExtPtrArray a;
    for (int i = 0; i < 3; ++i)
        a.append(cell(i));
    // The fourth entry is a guard that must keep cell 7, since only three pointers are copied.
    void *out[4] = {nullptr, nullptr, nullptr, cell(7)};
    a.copyTo(out);
    EXPECT_EQ(out[0], cell(0));
    EXPECT_EQ(out[2], cell(2));
    EXPECT_EQ(out[3], cell(7));
}

namespace {
// The arguments point to slots, not to elements, so two dereferences are needed to reach the int.
// Comparing instead of subtracting yields -1, 0 or 1 without overflow.
int compareTargets(const void *a, const void *b) {
    int x = **static_cast<int *const *>(a);
    int y = **static_cast<int *const *>(b);
    return (x > y) - (x < y);
}
int mustNotBeCalled(const void *, const void *) {
    ADD_FAILURE() << "comparison called on an empty array";
    return 0;
}
} // namespace

TEST(ExtPtrArray, SortWithSortsWholePointers) {
    // Values not in address order, so sorting by value must move whole 8-byte slots.
    int storage[9] = {70, 10, 50, 30, 90, 20, 60, 40, 80};
    ExtPtrArray a;
    // The array stores addresses into storage, so sorting reorders the pointers and leaves the
    // integers where they are.
    for (int &v : storage)
        a.append(&v);
    a.sortWith(compareTargets);
    ASSERT_EQ(a.getSize(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(*a.elementAtT<int>(i), (i + 1) * 10) << i;

    // Covers both kinds of empty array: one without any slots and one with four allocated but
    // unused slots. Neither may call the comparison.
    ExtPtrArray empty;
    empty.sortWith(mustNotBeCalled);
    ExtPtrArray emptied(4, 4);
    emptied.sortWith(mustNotBeCalled);
}
