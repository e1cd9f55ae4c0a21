/*
 * Checks the reading, writing and conversion functions of DateParser against tables of inputs and
 * expected results. Most tables pair an input with the text that show makes of the resulting
 * record, where a null marks a refusal; the loops then also check what a refused call leaves
 * behind. Further tests write dates and read them back, or compare a long run of days with the C++
 * calendar. Tests whose result depends on the local zone set it with ScopedTz before the first
 * call, so the expected offsets hold on any machine.
 */
#include "foundation/time/DateParser.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"
#include "platform/time/TimeZone.h"
#include "tests/support/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

using vantrel::DateParser;
using vantrel::StringBuffer;
using vantrel::platform::FileTime;
using vantrel::platform::SystemTime;
using vantrel::test::record;
using vantrel::test::ScopedTz;

namespace {

// Takes the length from the buffer instead of stopping at a zero byte, so stray bytes after a
// terminator would show up in a comparison.
std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// "YYYY-MM-DD HH:MM:SS w" with w the day of week.
std::string show(const SystemTime &t) {
    // Also has to hold an untouched record, which the failure messages print: seven values of
    // 48879 with six separators come to 41 characters.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wDayOfWeek);
    return buf;
}

// A record whose every field is 0xBEEF, to see that a failed read leaves it alone.
SystemTime untouched() {
    // 0xBEEF is 48879, outside the range of every date and time field, so a single field written
    // by a failed read is enough to make the record differ.
    SystemTime t;
    t.wYear = t.wMonth = t.wDayOfWeek = t.wDay = 0xBEEF;
    t.wHour = t.wMinute = t.wSecond = t.wMilliseconds = 0xBEEF;
    return t;
}

// Compares raw bytes, which includes the milliseconds that show leaves out.
bool same(const SystemTime &a, const SystemTime &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// POSIX zone text, where a positive number means behind UTC: five hours in winter, four in summer.
// Summer time runs from the second Sunday of March to the first Sunday of November and changes at
// 02:00, the default hour.
const char *kNewYork = "EST5EDT,M3.2.0,M11.1.0";

} // namespace

// The RFC 822 reader is lenient about layout but strict about values. Missing weekdays, seconds,
// zones and even the time are filled in or ignored, while a number out of range, a malformed
// numeric zone or a result outside years 1 to 9999 refuses the whole text.
TEST(DateParser, ReadsRfc822DatesIntoUtc) {
    struct Case {
        const char *what;
        const char *in;
        const char *out; // "YYYY-MM-DD HH:MM:SS weekday", or null for a refusal
    };
    // The offset is subtracted to reach UTC: 17:04:05 -0700 becomes 24:04:05, which is 00:04:05 on
    // the next day, so date and weekday must roll as well. Short years have their own rules: 49
    // gives 2049, 50 gives 1950, and the three-digit 108 is added to 1900 and gives 2008. The
    // range check comes after the conversion, so 1 Jan 0001 00:30 +0100 is refused although its
    // written fields are valid.
    const Case cases[] = {
        {"zone behind UTC rolls into the next day", "Tue, 3 Jun 08 17:04:05 -0700",
         "2008-06-04 00:04:05 3"},
        {"alternative month name, no seconds", "3 ian 1999 10:00 +0100", "1999-01-03 09:00:00 0"},
        {"no zone word is UTC", "Tue, 03 Jun 2008 17:04:05", "2008-06-03 17:04:05 2"},
        {"EST in any case", "Tue, 03 Jun 2008 17:04:05 eSt", "2008-06-03 22:04:05 2"},
        {"Y is twelve hours ahead", "Tue, 03 Jun 2008 17:04:05 Y", "2008-06-03 05:04:05 2"},
        {"unknown zone name is UTC", "Tue, 03 Jun 2008 17:04:05 CEST", "2008-06-03 17:04:05 2"},
        {"date without a time is midnight", "Tue, 3 Jun 2008", "2008-06-03 00:00:00 2"},
        {"day of week comes from the date", "Fri, 3 Jun 2008 10:00 +0000", "2008-06-03 10:00:00 2"},
        {"no weekday", "3 Jun 2008 10:00 +0000", "2008-06-03 10:00:00 2"},
        {"RFC 850", "Tuesday, 03-Jun-08 17:04:05 GMT", "2008-06-03 17:04:05 2"},
        {"asctime", "Tue Jun  3 17:04:05 2008", "2008-06-03 17:04:05 2"},
        {"comments and tabs", "Tue,\t3 (day) Jun 2008 17:04:05 -0700 (PDT)",
         "2008-06-04 00:04:05 3"},
        {"unterminated comment", "Tue, 3 Jun 2008 17:04:05 -0700 (PDT", "2008-06-04 00:04:05 3"},
        {"zone glued to the time", "3 Jun 2008 17:04:05+0200", "2008-06-03 15:04:05 2"},
        {"sign apart from its digits", "3 Jun 2008 17:04:05 + 0200", "2008-06-03 15:04:05 2"},
        {"hours-only zone", "3 Jun 2008 17:04:05 +2", "2008-06-03 15:04:05 2"},
        {"zone with colon", "3 Jun 2008 17:04:05 -03:30", "2008-06-03 20:34:05 2"},
        {"back over a leap day", "1 Mar 2008 00:30 +0100", "2008-02-29 23:30:00 5"},
        {"forward into a new year", "31 Dec 1999 23:30 -0100", "2000-01-01 00:30:00 6"},
        {"leap second stays in its minute", "30 Jun 2016 23:59:60 GMT", "2016-06-30 23:59:59 4"},
        {"two-digit year 49", "1 Jan 49 00:00 GMT", "2049-01-01 00:00:00 5"},
        {"two-digit year 50", "1 Jan 50 00:00 GMT", "1950-01-01 00:00:00 0"},
        {"three-digit year", "1 Jan 108 00:00 GMT", "2008-01-01 00:00:00 2"},
        {"four-digit year below 1900 as written", "1 Jan 1899 00:00 GMT", "1899-01-01 00:00:00 0"},
        {"ISO text handed to the ISO reader", "2008-06-03T17:04:05+02:00", "2008-06-03 15:04:05 2"},
        {"first moment", "1 Jan 0001 00:00:00 GMT", "0001-01-01 00:00:00 1"},
        {"last moment", "31 Dec 9999 23:59:59 GMT", "9999-12-31 23:59:59 5"},
        {"before year 1", "1 Jan 0001 00:30:00 +0100", nullptr},
        {"after year 9999", "31 Dec 9999 23:30:00 -0100", nullptr},
        {"day 0", "0 Jun 2008 10:00 GMT", nullptr},
        {"31 June", "31 Jun 2008 10:00 GMT", nullptr},
        {"29 February of a common year", "29 Feb 1900 10:00 GMT", nullptr},
        {"hour 24", "3 Jun 2008 24:00 GMT", nullptr},
        {"minute 60", "3 Jun 2008 23:60 GMT", nullptr},
        {"second 61", "3 Jun 2008 23:59:61 GMT", nullptr},
        {"zone hours 24", "3 Jun 2008 10:00 +2400", nullptr},
        {"zone minutes 60", "3 Jun 2008 10:00 +0160", nullptr},
        {"zone of five digits", "3 Jun 2008 10:00 +01000", nullptr},
        {"zone that is not a number", "3 Jun 2008 10:00 -07OO", nullptr},
        {"year of five digits", "3 Jun 20080 10:00 GMT", nullptr},
        {"huge day", "99999999999 Jun 2008 10:00 GMT", nullptr},
        {"unknown month", "3 Foo 2008 10:00 GMT", nullptr},
        {"word where the time goes", "3 Jun 2008 noon GMT", nullptr},
        {"time of four parts", "3 Jun 2008 10:00:00:00 GMT", nullptr},
        {"no year", "Tue, 3 Jun", nullptr},
        {"weekday only", "Tue,", nullptr},
        {"blanks only", " \t ", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Filled afresh for each case, so values from an earlier successful read cannot hide a
        // field that this one failed to write.
        SystemTime t = untouched();
        const bool ok = DateParser::parseRfc822Date(c.in, &t);
        if (c.out) {
            // Ends the test at the first date that is wrongly refused, because the record would
            // then hold nothing worth comparing.
            ASSERT_TRUE(ok) << c.in;
            EXPECT_EQ(show(t), c.out) << c.in;
            // Checked apart because show does not print milliseconds; a reader that left the field
            // alone would leave 0xBEEF here.
            EXPECT_EQ(t.wMilliseconds, 0);
        } else {
            EXPECT_FALSE(ok) << c.in << " gave " << show(t);
            EXPECT_TRUE(same(t, untouched())) << "a refusal changed the record";
        }
    }
    SystemTime t;
    // A null text and a null target are each refused with false, with the other argument valid in
    // both calls.
    EXPECT_FALSE(DateParser::parseRfc822Date(nullptr, &t));
    EXPECT_FALSE(DateParser::parseRfc822Date("3 Jun 2008 10:00 GMT", nullptr));
}

// The ISO reader is stricter than the RFC 822 one: the text must hold a date and a time, with
// padded fields, and nothing but blanks may follow. A date alone, which the other reader takes as
// midnight, is refused here.
TEST(DateParser, ReadsIso8601IntoUtc) {
    struct Case {
        const char *what;
        // A std::string and not a plain pointer, because one case contains a zero byte that would
        // otherwise cut the text short.
        std::string in;
        const char *out;
    };
    // The zero byte case is 21 bytes long: 19 for date and time, the zero and the Z. A reader that
    // stopped at the zero would see a valid date without a zone and wrongly accept it. For the
    // compact form, 17:04:05 minus 5:30 gives 11:34:05, and a fraction is cut off, so .999 does
    // not round up to the next second.
    const Case cases[] = {
        {"Z", "2008-06-03T17:04:05Z", "2008-06-03 17:04:05 2"},
        {"offset ahead", "2008-06-03T17:04:05+02:00", "2008-06-03 15:04:05 2"},
        {"offset behind, next day", "2008-06-03T17:04:05-07:00", "2008-06-04 00:04:05 3"},
        {"no zone is UTC", "2008-06-03T17:04:05", "2008-06-03 17:04:05 2"},
        {"compact form", "20080603T170405+0530", "2008-06-03 11:34:05 2"},
        {"fraction dropped", "2008-06-03T17:04:05.999Z", "2008-06-03 17:04:05 2"},
        {"minutes only", "2008-06-03T17:04+01", "2008-06-03 16:04:00 2"},
        {"surrounding blanks", "  2008-06-03T17:04:05Z\t", "2008-06-03 17:04:05 2"},
        {"offset back over new year", "2009-01-01T00:30:00+01:00", "2008-12-31 23:30:00 3"},
        {"date only", "2008-06-03", nullptr},
        {"T without a time", "2008-06-03T", nullptr},
        {"unpadded month", "2008-6-03T17:04:05Z", nullptr},
        {"month 13", "2008-13-03T17:04:05Z", nullptr},
        {"30 February", "2008-02-30T17:04:05Z", nullptr},
        {"hour 24", "2008-06-03T24:00:00Z", nullptr},
        {"zone 24 hours", "2008-06-03T17:04:05+24:00", nullptr},
        {"text after the zone", "2008-06-03T17:04:05Zjunk", nullptr},
        {"sign without digits", "2008-06-03T17:04:05+", nullptr},
        {"cut inside the time", "2008-06-03T17:0", nullptr},
        {"fraction without seconds", "2008-06-03T17:04.5Z", nullptr},
        {"embedded zero byte", std::string("2008-06-03T17:04:05\0Z", 21), nullptr},
        {"year before 1", "0001-01-01T00:00:00+00:01", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The length is passed explicitly so that the text after an embedded zero byte reaches the
        // reader too.
        StringBuffer in(c.in.data(), static_cast<int>(c.in.size()), 0);
        SystemTime t = untouched();
        const bool ok = DateParser::parseIso8601(in, &t);
        if (c.out) {
            ASSERT_TRUE(ok) << c.in;
            EXPECT_EQ(show(t), c.out);
        } else {
            EXPECT_FALSE(ok) << c.in << " gave " << show(t);
            EXPECT_TRUE(same(t, untouched()));
        }
    }
    EXPECT_FALSE(DateParser::parseIso8601(StringBuffer("2008-06-03T17:04:05Z"), nullptr));
}

TEST(DateParser, ReadersStayInsideTheirInput) {
    // Every prefix of long dates in a block of exactly its size: the address sanitizer reports
    // any byte read past the terminator.
    const std::string texts[] = {
        "Tuesday, 03-Jun-2008 17:04:05 -0700 (Pacific (Daylight) Time \\) more)",
        "Tue Jun  3 17:04:05 2008 +05:30",
        "2008-06-03T17:04:05.123456+05:30",
        "20080603T170405-0700",
    };
    for (const auto &full : texts) {
        // Runs from the empty text up to and including the full one, so the input ends once after
        // every character, also inside a comment, an escape, a fraction or a zone.
        for (size_t n = 0; n <= full.size(); ++n) {
            SCOPED_TRACE(full.substr(0, n));
            // Allocated anew for each length with one byte for the terminator. In a larger reused
            // block a read past the end would land in valid memory and go unnoticed.
            char *block = static_cast<char *>(std::malloc(n + 1));
            std::memcpy(block, full.data(), n);
            block[n] = 0;
            SystemTime t;
            // The result is ignored, as a prefix may or may not be a complete date. What is tested
            // is the memory access, so without the sanitizer this loop finds little more than
            // crashes.
            DateParser::parseRfc822Date(block, &t);
            std::free(block);
            StringBuffer sb(full.data(), static_cast<int>(n), 0);
            DateParser::parseIso8601(sb, &t);
        }
    }
    // A very long text is read only as far as a date needs.
    const std::string longText = "3 Jun 2008 10:00 GMT " + std::string(1 << 20, 'x');
    // A million further characters after the zone do not spoil the date: the RFC 822 reader
    // ignores trailing text, which the ISO reader refuses.
    SystemTime t;
    ASSERT_TRUE(DateParser::parseRfc822Date(longText.c_str(), &t));
    EXPECT_EQ(show(t), "2008-06-03 10:00:00 2");
}

// The offset written must be the one in force at the formatted time, not the one in force when the
// test runs. January and July therefore give different offsets within the same run.
TEST(DateParser, WritesRfc822WithTheOffsetOfTheTimeItFormats) {
    ScopedTz tz(kNewYork);
    struct Case {
        const char *what;
        SystemTime in;
        bool utc;
        const char *out; // null: refused
    };
    // On 7 Nov 2021 the clock goes back at 02:00, so 01:30 occurs twice, first at -0400 and then
    // at -0500; the first is expected. On 14 Mar 2021 it jumps from 02:00 to 03:00, so 02:30 does
    // not exist and takes the winter offset of -0500. Second 60 is refused here, although the
    // reader accepts it.
    const Case cases[] = {
        {"winter time", record(2008, 1, 15, 8, 5, 9), false, "Tue, 15 Jan 2008 08:05:09 -0500"},
        {"summer time", record(2008, 7, 15, 8, 5, 9), false, "Tue, 15 Jul 2008 08:05:09 -0400"},
        {"UTC input", record(2008, 7, 15, 8, 5, 9), true, "Tue, 15 Jul 2008 08:05:09 +0000"},
        {"repeated hour: first occurrence", record(2021, 11, 7, 1, 30, 0), false,
         "Sun, 07 Nov 2021 01:30:00 -0400"},
        {"skipped hour: offset before the change", record(2021, 3, 14, 2, 30, 0), false,
         "Sun, 14 Mar 2021 02:30:00 -0500"},
        {"year below 1000 padded", record(999, 3, 1, 0, 0, 0), true,
         "Fri, 01 Mar 0999 00:00:00 +0000"},
        {"month 13", record(2008, 13, 1), true, nullptr},
        {"month 0", record(2008, 0, 1), true, nullptr},
        {"30 February", record(2008, 2, 30), false, nullptr},
        {"hour 24", record(2008, 2, 3, 24), true, nullptr},
        {"second 60", record(2008, 2, 3, 23, 59, 60), true, nullptr},
        {"year 0", record(0, 1, 1), true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with old content so that a refusal has to empty the buffer, and a success has to
        // replace the text instead of appending to it.
        StringBuffer out("old text");
        SystemTime in = c.in;
        in.wDayOfWeek = 6; // ignored: the day name comes from the date
        // Copied after the wrong weekday is set, so the comparison below also notices a writer
        // that corrects the weekday in the caller's record.
        const SystemTime given = in;
        const bool ok = DateParser::generateDateRFC822(&in, out, c.utc);
        EXPECT_EQ(ok, c.out != nullptr);
        EXPECT_EQ(text(out), c.out ? c.out : "");
        EXPECT_TRUE(same(in, given)) << "the caller's record was changed";
    }
    StringBuffer out("old");
    EXPECT_FALSE(DateParser::generateDateRFC822(nullptr, out));
    EXPECT_EQ(text(out), "");

    // A zone less than an hour behind UTC keeps its sign.
    ScopedTz minus30("<-0030>0:30");
    SystemTime t = record(2008, 6, 3, 12, 0, 0);
    // With the third argument left out the local offset is used. The offset is -30 minutes, and
    // -30 / 60 is 0 in integer division, so the sign has to come from the whole offset and not
    // from its hours.
    ASSERT_TRUE(DateParser::generateDateRFC822(&t, out));
    EXPECT_EQ(text(out), "Tue, 03 Jun 2008 12:00:00 -0030");
}

// Writes random dates and reads them back with both formats, so a mistake on one side that the
// other does not share shows up as a difference.
TEST(DateParser, WrittenDatesReadBack) {
    // The fixed seed makes a failure repeatable with the same build. Another compiler or standard
    // library may draw other dates, as the distribution's algorithm is not prescribed.
    std::mt19937 rng(5322);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // In POSIX notation -5:45 means ahead of UTC. The zone has no summer time, so each local time
    // belongs to exactly one UTC time, and its minutes are tested along with its hours.
    ScopedTz tz("<+0545>-5:45");
    for (int i = 0; i < 2000; ++i) {
        const int y = pick(1000, 9998), mo = pick(1, 12);
        // Days stop at 28 so that every drawn date exists, February included. The order in which
        // the arguments call pick is unspecified, so the same numbers may land in different fields
        // under another compiler.
        const SystemTime in = record(y, mo, pick(1, 28), pick(0, 23), pick(0, 59), pick(0, 59));
        const bool utc = i % 2 == 0;
        StringBuffer out;
        ASSERT_TRUE(DateParser::generateDateRFC822(&in, out, utc));
        SystemTime back;
        ASSERT_TRUE(DateParser::parseRfc822Date(out.getString(), &back)) << text(out);
        SystemTime expected;
        // With utc set the fields are already UTC. Otherwise they are local and the reader is
        // expected to return them 5:45 earlier: 12:00 becomes 06:15, and 1 Jan 1000 00:00 becomes
        // 31 Dec 999 18:15.
        if (utc)
            expected = in;
        else
            ASSERT_TRUE(vantrel::platform::localTimeToUtc(in, expected));
        // The reader derives the weekday from the UTC date, so it is computed after the
        // conversion, which may have changed the day.
        expected.wDayOfWeek = static_cast<uint16_t>(
            DateParser::dayOfWeek(expected.wYear, expected.wMonth, expected.wDay));
        EXPECT_EQ(show(back), show(expected)) << text(out);

        ASSERT_TRUE(DateParser::systemTimeToIso8601(&in, out));
        ASSERT_TRUE(DateParser::parseIso8601(out, &back)) << text(out);
        // The ISO writer appends Z without converting, so the fields must come back as they went
        // in, for local input too. Only the weekday is filled in.
        SystemTime asWritten = in;
        asWritten.wDayOfWeek = static_cast<uint16_t>(DateParser::dayOfWeek(y, mo, in.wDay));
        EXPECT_EQ(show(back), show(asWritten)) << text(out);
    }
}

// No zone is set here because the writer must not depend on one. Milliseconds are dropped without
// rounding, yet still checked: 999 is accepted and 1000 refuses the record.
TEST(DateParser, WritesIso8601WithoutConversion) {
    struct Case {
        const char *what;
        SystemTime in;
        const char *out;
    };
    const Case cases[] = {
        {"plain", record(2008, 6, 3, 17, 4, 5, 999), "2008-06-03T17:04:05Z"},
        {"small year padded", record(7, 1, 2, 3, 4, 5), "0007-01-02T03:04:05Z"},
        {"invalid day", record(2008, 4, 31), nullptr},
        {"milliseconds out of range", record(2008, 4, 30, 0, 0, 0, 1000), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out("old");
        EXPECT_EQ(DateParser::systemTimeToIso8601(&c.in, out), c.out != nullptr);
        EXPECT_EQ(text(out), c.out ? c.out : "");
    }
}

TEST(DateParser, CurrentTimeTextsUseTheZoneOfNow) {
    // A fixed zone ahead of UTC, with POSIX's reversed sign. Half an hour in the offset shows that
    // its minutes are written.
    ScopedTz tz("<+0530>-5:30");
    // The clock is read before and after the three writers, which gives bounds for a moment that
    // cannot be known in advance.
    const int64_t before = vantrel::platform::currentUnixTime();
    StringBuffer rfc, plain, iso;
    DateParser::getCurrentDateTimeRfc822(rfc);
    DateParser::getCurrentDateTime(plain);
    DateParser::getCurrentDateTimeIso8601(iso);
    const int64_t after = vantrel::platform::currentUnixTime();

    EXPECT_TRUE(rfc.endsWith(" +0530")) << text(rfc);
    EXPECT_TRUE(plain.endsWith(" +0530")) << text(plain);
    EXPECT_TRUE(iso.endsWith("+05:30")) << text(iso);
    ASSERT_EQ(plain.getSize(), 30) << text(plain); // "Tue Jun 03 2008 17:04:05 +0530"
    // Nineteen characters of date and time plus six for an offset with a colon.
    ASSERT_EQ(iso.getSize(), 25) << text(iso);

    // Both readers give back the same moment, between the two clock readings.
    SystemTime a, b;
    ASSERT_TRUE(DateParser::parseRfc822Date(rfc.getString(), &a)) << text(rfc);
    ASSERT_TRUE(DateParser::parseIso8601(iso, &b)) << text(iso);
    int64_t sa = 0, sb = 0;
    // Both texts carry a +05:30 offset, so a and b are UTC records and can be turned into seconds
    // that compare directly with the clock readings.
    ASSERT_TRUE(vantrel::platform::systemTimeToUnixTime(a, sa));
    ASSERT_TRUE(vantrel::platform::systemTimeToUnixTime(b, sb));
    // The bounds are inclusive because all the calls may fall within the same second.
    EXPECT_GE(sa, before);
    EXPECT_LE(sa, after);
    EXPECT_GE(sb, before);
    EXPECT_LE(sb, after);
    // The plain form names the same day as the RFC form.
    EXPECT_EQ(text(plain).substr(0, 3), text(rfc).substr(0, 3));
}

// An OLE date counts days from 30 Dec 1899, and its fraction is a time of day that counts forward
// even when the number is negative.
TEST(DateParser, OleDatesOfKnownDays) {
    struct Case {
        const char *what;
        double date;
        const char *out;
    };
    // For -1.25 the whole part goes back to 29 Dec and the fraction 0.25 adds 6 hours, giving
    // 06:00 and not 18:00 of the day before. Times round to the nearest second, which can carry
    // into the next day: 86399.9 seconds on day -1 become midnight of day 0. On the last day that
    // carry would lead to year 10000, so the result stays at 23:59:59.
    const Case cases[] = {
        {"day zero", 0.0, "1899-12-30 00:00:00 6"},
        {"one day", 1.0, "1899-12-31 00:00:00 0"},
        {"one day back", -1.0, "1899-12-29 00:00:00 5"},
        {"negative: fraction counts forward", -1.25, "1899-12-29 06:00:00 5"},
        {"negative zero-day fraction", -0.5, "1899-12-30 12:00:00 6"},
        {"noon", 2.5, "1900-01-01 12:00:00 1"},
        {"a known day", 39602.711168981484, "2008-06-03 17:04:05 2"},
        {"rounded up to the next second", 39602.0 + 0.9999 / 86400, "2008-06-03 00:00:01 2"},
        {"rounded across midnight", 39602.0 - 0.4 / 86400, "2008-06-03 00:00:00 2"},
        {"negative rounded across midnight", -1.0 - 86399.9 / 86400, "1899-12-30 00:00:00 6"},
        {"lower limit", -657434.0, "0100-01-01 00:00:00 5"},
        {"noon of the first day", -657434.5, "0100-01-01 12:00:00 5"},
        {"upper limit", 2958465.0, "9999-12-31 00:00:00 5"},
        {"last second of the upper day", 2958465.0 + 86399.0 / 86400, "9999-12-31 23:59:59 5"},
        {"rounding stays inside the range", 2958465.9999999, "9999-12-31 23:59:59 5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SystemTime t = untouched();
        ASSERT_TRUE(DateParser::variantToSystemTime(&c.date, &t));
        EXPECT_EQ(show(t), c.out);
        EXPECT_EQ(t.wMilliseconds, 0);
    }

    // Outside the range (and NaN) the current UTC time comes back, with false.
    const double outside[] = {2958466.0, -657435.0, std::nan(""),
                              std::numeric_limits<double>::infinity()};
    // The lower limit goes by the whole part: -657434.5 is still noon of the first day, while
    // -657435.0 lies one day too early. NaN fails every ordered comparison, so a range check has
    // to be written so that it rejects NaN as well.
    for (double d : outside) {
        SCOPED_TRACE(d);
        SystemTime now;
        vantrel::platform::getSystemTime(now);
        SystemTime t = untouched();
        EXPECT_FALSE(DateParser::variantToSystemTime(&d, &t));
        // Time passes between the two clock readings, so the year is compared and not the whole
        // record.
        EXPECT_EQ(t.wYear, now.wYear);
        EXPECT_TRUE(vantrel::platform::isValidSystemTime(t));
    }
    SystemTime t;
    EXPECT_FALSE(DateParser::variantToSystemTime(nullptr, &t));
    EXPECT_FALSE(DateParser::variantToSystemTime(&outside[0], nullptr));

    struct Back {
        const char *what;
        SystemTime in;
        double out;
        bool ok;
    };
    // The reverse direction follows the same sign rule: 29 Dec 1899 06:00 gives -1.25. The 900
    // milliseconds of the known day are dropped, as the expected value stands for 17:04:05
    // exactly.
    const Back backs[] = {
        {"day zero", record(1899, 12, 30), 0.0, true},
        {"before day zero", record(1899, 12, 29, 6), -1.25, true},
        {"known day", record(2008, 6, 3, 17, 4, 5, 900), 39602.711168981484, true},
        {"lower limit", record(100, 1, 1), -657434.0, true},
        {"year 99", record(99, 12, 31), 0.0, false},
        {"invalid day", record(2008, 2, 30), 0.0, false},
    };
    for (const auto &c : backs) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected value, so a call that does not write the flag
        // fails.
        bool ok = !c.ok;
        EXPECT_DOUBLE_EQ(DateParser::systemTimeToVariant(&c.in, &ok), c.out);
        EXPECT_EQ(ok, c.ok);
    }
    // The flag is optional. Without it, the 0.0 returned for a failure cannot be told from day
    // zero.
    EXPECT_EQ(DateParser::systemTimeToVariant(nullptr), 0.0);
}

TEST(DateParser, OleArithmeticMatchesTheCalendarForEveryDay) {
    // Every day of years 100 to 9999 against the C++ calendar, with a time of day that covers
    // every second of the day over the run.
    using namespace std::chrono;
    // Uses the C++20 calendar as an independent reference, so a mistake made the same way in both
    // DateParser conversions is still caught.
    const sys_days epoch = year{1899} / December / 30;
    int secondOfDay = 0;
    for (sys_days d = sys_days(year{100} / January / 1); d <= sys_days(year{9999} / December / 31);
         d += days{1}) {
        const year_month_day ymd(d);
        const int y = static_cast<int>(ymd.year());
        const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
        const int dd = static_cast<int>(static_cast<unsigned>(ymd.day()));
        const int expectedDay = static_cast<int>((d - epoch).count());
        // 7919 shares no factor with 86400, so the sum passes through all 86400 seconds before it
        // repeats. The roughly 3.6 million days go through that cycle about 41 times.
        secondOfDay = (secondOfDay + 7919) % 86400;
        const SystemTime in =
            record(y, m, dd, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);

        bool ok = false;
        const double v = DateParser::systemTimeToVariant(&in, &ok);
        SystemTime back;
        const bool read = DateParser::variantToSystemTime(&v, &back);
        // Sunday is 0 in this encoding, as in wDayOfWeek. The check below takes the day with trunc
        // and not floor, because the fraction of a negative date points away from zero: -1.25
        // belongs to day -1, while floor would give -2.
        const int wd = static_cast<int>(weekday{d}.c_encoding());
        // One test per day keeps the run short; the message tells what differed.
        if (!ok || !read || static_cast<int>(std::trunc(v)) != expectedDay ||
            back.wYear != in.wYear || back.wMonth != in.wMonth || back.wDay != in.wDay ||
            back.wHour * 3600 + back.wMinute * 60 + back.wSecond != secondOfDay ||
            back.wDayOfWeek != wd || DateParser::dayOfWeek(y, m, dd) != wd) {
            // FAIL leaves the test, so only the first differing day is reported instead of
            // possibly millions.
            FAIL() << show(in) << ": OLE " << v << " (day " << expectedDay << ") read back as "
                   << show(back) << ", weekday " << wd;
        }
    }
}

TEST(DateParser, CalendarHelpers) {
    struct Case {
        const char *what;
        int y, m, d;
        int weekday;
    };
    // The Gregorian rules are applied back to year 1, also before 1582. A date that does not exist
    // gives -1, which cannot be mistaken for a weekday because 0 stands for Sunday.
    const Case cases[] = {
        {"day zero of OLE dates", 1899, 12, 30, 6},
        {"Unix epoch", 1970, 1, 1, 4},
        {"leap day 2000", 2000, 2, 29, 2},
        {"Gregorian start", 1582, 10, 15, 5},
        {"year 1", 1, 1, 1, 1},
        {"29 February of 1900", 1900, 2, 29, -1},
        {"month 0", 2000, 0, 1, -1},
        {"month 13", 2000, 13, 1, -1},
        {"day 32", 2000, 1, 32, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DateParser::dayOfWeek(c.y, c.m, c.d), c.weekday);
    }
    // 2000 is divisible by 400 and is a leap year; 1900 is divisible by 100 but not by 400 and is
    // not.
    EXPECT_TRUE(DateParser::isLeapYear(2000));
    EXPECT_TRUE(DateParser::isLeapYear(2024));
    EXPECT_FALSE(DateParser::isLeapYear(1900));
    EXPECT_FALSE(DateParser::isLeapYear(2023));
}

TEST(DateParser, UnixAndFileTimes) {
    struct Case {
        const char *what;
        int64_t seconds;
        int32_t nanoseconds;
        std::optional<uint64_t> fileTime;
    };
    // File times count steps of 100 ns from 1601, which is 11644473600 seconds before 1970. One
    // second before 1970 plus 500 ns is therefore 10000000 steps less and 5 more:
    // 116444735990000005. The last case would still fit in an unsigned 64-bit number, but it is
    // refused because the limit is the signed maximum.
    const Case cases[] = {
        {"Unix epoch", 0, 0, 116444736000000000ull},
        {"nanoseconds in 100 ns steps", 0, 999999999, 116444736009999999ull},
        {"past 2038", 4102444800, 0, 157469184000000000ull},
        {"before 1970", -1, 500, 116444735990000005ull},
        {"1601, the first file time", -11644473600, 0, 0ull},
        {"before 1601", -11644473601, 0, std::nullopt},
        {"negative nanoseconds", 0, -1, std::nullopt},
        {"a whole second of nanoseconds", 0, 1000000000, std::nullopt},
        {"past the 64-bit range", 922337203685, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A refusal must leave this value in place, which value_or(42) checks below.
        uint64_t out = 42;
        EXPECT_EQ(DateParser::unixTimeToFileTime(c.seconds, c.nanoseconds, &out),
                  c.fileTime.has_value());
        EXPECT_EQ(out, c.fileTime.value_or(42));
        if (!c.fileTime)
            continue;
        // Starts at 1 so that the cases with zero nanoseconds show that the field is written.
        uint32_t nanos = 1;
        const FileTime ft = FileTime::fromValue(*c.fileTime);
        EXPECT_EQ(DateParser::fileTimeToUnixTime(&ft, &nanos), c.seconds);
        // Nanoseconds come back rounded down to whole steps: 999999999 gives 999999900.
        EXPECT_EQ(nanos, static_cast<uint32_t>(c.nanoseconds / 100 * 100));
    }
    EXPECT_FALSE(DateParser::unixTimeToFileTime(0, 0, nullptr));
    uint32_t nanos = 7;
    // A null file time gives 0 seconds and also clears the nanoseconds. As 0 is the Unix epoch
    // too, the result alone does not reveal the failure.
    EXPECT_EQ(DateParser::fileTimeToUnixTime(nullptr, &nanos), 0);
    EXPECT_EQ(nanos, 0u);
    // The last file time that a signed 64-bit count holds reads back.
    const FileTime top = FileTime::fromValue(static_cast<uint64_t>(INT64_MAX));
    // The nanosecond target may be null. The fraction of the second is then lost, here 4775807
    // steps.
    const int64_t seconds = DateParser::fileTimeToUnixTime(&top, nullptr);
    uint64_t back = 0;
    ASSERT_TRUE(DateParser::unixTimeToFileTime(seconds, 0, &back));
    // The loss must stay below one second of 10000000 steps. The subtraction is unsigned, so a
    // result above INT64_MAX would wrap to a huge number and fail too.
    EXPECT_LE(static_cast<uint64_t>(INT64_MAX) - back, 10000000u);
}
