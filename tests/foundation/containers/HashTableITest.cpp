/*
 * Checks a hash table that maps 32-bit integers to 32-bit integers. Fixed cases cover replacement,
 * removal, extreme values and the exact bucket layout, and a random run compares the table with a
 * std::map. Since a missing key reads as 0, the tests rely on the separate found flag to tell it
 * from a stored 0.
 */
#include "foundation/containers/HashTableI.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

using vantrel::HashTableI;

TEST(HashTableI, InsertReplaceLookupRemove) {
    HashTableI table;
    EXPECT_EQ(table.getBucketCount(), 800);
    // Starts as true so that the check below proves lookup writes false for a missing key.
    bool found = true;
    EXPECT_EQ(table.lookup(42, &found), 0u);
    EXPECT_FALSE(found);

    table.insert(42, 7);
    table.insert(42, 9);
    EXPECT_EQ(table.lookup(42, &found), 9u);
    EXPECT_TRUE(found);
    // Bucket 42 of 800 holds key 42; a size of 1 shows that the second insert replaced the value
    // and added no duplicate.
    EXPECT_EQ(table.bucketSize(42), 1);

    // The largest key and value are ordinary data, not reserved as markers.
    table.insert(0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(table.lookup(0xFFFFFFFFu, &found), 0xFFFFFFFFu);
    EXPECT_TRUE(found);

    table.remove(42);
    table.remove(1234); // absent: nothing
    EXPECT_EQ(table.lookup(42, &found), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(table.lookup(0xFFFFFFFFu, nullptr), 0xFFFFFFFFu);

    table.clear();
    EXPECT_EQ(table.lookup(0xFFFFFFFFu, &found), 0u);
    EXPECT_FALSE(found);
    table.insert(5, 6);
    EXPECT_EQ(table.lookup(5, nullptr), 6u);
}

TEST(HashTableI, BucketIsKeyModuloCountAndWalkFollowsBuckets) {
    HashTableI table(10);
    // Multiples of the count land in bucket 0, newest first.
    for (uint32_t key : {20u, 3u, 0u, 13u, 10u})
        table.insert(key, key * 2);
    EXPECT_EQ(table.bucketSize(0), 3);
    EXPECT_EQ(table.bucketSize(3), 2);
    // Valid bucket numbers here are 0 to 9; one past the end reports -1, which differs from an
    // empty bucket.
    EXPECT_EQ(table.bucketSize(10), -1);

    std::vector<std::pair<uint32_t, uint32_t>> walk;
    table.forEach([&](uint32_t k, uint32_t v) { walk.emplace_back(k, v); });
    // Keys 20, 0 and 10 share bucket 0 and come out in reverse order of insertion, followed by 13
    // and 3 from bucket 3.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {10, 20}, {0, 0}, {20, 40}, {13, 26}, {3, 6}};
    EXPECT_EQ(walk, expected);

    HashTableI degenerate(0); // at least one bucket
    degenerate.insert(99, 1);
    EXPECT_EQ(degenerate.getBucketCount(), 1);
    EXPECT_EQ(degenerate.lookup(99, nullptr), 1u);
}

TEST(HashTableI, AgreesWithAnOrderedMapOnRandomOperations) {
    HashTableI table(97);
    std::map<uint32_t, uint32_t> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const uint32_t key = rng() % 2000;
        switch (rng() % 3) {
        case 0: {
            const uint32_t v = rng();
            table.insert(key, v);
            model[key] = v;
            break;
        }
        case 1:
            table.remove(key);
            model.erase(key);
            break;
        default: {
            bool found = false;
            const uint32_t v = table.lookup(key, &found);
            auto it = model.find(key);
            ASSERT_EQ(found, it != model.end());
            // The value is checked for misses too, where it must be 0.
            ASSERT_EQ(v, found ? it->second : 0u);
        }
        }
    }
    size_t n = 0;
    table.forEach([&](uint32_t, uint32_t) { ++n; });
    EXPECT_EQ(n, model.size());
}
