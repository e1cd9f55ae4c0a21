#include "foundation/text/StringBuffer.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "platform/system/OsError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::ExtPtrArray;
using vantrel::StringBuffer;

namespace {

// The whole text, zero bytes included.
std::string bytesOf(const StringBuffer &sb) {
    // The length is passed explicitly; a std::string built from the pointer alone would end at the
    // first zero byte and hide what follows.
    return std::string(sb.getString(), sb.getSize());
}

// The invariants every operation must leave behind: room for the terminator, and the
// terminator itself.
void expectSound(const StringBuffer &sb) {
    EXPECT_TRUE(sb.isValidObject());
    EXPECT_GE(sb.getSize(), 0);
    // Strictly less, because the terminator needs a byte of its own: three bytes of text need a
    // block of at least 4.
    EXPECT_LT(sb.getSize(), sb.getBufferSize());
    EXPECT_EQ(sb.getString()[sb.getSize()], '\0');
    // A step below 1 would let a block grow without gaining any room to spare.
    EXPECT_GE(sb.getExtendSize(), 1);
}

StringBuffer fromBytes(const std::string &bytes) {
    // The last argument is the growth step, and 0 selects the default of 200. The length comes
    // from the std::string, so zero bytes in the text are kept.
    return StringBuffer(bytes.data(), static_cast<int>(bytes.size()), 0);
}

// Takes the parts out of the array as texts and deletes them.
std::vector<std::string> takeParts(ExtPtrArray &parts) {
    std::vector<std::string> out;
    for (int i = 0; i < parts.getSize(); ++i) {
        auto *sb = parts.elementAtT<StringBuffer>(i);
        EXPECT_NE(sb, nullptr);
        // EXPECT_NE records a failure but goes on, so the null case has to be kept away from the
        // dereferences.
        if (sb) {
            expectSound(*sb);
            out.push_back(bytesOf(*sb));
        }
    }
    // The texts were copied above, so the objects may go now. Callers can therefore pass a local
    // array and forget about it.
    parts.removeAllObjects();
    return out;
}

using Parts = std::vector<std::string>;

// A text operation applied to a buffer holding `in`, with the text it must leave.
struct EditCase {
    const char *what;
    std::string in;
    // Returns nothing, so results of the operation are ignored in these tables; operations whose
    // return value matters use a table of their own.
    void (*op)(StringBuffer &);
    std::string out;
};

void runEditCases(const EditCase *begin, const EditCase *end) {
    for (const EditCase *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->what);
        StringBuffer sb = fromBytes(c->in);
        // The buffer is new for each row, so a row cannot depend on the one before it.
        c->op(sb);
        EXPECT_EQ(bytesOf(sb), c->out);
        expectSound(sb);
    }
}

// Takes the array by reference so that its length is deduced and a row added to a table is run
// without a count to update.
template <size_t N> void runEditCases(const EditCase (&cases)[N]) {
    runEditCases(cases, cases + N);
}

// Records the named integers that logSizes writes.
class IntRecorder : public vantrel::LogBase {
public:
    bool logDataInt(const char *name, int value) override {
        // The pair stores the name as a std::string, so an entry does not depend on the caller's
        // pointer after the call.
        entries.emplace_back(name, value);
        return true;
    }
    std::vector<std::pair<std::string, int>> entries;
};

} // namespace

