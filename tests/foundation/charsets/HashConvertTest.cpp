/*
 * Checks a byte-key to byte-value hash map that spreads its entries over a number of slots set by
 * init. Entries go in through put and come back through get, while slotOf computes the slot a key
 * should fall into, so that the tests can place keys in the same slot or in different ones on
 * purpose. A map takes entries only after init, and a second init or a clear drops what it held.
 * Further tests look at the byte layout of a slot, the compressed serialised form, the inverted
 * copy and the statistics dump, which all depend on slot order or slot sizes.
 */
#include "foundation/charsets/HashConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::HashConvert;

namespace {

// The pointer is valid as long as the string lives. A temporary passed as u(std::string(...))
// lasts until the end of the full expression, which covers the call it is an argument of.
const unsigned char *u(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Lengths are passed on as they are, so keys and values may hold zero bytes, and empty or
// over-long ones reach insert for it to refuse.
void put(HashConvert &map, const std::string &key, const std::string &value) {
    map.insert(u(key), static_cast<uint32_t>(key.size()), u(value),
               static_cast<uint32_t>(value.size()));
}

// The value stored for the key, or "<none>".
std::string get(const HashConvert &map, const std::string &key) {
    // 255 bytes hold the longest value the map stores, since a value's length takes one byte in
    // the slot block.
    unsigned char value[255];
    uint32_t n = map.lookup(u(key), static_cast<uint32_t>(key.size()), value, sizeof value);
    // A result of 0 can stand for "not found" because empty values are not stored.
    return n == 0 ? "<none>" : std::string(reinterpret_cast<char *>(value), n);
}

// Reads up to four leading key bytes as a little-endian number and takes it modulo the slot count.
// "\x41\x00" gives 0x41 = 65, which is slot 2 of 7. Bytes after the fourth do not count.
uint32_t slotOf(const std::string &key, uint32_t slots) {
    uint32_t v = 0;
    for (size_t i = 0; i < key.size() && i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(key[i])) << (8 * i);
    return v % slots;
}

} // namespace

TEST(HashConvert, FirstInsertedWinsUntilRemoved) {
    HashConvert map;
    map.init(269);
    put(map, std::string("\x41\x00", 2), "A");
    // The second insert does not replace the first. Both entries stay in the slot and lookup
    // returns the earlier one.
    put(map, std::string("\x41\x00", 2), "B");
    put(map, std::string("\x00\x41", 2), "C");
    EXPECT_EQ(get(map, std::string("\x41\x00", 2)), "A");
    map.remove(u(std::string("\x41\x00", 2)), 2);
    // "B" must not surface here: one remove takes out all entries of the key, not just the first.
    EXPECT_EQ(get(map, std::string("\x41\x00", 2)), "<none>");
    EXPECT_EQ(get(map, std::string("\x00\x41", 2)), "C") << "another key kept";
    // Removing what is not there changes nothing.
    map.remove(u("zz"), 2);
    EXPECT_EQ(get(map, std::string("\x00\x41", 2)), "C");
}

TEST(HashConvert, KeysMatchOnlyWithTheirLength) {
    // 0x41 and 0x41 0x00 fall into the same slot (0x41 either way) but are different keys.
    HashConvert map;
    map.init(7);
    put(map, "\x41", "one");
    put(map, std::string("\x41\x00", 2), "two");
    put(map, std::string("\x41\x00\x00", 3), "three");
    put(map, std::string("\x41\x00\x00\x00", 4), "four");
    struct Case {
        const char *what;
        std::string key;
        std::string value;
    };
    // "\x48" is 72, and 72 % 7 = 2 is the slot of 0x41 as well, so only the comparison of key
    // bytes tells them apart. "\x41\x01" reads as 0x0141 = 321 and falls into slot 6, where
    // nothing is stored.
    const Case cases[] = {
        {"one byte", "\x41", "one"},
        {"two bytes", std::string("\x41\x00", 2), "two"},
        {"three bytes", std::string("\x41\x00\x00", 3), "three"},
        {"four bytes", std::string("\x41\x00\x00\x00", 4), "four"},
        {"same slot, other key", "\x48", "<none>"},
        {"prefix of nothing stored", "\x41\x01", "<none>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(get(map, c.key), c.value);
    }
    EXPECT_EQ(map.slotEntryCount(0x41 % 7), 4);
    map.remove(u(std::string("\x41\x00", 2)), 2);
    EXPECT_EQ(get(map, "\x41"), "one");
    EXPECT_EQ(get(map, std::string("\x41\x00\x00", 3)), "three");
}

TEST(HashConvert, SlotBlocksHaveTheStoredLayout) {
    const uint32_t slots = 283;
    HashConvert map;
    map.init(slots);
    put(map, "\xC4", std::string("\x10\x04", 2));
    put(map, "\xC4", "\x01");
    // The four key bytes read as 0x0411 = 1041, and 1041 % 283 = 192, while "\xC4" falls into slot
    // 196. The two keys therefore have separate blocks.
    std::string wide("\x11\x04\x00\x00\x01", 5);
    put(map, wide.substr(0, 4), "xy");
    int32_t s = static_cast<int32_t>(slotOf("\xC4", slots));
    EXPECT_EQ(map.slotEntryCount(s), 2);
    // (1, key, 2, value) + (1, key, 1, value) + the final zero byte.
    EXPECT_EQ(map.slotByteLength(s), 5u + 4u + 1u);
    int32_t w = static_cast<int32_t>(slotOf(wide.substr(0, 4), slots));
    EXPECT_EQ(map.slotByteLength(w), 1u + 4u + 1u + 2u + 1u);
    int32_t empty = (s + 1) % static_cast<int32_t>(slots);
    ASSERT_NE(empty, w);
    EXPECT_EQ(map.slotByteLength(empty), 0u);
    EXPECT_EQ(map.slotEntryCount(empty), 0);
    // Slot numbers outside 0 to 282 are answered with 0.
    EXPECT_EQ(map.slotByteLength(-1), 0u);
    EXPECT_EQ(map.slotByteLength(static_cast<int32_t>(slots)), 0u);

    // Removing the last entry of a slot empties it.
    map.remove(u("\xC4"), 1);
    // The single remove takes both entries of the key, and the final zero byte goes too: the
    // length is 0, not 1.
    EXPECT_EQ(map.slotByteLength(s), 0u);
}

TEST(HashConvert, WithoutSlotsEverythingIsIgnored) {
    HashConvert map;
    put(map, "a", "b");
    EXPECT_EQ(get(map, "a"), "<none>");
    map.init(5);
    put(map, "a", "b");
    put(map, "", "b");
    put(map, "c", "");
    // 256 is one more than a one-byte length can express.
    put(map, std::string(256, 'k'), "v");
    EXPECT_EQ(get(map, "a"), "b");
    int32_t total = 0;
    for (int32_t i = 0; i < 5; ++i)
        total += map.slotEntryCount(i);
    EXPECT_EQ(total, 1) << "empty or over-long keys and values are not stored";
    // init starts over, and so does clear.
    map.init(5);
    EXPECT_EQ(get(map, "a"), "<none>");
    put(map, "a", "b");
    map.clear();
    EXPECT_EQ(map.getSlotCount(), 0);
    EXPECT_EQ(get(map, "a"), "<none>");
}

TEST(HashConvert, InsertInvertedWalksSlotOrder) {
    // Two Unicode keys share the code "\x82\xA0"; the one in the lower slot wins in the
    // inverse although it was inserted second.
    HashConvert from;
    from.init(7);
    std::string late("\x05\x00", 2);  // slot 5
    std::string early("\x01\x00", 2); // slot 1
    ASSERT_EQ(slotOf(late, 7), 5u);
    ASSERT_EQ(slotOf(early, 7), 1u);
    put(from, late, "\x82\xA0");
    put(from, early, "\x82\xA0");
    put(from, std::string("\x41\x00", 2), "\x41");
    HashConvert to;
    // The target needs its own init first, because a map without slots would ignore the inverted
    // entries.
    to.init(11);
    from.insertInverted(to);
    EXPECT_EQ(get(to, "\x82\xA0"), early);
    EXPECT_EQ(get(to, "\x41"), std::string("\x41\x00", 2));

    std::vector<std::string> seen;
    from.forEachEntry([&](const unsigned char *k, uint32_t kn, const unsigned char *, uint32_t) {
        seen.emplace_back(reinterpret_cast<const char *>(k), kn);
    });
    // Slots 1, 0x41 % 7 = 2 and 5.
    const std::vector<std::string> order = {early, std::string("\x41\x00", 2), late};
    EXPECT_EQ(seen, order);
}

TEST(HashConvert, SerializeWritesSlotsInTheBufferFormat) {
    HashConvert map;
    map.init(269);
    put(map, std::string("\xAC\x20", 2), "\x80");
    put(map, std::string("\xE9\x00", 2), "\xE9");
    DataBuffer out;
    out.append("old", 3);
    // The buffer still holds "old" here. The whole buffer is decompressed below, so serialize has
    // to replace the content instead of appending to it.
    ASSERT_TRUE(map.serialize(out));
    vantrel::LogNull log;
    DataBuffer raw;
    ASSERT_TRUE(vantrel::VantrelBzip2::uncompressBuffer(out, raw, log));
    std::string bytes(reinterpret_cast<const char *>(raw.getData2()), raw.getSize());

    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // Slots in ascending order: 0x20AC % 269 = 25 and 0xE9 % 269 = 233.
    ASSERT_EQ(0x20AC % 269, 25);
    // The stream opens with the slot count in four bytes. For a slot with entries follow its
    // number in two bytes, its block length in four and the block itself, here 6 bytes: key length
    // 2, two key bytes, value length 1, the value and the final zero. Empty slots are left out.
    std::string expected = le(269, 4);
    expected += le(25, 2) + le(6, 4) + std::string("\x02\xAC\x20\x01\x80\x00", 6);
    expected += le(233, 2) + le(6, 4) + std::string("\x02\xE9\x00\x01\xE9\x00", 6);
    EXPECT_EQ(bytes, expected);
}

TEST(HashConvert, DumpSlotStatisticsCountsBucketSizes) {
    HashConvert map;
    map.init(10);
    put(map, "\x01", "a");
    put(map, "\x0B", "b");
    put(map, "\x02", "c");
    vantrel::test::TempDir dir;
    std::string path = dir.file("stats.txt");
    ASSERT_TRUE(map.dumpSlotStatistics(path.c_str()));
    std::string text = vantrel::test::readFileBytes(path);
    // Keys 0x01 and 0x0B = 11 share slot 1 of 10 and 0x02 sits in slot 2. That leaves eight slots
    // with no entry, one with one and one with two. The list runs on to size 99 even where the
    // count is 0.
    std::string expected = "# hash slots = 10\n0: 8\n1: 1\n2: 1\n";
    for (int i = 3; i < 100; ++i)
        expected += std::to_string(i) + ": 0\n";
    EXPECT_EQ(text, expected);
}
