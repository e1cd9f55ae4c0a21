/*
 * Checks a growable byte buffer with a 32-bit size: how its block grows, who owns the block, and
 * how content is edited, encoded, padded, converted, loaded and saved. A block may be the buffer's
 * own, adopted from vtAlloc, or borrowed from the caller, and a borrowed one must be replaced by a
 * copy, not freed, when it has to grow. Calls that fail are checked for what they leave behind as
 * well as for their result. Most tests run a table of cases on fresh buffers, and RecordingLog
 * keeps the messages and name-value pairs that the file functions report.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

using vantrel::test::fromBytes;

namespace {

// An empty buffer may have no block at all, so its pointer is not used. Otherwise the size decides
// the length, which keeps zero bytes in the compared text.
std::string bytesOf(const DataBuffer &db) {
    if (db.getSize() == 0)
        return {};
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// Keeps what the code logs so that tests can look for its messages.
class RecordingLog : public vantrel::LogBase {
public:
    // A null text is accepted but leaves no record.
    bool logError(const char *text) override {
        if (text)
            errors.push_back(text);
        return true;
    }
    // A pair with a null name or value is refused, so the stored pairs can be plain strings.
    bool logData(const char *name, const char *value) override {
        if (!name || !value)
            return false;
        data.emplace_back(name, value);
        return true;
    }
    // Compares whole messages; a message that merely contains the text does not count.
    bool hasError(const std::string &text) const {
        for (const auto &e : errors)
            if (e == text)
                return true;
        return false;
    }
    // The value of the first entry with the name, or "<none>".
    std::string value(const std::string &name) const {
        // When one log serves several calls, this returns the value of the earliest call that
        // logged the name.
        for (const auto &d : data)
            if (d.first == name)
                return d.second;
        return "<none>";
    }

    // Messages in the order they were logged. Tests read it directly to assert that nothing was
    // reported.
    std::vector<std::string> errors;
    // Name and value pairs in logging order; a name can occur more than once.
    std::vector<std::pair<std::string, std::string>> data;
};

// Little-endian u32 length field followed by the header bytes and the content.
std::string prefixedFile(uint32_t n, const std::string &header, const std::string &content) {
    // The length field n counts its own four bytes, so a proper file has n = header size + 4: (5,
    // "h", "c") gives 05 00 00 00 'h' 'c'. It is not derived from the header, which lets tests
    // write lengths that do not match the file.
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return s + header + content;
}

} // namespace

// When an append does not fit, the new capacity is the largest of three values: the bytes needed,
// the old size plus half of it, and 32. The exact functions such as appendExact, ensureCapacity
// and appendPadding reserve just what is asked for.
TEST(DataBuffer, GrowthFollowsTheStepRules) {
    const std::string k30000(30000, 'x');
    const std::string k20000(20000, 'y');
    const std::string k20(20, 'w');
    struct Case {
        const char *what;
        std::function<void(DataBuffer &)> run;
        uint32_t size;
        uint32_t capacity;
    };
    const Case cases[] = {
        {"append of 1 byte reserves the smallest block", [](DataBuffer &db) { db.append("a", 1); },
         1, 32},
        {"a first append larger than the smallest block reserves exactly the bytes",
         [&](DataBuffer &db) { db.append(k30000); }, 30000, 30000},
        {"append into a full block grows by half the content",
         [&](DataBuffer &db) {
             // The first append fills its block exactly. Five more bytes need 20005, but half the
             // content on top gives 30000, and the larger value wins.
             db.append(k20000);
             db.append("abcde", 5);
         },
         20005, 30000},
        {"append past half the content grows to exactly the bytes",
         [&](DataBuffer &db) {
             // The 20 bytes sit in a block of 32. Half on top would give 30, far less than the
             // 20020 bytes needed, so the need decides.
             db.append(k20);
             db.append(k20000);
         },
         20020, 20020},
        {"appends inside the block do not grow",
         [](DataBuffer &db) {
             db.append("a", 1);
             db.append("bc", 2);
         },
         3, 32},
        {"appendChar reserves the smallest block", [](DataBuffer &db) { db.appendChar('z'); }, 1,
         32},
        {"appendChar into a full block grows by half the content",
         [&](DataBuffer &db) {
             // appendExact makes a full block of 20. One more byte needs 21, half on top gives 30,
             // and the minimum of 32 beats both.
             db.appendExact(k20.data(), 20);
             db.appendChar('z');
         },
         21, 32},
        {"UTF-16 appends grow like append",
         [](DataBuffer &db) {
             // Two units take 4 bytes, and the second call adds one unit plus its zero terminator,
             // another 4.
             db.appendBstr(u"ab");
             db.appendWideZ(u"c");
         },
         8, 32},
        {"appendExact grows to exactly the size",
         [](DataBuffer &db) {
             // No minimum of 32 and no extra room here: the capacity goes from 7 to 10.
             db.appendExact("1234567", 7);
             db.appendExact("890", 3);
         },
         10, 10},
        {"padding grows to exactly the size",
         [](DataBuffer &db) {
             // Scheme 0 fills up to the next multiple of 16, so 11 bytes follow the 5.
             db.appendExact("12345", 5);
             db.appendPadding(0);
         },
         16, 16},
        {"append of nothing allocates nothing",
         [](DataBuffer &db) {
             // A zero length, a null source and an empty string are all no-ops, and the buffer
             // stays without a block.
             db.append("abc", 0);
             db.append(nullptr, 5);
             db.appendExact(nullptr, 5);
             db.append(std::string());
         },
         0, 0},
        {"ensureCapacity below the capacity keeps the block",
         [](DataBuffer &db) {
             db.appendChar('a');
             db.ensureCapacity(20);
         },
         1, 32},
        {"ensureCapacity above the capacity reallocates exactly",
         [](DataBuffer &db) {
             db.appendExact("abc", 3);
             db.ensureCapacity(100);
         },
         3, 100},
        {"shrinkToFit leaves 4 bytes of room",
         [](DataBuffer &db) {
             // The append leaves 10 bytes in a block of 32, which is cut down to the size plus 4.
             db.append("0123456789", 10);
             db.shrinkToFit();
         },
         10, 14},
        {"shrinkToFit keeps a block within 4 bytes",
         [](DataBuffer &db) {
             // The block has 3 spare bytes, within the 4 that shrinking would leave, so there is
             // nothing to gain and the capacity stays at 13.
             db.appendExact("0123456789", 10);
             db.ensureCapacity(13);
             db.shrinkToFit();
         },
         10, 13},
        {"getDataSafe allocates 4 bytes", [](DataBuffer &db) { db.getDataSafe(); }, 0, 4},
        {"setDataSize is clamped to the capacity",
         [](DataBuffer &db) {
             // A size above the capacity would let readers run past the end of the block.
             db.ensureCapacity(8);
             db.setDataSize(9);
         },
         8, 8},
        {"a large buffer grows by half its size",
         [](DataBuffer &db) {
             db.append(std::string(100000, 'q'));
             db.append("a", 1);
         },
         100001, 150000},
        {"clear keeps the block",
         [](DataBuffer &db) {
             // Only the size goes to 0, so a buffer that is refilled needs no new block; freeData
             // in the next case gives the block up.
             db.append("abc", 3);
             db.clear();
         },
         0, 32},
        {"freeData releases the block",
         [](DataBuffer &db) {
             db.append("abc", 3);
             db.freeData();
         },
         0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db;
        c.run(db);
        EXPECT_EQ(db.getSize(), c.size);
        EXPECT_EQ(db.getCapacity(), c.capacity);
        // A null pointer and a capacity of 0 go together: a buffer with capacity has a block, and
        // one without has none.
        EXPECT_EQ(db.getData2() == nullptr, c.capacity == 0);
    }

    // A buffer built byte by byte reallocates a logarithmic number of times and keeps its
    // slack within half its content.
    DataBuffer built;
    // Each reallocation changes the capacity, so the number of distinct values counts them. The
    // steps run 32, 48, 72, 108 and so on, and about 26 growths by half lead from 32 to a million;
    // a growth by a fixed amount would exceed the limit of 40.
    std::set<uint32_t> capacities;
    for (int i = 0; i < 1000000; ++i) {
        ASSERT_TRUE(built.appendChar('b'));
        capacities.insert(built.getCapacity());
    }
    EXPECT_LE(capacities.size(), 40u);
    // The capacity was at most one and a half times the size at the last growth, and the size has
    // not shrunk since.
    EXPECT_LE(built.getCapacity(), built.getSize() + built.getSize() / 2);
}

// A block that cannot grow fails the call that asked, with the content as it was, instead of
// ending the process. Under a cap of 1 GiB: a 4 GiB block, the growth of a 700 MiB buffer by
// half its size, and the block for a 2 GiB (sparse) file.
TEST(DataBuffer, GrowthWithoutMemoryFailsTheCall) {
    VT_RUN_WITH_MEMORY_CAP(uint64_t{1} << 30);
    DataBuffer small;
    small.append("keep", 4);
    const uint32_t smallCapacity = small.getCapacity();
    // The number fits the 32-bit size but cannot be allocated under the cap. The old block must
    // stay in use until a new one is there, otherwise "keep" would be lost here.
    EXPECT_FALSE(small.ensureCapacity(UINT32_MAX - 1));
    EXPECT_EQ(bytesOf(small), "keep");
    EXPECT_EQ(small.getCapacity(), smallCapacity);

    // Growth by half asks for 1050 MiB, more than the 1024 MiB of the cap, although the few bytes
    // to be appended are far fewer.
    constexpr uint32_t kBig = 700u << 20;
    DataBuffer big;
    ASSERT_TRUE(big.ensureCapacity(kBig));
    unsigned char *block = big.getData2();
    // Marks the two ends of the block, enough to notice a changed or exchanged block without
    // filling 700 MiB.
    block[0] = 'F';
    block[kBig - 1] = 'L';
    // Comes after ensureCapacity, because setDataSize cuts the size to the capacity.
    big.setDataSize(kBig);
    DataBuffer one;
    one.append("x", 1);
    struct Case {
        const char *what;
        std::function<bool(DataBuffer &)> run;
    };
    // Each way of appending has to pass the failed growth on as its result. The same big buffer is
    // used throughout, so a case that changed it would also show in the ones that follow.
    const Case cases[] = {
        {"append", [](DataBuffer &db) { return db.append("abc", 3); }},
        {"append of a string", [](DataBuffer &db) { return db.append(std::string("abc")); }},
        {"append of a buffer", [&](DataBuffer &db) { return db.append(one); }},
        {"appendSb", [](DataBuffer &db) { return db.appendSb(StringBuffer("abc")); }},
        {"appendChar", [](DataBuffer &db) { return db.appendChar('c'); }},
        {"appendBstr", [](DataBuffer &db) { return db.appendBstr(u"w"); }},
        {"appendWideZ", [](DataBuffer &db) { return db.appendWideZ(u"w"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.run(big));
        EXPECT_EQ(big.getSize(), kBig);
        EXPECT_EQ(big.getCapacity(), kBig);
        // Stops the test if the block has moved, since the two reads below go through the old
        // pointer.
        ASSERT_EQ(big.getData2(), block);
        EXPECT_EQ(block[0], 'F');
        EXPECT_EQ(block[kBig - 1], 'L');
    }
    // Gives the 700 MiB back before the load, which makes a large request of its own.
    big.freeData();

    TempDir dir;
    const std::string path = dir.file("sparse.bin");
    writeFileBytes(path, "s");
    // Extends the file to 2 GiB without writing the data. That is below the 32-bit size limit, so
    // the load gets as far as asking for memory and reports "Out of memory", not that the file is
    // too large.
    std::filesystem::resize_file(path, uint64_t{2} << 30);
    DataBuffer loaded;
    RecordingLog log;
    EXPECT_FALSE(loaded.loadFileUtf8(path.c_str(), &log));
    EXPECT_TRUE(log.hasError("Out of memory"));
    EXPECT_EQ(loaded.getSize(), 0u);
}

// Blocks allocated between the appends sit after the buffer's block, so that its growths move
// it, and later ones grow into the free space a moved block keeps after it. Every byte arrives,
// a buffer handed over with takeBuffer goes on growing, and the capacity follows the growth rule
// whatever the allocator was asked for on the way.
TEST(DataBuffer, AppendsKeepEveryByteWhileOtherBlocksFragmentTheHeap) {
    constexpr size_t kTotal = 2u << 20;
    // From single bytes, where most appends find room, to 70000 bytes, where the first growths are
    // decided by the need and later ones by the half step.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}, size_t{70000}}) {
        SCOPED_TRACE(piece);
        std::vector<std::unique_ptr<char[]>> others;
        std::string expected;
        DataBuffer first;
        DataBuffer second;
        DataBuffer *db = &first;
        uint32_t capacity = 0;
        for (uint32_t i = 0; expected.size() < kTotal; ++i) {
            // Half-way through, the block changes hands. The expected capacity is carried on
            // unchanged, since takeBuffer hands over the block together with its capacity.
            if (expected.size() >= kTotal / 2 && db == &first) {
                second.takeBuffer(first);
                db = &second;
            }
            std::string bytes(piece, static_cast<char>('a' + i % 26));
            // The letters repeat after 26 appends; the low byte of the counter sets neighbouring
            // rounds apart, so a piece that is lost or copied to the wrong place shows up in the
            // comparison.
            bytes[0] = static_cast<char>(i);
            const uint32_t size = db->getSize();
            // The growth rule worked out independently of the buffer. With 64-byte pieces the
            // first append gives 64, the second needs 128 against 96 from the half step and gives
            // 128.
            if (size + piece > capacity)
                capacity = std::max({static_cast<uint32_t>(size + piece), size + size / 2, 32u});
            ASSERT_TRUE(db->append(bytes.data(), static_cast<uint32_t>(piece)));
            expected += bytes;
            ASSERT_EQ(db->getCapacity(), capacity) << "append " << i;
            // Allocates 48 to 4047 bytes after every third append and keeps them until the round
            // ends, so the buffer's block tends to have a neighbour in its way.
            if (i % 3 == 0)
                others.push_back(std::make_unique<char[]>(48 + i % 4000));
        }
        EXPECT_EQ(bytesOf(*db), expected);
        // After the hand-over the first buffer must be empty; it no longer owns the bytes that the
        // second one goes on appending to.
        EXPECT_EQ(first.getSize(), 0u);
    }
}

TEST(DataBuffer, ConstructionCopyAndAdoption) {
    // This constructor reserves a block but leaves the size at 0. Raising the size by hand then
    // exposes the 12 bytes, which have to be zero.
    DataBuffer zeroed(12);
    EXPECT_EQ(zeroed.getSize(), 0u);
    EXPECT_EQ(zeroed.getCapacity(), 12u);
    zeroed.setDataSize(12);
    EXPECT_EQ(bytesOf(zeroed), std::string(12, '\0'));

    DataBuffer source = fromBytes("hello");
    DataBuffer copy(source);
    EXPECT_EQ(bytesOf(copy), "hello");
    // A copy takes over the capacity as well as the content, in a block of its own.
    EXPECT_EQ(copy.getCapacity(), source.getCapacity());
    EXPECT_NE(copy.getData2(), source.getData2());

    DataBuffer empty;
    DataBuffer emptyCopy(empty);
    EXPECT_EQ(emptyCopy.getData2(), nullptr);

    DataBuffer assigned = fromBytes("old");
    assigned = source;
    EXPECT_EQ(bytesOf(assigned), "hello");
    const DataBuffer &alias = assigned;
    // Assigning a buffer to itself must not release the block before the bytes are taken from it.
    assigned = alias;
    EXPECT_EQ(bytesOf(assigned), "hello");
    // Copying an empty buffer gives the old block up, unlike clear, which keeps it.
    assigned.copyFrom(empty);
    EXPECT_EQ(assigned.getSize(), 0u);
    EXPECT_EQ(assigned.getCapacity(), 0u);

    // A block handed over for adoption has to come from vtAlloc, as the buffer releases it later.
    // From the constructor on it must not be freed here.
    auto *block = static_cast<unsigned char *>(vantrel::vtAlloc(3));
    std::memcpy(block, "abc", 3);
    DataBuffer adopted(block, 3);
    EXPECT_EQ(bytesOf(adopted), "abc");
    EXPECT_EQ(adopted.getCapacity(), 3u);

    // A detached block belongs to the caller and is released with vtFree.
    DataBuffer detach = fromBytes("xyz");
    // Afterwards the buffer has neither block nor size, so its destructor leaves the detached
    // block to the caller.
    unsigned char *mine = detach.detachData();
    EXPECT_EQ(detach.getData2(), nullptr);
    EXPECT_EQ(detach.getSize(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mine), 3), "xyz");
    vantrel::vtFree(mine);

    DataBuffer taker = fromBytes("replaced");
    auto *next = static_cast<unsigned char *>(vantrel::vtAlloc(2));
    std::memcpy(next, "ok", 2);
    // takeData releases the block that held "replaced" and takes the length given as both size and
    // capacity.
    taker.takeData(next, 2);
    EXPECT_EQ(bytesOf(taker), "ok");
    EXPECT_EQ(taker.getCapacity(), 2u);

    // Owned through the common root.
    std::unique_ptr<vantrel::VantrelObject> root(new DataBuffer(fromBytes("root")));
}

TEST(DataBuffer, BorrowedBlocksAreNeverFreedAndCopiedOnGrowth) {
    unsigned char lent[6] = {'l', 'e', 'n', 't', '!', '?'};
    {
        DataBuffer db;
        // Lends five of the six bytes. The capacity equals the size, so there is no room to write
        // and the first append has to move the content.
        db.borrowData(lent, 5);
        EXPECT_EQ(db.getData2(), lent);
        EXPECT_EQ(db.getSize(), 5u);
        EXPECT_EQ(db.getCapacity(), 5u);
        // The destructor must not free stack memory (the sanitizer would stop the test).
    }
    {
        DataBuffer db;
        db.borrowData(lent, 5);
        ASSERT_TRUE(db.append("+more", 5));
        EXPECT_NE(db.getData2(), lent);
        EXPECT_EQ(bytesOf(db), "lent!+more");
        // Checks the lent array itself, including the sixth byte: the append must not have written
        // "+more" behind the lent bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(lent), 6), "lent!?");
        // Owned now: a later growth or the destructor frees the copy, never `lent`.
        db.append(std::string(30000, 'z'));
        EXPECT_EQ(db.getSize(), 30010u);
    }
    {
        DataBuffer db;
        db.borrowData(lent, 4);
        // Switches between borrowed and owned blocks in turn: takeData replaces a lent block,
        // which must not be freed, the next borrowData replaces an owned one, which must be, and
        // freeData lets the lent block go.
        db.shrinkToFit();
        db.takeData(vantrel::vtAlloc(1), 1);
        db.borrowData(lent, 4);
        db.freeData();
        EXPECT_EQ(db.getData2(), nullptr);
    }
    {
        // The caller of detachData must be able to vtFree the result, so a borrowed block
        // comes out as an owned copy.
        DataBuffer db;
        db.borrowData(lent, 4);
        unsigned char *block = db.detachData();
        ASSERT_NE(block, nullptr);
        EXPECT_NE(block, lent);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 4), "lent");
        vantrel::vtFree(block);
    }
    {
        // takeBuffer carries the flag along.
        DataBuffer lender;
        lender.borrowData(lent, 4);
        DataBuffer db = fromBytes("own");
        // The block that held "own" is given up, and the buffer goes on to refer to the lent
        // memory. It must still count as borrowed, or the destructor would free an array on the
        // stack.
        db.takeBuffer(lender);
        EXPECT_EQ(db.getData2(), lent);
        EXPECT_EQ(lender.getData2(), nullptr);
        EXPECT_EQ(lender.getCapacity(), 0u);
    }
}

TEST(DataBuffer, TransfersBetweenBuffersAndStrings) {
    DataBuffer a = fromBytes("first");
    DataBuffer b = fromBytes("second");
    const unsigned char *block = b.getData2();
    a.takeBuffer(b);
    EXPECT_EQ(bytesOf(a), "second");
    // The same address shows that the block was handed over and not copied.
    EXPECT_EQ(a.getData2(), block);
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getData2(), nullptr);

    // A null source empties the buffer but keeps its block, as clear does.
    a.moveFrom(nullptr);
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getData2(), block);
    DataBuffer c = fromBytes("third");
    a.moveFrom(&c);
    EXPECT_EQ(bytesOf(a), "third");

    StringBuffer sb("text block");
    a.takeStringBuffer(sb);
    EXPECT_EQ(bytesOf(a), "text block");
    // The capacity is the 10 characters of the text; the terminator of the string is not counted.
    EXPECT_EQ(a.getCapacity(), 10u);
    EXPECT_EQ(sb.getSize(), 0);
    // The string has lost its block to the buffer and must be able to start a new one.
    sb.append("still usable");
    EXPECT_STREQ(sb.getString(), "still usable");
    a.appendSb(sb);
    EXPECT_EQ(bytesOf(a), "text blockstill usable");

    a.setFromString("abc");
    EXPECT_EQ(bytesOf(a), "abc");
    // A null text means an empty one and does not keep the old content.
    a.setFromString(nullptr);
    EXPECT_EQ(a.getSize(), 0u);
}

// Sources that lie inside the buffer itself survive the reallocation they cause.
TEST(DataBuffer, AppendsAndAssignsFromItsOwnContent) {
    DataBuffer db;
    // The exact append leaves no spare byte, so the next append must move the block while its
    // source points into the old one. Freeing the old block before copying the three bytes at
    // offset 2 would read released memory.
    db.appendExact("abcdef", 6);
    ASSERT_TRUE(db.append(db.getData2() + 2, 3));
    EXPECT_EQ(bytesOf(db), "abcdefcde");

    DataBuffer exact;
    exact.appendExact("xyz", 3);
    ASSERT_TRUE(exact.appendExact(exact.getData2(), 3));
    EXPECT_EQ(bytesOf(exact), "xyzxyz");

    DataBuffer self = fromBytes("self");
    // The number of bytes to copy is the size before the append, hence "self" twice.
    ASSERT_TRUE(self.append(self));
    EXPECT_EQ(bytesOf(self), "selfself");

    DataBuffer assigned = fromBytes("0123456789");
    // The capacity of 3 shows that the content got a block of exactly the new size. The source
    // lies in the old block, so its bytes have to be taken before that block goes.
    ASSERT_TRUE(assigned.assign(assigned.getData2() + 4, 3));
    EXPECT_EQ(bytesOf(assigned), "456");
    EXPECT_EQ(assigned.getCapacity(), 3u);
    assigned.assign(nullptr, 3);
    EXPECT_EQ(assigned.getSize(), 0u);
}

// The 32-bit size is a hard limit: an append past it changes nothing. A borrowed block with a
// large recorded size lets the test reach the limit without allocating 4 GiB; none of these
// calls may touch its bytes.
TEST(DataBuffer, RefusesToGrowPastTheSizeLimit) {
    unsigned char lent[4] = {1, 2, 3, 4};
    // Three more bytes make exactly 2^32, which wraps to 0 in 32 bits. A check done on the wrapped
    // sum would see a tiny size and let the write go ahead. The padding case needs the same three
    // bytes, because UINT32_MAX - 2 leaves 13 when divided by 16.
    const uint32_t size = UINT32_MAX - 2;
    struct Case {
        const char *what;
        std::function<bool(DataBuffer &)> run;
    };
    const Case cases[] = {
        {"append of 3 bytes", [](DataBuffer &db) { return db.append("abc", 3); }},
        {"appendExact of 3 bytes", [](DataBuffer &db) { return db.appendExact("abc", 3); }},
        {"appendBstr of 2 units", [](DataBuffer &db) { return db.appendBstr(u"ab"); }},
        {"appendWideZ of 1 unit and terminator",
         [](DataBuffer &db) { return db.appendWideZ(u"a"); }},
        {"padding of 3 bytes", [](DataBuffer &db) { return db.appendPadding(0); }},
        {"widenLatin1",
         [](DataBuffer &db) {
             // Widening would double the size. The function gives no result, so the case returns
             // false itself, and the checks on size and block below decide.
             db.widenLatin1();
             return false;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db;
        db.borrowData(lent, size);
        EXPECT_FALSE(c.run(db));
        EXPECT_EQ(db.getSize(), size);
        EXPECT_EQ(db.getCapacity(), size);
        EXPECT_EQ(db.getData2(), lent);
    }
}

TEST(DataBuffer, ReadsBytesAndSearches) {
    DataBuffer db = fromBytes(std::string("ab\0c\x80z", 6));
    // Reading outside the content gives 0 and a pointer outside it gives null. Index 6 is the
    // first one past the end. A returned 0 may also be a stored zero byte, as at index 2, so the
    // value alone does not tell whether the index was valid.
    EXPECT_EQ(db.byteAt(0), 'a');
    EXPECT_EQ(db.byteAt(5), 'z');
    EXPECT_EQ(db.byteAt(6), 0);
    EXPECT_EQ(db.byteAt(-1), 0);
    EXPECT_EQ(db.getDataAt2(3), db.getData2() + 3);
    EXPECT_EQ(db.getDataAt2(6), nullptr);
    EXPECT_EQ(db.getDataAt2(-1), nullptr);
    EXPECT_EQ(db.firstByte(), 'a');
    EXPECT_EQ(db.lastByte(), 'z');
    EXPECT_TRUE(db.containsChar(0));
    // A byte above 0x7F has to be compared as unsigned; as a signed char it would be negative and
    // not equal to 0x80.
    EXPECT_TRUE(db.containsChar(0x80));
    EXPECT_FALSE(db.containsChar('q'));
    EXPECT_FALSE(db.is7bit());
    db.replaceChar(0x80, 'x');
    EXPECT_TRUE(db.is7bit());
    // Cuts bytes off the end and returns the size that is left: 6 - 2 = 4. Cutting more than there
    // is gives 0.
    EXPECT_EQ(db.shorten(2), 4u);
    EXPECT_EQ(db.shorten(100), 0u);

    DataBuffer empty;
    EXPECT_EQ(empty.firstByte(), 0);
    EXPECT_EQ(empty.lastByte(), 0);
    EXPECT_EQ(empty.byteAt(0), 0);
    EXPECT_EQ(empty.getDataAt2(0), nullptr);
    EXPECT_FALSE(empty.containsChar(0));
    EXPECT_TRUE(empty.is7bit());
    // An empty buffer does not count as having zero odd bytes, although it does count as 7-bit.
    EXPECT_FALSE(empty.allOddBytesZero());
    // With no content the caller still gets a pointer to four zero bytes. The second call returns
    // the same block and does not allocate again.
    unsigned char *safe = empty.getDataSafe();
    ASSERT_NE(safe, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(safe), 4), std::string(4, '\0'));
    EXPECT_EQ(empty.getDataSafe(), safe);

    struct Case {
        const char *what;
        std::string content;
        std::string needle;
        int at; // -1: not found
    };
    // "aab" in "aaab" fails on its third byte at offset 0 and has to be tried again at offset 1,
    // not after the bytes already compared. An empty pattern is not found, and zero bytes are
    // compared like others because lengths are given.
    const Case cases[] = {
        {"at the start", "abcdef", "abc", 0},
        {"in the middle", "abcdef", "cd", 2},
        {"at the very end", "abcdef", "ef", 4},
        {"the whole content", "abcdef", "abcdef", 0},
        {"after a partial match", "aaab", "aab", 1},
        {"first of two", "xyxy", "xy", 0},
        {"with zero bytes", std::string("a\0b\0c", 5), std::string("\0c", 2), 3},
        {"absent", "abcdef", "dg", -1},
        {"longer than the content", "abc", "abcd", -1},
        {"empty pattern", "abc", "", -1},
        {"in empty content", "", "a", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer hay = fromBytes(c.content);
        const unsigned char *found =
            hay.findBytes(c.needle.data(), static_cast<uint32_t>(c.needle.size()));
        if (c.at < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, hay.getData2() + c.at);
    }
}

TEST(DataBuffer, RemovesRanges) {
    struct Case {
        const char *what;
        std::function<void(DataBuffer &)> run;
        std::string after;
    };
    // A start inside the content with a count beyond the end cuts everything from that index on.
    // INT64_MAX must be compared with what is left, since adding it to the index 4 would overflow.
    // A negative index, a start at or past the end and a count of 0 or less change nothing.
    const Case cases[] = {
        {"removeHead of 0", [](DataBuffer &db) { db.removeHead(0); }, "0123456789"},
        {"removeHead of 3", [](DataBuffer &db) { db.removeHead(3); }, "3456789"},
        {"removeHead of all", [](DataBuffer &db) { db.removeHead(10); }, ""},
        {"removeHead of more", [](DataBuffer &db) { db.removeHead(11); }, ""},
        {"chunk in the middle", [](DataBuffer &db) { db.removeChunk(2, 3); }, "0156789"},
        {"chunk at the start", [](DataBuffer &db) { db.removeChunk(0, 1); }, "123456789"},
        {"chunk up to the end", [](DataBuffer &db) { db.removeChunk(7, 3); }, "0123456"},
        {"chunk past the end cuts at the index", [](DataBuffer &db) { db.removeChunk(7, 50); },
         "0123456"},
        {"huge count cuts at the index", [](DataBuffer &db) { db.removeChunk(4, INT64_MAX); },
         "0123"},
        {"negative index", [](DataBuffer &db) { db.removeChunk(-1, 3); }, "0123456789"},
        {"zero count", [](DataBuffer &db) { db.removeChunk(2, 0); }, "0123456789"},
        {"negative count", [](DataBuffer &db) { db.removeChunk(2, -4); }, "0123456789"},
        {"index at the end", [](DataBuffer &db) { db.removeChunk(10, 1); }, "0123456789"},
        {"index past the end", [](DataBuffer &db) { db.removeChunk(12, 1); }, "0123456789"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db = fromBytes("0123456789");
        c.run(db);
        EXPECT_EQ(bytesOf(db), c.after);
    }
}

TEST(DataBuffer, ByteSwapsAndReshapes) {
    struct SwapCase {
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
    };
    // Whole groups of four bytes are reversed, and the one to three bytes left at the end are
    // reversed among themselves: 1 to 7 becomes 4 3 2 1 7 6 5.
    const SwapCase swaps[] = {
        {{}, {}},
        {{1}, {1}},
        {{1, 2}, {2, 1}},
        {{1, 2, 3}, {3, 2, 1}},
        {{1, 2, 3, 4}, {4, 3, 2, 1}},
        {{1, 2, 3, 4, 5}, {4, 3, 2, 1, 5}},
        {{1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 6, 5}},
        {{1, 2, 3, 4, 5, 6, 7}, {4, 3, 2, 1, 7, 6, 5}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
    };
    for (const auto &c : swaps) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        DataBuffer db;
        db.append(c.in.data(), static_cast<uint32_t>(c.in.size()));
        db.byteSwap4321();
        EXPECT_EQ(std::vector<unsigned char>(db.getData2(), db.getData2() + db.getSize()), c.out);
    }

    struct ShapeCase {
        const char *what;
        std::string narrow;
        std::string wide;
    };
    // Each narrow byte is followed by a zero byte, which is the little-endian UTF-16 form of
    // Latin-1. Zero bytes in the text are widened like the others.
    const ShapeCase shapes[] = {
        {"empty", "", ""},
        {"one byte", "A", std::string("A\0", 2)},
        {"Latin-1 and zero bytes", std::string("h\xE9\0!", 4), std::string("h\0\xE9\0\0\0!\0", 8)},
    };
    for (const auto &c : shapes) {
        SCOPED_TRACE(c.what);
        DataBuffer db = fromBytes(c.narrow);
        db.widenLatin1();
        EXPECT_EQ(bytesOf(db), c.wide);
        EXPECT_EQ(db.getCapacity(), c.wide.size());
        // Widened text passes this check except when it is empty, as an empty buffer gives false.
        EXPECT_EQ(db.allOddBytesZero(), !c.wide.empty());
        db.dropOddBytes();
        EXPECT_EQ(bytesOf(db), c.narrow);
    }
    // With an odd length the last byte sits at an even index and is kept: indexes 0, 2 and 4
    // remain.
    DataBuffer odd = fromBytes(std::string("a\0b\0c", 5));
    EXPECT_TRUE(odd.allOddBytesZero());
    odd.dropOddBytes();
    EXPECT_EQ(bytesOf(odd), "abc");
    DataBuffer utf16 = fromBytes(std::string("a\0\x01\x01", 4));
    EXPECT_FALSE(utf16.allOddBytesZero());
    // dropOddBytes does not check what it removes. The second unit 0x0101 loses its high byte and
    // becomes 0x01, so allOddBytesZero has to be asked first where the text must survive.
    utf16.dropOddBytes();
    EXPECT_EQ(bytesOf(utf16), "a\x01");
}

TEST(DataBuffer, AppendsUtf16LittleEndian) {
    DataBuffer db;
    // Units are stored low byte first: U+20AC becomes AC 20. No terminator is added, so the empty
    // text below leaves the size at 6.
    db.appendBstr(u"A\u00E9\u20AC");
    EXPECT_EQ(bytesOf(db), std::string("A\0\xE9\0\xAC\x20", 6));
    db.appendBstr(u"");
    EXPECT_EQ(db.getSize(), 6u);
    db.clear();
    db.appendWideZ(u"hi");
    EXPECT_EQ(bytesOf(db), std::string("h\0i\0\0\0", 6));
    // A null text still appends its two-byte terminator, which takes the size from 6 to 8.
    db.appendWideZ(nullptr);
    EXPECT_EQ(bytesOf(db), std::string("h\0i\0\0\0\0\0", 8));
}

TEST(DataBuffer, ToHexStringAppendsUpperCasePairs) {
    std::string all;
    std::string expected;
    // All 256 byte values, so leading zeros (0A, not A) and bytes above 0x7F are covered.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        expected += pair;
    }
    // 768 bytes: more than one 500-character piece and a partial one.
    DataBuffer db = fromBytes(all + all + all);
    StringBuffer out("prefix:");
    db.toHexString(out);
    EXPECT_EQ(std::string(out.getString(), out.getSize()),
              "prefix:" + expected + expected + expected);

    DataBuffer empty;
    StringBuffer none("kept");
    empty.toHexString(none);
    // Nothing is added for an empty buffer, and the text already in the output stays.
    EXPECT_STREQ(none.getString(), "kept");
}

TEST(DataBuffer, EncodingNamesIgnoreCaseAndBlanks) {
    struct Case {
        const char *what;
        const char *name;
        bool known;
    };
    const Case cases[] = {
        {"plain", "hex", true},
        {"upper case", "HEX", true},
        {"blanks around", "  Hex  ", true},
        {"tab, CR and LF", "\thexidecimal\r\n", true},
        {"long name mixed case", "HexIdecimal", true},
        {"blank inside", "he x", false},
        {"near miss", "hexa", false},
        {"empty", "", false},
        {"unknown", "rot13", false},
        {"null", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer data = fromBytes("\x0A\xFF");
        StringBuffer out("was:");
        data.encodeTo(out, c.name);
        // A known name appends behind the existing text, while an unknown or null name empties the
        // output, so a failed encoding does not leave the old text to be taken for a result.
        EXPECT_STREQ(out.getString(), c.known ? "was:0AFF" : "");

        DataBuffer decoded = fromBytes("<");
        // Decoding skips the blanks and line end around the digits and takes both letter cases.
        // With an unknown name the buffer keeps the "<" it had.
        decoded.appendEncoded(" \t0aFf10\r\n", c.name);
        EXPECT_EQ(bytesOf(decoded), c.known ? "<\x0A\xFF\x10" : "<");
    }
}

TEST(DataBuffer, EncodingsByNameRoundTrip) {
    struct Case {
        const char *what;
        const char *name;
        std::string bytes;
        const char *encoded;
    };
    // The "aliases" rows pin second names for the same encoding. Six bytes make eight base64
    // characters without "=", two bytes need one. Quoted-printable has to escape its own "=" as
    // =3D, and the URL form writes a blank as "+".
    const Case cases[] = {
        {"base64", "base64", "hello\xff", "aGVsbG//"},
        {"base64 alias", "Base-64", "ab", "YWI="},
        {"quoted-printable", "qp", "caf\xe9 =", "caf=E9 =3D"},
        {"quoted-printable alias", "quoted-printable", "a=b", "a=3Db"},
        {"url", "url", "a b&c/", "a+b%26c%2F"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer data = fromBytes(c.bytes);
        StringBuffer out;
        data.encodeTo(out, c.name);
        EXPECT_STREQ(out.getString(), c.encoded);
        DataBuffer decoded = fromBytes("<");
        // Decoding appends, so the "<" already in the buffer stays in front.
        decoded.appendEncoded(c.encoded, c.name);
        EXPECT_EQ(bytesOf(decoded), "<" + c.bytes);
    }
    // URL text is decoded as it stands; the other names trim it first.
    DataBuffer url;
    url.appendEncoded(" a+b ", "url");
    // The outer blanks stay and "+" turns into a blank. Trimming first would lose them.
    EXPECT_EQ(bytesOf(url), " a b ");
    DataBuffer b64;
    b64.appendEncoded("  YWI=\r\n", "base64");
    EXPECT_EQ(bytesOf(b64), "ab");
}

TEST(DataBuffer, PaddingSchemes) {
    struct Case {
        const char *what;
        int scheme;
        size_t inLength;
        std::string pad; // the exact bytes appended; empty when the scheme appends none
        bool result;
    };
    // Blocks are 16 bytes long. Scheme 0 writes the pad length into every pad byte and adds a full
    // block when the length is already a multiple of 16, so that there is a pad to remove in any
    // case. Schemes 2, 3 and 4 add nothing then. 17 bytes need 15 more to reach 32, hence 15 bytes
    // of 0x0F.
    const Case cases[] = {
        {"scheme 0 on an empty buffer adds a whole block", 0, 0, std::string(16, '\x10'), true},
        {"scheme 0 on 16 bytes adds a whole block", 0, 16, std::string(16, '\x10'), true},
        {"scheme 0 on 17 bytes adds 15 of 15", 0, 17, std::string(15, '\x0F'), true},
        {"scheme 0 on 15 bytes adds one 1", 0, 15, "\x01", true},
        {"scheme 3 on 32 bytes adds nothing", 3, 32, "", true},
        {"scheme 3 on 13 bytes adds 3 zeros", 3, 13, std::string(3, '\0'), true},
        {"scheme 4 on 0 bytes adds nothing", 4, 0, "", true},
        {"scheme 4 on 1 byte adds 15 blanks", 4, 1, std::string(15, ' '), true},
        {"scheme 2 on 16 bytes adds nothing", 2, 16, "", true},
        {"unknown scheme 5 adds nothing", 5, 3, "", false},
        {"negative scheme adds nothing", -1, 3, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in(c.inLength, 'd');
        DataBuffer db = fromBytes(in);
        // An unknown scheme returns false and leaves the content as it was.
        EXPECT_EQ(db.appendPadding(c.scheme), c.result);
        EXPECT_EQ(bytesOf(db), in + c.pad);
    }

    // The random schemes take their bytes from the kernel generator: the length and the
    // final count byte are fixed, the rest differs from one call to the next.
    struct RandomCase {
        int scheme;
        size_t inLength;
        uint32_t randomBytes;
        int lastByte; // -1: random too
    };
    // Scheme 1 ends in a count that includes itself: 3 bytes get 12 random ones and a 13, which
    // makes 16. With 15 bytes there is room for the count alone. Scheme 2 fills the same space
    // with random bytes and records no count.
    const RandomCase randoms[] = {{1, 0, 15, 16}, {1, 16, 15, 16}, {1, 3, 12, 13},
                                  {1, 15, 0, 1},  {2, 3, 13, -1},  {2, 31, 1, -1}};
    for (const auto &c : randoms) {
        SCOPED_TRACE("scheme " + std::to_string(c.scheme) + " on " + std::to_string(c.inLength));
        const std::string in(c.inLength, 'r');
        uint32_t padLength = c.randomBytes + (c.lastByte >= 0 ? 1 : 0);
        std::set<std::string> pads;
        for (int round = 0; round < 8; ++round) {
            DataBuffer db = fromBytes(in);
            ASSERT_TRUE(db.appendPadding(c.scheme));
            std::string got = bytesOf(db);
            ASSERT_EQ(got.size(), in.size() + padLength);
            EXPECT_EQ(got.substr(0, in.size()), in);
            EXPECT_EQ(got.size() % 16, 0u);
            if (c.lastByte >= 0) {
                EXPECT_EQ(static_cast<unsigned char>(got.back()), c.lastByte);
            }
            // Keeps just the random part. The count byte is the same in all rounds and would add
            // nothing.
            pads.insert(got.substr(in.size(), c.randomBytes));
        }
        // Eight draws of at least 8 random bits each never all agree in practice.
        if (c.randomBytes > 0) {
            EXPECT_GT(pads.size(), 1u);
        }
    }
}

// Scheme 0 checks every pad byte; a bad pad leaves the content alone and reports it.
TEST(DataBuffer, RemovePaddingChecksThePad) {
    struct Case {
        const char *what;
        int scheme;
        std::string in;
        std::string out;
        bool ok;
    };
    // Scheme 0 accepts a last byte of 1 to 16 that fits the content and is repeated through the
    // pad. Scheme 1 trusts the last byte alone and cuts at most the whole content, so 200 on three
    // bytes leaves none. The other schemes record no pad length, so nothing is removed and the
    // call still reports success, even for an unknown scheme.
    const Case cases[] = {
        {"one byte of 1", 0, "abc\x01", "abc", true},
        {"three of 3", 0, "abc\x03\x03\x03", "abc", true},
        {"a whole block of 16", 0, "abcd" + std::string(16, '\x10'), "abcd", true},
        {"the whole content is pad", 0, std::string(16, '\x10'), "", true},
        {"last byte 0", 0, std::string("abc\0", 4), std::string("abc\0", 4), false},
        {"last byte 17", 0, "a" + std::string(17, '\x11'), "a" + std::string(17, '\x11'), false},
        {"last byte 200", 0, "abc\xC8", "abc\xC8", false},
        {"pad bytes disagree", 0, "ab\x02\x03\x03", "ab\x02\x03\x03", false},
        {"pad longer than the content", 0, "\x05\x05", "\x05\x05", false},
        {"empty content", 0, "", "", false},
        {"scheme 1 ending in 200 empties 3 bytes", 1, "ab\xC8", "", true},
        {"scheme 1 ending in 0 removes nothing", 1, std::string("ab\0", 3), std::string("ab\0", 3),
         true},
        {"scheme 1 ignores the other pad bytes", 1, "abcd\x07\x02", "abcd", true},
        {"scheme 1 on empty content", 1, "", "", true},
        {"scheme 2 changes nothing", 2, "abc\x01", "abc\x01", true},
        {"scheme 3 changes nothing", 3, std::string("abc\0", 4), std::string("abc\0", 4), true},
        {"scheme 4 changes nothing", 4, "abc  ", "abc  ", true},
        {"unknown scheme changes nothing", 9, "abc\x01", "abc\x01", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db = fromBytes(c.in);
        // Starts with the opposite of the expected value, so a call that fails to write the flag
        // is noticed.
        bool ok = !c.ok;
        // The return value is the size that remains, not the number of bytes removed.
        EXPECT_EQ(db.removePadding(c.scheme, &ok), c.out.size());
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(bytesOf(db), c.out);
        DataBuffer again = fromBytes(c.in);
        // The flag is optional, and leaving it out does not change the result.
        EXPECT_EQ(again.removePadding(c.scheme), c.out.size());
    }
}

TEST(DataBuffer, ConvertsUtf16Text) {
    struct Case {
        const char *what;
        std::string utf16;
        bool utf8Ok;
        std::string utf8;
        bool ansiOk;
        std::string ansi;
    };
    // The euro sign becomes 0x80 in the ANSI form, as in Windows-1252. The surrogate pair is one
    // character in UTF-8 but has no ANSI byte. An unpaired surrogate makes both conversions return
    // false, with the text before it still delivered.
    const Case cases[] = {
        {"ASCII", std::string("h\0i\0", 4), true, "hi", true, "hi"},
        {"Latin-1 letter", std::string("\xE9\0", 2), true, "\xC3\xA9", true, "\xE9"},
        {"euro sign", std::string("\xAC\x20", 2), true, "\xE2\x82\xAC", true, "\x80"},
        {"astral pair", std::string("\x3D\xD8\x00\xDE", 4), true, "\xF0\x9F\x98\x80", false, ""},
        {"unpaired surrogate", std::string("a\0\x3D\xD8", 4), false, "a", false, "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db = fromBytes(c.utf16);
        StringBuffer out("old");
        EXPECT_EQ(db.unicodeToUtf8(out), c.utf8Ok);
        EXPECT_EQ(std::string(out.getString(), out.getSize()), c.utf8);
        // Set again because the UTF-8 conversion has overwritten it; the ANSI conversion has to
        // replace old text as well.
        out.setString("old");
        EXPECT_EQ(db.unicodeToAnsi(out), c.ansiOk);
        // For a failed conversion the output is left unchecked, although the table has a value for
        // it.
        if (c.ansiOk) {
            EXPECT_EQ(std::string(out.getString(), out.getSize()), c.ansi);
        }
    }

    DataBuffer empty;
    StringBuffer out("old");
    EXPECT_TRUE(empty.unicodeToUtf8(out));
    EXPECT_EQ(out.getSize(), 0);
    EXPECT_TRUE(empty.toBstr().empty());
    // toBstr goes the other way and reads the bytes as ANSI text, so 0x80 becomes U+20AC.
    EXPECT_EQ(fromBytes("caf\xE9 \x80").toBstr(), u"caf\u00E9 \u20AC");
}

TEST(DataBuffer, LoadsWholeFiles) {
    TempDir dir;
    // The explicit length of 16 keeps the zero byte inside. The content also has a CR LF and 0xFF,
    // which a text-mode or string-based read would change or cut.
    const std::string content = std::string("line one\r\n\0\xFFtail", 16);
    writeFileBytes(dir.file("data.bin"), content);
    writeFileBytes(dir.file("empty.bin"), "");
    writeFileBytes(dir.file("caf\xC3\xA9.bin"), "utf8 name");
    const std::string missing = dir.file("missing.bin");

    struct Case {
        const char *what;
        std::function<bool(DataBuffer &, RecordingLog *)> load;
        bool result;
        std::string bytes;
        const char *error; // a message that must be logged, or null
    };
    const std::string data = dir.file("data.bin");
    const std::string empty = dir.file("empty.bin");
    const std::string utf8Name = dir.file("caf\xC3\xA9.bin");
    // Widens the path byte by byte, which is right as long as the path is plain ASCII.
    const std::u16string data16(data.begin(), data.end());
    const Case cases[] = {
        {"ANSI form",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileAnsi(data.c_str(), log); },
         true, content, nullptr},
        {"UTF-8 form",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileUtf8(data.c_str(), log); },
         true, content, nullptr},
        {"UTF-16 form",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileUnicode(data16, log); }, true,
         content, nullptr},
        {"UTF-8 name with a non-ASCII letter",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileUtf8(utf8Name.c_str(), log); },
         true, "utf8 name", nullptr},
        {"backslash separators",
         [&](DataBuffer &db, RecordingLog *log) {
             // A backslash in the path is taken as a directory separator.
             std::string windows = dir.path() + "\\data.bin";
             return db.loadFileUtf8(windows.c_str(), log);
         },
         true, content, nullptr},
        {"empty file",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileAnsi(empty.c_str(), log); },
         true, "", nullptr},
        {"missing file, ANSI form",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileAnsi(missing.c_str(), log); },
         false, "", "Failed to open file (2)"},
        {"missing file, UTF-8 form",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileUtf8(missing.c_str(), log); },
         false, "", "Failed to open file (2)"},
        {"a directory",
         [&](DataBuffer &db, RecordingLog *log) {
             // A directory is reported with the same message and number as a missing file.
             return db.loadFileAnsi(dir.path().c_str(), log);
         },
         false, "", "Failed to open file (2)"},
        {"null path",
         [&](DataBuffer &db, RecordingLog *log) { return db.loadFileAnsi(nullptr, log); }, false,
         "", "Cannot open file, filename is empty."},
        {"ANSI path with a byte above 0x7F names the UTF-8 file",
         [&](DataBuffer &db, RecordingLog *log) {
             // The name on disk holds C3 A9 for the letter. The ANSI path has the single byte E9,
             // so it must be converted to UTF-8 before the file is opened.
             std::string latin1 = dir.file("caf\xE9.bin");
             return db.loadFileAnsi(latin1.c_str(), log);
         },
         true, "utf8 name", nullptr},
        {"UTF-16 path beyond ASCII",
         [&](DataBuffer &db, RecordingLog *log) {
             std::u16string wide(dir.path().begin(), dir.path().end());
             return db.loadFileUnicode(wide + u"/caf\u00E9.bin", log);
         },
         true, "utf8 name", nullptr},
        {"UTF-16 path with an unpaired surrogate",
         [&](DataBuffer &db, RecordingLog *log) {
             // A lone surrogate has no UTF-8 form, so the path is refused before an open is tried.
             return db.loadFileUnicode(data16 + std::u16string(1, char16_t(0xD800)), log);
         },
         false, "", "Failed to convert the UTF-16 path to UTF-8"},
        {"UTF-16 path with a NUL inside",
         [&](DataBuffer &db, RecordingLog *log) {
             // The part before the NUL names an existing file. Passed on as a C string, the path
             // would end there and the wrong file would be loaded.
             return db.loadFileUnicode(data16 + std::u16string(1, u'\0') + u"x", log);
         },
         false, "", "Path contains a NUL character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        // Old content must be gone in both outcomes: replaced after a load, emptied after a
        // failure.
        DataBuffer db = fromBytes("previous content");
        EXPECT_EQ(c.load(db, &log), c.result);
        EXPECT_EQ(bytesOf(db), c.bytes);
        if (c.error)
            EXPECT_TRUE(log.hasError(c.error)) << testing::PrintToString(log.errors);
        else
            EXPECT_TRUE(log.errors.empty()) << testing::PrintToString(log.errors);
        if (c.result && !c.bytes.empty()) {
            // 4 zero bytes follow the content.
            ASSERT_EQ(db.getCapacity(), c.bytes.size() + 4);
            // Reads four bytes behind the content. They lie inside the block, as the assertion on
            // the capacity has just established.
            EXPECT_EQ(
                std::string(reinterpret_cast<const char *>(db.getData2()) + c.bytes.size(), 4),
                std::string(4, '\0'));
        }
        // An empty file loads successfully without a block being allocated.
        if (c.result && c.bytes.empty()) {
            EXPECT_EQ(db.getData2(), nullptr);
        }
        // Without a log the result is the same.
        DataBuffer quiet;
        EXPECT_EQ(c.load(quiet, nullptr), c.result);
    }

    RecordingLog log;
    DataBuffer db;
    EXPECT_FALSE(db.loadFileAnsi(missing.c_str(), &log));
    EXPECT_EQ(log.value("filename"), missing);
    EXPECT_FALSE(log.value("osErrorInfo").empty());
    EXPECT_NE(log.value("osErrorInfo"), "<none>");
}

TEST(DataBuffer, LoadsFileHeaders) {
    TempDir dir;
    const std::string path = dir.file("ten.bin");
    writeFileBytes(path, "0123456789");
    struct Case {
        const char *what;
        int64_t n;
        bool result;
        std::string bytes;
        const char *error;
    };
    // Asking for 14 bytes of a 10-byte file fails, yet the buffer has the asked size with four
    // zeros at the end, so the result has to be looked at and not the size. Counts of 0 or less
    // and counts beyond 32 bits are refused and leave the buffer empty.
    const Case cases[] = {
        {"first 3 bytes", 3, true, "012", nullptr},
        {"exactly the file", 10, true, "0123456789", nullptr},
        {"more than the file keeps the asked size, zero-filled", 14, false,
         std::string("0123456789\0\0\0\0", 14), "Failed to read the entire header"},
        {"zero bytes", 0, false, "", "Cannot load file header, numBytes is <= 0"},
        {"negative count", -5, false, "", "Cannot load file header, numBytes is <= 0"},
        {"more than a buffer can hold", int64_t(1) << 33, false, "",
         "Cannot load file header, numBytes is too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        DataBuffer db = fromBytes("previous");
        EXPECT_EQ(db.loadFileHeader(path.c_str(), c.n, &log), c.result);
        EXPECT_EQ(bytesOf(db), c.bytes);
        if (c.error)
            EXPECT_TRUE(log.hasError(c.error)) << testing::PrintToString(log.errors);
        else
            EXPECT_TRUE(log.errors.empty());
    }
    RecordingLog log;
    DataBuffer db;
    EXPECT_FALSE(db.loadFileHeader(dir.file("none").c_str(), 4, &log));
    EXPECT_TRUE(log.hasError("Failed to open file (2)"));
}

TEST(DataBuffer, LoadsHeaderPrefixedFiles) {
    TempDir dir;
    const std::string hdr = "HDR-bytes";
    // The stored length includes its own four bytes: 9 + 4 = 13.
    const uint32_t n = static_cast<uint32_t>(hdr.size() + 4);
    struct Case {
        const char *what;
        std::string file;
        int maxHeader;
        bool result;
        std::string header;  // header buffer after loadPrefixedFile ("untouched" keeps its value)
        std::string content; // this buffer after loadPrefixedFile
        std::string stored;  // this buffer after loadPrefixedHeader
        const char *error;
    };
    // The smallest valid length is 5, four for the field and one header byte. A file too short for
    // the length field returns true with an empty result but still logs an error. 0xFFFFFFF0 is
    // -16 as a signed value and must not pass as below the maximum.
    const Case cases[] = {
        {"header and content", prefixedFile(n, hdr, "the content"), 100, true, hdr, "the content",
         prefixedFile(n, hdr, ""), nullptr},
        {"empty content", prefixedFile(n, hdr, ""), 100, true, hdr, "", prefixedFile(n, hdr, ""),
         nullptr},
        {"the smallest header, 1 byte", prefixedFile(5, "h", "c"), 5, true, "h", "c",
         prefixedFile(5, "h", ""), nullptr},
        {"3-byte file", "abc", 100, true, "untouched", "", "", "File is empty or too small"},
        {"empty file", "", 100, true, "untouched", "", "", "File is empty or too small"},
        {"N = 4", prefixedFile(4, "", "content"), 100, false, "untouched", "", "",
         "Invalid header size"},
        {"N above the maximum", prefixedFile(n, hdr, "x"), static_cast<int>(n) - 1, false,
         "untouched", "", "", "Invalid header size"},
        {"N negative as a signed value", prefixedFile(0xFFFFFFF0u, "", "x"), INT_MAX, false,
         "untouched", "", "", "Invalid header size"},
        {"N beyond the end of the file", prefixedFile(1000, "short", ""), 100000, false,
         "untouched", "", "", "Failed to read the entire header"},
        {"N one beyond the end", prefixedFile(n + 1, hdr, ""), 100, false, "untouched", "", "",
         "Failed to read the entire header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("entry.bin");
        writeFileBytes(path, c.file);

        RecordingLog log;
        DataBuffer header = fromBytes("untouched");
        DataBuffer db = fromBytes("previous");
        // The header goes to the second buffer without its length field and the rest to this one.
        // On failure the header buffer is left as it was, while this buffer is emptied.
        EXPECT_EQ(db.loadPrefixedFile(path.c_str(), header, c.maxHeader, &log), c.result);
        EXPECT_EQ(bytesOf(header), c.header);
        EXPECT_EQ(bytesOf(db), c.content);
        if (c.error) {
            EXPECT_TRUE(log.hasError(c.error)) << testing::PrintToString(log.errors);
            // The file name is looked for just where the call fails; the too-short file, which
            // counts as success, is not checked for it.
            if (!c.result) {
                EXPECT_EQ(log.value("filename"), path);
            }
        } else {
            EXPECT_TRUE(log.errors.empty()) << testing::PrintToString(log.errors);
        }

        RecordingLog headerLog;
        DataBuffer stored = fromBytes("previous");
        // Keeps the length field in front of the header and reads no content, so 13 bytes come
        // back for the first case.
        EXPECT_EQ(stored.loadPrefixedHeader(path.c_str(), c.maxHeader, &headerLog), c.result);
        EXPECT_EQ(bytesOf(stored), c.stored);
        if (c.error) {
            EXPECT_TRUE(headerLog.hasError(c.error));
        }

        // A null log is allowed.
        DataBuffer quietHeader;
        DataBuffer quiet;
        EXPECT_EQ(quiet.loadPrefixedFile(path.c_str(), quietHeader, c.maxHeader, nullptr),
                  c.result);
        EXPECT_EQ(quiet.loadPrefixedHeader(path.c_str(), c.maxHeader, nullptr), c.result);
    }

    RecordingLog log;
    DataBuffer header;
    DataBuffer db;
    EXPECT_FALSE(db.loadPrefixedFile(dir.file("missing").c_str(), header, 100, &log));
    EXPECT_TRUE(log.hasError("Failed to open file (2)"));
    EXPECT_FALSE(db.loadPrefixedHeader(dir.file("caf\xE9").c_str(), 100, &log));
    EXPECT_TRUE(log.hasError("Failed to open file (2)"));
}

// A sparse file larger than a 32-bit size: the loads refuse it before allocating anything.
TEST(DataBuffer, RefusesFilesLargerThanABuffer) {
    TempDir dir;
    const std::string path = dir.file("huge.bin");
    // The length 8 stands for the field itself and the four bytes "head"; "start" begins the
    // content.
    writeFileBytes(path, prefixedFile(8, "head", "start"));
    std::error_code ec;
    // Cut to 32 bits this size would be 100, so a load that narrowed it before checking would take
    // the file for a small one.
    std::filesystem::resize_file(path, (uint64_t(1) << 32) + 100, ec);
    // Not all file systems can make such a file; that skips the test and is no failure.
    if (ec)
        GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();

    RecordingLog log;
    DataBuffer db;
    EXPECT_FALSE(db.loadFileUtf8(path.c_str(), &log));
    EXPECT_TRUE(log.hasError("File is too large to load into memory"));
    EXPECT_EQ(db.getSize(), 0u);

    RecordingLog prefixedLog;
    DataBuffer header;
    EXPECT_FALSE(db.loadPrefixedFile(path.c_str(), header, 100, &prefixedLog));
    EXPECT_TRUE(prefixedLog.hasError("File is too large to load into memory"));
    // The header is read before the size of the remaining content is refused, so it is filled in
    // although the call fails.
    EXPECT_EQ(bytesOf(header), "head");

    // Reading just the head is not affected by the file size: 4 + 4 = 8 bytes here, and 13 with
    // "start" below.
    EXPECT_TRUE(db.loadPrefixedHeader(path.c_str(), 100, nullptr));
    EXPECT_EQ(db.getSize(), 8u);
    EXPECT_TRUE(db.loadFileHeader(path.c_str(), 13, nullptr));
    EXPECT_EQ(bytesOf(db), prefixedFile(8, "head", "start"));
}

TEST(DataBuffer, SavesAndLoadsBack) {
    TempDir dir;
    std::string all;
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats, line ends and zero
    // included.
    for (int i = 0; i < 70000; ++i)
        all.push_back(static_cast<char>(i * 7));
    struct Case {
        const char *what;
        std::string bytes;
        bool ansi;
    };
    const Case cases[] = {
        {"empty buffer makes an empty file", "", false},
        {"binary bytes, UTF-8 path", all, false},
        {"binary bytes, ANSI path", all, true},
        {"text with CR LF kept as is", "a\r\nb\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases save to the same path, so from the second one on a save also has to replace a
        // longer or shorter file.
        const std::string path = dir.file("saved.bin");
        DataBuffer db = fromBytes(c.bytes);
        RecordingLog log;
        EXPECT_TRUE(c.ansi ? db.saveToFileAnsi(path.c_str(), &log)
                           : db.saveToFileUtf8(path.c_str(), &log));
        EXPECT_TRUE(log.errors.empty());
        // An empty buffer must still produce a file.
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(readFileBytes(path), c.bytes);
        DataBuffer back;
        EXPECT_TRUE(back.loadFileUtf8(path.c_str(), nullptr));
        EXPECT_EQ(bytesOf(back), c.bytes);
    }

    RecordingLog log;
    DataBuffer db = fromBytes("x");
    const std::string nowhere = dir.file("no-such-dir/file.bin");
    EXPECT_FALSE(db.saveToFileUtf8(nowhere.c_str(), &log));
    EXPECT_TRUE(log.hasError("Failed to write file"));
    EXPECT_EQ(log.value("filename"), nowhere);
    EXPECT_NE(log.value("osErrorInfo"), "<none>");
    // Saving does not create missing directories.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-dir")));
    EXPECT_FALSE(db.saveToFileUtf8(nowhere.c_str(), nullptr));

    // An ANSI name is saved under its UTF-8 form.
    EXPECT_TRUE(db.saveToFileAnsi(dir.file("caf\xE9").c_str(), nullptr));
    EXPECT_EQ(readFileBytes(dir.file("caf\xC3\xA9")), "x");
}

// Saving writes a new file and renames it over the old one: a reader that has the old file
// open keeps reading the old bytes, and nothing is left beside the target.
TEST(DataBuffer, SaveReplacesAnExistingFileAtomically) {
    TempDir dir;
    const std::string path = dir.file("target.bin");
    writeFileBytes(path, "old content");
    // Opened before the save and read after it. The stream stays with the old file, even when its
    // name has passed to another one.
    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(reader.is_open());

    DataBuffer db = fromBytes("new");
    ASSERT_TRUE(db.saveToFileUtf8(path.c_str(), nullptr));
    EXPECT_EQ(readFileBytes(path), "new");
    // If the save had truncated and rewritten the file in place, the new bytes would appear here.
    std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "old content");

    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The target alone is left in the directory; a temporary file that was not renamed or removed
    // would make it two.
    EXPECT_EQ(entries, 1);
}

// A write that fails half-way (here the file-size limit, which binds root too) leaves the old
// file exactly as it was and no temporary file behind.
TEST(DataBuffer, FailedSaveLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("target.bin");
    writeFileBytes(path, "old content");

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the save can handle.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays, so the old value can be set again without
    // special rights.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    RecordingLog log;
    DataBuffer db = fromBytes(std::string(5000, 'n'));
    // The result is kept and checked after the limit is lifted, because until then anything else
    // the process writes to a file is limited too.
    bool saved5000 = db.saveToFileUtf8(path.c_str(), &log);

    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved5000);
    EXPECT_TRUE(log.hasError("Failed to write file"));
    // The 5000 bytes ran into the limit of 1024 while being written elsewhere, so the target still
    // has its old bytes.
    EXPECT_EQ(readFileBytes(path), "old content");
    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// A buffer that data is received into starts on a cache-line boundary once it is large, however
// it got there: grown receive by receive (from a small block, as the socket's reads do),
// reserved at once, or first borrowed; the content survives every move.
TEST(DataBuffer, ReceiveBlocksAreCacheLineAligned) {
    auto aligned = [](const DataBuffer &db) {
        return reinterpret_cast<uintptr_t>(db.getData2()) % vantrel::kVtBlockAlignment == 0;
    };
    std::string expected;
    DataBuffer grown;
    for (int i = 0; i < 40; ++i) {
        const uint32_t start = grown.getSize();
        const uint32_t n = 1000 + static_cast<uint32_t>(i) * 3001;
        // Reserves room first, then the bytes are written straight into the block, and setDataSize
        // makes them part of the content. A growth carries over the bytes up to the current size,
        // so the size has to be raised before the next round.
        ASSERT_TRUE(grown.ensureCapacityAligned(start + n));
        // Alignment is required from 64 KiB on. The sums run 1000, 5001, 12003, 22006, 35010,
        // 51015 and 70021, so the check starts with the seventh receive, after several moves of a
        // smaller block.
        if (start + n >= 64 * 1024) {
            ASSERT_TRUE(aligned(grown)) << "receive " << i;
        }
        std::memset(grown.getData2() + start, 'a' + i % 26, n);
        grown.setDataSize(start + n);
        expected.append(n, static_cast<char>('a' + i % 26));
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(grown.getData2()), grown.getSize()),
              expected);

    DataBuffer reserved;
    ASSERT_TRUE(reserved.ensureCapacityAligned(3u << 20));
    EXPECT_TRUE(aligned(reserved));

    DataBuffer borrowed;
    borrowed.borrowData(expected.data(), static_cast<uint32_t>(expected.size()));
    // One byte more than the lent block holds, which forces a move to a block of the buffer's own.
    ASSERT_TRUE(borrowed.ensureCapacityAligned(borrowed.getSize() + 1));
    EXPECT_FALSE(borrowed.isBorrowed());
    EXPECT_TRUE(aligned(borrowed));
    EXPECT_EQ(std::memcmp(borrowed.getData2(), expected.data(), expected.size()), 0);
}

// A caller's block with room is written in place; past the room the content moves to a block of
// the buffer's own.
TEST(DataBuffer, BorrowedBlockTakesWhatFits) {
    const std::string expected(70000, 'q');
    std::vector<unsigned char> room(16);
    DataBuffer block;
    // Lends 16 bytes as room, not as content: the buffer starts empty and its first append lands
    // at the start of the block. borrowData, in contrast, takes the lent bytes as content.
    block.borrowBlock(room.data(), static_cast<uint32_t>(room.size()));
    ASSERT_TRUE(block.append("0123456789", 10));
    EXPECT_EQ(block.getData2(), room.data());
    EXPECT_TRUE(block.isBorrowed());
    EXPECT_EQ(std::memcmp(room.data(), "0123456789", 10), 0);
    // 10 + 70000 bytes do not fit into 16, so the ten bytes written so far have to be copied along
    // to the new block.
    ASSERT_TRUE(block.append(expected.data(), 70000));
    EXPECT_FALSE(block.isBorrowed());
    EXPECT_EQ(std::memcmp(block.getData2(), "0123456789", 10), 0);
    EXPECT_EQ(std::memcmp(block.getData2() + 10, expected.data(), 70000), 0);
}
