/*
 * Checks a string-keyed map that owns the objects stored in it. Ownership is made visible by
 * objects that count their own destruction, so a leak or a double delete shows up as a wrong
 * count. Other tests fix the walk order exactly, first across seven buckets and then inside a
 * single chain. A long random run compares the map with a std::map that receives the same
 * operations. Keys go in as C strings or as StringBuffer objects, and both forms must reach the
 * same entry.
 */
#include "foundation/containers/HashMap.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/NamedObject.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using vantrel::ExtPtrArray;
using vantrel::HashMap;
using vantrel::StringBuffer;
using vantrel::VantrelObject;

namespace {
// Holds a reference to the test's counter, so the counter has to be declared outside the scope in
// which the map dies.
struct Tracked : VantrelObject {
    explicit Tracked(int &deaths) : deaths(deaths) {}
    ~Tracked() override { ++deaths; }
    int &deaths;
};

// Each key is rebuilt from a C string, so a key holding a zero byte would come back cut short. The
// tests that use this helper have no such keys.
std::vector<std::string> keysInOrder(const HashMap &map) {
    std::vector<std::string> out;
    map.forEachKey([&](const char *k) { out.emplace_back(k); });
    return out;
}
} // namespace

TEST(HashMap, ReplacingAValueDeletesTheOldOneOnly) {
    int deaths = 0;
    {
        HashMap map(499);
        Tracked *first = new Tracked(deaths);
        map.insert("k", first);
        map.insert("k", first); // the same object again: kept alive
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(map.lookup("k"), first);

        Tracked *second = new Tracked(deaths);
        // The StringBuffer overload must find the entry made through the C string. Replacing its
        // value deletes only the first object, so deaths goes from 0 to 1.
        map.insert(StringBuffer("k"), second);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(map.lookup("k"), second);
        EXPECT_EQ(keysInOrder(map).size(), 1u);

        map.insert("other", new Tracked(deaths));
        // Removing deletes the value as well, which takes deaths from 1 to 2.
        map.remove("other");
        EXPECT_EQ(deaths, 2);

        // Here ownership passes to the caller: the entry is gone but deaths stays at 2 until the
        // explicit delete.
        VantrelObject *taken = map.removeAndTake("k");
        EXPECT_EQ(taken, second);
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(map.lookup("k"), nullptr);
        delete taken;
        EXPECT_EQ(deaths, 3);

        map.insert("a", new Tracked(deaths));
        map.insert("b", new Tracked(deaths));
        map.clear();
        EXPECT_EQ(deaths, 5);
        EXPECT_FALSE(map.containsKey("a"));
        // The map must accept entries after clear(). This one is left in place on purpose, to be
        // the sixth deletion when the scope ends.
        map.insert("c", new Tracked(deaths));
    }
    EXPECT_EQ(deaths, 6); // the destructor deletes what is left
}

TEST(HashMap, AbsentAndNullKeys) {
    HashMap map(13);
    map.insertString("present", "value");
    StringBuffer out("x");
    // The cast picks the C string overload; a bare nullptr could be ambiguous beside the
    // StringBuffer one.
    EXPECT_EQ(map.lookup(static_cast<const char *>(nullptr)), nullptr);
    EXPECT_EQ(map.lookup("absent"), nullptr);
    EXPECT_FALSE(map.insert(static_cast<const char *>(nullptr), nullptr));
    EXPECT_FALSE(map.addKey(nullptr));
    EXPECT_FALSE(map.containsKey(nullptr));
    EXPECT_FALSE(map.lookupString(nullptr, out));
    EXPECT_FALSE(map.lookupString("absent", out));
    EXPECT_EQ(map.lookupKeyAndValue("absent", nullptr), nullptr);
    EXPECT_EQ(map.removeAndTake("absent"), nullptr);
    EXPECT_EQ(map.removeAndTake(nullptr), nullptr);
    map.remove("absent");
    map.remove(static_cast<const char *>(nullptr));
    // The two failed lookupString calls must leave the caller's buffer as it was.
    EXPECT_STREQ(out.getString(), "x");
    EXPECT_TRUE(map.containsKey("present"));
}

TEST(HashMap, StringValuesKeysAndSets) {
    HashMap map(499);
    map.insertString("Content-Type", "text/plain");
    map.addKey("seen");

    // The buffer starts with text because lookupString appends to it and does not overwrite.
    StringBuffer out("> ");
    EXPECT_TRUE(map.lookupString("Content-Type", out));
    EXPECT_STREQ(out.getString(), "> text/plain");
    // Keys are case-sensitive.
    EXPECT_FALSE(map.containsKey("content-type"));
    EXPECT_TRUE(map.containsKey("seen"));
    // A key added without a value still yields a non-null object, so lookup can also test
    // membership.
    EXPECT_NE(map.lookup("seen"), nullptr);

    VantrelObject *value = nullptr;
    StringBuffer *key = map.lookupKeyAndValue("Content-Type", &value);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->getString(), "Content-Type");
    EXPECT_EQ(value, map.lookup("Content-Type"));
    ASSERT_NE(map.findEntry("seen"), nullptr);
    EXPECT_STREQ(map.findEntry("seen")->getName(), "seen");
}