TEST(StringBuffer, ConstructorsSetBlockSizeAndStep) {
    struct Case {
        const char *what;
        // Returns the buffer by value, so the loop checks what the constructor made and no appends
        // come in between.
        StringBuffer (*make)();
        std::string text;
        int bufferSize;
        int extendSize;
    };
    // A block made from text has room for the text and its terminator, such as 5 + 1 = 6 for
    // "hello", and the spare room comes only with the first growth. Null and empty texts still get
    // 4 bytes. With a step alone, the step is also the size of the first block.
    const Case cases[] = {
        {"default", [] { return StringBuffer(); }, "", 200, 200},
        {"from a string", [] { return StringBuffer("abc"); }, "abc", 4, 200},
        {"from a null string", [] { return StringBuffer(static_cast<const char *>(nullptr)); }, "",
         4, 200},
        {"from bytes with a zero byte, step 0", [] { return StringBuffer("a\0b", 3, 0); },
         std::string("a\0b", 3), 4, 200},
        {"from bytes with a step", [] { return StringBuffer("hello", 5, 64); }, "hello", 6, 64},
        {"step only", [] { return StringBuffer(64); }, "", 64, 64},
        {"step 0 means 200", [] { return StringBuffer(0); }, "", 200, 200},
        {"copy takes the text's size, not the block's",
         [] {
             // The source has a 200-byte block holding 5 bytes. The copy gets 6, so copying also
             // drops the unused room.
             StringBuffer big;
             big.append("hello");
             return StringBuffer(big);
         },
         "hello", 6, 200},
        {"empty UTF-16 text", [] { return StringBuffer(std::u16string()); }, "", 4, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb = c.make();
        EXPECT_EQ(bytesOf(sb), c.text);
        EXPECT_EQ(sb.getBufferSize(), c.bufferSize);
        EXPECT_EQ(sb.getExtendSize(), c.extendSize);
        expectSound(sb);
    }
}

TEST(StringBuffer, GrowthFollowsTheStepRule) {
    struct Case {
        const char *what;
        void (*op)(StringBuffer &);
        int size;
        int bufferSize;
        int extendSize;
    };
    // Static, so the lambdas below can use it without capturing it; a capture would keep them from
    // converting to function pointers.
    static const std::string k300(300, 'x');
    // A block grows once the size after the call would reach the block size, as the terminator
    // needs a byte. The new block is the needed size plus the step; for appendN of 300 bytes that
    // is 300 + 200 = 500, and the step becomes 500 / 2 = 250. Appending a string counts its
    // terminator as well, which gives 501. Prepending and expectNumBytes grow the block in that
    // second way but leave the step at 200.
    const Case cases[] = {
        {"199 bytes still fit the default block",
         [](StringBuffer &sb) { sb.appendN(k300.data(), 199); }, 199, 200, 200},
        {"the 200th byte appended alone grows to 400, step stays 200",
         [](StringBuffer &sb) {
             // The first 199 bytes fit beside the terminator. The last one needs 200 + 200 = 400,
             // and half of 400 is again a step of 200.
             for (int i = 0; i < 200; ++i)
                 sb.appendChar('a');
         },
         200, 400, 200},
        {"three growths by single bytes",
         [](StringBuffer &sb) {
             // The block goes from 200 to 400, then to 400 + 200 = 600 with a step of 300, and at
             // the 600th byte to 600 + 300 = 900 with a step of 450.
             for (int i = 0; i < 600; ++i)
                 sb.appendChar('a');
         },
         600, 900, 450},
        {"append of a 300-byte string", [](StringBuffer &sb) { sb.append(k300.c_str()); }, 300, 501,
         250},
        {"appendN of 300 bytes", [](StringBuffer &sb) { sb.appendN(k300.data(), 300); }, 300, 500,
         250},
        {"append of exactly 200 bytes grows",
         [](StringBuffer &sb) { sb.append(std::string(200, 'y').c_str()); }, 200, 401, 200},
        {"prepend of 300 bytes keeps the step", [](StringBuffer &sb) { sb.prepend(k300.c_str()); },
         300, 501, 200},
        {"prepend onto 150 bytes keeps the step",
         [](StringBuffer &sb) {
             // These 150 bytes still fit. The prepend then needs 150 + 100 + 1 bytes, and with the
             // step of 200 the block becomes 451.
             sb.appendN(k300.data(), 150);
             sb.prepend(std::string(100, 'p').c_str());
         },
         250, 451, 200},
        {"expectNumBytes of 300 keeps the step and the text",
         [](StringBuffer &sb) { sb.expectNumBytes(300); }, 0, 501, 200},
        {"expectNumBytes that fits changes nothing",
         [](StringBuffer &sb) { sb.expectNumBytes(199); }, 0, 200, 200},
        {"expectNumBytes of exactly the block grows",
         [](StringBuffer &sb) { sb.expectNumBytes(200); }, 0, 401, 200},
        {"the step is capped at 500000",
         [](StringBuffer &sb) {
             // The block is sized with the old step, 2000000 + 200. Half of that would be 1000100,
             // so the new step is cut to 500000.
             std::string big(2000000, 'z');
             sb.appendN(big.data(), static_cast<int>(big.size()));
         },
         2000000, 2000200, 500000},
        {"a capped step stays",
         [](StringBuffer &sb) {
             // The first append leaves 200 spare bytes, too few for 600000 more. The second growth
             // adds the capped step: 2600000 + 500000 = 3100000.
             std::string big(2000000, 'z');
             sb.appendN(big.data(), static_cast<int>(big.size()));
             sb.appendN(big.data(), 600000);
         },
         2600000, 3100000, 500000},
        {"empty append changes nothing", [](StringBuffer &sb) { sb.append(""); }, 0, 200, 200},
        {"null and non-positive appendN change nothing",
         [](StringBuffer &sb) {
             // A null pointer is ignored even with a positive count, and a count of zero or less
             // is ignored even with a valid pointer.
             sb.appendN(nullptr, 5);
             sb.appendN("abc", 0);
             sb.appendN("abc", -3);
             sb.append(static_cast<const char *>(nullptr));
         },
         0, 200, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb;
        c.op(sb);
        EXPECT_EQ(sb.getSize(), c.size);
        EXPECT_EQ(sb.getBufferSize(), c.bufferSize);
        EXPECT_EQ(sb.getExtendSize(), c.extendSize);
        expectSound(sb);
    }
}

TEST(StringBuffer, StepFollowsTheBlockAfterOtherConstructors) {
    // A 4-byte block from "abc" grows to 3 + 1 + 200 bytes; the step becomes half of that.
    StringBuffer sb("abc");
    EXPECT_TRUE(sb.appendChar('d'));
    EXPECT_EQ(bytesOf(sb), "abcd");
    EXPECT_EQ(sb.getBufferSize(), 204);
    EXPECT_EQ(sb.getExtendSize(), 102);
    expectSound(sb);
}

TEST(StringBuffer, AppendsKeepBytesAndReportSuccess) {
    StringBuffer sb;
    EXPECT_TRUE(sb.append("ab"));
    // The count decides how much is taken, so the zero byte and the 'd' after it both arrive.
    EXPECT_TRUE(sb.appendN("c\0d", 3));
    EXPECT_TRUE(sb.appendChar('e'));
    EXPECT_TRUE(sb.appendCharN('f', 3));
    EXPECT_TRUE(sb.appendInt(-42));
    // INT_MIN has no positive counterpart in an int, so a conversion that simply negated the value
    // would overflow.
    EXPECT_TRUE(sb.appendInt(INT_MIN));
    // The 23 bytes are 3 for "abc", 1 zero byte, 5 for "defff", 3 for "-42" and 11 for the
    // smallest int.
    EXPECT_EQ(bytesOf(sb), std::string("abc\0defff-42-2147483648", 23));
    expectSound(sb);

    // Counts of zero and below append nothing, and the size stays at 23.
    sb.appendCharN('g', 0);
    sb.appendCharN('g', -2);
    EXPECT_EQ(sb.getSize(), 23);

    // appendSb takes the other's whole size, zero bytes included.
    StringBuffer other("xy");
    other.appendN("\0z", 2);
    StringBuffer target("<");
    EXPECT_TRUE(target.appendSb(other));
    EXPECT_EQ(bytesOf(target), std::string("<xy\0z", 5));

    DataBuffer db;
    ASSERT_TRUE(db.append("\x01\0\x02", 3));
    StringBuffer fromDb("[");
    // Bytes from a DataBuffer are appended as they are: the zero byte in the middle neither ends
    // the copy nor gets dropped.
    EXPECT_TRUE(fromDb.appendDb(db));
    EXPECT_EQ(bytesOf(fromDb), std::string("[\x01\0\x02", 4));
    expectSound(fromDb);
}

TEST(StringBuffer, OversizedGrowthIsRefusedUntouched) {
    // The size checks come before any block is touched, so the pointer is never read.
    static const char source[8] = "1234567";
    struct Case {
        const char *what;
        bool (*op)(StringBuffer &);
    };
    // The text is 4 bytes long, so adding INT_MAX goes beyond what an int can hold. The sum must
    // be caught before it wraps to a negative size, which would look as if it fitted.
    const Case cases[] = {
        {"appendN past 2^31", [](StringBuffer &sb) { return sb.appendN(source, INT_MAX); }},
        {"appendCharN past 2^31", [](StringBuffer &sb) { return sb.appendCharN('x', INT_MAX); }},
        {"expectNumBytes past 2^31", [](StringBuffer &sb) { return sb.expectNumBytes(INT_MAX); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb("keep");
        EXPECT_FALSE(c.op(sb));
        EXPECT_EQ(bytesOf(sb), "keep");
        // Still 4 + 1 bytes: a refused call leaves the block as well as the text unchanged.
        EXPECT_EQ(sb.getBufferSize(), 5);
        expectSound(sb);
    }
}

TEST(StringBuffer, AccessorsStayInRange) {
    StringBuffer sb("abc");
    EXPECT_EQ(sb.charAt(0), 'a');
    EXPECT_EQ(sb.charAt(2), 'c');
    // Index 3 is the terminator, and indexes outside the text also give a zero byte. A zero result
    // therefore does not tell a byte inside the text from an index out of range.
    EXPECT_EQ(sb.charAt(3), '\0');
    EXPECT_EQ(sb.charAt(-1), '\0');
    EXPECT_EQ(sb.charAt(1000), '\0');
    EXPECT_EQ(sb.lastChar(), 'c');
    // pCharAt gives a pointer into the live block, not a copy, so the write below changes the
    // string itself.
    EXPECT_EQ(sb.pCharAt(1), sb.getString() + 1);
    *sb.pCharAt(1) = 'B';
    EXPECT_STREQ(sb.getString(), "aBc");
    EXPECT_TRUE(sb.isValidObject());

    StringBuffer empty;
    EXPECT_EQ(empty.lastChar(), '\0');
    EXPECT_EQ(empty.charAt(0), '\0');
    EXPECT_STREQ(empty.getString(), "");
    StringBuffer fromNull(static_cast<const char *>(nullptr));
    // Even a string made from a null pointer has a block, so callers can use getString() without a
    // null check.
    ASSERT_NE(fromNull.getString(), nullptr);
}

TEST(StringBuffer, CopiesAndDetachedBlocksBelongToTheCaller) {
    StringBuffer sb;
    sb.append(std::string(300, 'q'));
    // The checks on the detached block further down rely on this step, which comes from the
    // 500-byte block: 500 / 2.
    ASSERT_EQ(sb.getExtendSize(), 250);

    // A value that no length can have, so the check fails if the call does not write it.
    int copyLength = -1;
    char *copy = sb.getStringCopy(&copyLength);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copyLength, 300);
    EXPECT_EQ(std::string(copy), std::string(300, 'q'));
    // Writing to the copy and then reading the original shows that the two do not share a block.
    copy[0] = 'X';
    EXPECT_EQ(sb.charAt(0), 'q');
    // The caller owns the copy and hands it back through freeBlock, as it does with detached
    // blocks.
    StringBuffer::freeBlock(copy);

    // The length argument may be left out; the copy is terminated, so strlen finds its end.
    char *noLength = sb.getStringCopy();
    EXPECT_EQ(std::strlen(noLength), 300u);
    StringBuffer::freeBlock(noLength);

    int detachedLength = -1;
    // Hands over the text in a block that the caller must free. The string must not keep using
    // that block, or the later append would write into freed memory.
    char *block = sb.detachBuffer(&detachedLength);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(detachedLength, 300);
    EXPECT_EQ(std::string(block), std::string(300, 'q'));
    StringBuffer::freeBlock(block);

    // The string goes on with an empty block of its step's size.
    EXPECT_EQ(sb.getSize(), 0);
    EXPECT_EQ(sb.getBufferSize(), 250);
    EXPECT_STREQ(sb.getString(), "");
    expectSound(sb);
    sb.append("again");
    EXPECT_STREQ(sb.getString(), "again");

    StringBuffer empty;
    // Detaching from an empty string still gives a terminated block, so the caller has something
    // to free and need not treat the case apart.
    char *emptyBlock = empty.detachBuffer();
    ASSERT_NE(emptyBlock, nullptr);
    EXPECT_EQ(emptyBlock[0], '\0');
    StringBuffer::freeBlock(emptyBlock);
    // Null is accepted and does nothing, as with free().
    StringBuffer::freeBlock(nullptr);
}

TEST(StringBuffer, LogSizesWritesThreeNumbersInOrder) {
    StringBuffer sb;
    sb.append("hello");
    IntRecorder log;
    sb.logSizes(log);
    const std::vector<std::pair<std::string, int>> expected = {
        {"sb_bufferSize", 200}, {"sb_extendSize", 200}, {"sb_dataSize", 5}};
    // Comparing the whole vector checks names, values and order together, and would also reveal an
    // extra entry.
    EXPECT_EQ(log.entries, expected);
}

TEST(StringBuffer, ReplacingTheWholeText) {
    StringBuffer sb("hello world");
    // The argument points into the buffer itself.
    EXPECT_TRUE(sb.setString(sb.getString() + 6));
    EXPECT_EQ(bytesOf(sb), "world");
    // Longer than the present block, so this call has to grow it, unlike the one above.
    EXPECT_TRUE(sb.setString("a much longer text than the block it replaces holds today"));
    EXPECT_EQ(bytesOf(sb), "a much longer text than the block it replaces holds today");
    expectSound(sb);

    // setSb takes the other's text up to its first zero byte.
    StringBuffer other = fromBytes(std::string("ab\0cd", 5));
    EXPECT_TRUE(sb.setSb(other));
    EXPECT_EQ(bytesOf(sb), "ab");

    StringBuffer assigned("old");
    // Assigning from a temporary that is gone after the statement: the text must still be there
    // when it is read below.
    assigned = StringBuffer("new text");
    EXPECT_EQ(bytesOf(assigned), "new text");
    // Through the reference, source and target are the same object. An assignment that cleared the
    // target first would lose the text it was about to copy.
    StringBuffer &self = assigned;
    assigned = self;
    EXPECT_EQ(bytesOf(assigned), "new text");
    expectSound(assigned);

    int before = sb.getBufferSize();
    sb.clear();
    EXPECT_EQ(sb.getSize(), 0);
    // Clearing sets the size to 0 but keeps the block, so a buffer used again and again does not
    // have to grow each time.
    EXPECT_EQ(sb.getBufferSize(), before);
    expectSound(sb);

    StringBuffer front("world");
    EXPECT_TRUE(front.prepend("hello "));
    EXPECT_EQ(bytesOf(front), "hello world");
    // Null and empty arguments leave the text as it is.
    front.prepend(nullptr);
    front.prepend("");
    EXPECT_EQ(bytesOf(front), "hello world");
    expectSound(front);
}

TEST(StringBuffer, AppendsOfItsOwnTextSurviveGrowth) {
    // Each of these grows the block that the argument points into.
    const EditCase cases[] = {
        {"append of the whole text", "abc", [](StringBuffer &sb) { sb.append(sb.getString()); },
         "abcabc"},
        {"append of its tail", "abc", [](StringBuffer &sb) { sb.append(sb.getString() + 1); },
         "abcbc"},
        {"appendN of the whole text", "abc",
         [](StringBuffer &sb) { sb.appendN(sb.getString(), sb.getSize()); }, "abcabc"},
        {"appendSb of itself", "abc", [](StringBuffer &sb) { sb.appendSb(sb); }, "abcabc"},
        {"prepend of the whole text", "abc", [](StringBuffer &sb) { sb.prepend(sb.getString()); },
         "abcabc"},
        {"setString of its tail", "abc", [](StringBuffer &sb) { sb.setString(sb.pCharAt(1)); },
         "bc"},
    };
    runEditCases(cases);
}

// Blocks allocated between the appends sit after the string's block, so that its growths move
// it, and later ones grow into the free space a moved block keeps after it. Every byte arrives,
// the terminator follows, and the block size follows the step rule whatever the allocator was
// asked for on the way.
TEST(StringBuffer, AppendsKeepEveryByteWhileOtherBlocksFragmentTheHeap) {
    // About three million bytes for each piece size, enough for the step to reach its cap of
    // 500000.
    constexpr size_t kTotal = 3u << 20;
    // The sizes run from single bytes, which cause an append per byte, to 70000, which is larger
    // than the first block many times over and forces a growth on the first append.
    for (int piece : {1, 16, 4096, 70000}) {
        SCOPED_TRACE(piece);
        std::vector<std::unique_ptr<char[]>> others;
        std::string expected;
        StringBuffer sb;
        // These two follow the step rule beside the real string, starting from its initial values,
        // so that each append can be checked against an independent calculation.
        int bufferSize = sb.getBufferSize();
        int step = sb.getExtendSize();
        for (int i = 0; expected.size() < kTotal; ++i) {
            // The letter changes with each round, so a piece that lands in the wrong place or is
            // lost shows up as a different byte.
            std::string bytes(static_cast<size_t>(piece), static_cast<char>('a' + i % 26));
            const int size = sb.getSize();
            // Reaching the block size is already too much, because of the terminator. With pieces
            // of 16, a size of 192 gives 208 against a block of 200, so the block becomes 208 +
            // 200 = 408 and the step 204.
            if (size + piece >= bufferSize) {
                bufferSize = size + piece + step;
                // The step is recomputed from the new block and never goes above 500000; once
                // there, it stays.
                if (step < bufferSize && step < 500000)
                    step = std::min(std::max(bufferSize / 2, 1), 500000);
            }
            // ASSERT ends the test at the first mismatch. With EXPECT, one wrong block size would
            // be reported again in the rounds that follow, up to millions of times.
            ASSERT_TRUE(sb.appendN(bytes.data(), piece));
            expected += bytes;
            ASSERT_EQ(sb.getBufferSize(), bufferSize) << "append " << i;
            ASSERT_EQ(sb.getExtendSize(), step) << "append " << i;
            // These blocks of 48 to 4047 bytes stay allocated until the piece size is done, so
            // they keep occupying the space between the string's blocks.
            if (i % 3 == 0)
                others.push_back(std::make_unique<char[]>(48 + static_cast<size_t>(i) % 4000));
        }
        EXPECT_EQ(bytesOf(sb), expected);
        expectSound(sb);
    }
}

TEST(StringBuffer, MinimizeMemoryUsageShrinksOnlyPastFourSpareBytes) {
    struct Case {
        const char *what;
        int step;
        const char *text;
        int bufferSize;
    };
    // Spare bytes are the block size minus the text size, so the terminator's byte counts as
    // spare: 8 - 4 = 4 stays, while 9 - 4 = 5 shrinks to 4 + 1 = 5. An empty text shrinks to the
    // terminator alone.
    const Case cases[] = {
        {"default block with three bytes", 0, "abc", 4},
        {"empty default block", 0, "", 1},
        {"exactly four spare bytes stay", 8, "abcd", 8},
        {"five spare bytes go", 9, "abcd", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The step also sets the size of the first block, which is how the rows choose their spare
        // bytes; 0 gives the default 200.
        StringBuffer sb(c.step);
        sb.append(c.text);
        sb.minimizeMemoryUsage();
        EXPECT_EQ(bytesOf(sb), c.text);
        EXPECT_EQ(sb.getBufferSize(), c.bufferSize);
        expectSound(sb);
    }
}

TEST(StringBuffer, RemovalAndTruncation) {
    // A request outside the text is dropped as a whole, not cut to fit: removeChunk(4, 3) on 6
    // bytes would end at 7, so nothing goes. Only shorten accepts too large a count and empties
    // the text. The flag of truncateAtLastChar and removeBeforeFirstChar says whether the found
    // byte goes as well. In the control byte row the literal is split after \x01 because the 'b'
    // would otherwise be read as another hex digit.
    const EditCase cases[] = {
        {"shorten by two", "abcdef", [](StringBuffer &sb) { sb.shorten(2); }, "abcd"},
        {"shorten past the start", "abc", [](StringBuffer &sb) { sb.shorten(10); }, ""},
        {"shorten by zero", "abc", [](StringBuffer &sb) { sb.shorten(0); }, "abc"},
        {"shorten by a negative count", "abc", [](StringBuffer &sb) { sb.shorten(-1); }, "abc"},
        {"chop at the first dot", "a.b.c", [](StringBuffer &sb) { sb.chopAtFirstChar('.'); }, "a"},
        {"chop without the byte", "abc", [](StringBuffer &sb) { sb.chopAtFirstChar('.'); }, "abc"},
        {"truncate after the last slash", "a/b/c",
         [](StringBuffer &sb) { sb.truncateAtLastChar('/', false); }, "a/b/"},
        {"truncate at the last slash", "a/b/c",
         [](StringBuffer &sb) { sb.truncateAtLastChar('/', true); }, "a/b"},
        {"truncate without the byte", "abc",
         [](StringBuffer &sb) { sb.truncateAtLastChar('/', true); }, "abc"},
        {"remove before the first equals sign", "k=v=w",
         [](StringBuffer &sb) { sb.removeBeforeFirstChar('=', false); }, "=v=w"},
        {"remove through the first equals sign", "k=v=w",
         [](StringBuffer &sb) { sb.removeBeforeFirstChar('=', true); }, "v=w"},
        {"remove before a byte that is absent", "kvw",
         [](StringBuffer &sb) { sb.removeBeforeFirstChar('=', true); }, "kvw"},
        {"remove a middle chunk", "abcdef", [](StringBuffer &sb) { sb.removeChunk(1, 2); }, "adef"},
        {"remove the tail chunk", "abcdef", [](StringBuffer &sb) { sb.removeChunk(4, 2); }, "abcd"},
        {"remove everything", "abcdef", [](StringBuffer &sb) { sb.removeChunk(0, 6); }, ""},
        {"chunk running past the end", "abcdef", [](StringBuffer &sb) { sb.removeChunk(4, 3); },
         "abcdef"},
        {"chunk starting at the end", "abcdef", [](StringBuffer &sb) { sb.removeChunk(6, 0); },
         "abcdef"},
        {"chunk with a negative start", "abcdef", [](StringBuffer &sb) { sb.removeChunk(-1, 2); },
         "abcdef"},
        {"chunk with a negative count", "abcdef", [](StringBuffer &sb) { sb.removeChunk(2, -1); },
         "abcdef"},
        {"remove every a", "banana", [](StringBuffer &sb) { sb.removeCharOccurances('a'); }, "bnn"},
        {"remove every a from index 2", "banana",
         [](StringBuffer &sb) { sb.removeCharOccurancesFrom('a', 2); }, "bann"},
        {"remove from an index past the end", "banana",
         [](StringBuffer &sb) { sb.removeCharOccurancesFrom('a', 10); }, "banana"},
        {"remove from a negative index is ignored", "banana",
         [](StringBuffer &sb) { sb.removeCharOccurancesFrom('a', -1); }, "banana"},
        {"control bytes go, TAB LF CR and high bytes stay",
         "a\x01"
         "b\tc\nd\re\x1f\x7f\x80\xff",
         [](StringBuffer &sb) { sb.removeControlChars(); }, "ab\tc\nd\re\x7f\x80\xff"},
        {"zero bytes become blanks", std::string("a\0b\0", 4),
         [](StringBuffer &sb) { sb.replaceNulsWithSpaces(); }, "a b "},
    };
    runEditCases(cases);
}

TEST(StringBuffer, TrimFamily) {
    // The trims differ in their sets. The plain trim takes blanks and TABs, so a CR or LF at an
    // end stops it and even protects the blanks behind it; the white space forms take CR and LF as
    // well. The punctuation trim does not take blanks, so " -a- " stays whole. Only
    // trimInsideSpaces works in the middle: each run becomes a single blank, also at the ends, so
    // white space alone leaves " ".
    const EditCase cases[] = {
        {"trim blanks and TABs", " \t ab c\t ", [](StringBuffer &sb) { sb.trim(); }, "ab c"},
        {"trim of three blanks", "   ", [](StringBuffer &sb) { sb.trim(); }, ""},
        {"trim leaves CR and LF", "\r\n ab \r\n", [](StringBuffer &sb) { sb.trim(); },
         "\r\n ab \r\n"},
        {"trim of an empty text", "", [](StringBuffer &sb) { sb.trim(); }, ""},
        {"trimWhitespace both ends", "\r\n\t ab \t\r\n",
         [](StringBuffer &sb) { sb.trimWhitespace(); }, "ab"},
        {"trimWhitespace of CR LF TAB blank", "\r\n\t ",
         [](StringBuffer &sb) { sb.trimWhitespace(); }, ""},
        {"trimWhitespace keeps inner white space", " a \r\n b ",
         [](StringBuffer &sb) { sb.trimWhitespace(); }, "a \r\n b"},
        {"trimTrailingWhitespace keeps the front", " \tab \t\r\n",
         [](StringBuffer &sb) { sb.trimTrailingWhitespace(); }, " \tab"},
        {"trimTrailingWhitespace of white space only", " \r\n",
         [](StringBuffer &sb) { sb.trimTrailingWhitespace(); }, ""},
        {"trimPunctuation of two hyphens", "--", [](StringBuffer &sb) { sb.trimPunctuation(); },
         ""},
        {"trimPunctuation of the whole set", "\"'*-/@ab@/-*'\"",
         [](StringBuffer &sb) { sb.trimPunctuation(); }, "ab"},
        {"trimPunctuation keeps inner and other punctuation", "-a-b.-",
         [](StringBuffer &sb) { sb.trimPunctuation(); }, "a-b."},
        {"trimPunctuation keeps blanks", " -a- ", [](StringBuffer &sb) { sb.trimPunctuation(); },
         " -a- "},
        {"trimInsideSpaces collapses runs and keeps the ends", " a\t\tb\r\nc  d ",
         [](StringBuffer &sb) { sb.trimInsideSpaces(); }, " a b c d "},
        {"trimInsideSpaces of white space only", "\r\n\t ",
         [](StringBuffer &sb) { sb.trimInsideSpaces(); }, " "},
    };
    runEditCases(cases);
}

TEST(StringBuffer, SearchAndComparison) {
    StringBuffer sb("Hello World");
    EXPECT_TRUE(sb.containsChar('W'));
    EXPECT_FALSE(sb.containsChar('w'));
    EXPECT_TRUE(sb.containsSubstring("o W"));
    EXPECT_FALSE(sb.containsSubstring("world"));
    EXPECT_FALSE(sb.containsSubstring(nullptr));
    EXPECT_TRUE(sb.containsSubstringNoCase("WORLD"));
    EXPECT_TRUE(sb.containsSubstringNoCase("hello w"));
    EXPECT_FALSE(sb.containsSubstringNoCase("worlds"));
    EXPECT_FALSE(sb.containsSubstringNoCase(nullptr));
    EXPECT_TRUE(sb.matchesWildcard("*o w*", false));
    EXPECT_FALSE(sb.matchesWildcard("*o w*", true));
    EXPECT_FALSE(sb.matchesWildcard(nullptr, true));

    // Scans stop at the first zero byte.
    StringBuffer withNul = fromBytes(std::string("ab\0cd", 5));
    EXPECT_FALSE(withNul.containsChar('c'));
    EXPECT_FALSE(withNul.containsSubstring("cd"));
    // Counting covers the whole size.
    EXPECT_EQ(withNul.countCharOccurances('c'), 1);
    EXPECT_EQ(withNul.countCharOccurances('\0'), 1);
    EXPECT_EQ(StringBuffer("banana").countCharOccurances('a'), 3);
    EXPECT_EQ(StringBuffer("").countCharOccurances('a'), 0);

    struct EdgeCase {
        const char *what;
        const char *text;
        const char *arg;
        bool beginsWith;
        bool endsWith;
    };
    const EdgeCase edges[] = {
        {"proper prefix and suffix", "abc", "ab", true, false},
        {"suffix", "abc", "bc", false, true},
        {"the whole text", "abc", "abc", true, true},
        {"longer than the text", "abc", "abcd", false, false},
        {"empty argument", "abc", "", true, true},
        {"empty argument on an empty text", "", "", true, true},
        {"null argument", "abc", nullptr, false, false},
        {"null argument on an empty text", "", nullptr, false, false},
        {"longer suffix than the text", "bc", "abc", false, false},
    };
    for (const auto &c : edges) {
        SCOPED_TRACE(c.what);
        StringBuffer t(c.text);
        EXPECT_EQ(t.beginsWith(c.arg), c.beginsWith);
        EXPECT_EQ(t.endsWith(c.arg), c.endsWith);
    }

    struct EqualCase {
        const char *what;
        const char *text;
        const char *arg;
        bool equals;
        bool equalsIgnoreCase;
    };
    const EqualCase equalCases[] = {
        {"same text", "abc", "abc", true, true},
        {"different case", "abc", "ABC", false, true},
        {"prefix only", "abc", "ab", false, false},
        {"longer argument", "abc", "abcd", false, false},
        {"null against an empty text", "", nullptr, true, true},
        {"null against a text", "a", nullptr, false, false},
        {"empty against an empty text", "", "", true, true},
        {"non-ASCII letters are not folded", "\xe9", "\xc9", false, false},
    };
    for (const auto &c : equalCases) {
        SCOPED_TRACE(c.what);
        StringBuffer t(c.text);
        EXPECT_EQ(t.equals(c.arg), c.equals);
        EXPECT_EQ(t.equalsIgnoreCase(c.arg), c.equalsIgnoreCase);
        if (c.arg) {
            StringBuffer other(c.arg);
            EXPECT_EQ(t.equalsSb(other), c.equals);
            EXPECT_EQ(t.equalsIgnoreCaseSb(other), c.equalsIgnoreCase);
        }
    }

    struct CompareCase {
        const char *what;
        const char *text;
        const char *arg;
        int result;
    };
    const CompareCase compares[] = {
        {"equal", "abc", "abc", 0},
        {"less by far is still -1", "a", "z", -1},
        {"greater by far is still 1", "z", "a", 1},
        {"prefix sorts first", "ab", "abc", -1},
        {"bytes are unsigned", "\xe9", "a", 1},
        {"empty against text", "", "a", -1},
    };
    for (const auto &c : compares) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StringBuffer(c.text).compareStr(c.arg), c.result);
    }

    EXPECT_TRUE(StringBuffer("").is7bit());
    EXPECT_TRUE(StringBuffer("plain \x7f").is7bit());
    EXPECT_FALSE(StringBuffer("caf\xe9").is7bit());
    // A high byte in a full eight-byte word and in the tail after the words.
    EXPECT_TRUE(StringBuffer("0123456789abcdefghi").is7bit());
    EXPECT_FALSE(StringBuffer("01234567\xffzabcdefghi").is7bit());
    EXPECT_FALSE(StringBuffer("0123456789abcdef\x80").is7bit());
    EXPECT_TRUE(StringBuffer("").hasNoLowercase());
    EXPECT_TRUE(StringBuffer("ABC 123 \xe9").hasNoLowercase());
    EXPECT_FALSE(StringBuffer("ABc").hasNoLowercase());
}

TEST(StringBuffer, ReplaceFamily) {
    struct Case {
        const char *what;
        std::string in;
        // Returns an int, so the table can check the reported count along with the text.
        int (*op)(StringBuffer &);
        std::string out;
        int result;
    };
    // Matches are found from left to right without overlap, and replaced text is not looked at
    // again: "aaaa" has matches at 0 and 2, giving "aa" and a count of 2. A null or empty needle
    // changes nothing and gives 0, while a null replacement deletes the matches. In the
    // Content-Type row only hyphens inside matches change, so the one in "a-b" stays. The
    // first-occurrence rows cast their result to int to fit the column, 1 when something was
    // replaced and 0 when not.
    const Case cases[] = {
        {"aa by a in aaaa", "aaaa",
         [](StringBuffer &sb) { return sb.replaceAllOccurances("aa", "a"); }, "aa", 2},
        {"longer replacement", "a.b.c",
         [](StringBuffer &sb) { return sb.replaceAllOccurances(".", "::"); }, "a::b::c", 2},
        {"the replacement is not searched again", "aXb",
         [](StringBuffer &sb) { return sb.replaceAllOccurances("X", "XX"); }, "aXXb", 1},
        {"occurrences at both ends", "--a--",
         [](StringBuffer &sb) { return sb.replaceAllOccurances("--", "+"); }, "+a+", 2},
        {"null replacement removes", "a--b--",
         [](StringBuffer &sb) { return sb.replaceAllOccurances("--", nullptr); }, "ab", 2},
        {"empty replacement removes", "a--b",
         [](StringBuffer &sb) { return sb.replaceAllOccurances("--", ""); }, "ab", 1},
        {"absent needle", "abc", [](StringBuffer &sb) { return sb.replaceAllOccurances("x", "y"); },
         "abc", 0},
        {"null needle", "abc",
         [](StringBuffer &sb) { return sb.replaceAllOccurances(nullptr, "y"); }, "abc", 0},
        {"empty needle", "abc", [](StringBuffer &sb) { return sb.replaceAllOccurances("", "y"); },
         "abc", 0},
        {"many replacements grow the text", std::string(1000, 'x'),
         [](StringBuffer &sb) { return sb.replaceAllOccurances("x", "yy"); },
         std::string(2000, 'y'), 1000},
        {"whole text replaced", "abc",
         [](StringBuffer &sb) { return sb.replaceAllOccurances("abc", "z"); }, "z", 1},
        {"each occurrence becomes one byte", "a<br>b<br>",
         [](StringBuffer &sb) { return sb.replaceAllWithChar("<br>", '\n'); }, "a\nb\n", 2},
        {"replace with a byte, absent needle", "ab",
         [](StringBuffer &sb) { return sb.replaceAllWithChar("<br>", '\n'); }, "ab", 0},
        {"replace without case", "Foo fOO bar",
         [](StringBuffer &sb) { return sb.replaceAllOccurancesNoCase("foo", "x"); }, "x x bar", 2},
        {"replace without case, null needle", "Foo",
         [](StringBuffer &sb) { return sb.replaceAllOccurancesNoCase(nullptr, "x"); }, "Foo", 0},
        {"replace without case, null replacement", "aFOOb",
         [](StringBuffer &sb) { return sb.replaceAllOccurancesNoCase("foo", nullptr); }, "ab", 1},
        {"byte inside matches keeps their letters", "Content-Type: a-b; CONTENT-TYPE",
         [](StringBuffer &sb) { return sb.replaceCharInMatchesNoCase("content-type", '-', '_'); },
         "Content_Type: a-b; CONTENT_TYPE", 2},
        {"byte inside matches, no match", "a-b",
         [](StringBuffer &sb) { return sb.replaceCharInMatchesNoCase("x-y", '-', '_'); }, "a-b", 0},
        {"first occurrence only", "a-b-c",
         [](StringBuffer &sb) { return int(sb.replaceFirstOccurance("-", "+")); }, "a+b-c", 1},
        {"first occurrence, longer replacement", "a-b",
         [](StringBuffer &sb) { return int(sb.replaceFirstOccurance("-", "<->")); }, "a<->b", 1},
        {"first occurrence, absent", "abc",
         [](StringBuffer &sb) { return int(sb.replaceFirstOccurance("-", "+")); }, "abc", 0},
        {"first occurrence, null needle", "abc",
         [](StringBuffer &sb) { return int(sb.replaceFirstOccurance(nullptr, "+")); }, "abc", 0},
        {"first occurrence, empty needle", "abc",
         [](StringBuffer &sb) { return int(sb.replaceFirstOccurance("", "+")); }, "abc", 0},
        {"first occurrence, null replacement removes", "a-b-c",
         [](StringBuffer &sb) { return int(sb.replaceFirstOccurance("-", nullptr)); }, "ab-c", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built from bytes with a length, like the other tables, and the result is compared over
        // its whole size.
        StringBuffer sb = fromBytes(c.in);
        EXPECT_EQ(c.op(sb), c.result);
        EXPECT_EQ(bytesOf(sb), c.out);
        expectSound(sb);
    }
}

TEST(StringBuffer, ReplaceBytes) {
    // The set functions read at most 5 or 20 bytes of their set, whatever count is passed. A count
    // of 7 therefore leaves 'f' and 'g' alone, and a count of 26 replaces 'a' to 't' and leaves
    // the last six letters. replaceChar covers the whole size and goes on after a zero byte.
    const EditCase cases[] = {
        {"every occurrence, past zero bytes", std::string("a\0a", 3),
         [](StringBuffer &sb) { sb.replaceChar('a', 'o'); }, std::string("o\0o", 3)},
        {"five-byte set", "abcdefg",
         [](StringBuffer &sb) { sb.replaceAnyOf5Chars("abcde", 5, '-'); }, "-----fg"},
        {"five-byte set capped at five", "abcdefg",
         [](StringBuffer &sb) { sb.replaceAnyOf5Chars("abcdefg", 7, '-'); }, "-----fg"},
        {"five-byte set of one", "banana",
         [](StringBuffer &sb) { sb.replaceAnyOf5Chars("a", 1, '_'); }, "b_n_n_"},
        {"twenty-byte set", "abcdefghijklmnopqrstuvwxyz",
         [](StringBuffer &sb) { sb.replaceAnyOf20Chars("abcdefghijklmnopqrstuvwxyz", 26, '.'); },
         "....................uvwxyz"},
        {"twenty-byte set of two", "a,b;c d",
         [](StringBuffer &sb) { sb.replaceAnyOf20Chars(",;", 2, ' '); }, "a b c d"},
    };
    runEditCases(cases);

    // Only `setCount` bytes of the set are read: these arrays have no terminator, so reading
    // further trips the address sanitizer.
    const char two[2] = {'a', 'n'};
    StringBuffer five("banana");
    five.replaceAnyOf5Chars(two, 2, '*');
    EXPECT_EQ(bytesOf(five), "b*****");
    const char three[3] = {'x', 'y', 'z'};
    // The first five bytes are in the set of three and the exclamation mark is not, so exactly one
    // byte survives.
    StringBuffer twenty("xyzzy!");
    twenty.replaceAnyOf20Chars(three, 3, '#');
    EXPECT_EQ(bytesOf(twenty), "#####!");
}

namespace {

// The Latin-1 upper case rule, written out apart from the tested code so that the two can be
// compared byte by byte. It takes an unsigned char because the ranges above 7F would be negative
// in a signed one.
unsigned char expectedUpper(unsigned char b) {
    if (b >= 'a' && b <= 'z')
        return b - 32;
    // Small accented letters sit 32 above their capitals, so E9 becomes C9. F7 is the division
    // sign, and FF is a letter whose capital lies outside Latin-1, so both stay. DF, the sharp s,
    // is below the range.
    if (b >= 0xE0 && b != 0xF7 && b != 0xFF)
        return b - 32;
    return b;
}

// The reverse rule. It is not an exact inverse: a byte such as FF has no partner in either
// direction.
unsigned char expectedLower(unsigned char b) {
    if (b >= 'A' && b <= 'Z')
        return b + 32;
    // Capitals run from C0 to DE, with the multiplication sign D7 in between, which is no letter.
    // DF has no capital here and stays as it is.
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7)
        return b + 32;
    return b;
}

} // namespace

TEST(StringBuffer, CaseMappingCoversAsciiAndLatin1Letters) {
    std::string all;
    // Starts at 1 because both mappings stop at a zero byte; with one in front, none of the others
    // would be changed.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    StringBuffer upper = fromBytes(all);
    upper.toUpperCase();
    StringBuffer lower = fromBytes(all);
    lower.toLowerCase();
    // charAt gives a zero byte outside the text, so the sizes are settled first; otherwise a
    // shortened result would fail as many wrong bytes.
    ASSERT_EQ(upper.getSize(), 255);
    ASSERT_EQ(lower.getSize(), 255);
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        // Byte b sits at index b - 1, since the text starts with byte 1.
        EXPECT_EQ(static_cast<unsigned char>(upper.charAt(b - 1)),
                  expectedUpper(static_cast<unsigned char>(b)));
        EXPECT_EQ(static_cast<unsigned char>(lower.charAt(b - 1)),
                  expectedLower(static_cast<unsigned char>(b)));
    }

    // A word starts at the beginning of the text and after a blank, TAB, LF or hyphen, but not
    // after CR, so "ab\rcd" gains one capital. Only the first byte of a word changes: "eF" becomes
    // "EF", and its second letter is not lowered. With the Latin-1 mapping FF and F7 stay the same
    // even at the start of a word.
    const EditCase cases[] = {
        {"upper: e acute, division sign and y diaeresis", "a\xe9\xf7\xff",
         [](StringBuffer &sb) { sb.toUpperCase(); }, "A\xc9\xf7\xff"},
        {"lower: E acute, multiplication sign and sharp s", "A\xc9\xd7\xdf",
         [](StringBuffer &sb) { sb.toLowerCase(); }, "a\xe9\xd7\xdf"},
        {"lower stops at the first zero byte", std::string("A\0B", 3),
         [](StringBuffer &sb) { sb.toLowerCase(); }, std::string("a\0B", 3)},
        {"upper stops at the first zero byte", std::string("a\0b", 3),
         [](StringBuffer &sb) { sb.toUpperCase(); }, std::string("A\0b", 3)},
        {"capitalize after blank, LF, hyphen and TAB", "hello world-wide\tweb\nnew line",
         [](StringBuffer &sb) { sb.capitalizeWords(); }, "Hello World-Wide\tWeb\nNew Line"},
        {"capitalize leaves bytes after CR and inside words", "ab\rcd eF",
         [](StringBuffer &sb) { sb.capitalizeWords(); }, "Ab\rcd EF"},
        {"capitalize uses the Latin-1 mapping", "\xe9t\xe9 \xff \xf7",
         [](StringBuffer &sb) { sb.capitalizeWords(); }, "\xc9t\xe9 \xff \xf7"},
    };
    runEditCases(cases);
}

// The ASCII form changes 'A' to 'Z' only, so UTF-8 text keeps every multi-byte character.
TEST(StringBuffer, AsciiLowerCaseKeepsUtf8Intact) {
    std::string all;
    // Zero is included this time, and in front: this form covers the whole size, so the bytes
    // after it must still be lowered.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    StringBuffer bytes = fromBytes(all);
    bytes.toLowerCaseAscii();
    ASSERT_EQ(bytes.getSize(), 256);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        const int expected = b >= 'A' && b <= 'Z' ? b + 32 : b;
        EXPECT_EQ(static_cast<unsigned char>(bytes.charAt(b)), expected);
    }

    // UTF-8 capitals (Latin-1, Greek, Cyrillic), whose bytes include the Latin-1 capitals 0xC3
    // to 0xDE, CJK and an emoji stay as they are; text after a zero byte is lowered too.
    StringBuffer utf8 = fromBytes(std::string("B\xC3\x9C"
                                              "CHER.Example/\xCE\xA3\xD0\x96 \xE4\xB8\xAD"
                                              "\xF0\x9F\x98\x80 Z") +
                                  std::string("\0\xC3\x89Q", 4));
    utf8.toLowerCaseAscii();
    EXPECT_EQ(std::string(utf8.getString(), static_cast<size_t>(utf8.getSize())),
              std::string("b\xC3\x9C"
                          "cher.example/\xCE\xA3\xD0\x96 \xE4\xB8\xAD"
                          "\xF0\x9F\x98\x80 z") +
                  std::string("\0\xC3\x89q", 4));
}

