/*
 * Checks a first-in, first-out queue of untyped pointers, including its behaviour when empty and
 * when refilled. The queue owns its links but not the values they point to.
 */
#include "foundation/containers/Queue.h"

#include <gtest/gtest.h>

#include <vector>

using vantrel::Queue;
using vantrel::QueuedObject;

namespace {
// Only the addresses matter: they give distinct non-null pointers that nobody has to free.
int g_values[6];
void *val(int i) {
    return &g_values[i];
}
} // namespace

TEST(Queue, PopsInPushOrder) {
    Queue q;
    EXPECT_FALSE(q.hasObjects());
    EXPECT_EQ(q.pop(), nullptr);
    // Dropping from an empty queue must do nothing.
    q.dropHead();

    for (int i = 0; i < 4; ++i)
        q.push(val(i));
    EXPECT_TRUE(q.hasObjects());
    std::vector<void *> out;
    while (q.hasObjects())
        out.push_back(q.pop());
    EXPECT_EQ(out, (std::vector<void *>{val(0), val(1), val(2), val(3)}));
    EXPECT_EQ(q.pop(), nullptr);
}

TEST(Queue, RefillsAfterRunningEmpty) {
    // The tail must be reset when the last element leaves, or the next push is lost.
    Queue q;
    q.push(val(0));
    EXPECT_EQ(q.pop(), val(0));
    q.push(val(1));
    q.push(val(2));
    // Discards val(1) without returning it, so the next pop gives val(2).
    q.dropHead();
    EXPECT_EQ(q.pop(), val(2));
    q.push(val(3));
    EXPECT_EQ(q.pop(), val(3));
    EXPECT_FALSE(q.hasObjects());
}

TEST(Queue, NullValuesAreCarried) {
    Queue q;
    q.push(nullptr);
    q.push(val(1));
    EXPECT_TRUE(q.hasObjects());
    // A stored null looks the same as the result of an empty queue; only hasObjects() tells them
    // apart.
    EXPECT_EQ(q.pop(), nullptr);
    EXPECT_EQ(q.pop(), val(1));
}

TEST(Queue, DestructorDeletesRemainingElementsOnly) {
    int *owned = new int(7);
    {
        Queue q;
        q.push(owned);
        q.push(val(0));
        q.push(val(1));
    } // LeakSanitizer reports elements left behind; the values stay the caller's
    EXPECT_EQ(*owned, 7);
    delete owned;
}

TEST(Queue, QueuedObjectAccessors) {
    QueuedObject a(val(0)), b(val(1));
    EXPECT_EQ(a.getNext(), nullptr);
    a.setNext(&b);
    a.setValue(val(2));
    EXPECT_EQ(a.getNext(), &b);
    EXPECT_EQ(a.getValue(), val(2));
}
