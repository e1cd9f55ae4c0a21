/*
 * Checks the conversions between the public value types (strings, byte arrays, dates) and the
 * native ones (XString, raw blocks, DataBuffer, SystemTime). Most tests run a table of cases
 * through one conversion and compare content, size and, for strings, the way back. Two themes
 * recur: null or empty native input gives an empty value, and counts that are out of range are cut
 * to what is there.
 */
#include "binding/runtime/VtMarshal.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "platform/time/SysTime.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Vantrel::ByteArray;
using Vantrel::DateTime;
using Vantrel::String;
using Vantrel::VtMarshal;
using vantrel::XString;

namespace {

// getSizeUnicode counts bytes, so 8 bytes are 4 units. Using the size instead of looking for a
// terminator keeps embedded zeros.
std::u16string unitsOf(XString &x) {
    return std::u16string(x.getUnicode(), static_cast<size_t>(x.getSizeUnicode() / 2));
}

TEST(VtMarshal, StringsCrossBothWays) {
    struct Case {
        const char *what;
        String text;
        std::u16string units;
        std::string utf8;
    };
    // The Latin-1 literal is split before its last letter because a hex escape takes every hex
    // digit that follows, and "e" is one. The embedded-zero text also ends in a zero, so both
    // kinds of position are covered.
    const Case cases[] = {
        {"null", String(), u"", ""},
        {"empty", String(""), u"", ""},
        {"Latin-1", String(u"Gr\u00FC\u00DFe"), u"Gr\u00FC\u00DFe",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"astral characters", String(u8"\U0001F600 \U00020BB7"), u"\U0001F600 \U00020BB7",
         "\xF0\x9F\x98\x80 \xF0\xA0\xAE\xB7"},
        {"embedded zero", String(std::u16string(u"a\0b\0", 4)), std::u16string(u"a\0b\0", 4),
         std::string("a\0b\0", 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString x;
        // The earlier text must be replaced, not added to.
        x.setFromUtf8("previous text");
        ASSERT_TRUE(VtMarshal::StringToX(c.text, &x));
        EXPECT_EQ(unitsOf(x), c.units);
        EXPECT_EQ(x.getSizeUtf8(), static_cast<int>(c.utf8.size()));
        EXPECT_EQ(std::string(x.getUtf8(), c.utf8.size()), c.utf8);

        const String back = VtMarshal::XToString(&x);
        // The native side has no null state to give back: a null String goes in and an empty one
        // comes out.
        EXPECT_FALSE(back.isNull());
        EXPECT_EQ(back.utf16(), c.units);
    }
    // A missing target counts as success, and a missing source gives an empty String, not a null
    // one.
    EXPECT_TRUE(VtMarshal::StringToX(String("ignored"), nullptr));
    const String none = VtMarshal::XToString(nullptr);
    EXPECT_FALSE(none.isNull());
    EXPECT_EQ(none.length(), 0u);
}

TEST(VtMarshal, StringsFromNativeText) {
    EXPECT_EQ(VtMarshal::Utf8ToString("\xE2\x82\xAC 5").utf16(), u"\u20AC 5");
    // The process's ANSI code page is 1252 unless set otherwise: 0x80 is the euro sign.
    EXPECT_EQ(VtMarshal::AnsiToString("\x80 5").utf16(), u"\u20AC 5");
    for (const String &s : {VtMarshal::Utf8ToString(nullptr), VtMarshal::AnsiToString(nullptr)}) {
        EXPECT_FALSE(s.isNull());
        EXPECT_EQ(s.length(), 0u);
    }
}

TEST(VtMarshal, ManagedToUnmanaged) {
    const ByteArray ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char *what;
        ByteArray data;
        int32_t countIn;
        int32_t countOut;
    };
    // The count is passed by reference: it goes in as a request and comes back as the number of
    // bytes copied. Asking for 25 of 10 gives 10, and so does 0 or a negative count.
    const Case cases[] = {
        {"part of the array", ten, 4, 4},
        {"count 0 means all", ten, 0, 10},
        {"count above the length means all", ten, 25, 10},
        {"negative count means all", ten, -3, 10},
        {"empty array", {}, 0, 0},
        {"empty array with a count", {}, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t count = c.countIn;
        uint8_t *block = VtMarshal::ManagedToUnmanaged(c.data, count);
        EXPECT_EQ(count, c.countOut);
        if (c.countOut == 0) {
            EXPECT_EQ(block, nullptr);
        } else {
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(ByteArray(block, block + count),
                      ByteArray(c.data.begin(), c.data.begin() + count));
        }
        // Every block is given back through VtMarshal, which obtained it. The empty cases pass
        // null here.
        VtMarshal::free(block);
    }
}

TEST(VtMarshal, UnmanagedToManagedAndBuffers) {
    const uint8_t bytes[] = {9, 0, 7};
    EXPECT_EQ(VtMarshal::UnmanagedToManaged(bytes, 3), ByteArray({9, 0, 7}));
    EXPECT_TRUE(VtMarshal::UnmanagedToManaged(nullptr, 5).empty());
    EXPECT_TRUE(VtMarshal::UnmanagedToManaged(bytes, 0).empty());
    EXPECT_TRUE(VtMarshal::UnmanagedToManaged(bytes, -1).empty());

    vantrel::DataBuffer db;
    EXPECT_TRUE(VtMarshal::DbToByteArray(db).empty());
    ASSERT_TRUE(VtMarshal::AppendToDb({1, 2, 3, 4, 5}, db));
    // Appending an empty array succeeds and changes nothing, so the five bytes below come from the
    // first call alone.
    ASSERT_TRUE(VtMarshal::AppendToDb({}, db));
    EXPECT_EQ(VtMarshal::DbToByteArray(db), ByteArray({1, 2, 3, 4, 5}));
    EXPECT_EQ(VtMarshal::DbToByteArray(db, 1, 3), ByteArray({2, 3, 4}));
    // From index 3 only 4 and 5 remain, so the huge count is cut to 2. Adding start and count in
    // 32 bits would wrap to 2, which is why a check on that sum would not do.
    EXPECT_EQ(VtMarshal::DbToByteArray(db, 3, UINT32_MAX), ByteArray({4, 5}));
    EXPECT_TRUE(VtMarshal::DbToByteArray(db, 5, 1).empty());
    EXPECT_TRUE(VtMarshal::DbToByteArray(db, UINT32_MAX, UINT32_MAX).empty());
    db.clear();
    EXPECT_TRUE(VtMarshal::DbToByteArray(db).empty());
}

// An engine's result lands in the returned array when it fits the room, is copied once when it
// outgrows it, and a failure gives an empty array whatever was written.
TEST(VtMarshal, FillByteArrayAndBorrowedInput) {
    const ByteArray input = {1, 2, 3, 4, 5, 6, 7, 8};
    vantrel::DataBuffer view;
    // The view points at the array's own bytes, as the address check shows, so input must outlive
    // view and keep its storage.
    VtMarshal::BorrowIntoDb(input, view);
    ASSERT_EQ(view.getSize(), 8u);
    EXPECT_EQ(view.getData2(), input.data());

    struct Case {
        const char *what;
        uint64_t room;
        uint32_t repeat;
        bool ok;
    };
    // The input is 8 bytes long, so a repeat of 2 gives 16 bytes and just fills a room of 16,
    // while a repeat of 3 gives 24 and outgrows 12. The last room is one more than a 32-bit size
    // can express; the result must still be right.
    const Case cases[] = {
        {"fits the room", 64, 2, true},
        {"exactly the room", 16, 2, true},
        {"outgrows it", 12, 3, true},
        {"no room", 0, 1, true},
        {"empty result", 8, 0, true},
        {"failure", 64, 2, false},
        {"room past a buffer", uint64_t{UINT32_MAX} + 1, 2, true},
    };
    for (const Case &c : cases) {
        const uint8_t *block = nullptr;
        const ByteArray out = VtMarshal::FillByteArray(c.room, [&](vantrel::DataBuffer &o) {
            // The address is noted before anything is appended, as outgrowing the room may move
            // the data.
            block = o.getData2();
            for (uint32_t i = 0; i < c.repeat; ++i)
                o.append(view);
            return c.ok;
        });
        ByteArray expected;
        // With ok false the loop does not run, so the expected array stays empty although the
        // callback wrote 16 bytes.
        for (uint32_t i = 0; c.ok && i < c.repeat; ++i)
            expected.insert(expected.end(), input.begin(), input.end());
        EXPECT_EQ(out, expected) << c.what;
        // The address is compared only where the result fits a room that a 32-bit size can hold
        // and is not empty. In the other cases a different address is allowed.
        if (c.ok && c.room >= 8u * c.repeat && c.room <= UINT32_MAX && c.repeat) {
            EXPECT_EQ(out.data(), block) << c.what << ": the result was copied";
        }
    }
}

TEST(VtMarshal, Dates) {
    vantrel::platform::SystemTime st;
    st.wYear = 2006;
    st.wMonth = 3;
    st.wDay = 4;
    st.wHour = 5;
    st.wMinute = 6;
    st.wSecond = 7;
    st.wMilliseconds = 89;
    st.wDayOfWeek = 3; // not read
    EXPECT_EQ(VtMarshal::SystemTimeToDateTime(st), DateTime(2006, 3, 4, 5, 6, 7, 89));

    vantrel::platform::SystemTime out;
    // A value set beforehand proves that the field is overwritten. The 89 milliseconds are not
    // carried over in this direction, though they are in the other.
    out.wMilliseconds = 500;
    VtMarshal::DateTimeToSystemTime(DateTime(2006, 3, 4, 5, 6, 7, 89), out);
    EXPECT_EQ(out.wYear, 2006);
    EXPECT_EQ(out.wMonth, 3);
    EXPECT_EQ(out.wDay, 4);
    EXPECT_EQ(out.wHour, 5);
    EXPECT_EQ(out.wMinute, 6);
    EXPECT_EQ(out.wSecond, 7);
    EXPECT_EQ(out.wMilliseconds, 0);
    EXPECT_EQ(out.wDayOfWeek, 6); // a Saturday

    // A default SystemTime is not a valid date, so the conversion throws instead of returning some
    // stand-by value.
    EXPECT_THROW(VtMarshal::SystemTimeToDateTime(vantrel::platform::SystemTime{}),
                 std::out_of_range);
    // The rest of st is still valid from above, so 30 February alone causes the exception: the day
    // is checked against its month.
    st.wMonth = 2;
    st.wDay = 30;
    EXPECT_THROW(VtMarshal::SystemTimeToDateTime(st), std::out_of_range);
}

} // namespace
