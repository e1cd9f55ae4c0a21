/*
 * Checks a growable array of 32-bit integers through its public calls, comparing size, capacity,
 * growth step and contents with worked-out values. Tables of cases drive the tests with many
 * inputs, and SCOPED_TRACE names the failing row. Stored elements are read back either singly or
 * as a vector copied from the raw array. Bad indexes are expected to be clamped, ignored or
 * answered with 0, depending on the operation.
 */
#include "foundation/containers/ExtIntArray.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using vantrel::ExtIntArray;

namespace {
// Copies exactly getSize() values from the raw array, so unused capacity never enters a
// comparison.
std::vector<int32_t> contents(const ExtIntArray &a) {
    return std::vector<int32_t>(a.getArray(), a.getArray() + a.getSize());
}

void fill(ExtIntArray &a, const std::vector<int32_t> &values) {
    for (int32_t v : values)
        a.append(v);
}
} // namespace

TEST(ExtIntArray, GrowthFollowsTheCapacity) {
    struct Case {
        const char *what;
        bool defaultBuilt;
        int initialCapacity;
        int step;
        int appends;
        int capacity;
        int growBy;
    };
    // Growth adds the step to the capacity, then raises the step to the new capacity: 80 + 200 =
    // 280, then 280 + 280 = 560. When the step adds nothing, capacity rises to the needed count,
    // so 2 becomes 3. The last row reaches 400000 + 300000 = 700000, but its step stops at 500000.
    const Case cases[] = {
        {"default, 80 values fit", true, 0, 0, 80, 80, 200},
        {"default, 81st value: capacity and step 280", true, 0, 0, 81, 280, 280},
        {"default, 281st value doubles to 560", true, 0, 0, 281, 560, 560},
        {"capacity below 1 becomes 2", false, 0, 3, 2, 2, 3},
        {"step 0 still grows", false, 0, 0, 3, 3, 3},
        {"step 0, then doubling", false, 0, 0, 4, 6, 6},
        {"negative step still grows", false, 2, -5, 3, 3, 3},
        {"step capped at 500000", false, 400000, 300000, 400001, 700000, 500000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor is picked per row, so the array lives on the heap. EXPECT failures don't
        // leave the loop body, so the delete below is still reached.
        ExtIntArray *a =
            c.defaultBuilt ? new ExtIntArray() : new ExtIntArray(c.initialCapacity, c.step);
        int last = 0;
        for (int i = 0; i < c.appends; ++i)
            last = a->append(i * 3);
        // append returns the new element count, not the index of the added value.
        EXPECT_EQ(last, c.appends);
        EXPECT_EQ(a->getCapacity(), c.capacity);
        EXPECT_EQ(a->getGrowBy(), c.growBy);
        for (int i = 0; i < c.appends; ++i) {
            if (a->elementAt(i) != i * 3) {
                ADD_FAILURE() << "value " << i << " lost in growth";
                // Stops at the first lost value; otherwise one bad growth could log up to 400001
                // failures.
                break;
            }
        }
        delete a;
    }
}

TEST(ExtIntArray, SetGrowByZeroStillGrows) {
    ExtIntArray a;
    a.setGrowBy(0);
    for (int i = 0; i < 82; ++i)
        a.append(i);
    EXPECT_EQ(a.getSize(), 82);
    // The 81st value finds step 0, so capacity and step both become 81; the 82nd then gives 81 +
    // 81 = 162.
    EXPECT_EQ(a.getCapacity(), 162);
    EXPECT_EQ(a.elementAt(81), 81);
}

TEST(ExtIntArray, InsertAtClampsTheIndex) {
    struct Case {
        const char *what;
        int index;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"negative index inserts at the front", -3, {9, 1, 2, 3}},
        {"inner index", 2, {1, 2, 9, 3}},
        {"index == count appends", 3, {1, 2, 3, 9}},
        {"index past the count appends", 13, {1, 2, 3, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtIntArray a(3, 1);
        fill(a, {1, 2, 3});
        a.insertAt(c.index, 9);
        EXPECT_EQ(contents(a), c.expected);
    }
}

TEST(ExtIntArray, SetAtAndAddAtPadWithZeros) {
    ExtIntArray a(2, 1);
    a.append(5);
    // Writing past the count extends the array to index + 1 elements, here from 1 to 4, with zeros
    // at 1 and 2.
    a.setAt(3, 7);
    EXPECT_EQ(contents(a), (std::vector<int32_t>{5, 0, 0, 7}));
    a.setAt(0, 6);
    // Index 5 doesn't exist yet, so the addition starts from 0 and stores 4, with index 4 padded.
    a.addAt(5, 4);
    EXPECT_EQ(contents(a), (std::vector<int32_t>{6, 0, 0, 7, 0, 4}));
    a.addAt(3, -10);
    EXPECT_EQ(a.elementAt(3), -3);
    // Negative indexes are ignored here, unlike in insertAt, which clamps them to the front.
    a.setAt(-1, 1);
    a.addAt(-1, 1);
    EXPECT_EQ(a.getSize(), 6);
    a.setAt(1, INT32_MAX);
    a.addAt(1, 1);
    EXPECT_EQ(a.elementAt(1), INT32_MIN) << "32-bit addition wraps";
}

TEST(ExtIntArray, OutOfRangeAndEmpty) {
    ExtIntArray a;
    EXPECT_EQ(a.lastElement(), 0);
    EXPECT_EQ(a.pop(), 0);
    fill(a, {4, 5});
    // With two elements, 2 is the first invalid index; a failed removal must leave the size alone.
    for (int i : {-1, 2, 100, INT_MIN}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.elementAt(i), 0);
        a.removeAt(i);
        EXPECT_EQ(a.getSize(), 2);
    }
    a.removeAt(0);
    EXPECT_EQ(contents(a), std::vector<int32_t>{5});
    EXPECT_EQ(a.lastElement(), 5);
    EXPECT_EQ(a.pop(), 5);
    EXPECT_EQ(a.getSize(), 0);
    fill(a, {1, 2});
    // clear drops the elements but keeps the allocated room for reuse.
    int capacity = a.getCapacity();
    a.clear();
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(a.getCapacity(), capacity);
}

TEST(ExtIntArray, IndexOfFrom) {
    ExtIntArray a;
    fill(a, {5, 7, 5, 9});
    struct Case {
        const char *what;
        int32_t value;
        int start;
        int expected;
    };
    // The start index is inclusive: 5 is found at 2 from start 2, while start 3 leaves only the 9.
    const Case cases[] = {
        {"first from 0", 5, 0, 0},         {"skips before start", 5, 1, 2},
        {"found at start", 5, 2, 2},       {"none after start", 5, 3, -1},
        {"start == count", 9, 4, -1},      {"start past count", 9, 100, -1},
        {"negative start as 0", 7, -2, 1}, {"absent", 8, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(a.indexOfFrom(c.value, c.start), c.expected);
    }
    EXPECT_EQ(a.indexOf(9), 3);
    EXPECT_EQ(a.indexOf(1), -1);
}

TEST(ExtIntArray, CountGreaterThanIsSigned) {
    ExtIntArray a;
    fill(a, {-5, -1, 0, 1, INT32_MAX, INT32_MIN});
    struct Case {
        const char *what;
        int32_t value;
        int expected;
    };
    // Above -1 lie 0, 1 and INT32_MAX, hence 3. An unsigned comparison would treat -1 as the
    // largest value and count none.
    const Case cases[] = {
        {"negatives are small", -1, 3},
        {"INT_MIN: all but itself", INT32_MIN, 5},
        {"INT_MAX: none", INT32_MAX, 0},
        {"-2", -2, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(a.countGreaterThan(c.value), c.expected);
    }
}

TEST(ExtIntArray, RemoveValueKeepsOrder) {
    ExtIntArray a;
    // The neighbouring 3s catch a removal that closes the gap and then steps over the value that
    // moved into it.
    fill(a, {3, 1, 3, 3, 2, 3});
    a.removeValue(3);
    EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2}));
    a.removeValue(8);
    EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2}));
}

