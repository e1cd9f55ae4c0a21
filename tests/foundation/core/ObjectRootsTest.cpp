#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/RefCountedObject.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using vantrel::RefCountedObject;
using vantrel::VantrelObject;

namespace {

// Counts its destructions so that a test sees whether and how often it was deleted.
class CountedShared : public RefCountedObject {
public:
    explicit CountedShared(std::atomic<int> &deletions) : m_deletions(deletions) {}
    ~CountedShared() override { ++m_deletions; }

private:
    std::atomic<int> &m_deletions;
};

class FlaggedObject : public VantrelObject {
public:
    explicit FlaggedObject(bool &destroyed) : m_destroyed(destroyed) {}
    ~FlaggedObject() override { m_destroyed = true; }

private:
    bool &m_destroyed;
};

} // namespace

// On a thread of its own, whose first object starts a block of serials, the objects made one
// after another have consecutive serials; objects of several threads never share one.
TEST(VantrelObject, SerialsIncreaseByOnePerObject) {
    std::thread([] {
        VantrelObject a;
        VantrelObject b;
        vantrel::StringBuffer sb;
        VantrelObject copy(a);
        EXPECT_GE(a.getSerial(), 100u);
        EXPECT_EQ(b.getSerial(), a.getSerial() + 1);
        // Derived objects draw from the same counter.
        EXPECT_EQ(sb.getSerial(), a.getSerial() + 2);
        // A copy is a new object with its own serial.
        EXPECT_EQ(copy.getSerial(), a.getSerial() + 3);

        // Assignment copies no identity.
        uint32_t before = b.getSerial();
        b = a;
        EXPECT_EQ(b.getSerial(), before);
    }).join();

    std::vector<std::vector<uint32_t>> serials(4);
    std::vector<std::thread> threads;
    for (auto &mine : serials)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 1000; ++i)
                mine.push_back(VantrelObject().getSerial());
        });
    for (auto &t : threads)
        t.join();
    std::set<uint32_t> all;
    for (const auto &mine : serials)
        all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), 4000u);
}

TEST(VantrelObject, DeletesThroughTheBase) {
    bool destroyed = false;
    VantrelObject *base = new FlaggedObject(destroyed);
    delete base;
    EXPECT_TRUE(destroyed);

    // Owners empty pointer arrays of any derived elements through the base.
    bool first = false;
    bool second = false;
    vantrel::ExtPtrArray array;
    array.append(new FlaggedObject(first));
    array.append(new vantrel::StringBuffer("text"));
    array.append(new FlaggedObject(second));
    array.removeAllObjects();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(array.getSize(), 0);
}

TEST(VantrelObject, VantrelIntBoxesANumber) {
    EXPECT_EQ(vantrel::VantrelInt().m_value, 0);
    EXPECT_EQ(vantrel::VantrelInt(-7).m_value, -7);
}

TEST(RefCountedObject, StartsAtZeroAndDeletesWhenOneBecomesZero) {
    std::atomic<int> deletions{0};
    auto *obj = new CountedShared(deletions);
    EXPECT_EQ(obj->getRefCount(), 0);

    // A new object is not deleted by a release before its first owner takes it.
    EXPECT_EQ(obj->decRefCount(), 0);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(obj->getRefCount(), 0);

    obj->incRefCount();
    obj->incRefCount(99); // the argument is ignored
    EXPECT_EQ(obj->getRefCount(), 2);
    EXPECT_EQ(obj->decRefCount(), 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(obj->decRefCount(), 0);
    EXPECT_EQ(deletions, 1);
}

TEST(RefCountedObject, ConcurrentOwnersDeleteExactlyOnce) {
    std::atomic<int> deletions{0};
    auto *obj = new CountedShared(deletions);
    obj->incRefCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([obj] {
            for (int i = 0; i < 2000; ++i) {
                obj->incRefCount();
                obj->decRefCount();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(obj->getRefCount(), 1);
    EXPECT_EQ(obj->decRefCount(), 0);
    EXPECT_EQ(deletions, 1);
}