TEST(HashMap, KeysWithZeroBytesKeepTheirLength) {
    HashMap map(31);
    // The explicit length of 5 keeps the bytes after the zero; read as a C string the key would
    // end at "ab" and collide with the prefix key below.
    const StringBuffer withNul("ab\0cd", 5, 0);
    const StringBuffer prefix("ab");
    map.insert(withNul, new vantrel::VantrelInt(1));
    map.insert(prefix, new vantrel::VantrelInt(2));
    // Replaces the value 1 under the five-byte key. If keys were compared only up to the zero
    // byte, the entry for "ab" would be hit instead and its 2 lost.
    map.insert(withNul, new vantrel::VantrelInt(3));
    ASSERT_NE(map.lookup(withNul), nullptr);
    EXPECT_EQ(static_cast<vantrel::VantrelInt *>(map.lookup(withNul))->m_value, 3);
    EXPECT_EQ(static_cast<vantrel::VantrelInt *>(map.lookup("ab"))->m_value, 2);
    map.remove(withNul);
    EXPECT_EQ(map.lookup(withNul), nullptr);
    EXPECT_NE(map.lookup(prefix), nullptr);
}

// The order of a walk follows the buckets, CRC-32 of the key's MD5 modulo the bucket count
// (expected buckets from Python: zlib.crc32(hashlib.md5(key).digest()) % 7), newest first.
TEST(HashMap, WalksBucketByBucketNewestFirst) {
    HashMap map(7);
    for (const char *k : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"})
        map.insertString(k, k);
    // Within a bucket, later insertions come first. Theta was inserted after alpha yet follows it
    // here, so a new bucket starts at theta; the same holds for eta after gamma.
    const std::vector<std::string> expected = {"zeta",  "alpha", "theta", "epsilon",
                                               "gamma", "eta",   "delta", "beta"};
    EXPECT_EQ(keysInOrder(map), expected);

    ExtPtrArray keys, values;
    map.getKeysAndValues(keys, values);
    ASSERT_EQ(keys.getSize(), 8);
    ASSERT_EQ(values.getSize(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_STREQ(keys.elementAtT<StringBuffer>(i)->getString(), expected[i].c_str());
        // Compares pointers, not text: the array receives the very objects the map holds, at the
        // same index as their keys.
        EXPECT_EQ(values.elementAt(i), map.lookup(expected[i].c_str()));
    }
    ExtPtrArray onlyValues;
    map.getValues(onlyValues);
    ASSERT_EQ(onlyValues.getSize(), 8);
    EXPECT_EQ(onlyValues.elementAt(0), values.elementAt(0));
}

TEST(HashMap, AgreesWithAnOrderedMapOnRandomOperations) {
    HashMap map(499);
    std::map<std::string, int> model;
    // The fixed seed makes a failing run repeatable.
    std::mt19937 rng(12345);
    for (int step = 0; step < 20000; ++step) {
        // With 3000 possible keys for 499 buckets, about six per bucket, chains longer than one
        // are exercised.
        const std::string key = "key" + std::to_string(rng() % 3000);
        switch (rng() % 3) {
        case 0: {
            const int v = static_cast<int>(rng() % 1000);
            map.insert(key.c_str(), new vantrel::VantrelInt(v));
            model[key] = v;
            break;
        }
        case 1:
            map.remove(key.c_str());
            model.erase(key);
            break;
        default: {
            auto *found = static_cast<vantrel::VantrelInt *>(map.lookup(key.c_str()));
            auto it = model.find(key);
            // A null result stands for an absent key, which works because this test stores only
            // non-null values.
            ASSERT_EQ(found != nullptr, it != model.end()) << key;
            if (found) {
                ASSERT_EQ(found->m_value, it->second) << key;
            }
        }
        }
    }
    // Every key left is found with its value, and a walk visits each of them once.
    std::vector<std::string> walked = keysInOrder(map);
    // The walk goes by bucket while std::map iterates in sorted order, so the keys are sorted
    // before comparing. A key visited twice would still show as an extra element.
    std::sort(walked.begin(), walked.end());
    std::vector<std::string> modelKeys;
    for (const auto &[key, value] : model) {
        modelKeys.push_back(key);
        auto *found = static_cast<vantrel::VantrelInt *>(map.lookup(key.c_str()));
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->m_value, value) << key;
    }
    EXPECT_EQ(walked, modelKeys);
}

// In a single bucket every key shares one chain: removing from its front, middle and end and
// replacing a value keep the order of the rest, and keys of any length compare in full.
TEST(HashMap, OneChainKeepsItsOrderThroughRemovals) {
    HashMap map(1);
    const std::string longKey(300, 'k');
    // Differs from longKey only in its 300th character, so a comparison that stopped early would
    // confuse the two.
    const std::string longOther = longKey.substr(0, 299) + "j";
    for (const std::string &k : {std::string("a"), std::string("b"), longKey, longOther,
                                 std::string("c"), std::string("d"), std::string("")})
        map.insertString(k.c_str(), k.c_str());
    const std::vector<std::string> all = {"", "d", "c", longOther, longKey, "b", "a"};
    EXPECT_EQ(keysInOrder(map), all);

    // Replacing a value must not move its entry to the front, as a removal followed by an
    // insertion would.
    map.insertString("c", "again");
    EXPECT_EQ(keysInOrder(map), all);
    // The empty string is a real key, unlike null. It is the newest and so the front of the chain;
    // longKey sits in the middle and "a" at the end.
    map.remove("");
    map.remove(longKey.c_str());
    map.remove("a");
    const std::vector<std::string> rest = {"d", "c", longOther, "b"};
    EXPECT_EQ(keysInOrder(map), rest);
    EXPECT_EQ(map.lookup(longKey.c_str()), nullptr);
    StringBuffer out;
    EXPECT_TRUE(map.lookupString(longOther.c_str(), out));
    EXPECT_EQ(out.getString(), longOther);
    // Needed because lookupString appends; without it the next result would follow the long text.
    out.clear();
    EXPECT_TRUE(map.lookupString("c", out));
    EXPECT_STREQ(out.getString(), "again");
}