TEST(ExtIntArray, CopyFromAndCopyTo) {
    ExtIntArray big(10, 7);
    fill(big, {1, 2, 3, 4, 5, 6});

    ExtIntArray small(2, 1);
    small.append(99);
    // Copying replaces the old 99 and also takes over the capacity and step of the source.
    small.copyFrom(big);
    EXPECT_EQ(contents(small), contents(big));
    EXPECT_EQ(small.getCapacity(), 10);
    EXPECT_EQ(small.getGrowBy(), 7);
    for (int i = 0; i < 5; ++i) // grows past the copied capacity
        small.append(i);
    EXPECT_EQ(small.getSize(), 11);
    EXPECT_EQ(small.elementAt(5), 6);
    EXPECT_EQ(small.elementAt(10), 4);

    ExtIntArray large(50, 3);
    large.copyFrom(big);
    EXPECT_EQ(contents(large), contents(big));
    // The target already had room for 50, so only the lower bound is checked.
    EXPECT_GE(large.getCapacity(), 10);

    // Copying an array onto itself must not lose the elements, for example by releasing the source
    // first.
    large.copyFrom(large);
    EXPECT_EQ(contents(large), contents(big));

    // The seventh entry is a guard: it must stay -1, as copyTo writes only the six elements.
    int32_t out[7] = {0, 0, 0, 0, 0, 0, -1};
    big.copyTo(out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 7), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, -1}));
}