TEST(StringBuffer, PluralizesEnglishNouns) {
    struct Case {
        const char *noun;
        const char *plural;
    };
    // The ending decides. A final s stays as it is, while x, z, ch and sh take "es"; any other h
    // takes a plain "s", as in "paths". A y after a consonant becomes "ies", and after a vowel or
    // on its own it takes "s". Both "f" and "fe" become "ves". The rule is mechanical and does not
    // double letters, hence "quizes". One-letter nouns check that looking at the byte before the
    // last does not leave the text.
    const Case cases[] = {
        {"", ""},
        {"bus", "bus"},
        {"box", "boxes"},
        {"quiz", "quizes"},
        {"church", "churches"},
        {"dish", "dishes"},
        {"path", "paths"},
        {"city", "cities"},
        {"fly", "flies"},
        {"day", "days"},
        {"key", "keys"},
        {"toy", "toys"},
        {"guy", "guys"},
        {"y", "ys"},
        {"leaf", "leaves"},
        {"knife", "knives"},
        {"cat", "cats"},
        {"h", "hs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.noun);
        StringBuffer sb(c.noun);
        sb.pluralize();
        EXPECT_EQ(bytesOf(sb), c.plural);
        expectSound(sb);
    }
}

TEST(StringBuffer, LineEndsAndIndentation) {
    // The two conversions treat a lone CR differently: toCRLF drops it, toLF keeps it. An existing
    // CR LF must not turn into CR CR LF. Indentation goes at the start and after each LF, so
    // "a\nb\n" gets it three times, the last before an empty line, and an empty text counts as one
    // line.
    const EditCase cases[] = {
        {"toCRLF drops lone CRs", "a\rb\nc", [](StringBuffer &sb) { sb.toCRLF(); }, "ab\r\nc"},
        {"toCRLF keeps CR LF", "a\r\nb", [](StringBuffer &sb) { sb.toCRLF(); }, "a\r\nb"},
        {"toCRLF of bare LFs", "\n\n", [](StringBuffer &sb) { sb.toCRLF(); }, "\r\n\r\n"},
        {"toCRLF of an empty text", "", [](StringBuffer &sb) { sb.toCRLF(); }, ""},
        {"toLF keeps lone CRs", "a\r\nb\rc", [](StringBuffer &sb) { sb.toLF(); }, "a\nb\rc"},
        {"toLF of two line ends", "\r\n\r\n", [](StringBuffer &sb) { sb.toLF(); }, "\n\n"},
        {"toLF keeps bare LFs", "a\nb", [](StringBuffer &sb) { sb.toLF(); }, "a\nb"},
        {"indent every line, the final LF too", "a\nb\n",
         [](StringBuffer &sb) { sb.indentLines(' ', 2); }, "  a\n  b\n  "},
        {"indent a single line", "abc", [](StringBuffer &sb) { sb.indentLines('\t', 1); }, "\tabc"},
        {"indent an empty text", "", [](StringBuffer &sb) { sb.indentLines('>', 2); }, ">>"},
        {"indent by zero", "a\nb", [](StringBuffer &sb) { sb.indentLines(' ', 0); }, "a\nb"},
    };
    runEditCases(cases);
}

TEST(StringBuffer, SplitOnAByte) {
    struct Case {
        const char *what;
        const char *text;
        char delimiter;
        // When set, delimiters between double quotes do not split, and the quotes stay in the
        // part.
        bool quotes;
        // When set, a backslash takes away the special meaning of the next byte, and the backslash
        // stays in the part.
        bool backslash;
        Parts parts;
    };
    // A text with n active delimiters gives n + 1 parts, empty ones included, but an empty text
    // gives none. In the escaped backslash row the text is a\\,b: the first backslash covers the
    // second, so the comma is free to split. With both flags on, an escaped quote opens no run, so
    // the comma behind it splits too.
    const Case cases[] = {
        {"adjacent and final delimiters give empty parts",
         "a,,b,",
         ',',
         false,
         false,
         {"a", "", "b", ""}},
        {"an empty text gives nothing", "", ',', false, false, {}},
        {"no delimiter gives the whole text", "abc", ',', false, false, {"abc"}},
        {"a lone delimiter gives two empty parts", ",", ',', false, false, {"", ""}},
        {"quoted delimiter with the quote flag", "x,\"y,z\"", ',', true, false, {"x", "\"y,z\""}},
        {"quoted delimiter without the quote flag",
         "x,\"y,z\"",
         ',',
         false,
         false,
         {"x", "\"y", "z\""}},
        {"escaped delimiter with the backslash flag", "a\\,b,c", ',', false, true, {"a\\,b", "c"}},
        {"escaped delimiter without the backslash flag",
         "a\\,b,c",
         ',',
         false,
         false,
         {"a\\", "b", "c"}},
        {"escaped quote does not open quotes", "\\\"a,b", ',', true, true, {"\\\"a", "b"}},
        {"escaped backslash does not escape the delimiter",
         "a\\\\,b",
         ',',
         false,
         true,
         {"a\\\\", "b"}},
        {"blank delimiter", "one two  three", ' ', false, false, {"one", "two", "", "three"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray parts;
        // The source is a temporary that is gone when the parts are read, so the parts have to
        // hold their own text.
        StringBuffer(c.text).split(parts, c.delimiter, c.quotes, c.backslash);
        EXPECT_EQ(takeParts(parts), c.parts);
    }
}

TEST(StringBuffer, SplitOnAString) {
    struct Case {
        const char *what;
        const char *text;
        const char *delimiter;
        // The highest number of parts to produce, where 0 means no limit. Text beyond the last
        // part is dropped, not joined to it.
        int maxParts;
        Parts parts;
    };
    // Unlike splitting on a byte, empty parts are left out: four hyphens between a and b are two
    // delimiters in a row and give nothing between them, and a text of delimiters alone gives no
    // parts.
    const Case cases[] = {
        {"runs of delimiters give no empty parts", "--a----b--", "--", 0, {"a", "b"}},
        {"no delimiter", "abc", "--", 0, {"abc"}},
        {"an empty text", "", "--", 0, {}},
        {"only delimiters", "------", "--", 0, {}},
        {"three parts", "a, b, c", ", ", 0, {"a", "b", "c"}},
        {"at most two parts, the rest dropped", "a--b--c", "--", 2, {"a", "b"}},
        {"a maximum above the count", "a--b", "--", 5, {"a", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray parts;
        StringBuffer text(c.text);
        text.splitOnString(StringBuffer(c.delimiter), parts, c.maxParts);
        EXPECT_EQ(takeParts(parts), c.parts);
        // Splitting only reads the source, which must be unchanged afterwards.
        EXPECT_EQ(bytesOf(text), c.text);
    }
}

TEST(StringBuffer, Tokenize) {
    struct Case {
        const char *what;
        const char *text;
        const char *punctuation;
        Parts tokens;
    };
    // White space separates and disappears, while each punctuation byte becomes a token of its
    // own. A text that ends in punctuation or white space yields a final empty token, one that
    // ends in a word does not, and an empty text yields none. Callers that count tokens have to
    // allow for that. Quotes and backslashes protect what they cover and remain in the token.
    const Case cases[] = {
        {"punctuation bytes are tokens, a last empty token follows",
         "f(a, b)",
         "(),",
         {"f", "(", "a", ",", "b", ")", ""}},
        {"white space separates", " one\ttwo\r\nthree", "", {"one", "two", "three"}},
        {"trailing white space gives a last empty token", "  a  ", "", {"a", ""}},
        {"quotes keep blanks and punctuation",
         "say \"hi, there\" now",
         ",",
         {"say", "\"hi, there\"", "now"}},
        {"a backslash keeps the next byte", "a\\ b\\,c", ",", {"a\\ b\\,c"}},
        {"an empty text gives nothing", "", ",", {}},
        {"adjacent punctuation", "a,,b", ",", {"a", ",", ",", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray tokens;
        StringBuffer(c.text).tokenize(tokens, c.punctuation);
        EXPECT_EQ(takeParts(tokens), c.tokens);
    }

    ExtPtrArray code;
    // This form brings its own punctuation, so the operators, brackets and semicolon here split
    // without being passed in. The closing bracket at the end again causes a final empty token.
    StringBuffer("x=y+1; f(z)").tokenizeCode(code);
    const Parts expected = {"x", "=", "y", "+", "1", ";", "f", "(", "z", ")", ""};
    EXPECT_EQ(takeParts(code), expected);
}

TEST(StringBuffer, SplitNameValue) {
    struct Case {
        const char *what;
        const char *text;
        const char *name;
        const char *value;
    };
    // The first equals sign splits, so later ones belong to the value. White space around both
    // sides goes before the quotes are looked at, which is why the value in front of blanks and CR
    // LF still loses its quotes. A quote in the middle of a value is kept. Without an equals sign
    // the whole text is the name.
    const Case cases[] = {
        {"blanks around both", "  name = value  ", "name", "value"},
        {"quoted value", "k=\"quoted v\"", "k", "quoted v"},
        {"quoted value with trailing blanks", "k = \"v\"  \r\n", "k", "v"},
        {"no equals sign", " alone ", "alone", ""},
        {"the first equals sign splits", "a=b=c", "a", "b=c"},
        {"empty value", "k=", "k", ""},
        {"an inner quote stays", "k=a\"b", "k", "a\"b"},
        {"empty text", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs start with old text, so a row with an empty name or value also checks that
        // they are replaced and not left alone or appended to.
        StringBuffer name("old name");
        StringBuffer value("old value");
        StringBuffer(c.text).splitNameValue(name, value);
        EXPECT_EQ(bytesOf(name), c.name);
        EXPECT_EQ(bytesOf(value), c.value);
    }
}

TEST(StringBuffer, LeadingRuns) {
    struct Case {
        const char *what;
        // A pointer to a member function, as the operations share one signature and differ only in
        // the bytes they accept.
        int (StringBuffer::*op)(const char *);
        const char *input;
        int length;
        const char *appended;
    };
    // Each operation takes bytes from the front of the input until the first one it does not
    // accept, appends them and returns their number. In "0aFg" the 'g' is no hex digit, so the
    // result is 3. Null and empty inputs give 0 and leave the buffer alone.
    const Case cases[] = {
        {"digits", &StringBuffer::appendLeadingDigits, "123abc", 3, "123"},
        {"digits, none", &StringBuffer::appendLeadingDigits, "a1", 0, ""},
        {"hex digits", &StringBuffer::appendLeadingHexDigits, "0aFg", 3, "0aF"},
        {"whitespace", &StringBuffer::appendLeadingWhitespace, " \t\r\nx ", 4, " \t\r\n"},
        {"identifier", &StringBuffer::appendLeadingIdentifier, "_ab1-c", 4, "_ab1"},
        {"letters", &StringBuffer::appendLeadingLetters, "abC1", 3, "abC"},
        {"letters stop at high bytes", &StringBuffer::appendLeadingLetters, "ab\xe9", 2, "ab"},
        {"alphanumerics", &StringBuffer::appendLeadingAlphanumerics, "ab1_", 3, "ab1"},
        {"the whole input", &StringBuffer::appendLeadingDigits, "42", 2, "42"},
        {"empty input", &StringBuffer::appendLeadingLetters, "", 0, ""},
        {"null input", &StringBuffer::appendLeadingIdentifier, nullptr, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The leading character shows that the run is added after existing text.
        StringBuffer sb(">");
        EXPECT_EQ((sb.*c.op)(c.input), c.length);
        EXPECT_EQ(bytesOf(sb), std::string(">") + c.appended);
        expectSound(sb);
    }
}

TEST(StringBuffer, EncodeXmlEntities4EscapesTheAmpersandFirst) {
    // If the ampersand came last, '<' would first become "&lt;" and then "&amp;lt;". Going first,
    // it touches only ampersands of the input. One that already starts a reference is escaped too,
    // because the input is taken as plain text. The apostrophe is not among the four.
    const EditCase cases[] = {
        {"all four and an apostrophe", "a&b<c>d\"e'f",
         [](StringBuffer &sb) { sb.encodeXmlEntities4(); }, "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"an existing reference is escaped once", "&lt;",
         [](StringBuffer &sb) { sb.encodeXmlEntities4(); }, "&amp;lt;"},
        {"new references are not escaped again", "<>",
         [](StringBuffer &sb) { sb.encodeXmlEntities4(); }, "&lt;&gt;"},
        {"nothing to escape", "plain", [](StringBuffer &sb) { sb.encodeXmlEntities4(); }, "plain"},
    };
    runEditCases(cases);
}

TEST(StringBuffer, HexStringToBinaryAppendsPairs) {
    struct Case {
        const char *what;
        std::string hex;
        std::string bytes;
    };
    std::string longHex;
    std::string longBytes;
    for (int i = 0; i < 501; ++i) {
        static const char digits[] = "0123456789abcdef";
        // Since 37 is odd, the first 256 values are all different, so the long text covers each
        // byte value. The first is 11, written as "0b".
        int b = (i * 37 + 11) & 0xFF;
        longHex.push_back(digits[b >> 4]);
        longHex.push_back(digits[b & 15]);
        longBytes.push_back(static_cast<char>(b));
    }
    // The long rows stand on both sides of 500 bytes, so that a conversion working in pieces is
    // checked with an exactly full piece and with one byte more. The first row has a zero byte in
    // front, which is why its expected bytes carry a length.
    const Case cases[] = {
        {"both cases of letters", "00ff7FAb", std::string("\x00\xff\x7f\xab", 4)},
        {"empty text", "", ""},
        {"1002 digits give 501 bytes", longHex, longBytes},
        {"exactly 500 bytes", longHex.substr(0, 1000), longBytes.substr(0, 500)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer out;
        // The output already holds three bytes, which must still be in front of the converted ones
        // afterwards.
        ASSERT_TRUE(out.append("pre", 3));
        StringBuffer(c.hex.c_str()).hexStringToBinary(out);
        // An ASSERT, because the comparison below reads as many bytes as the buffer reports.
        ASSERT_EQ(out.getSize(), 3 + c.bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize()),
                  "pre" + c.bytes);
    }

    // An odd last digit has no partner; whatever it yields, the pairs before it are intact.
    DataBuffer odd;
    StringBuffer("abc").hexStringToBinary(odd);
    ASSERT_GE(odd.getSize(), 1u);
    EXPECT_LE(odd.getSize(), 2u);
    EXPECT_EQ(odd.byteAt(0), 0xAB);
}

TEST(StringBuffer, AppendsOsErrorTextAndTrims) {
    namespace platform = vantrel::platform;
    // The message is fetched from the platform and not written out here, as its wording can differ
    // between systems and languages.
    const std::string notFound = platform::errorText(platform::kErrorFileNotFound);
    ASSERT_FALSE(notFound.empty());

    // The white space in front is trimmed although it was there before the call. The blank after
    // the colon survives, because trimming happens once the message has been added and the blank
    // is no longer at the end.
    StringBuffer sb(" \r\nOpen failed: ");
    sb.appendOsErrorText(platform::kErrorFileNotFound);
    EXPECT_EQ(bytesOf(sb), "Open failed: " + notFound);
    expectSound(sb);

    // A code without a text changes nothing, not even the white space.
    if (platform::errorText(0).empty()) {
        StringBuffer untouched(" x ");
        untouched.appendOsErrorText(0);
        EXPECT_EQ(bytesOf(untouched), " x ");
    }

    // appendLastWindowsError takes no code and reads the stored one, so the code has to be set
    // before the call.
    platform::setLastError(platform::kErrorAccessDenied);
    StringBuffer last;
    last.appendLastWindowsError();
    EXPECT_EQ(bytesOf(last), platform::errorText(platform::kErrorAccessDenied));
}
