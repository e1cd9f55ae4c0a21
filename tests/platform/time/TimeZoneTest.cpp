/*
 * Tests time zone descriptions, UTC offsets and conversions between Unix seconds, UTC records and
 * local records. Zones are given as POSIX TZ rules, so the expected values follow from the rule
 * text and not from an installed zone database. Conversions are mostly checked in both directions,
 * and failing ones also for leaving their output alone. The zone settings are process-wide state
 * that is read again at each call, unless a TimeZoneHold is alive.
 */
#include "platform/time/TimeZone.h"
#include "platform/time/SysTime.h"
#include "tests/support/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace vantrel::platform;
using vantrel::test::record;
using vantrel::test::ScopedTz;

namespace {

// Turns all fields into one text, so a single comparison covers them and a failure is readable.
// The last number is the weekday counted from Sunday as 0: the epoch, a Thursday, ends in 4.
std::string show(const SystemTime &t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %d", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return buf;
}

// Daylight time from the second Sunday of March to the first Sunday of November.
const char *kNewYork = "EST5EDT,M3.2.0,M11.1.0";

} // namespace

TEST(TimeZone, DescribesTheLocalZone) {
    struct Case {
        const char *what;
        const char *tz;
        // Minutes to add to local time to get UTC, so zones east of Greenwich are negative.
        // daylightBias comes on top: New York has 300 in winter and 300 - 60 = 240 in summer.
        int bias, daylightBias;
        const char *standardName, *daylightName;
        bool hasDaylight;
    };
    // POSIX rules use the same sign as the bias: "AEST-10" is ten hours ahead of UTC and gives
    // -600. "<+1030>-10:30" gives -(10 * 60 + 30) = -630, and its step to +11 gives a daylight
    // bias of -30.
    const Case cases[] = {
        {"UTC", "UTC0", 0, 0, "UTC", "UTC", false},
        {"northern daylight time", kNewYork, 300, -60, "EST", "EDT", true},
        {"southern daylight time", "AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, "AEST", "AEDT", true},
        {"half-hour zone without daylight time", "<+0530>-5:30", -330, 0, "+0530", "+0530", false},
        {"behind UTC by less than an hour", "<-0030>0:30", 30, 0, "-0030", "-0030", false},
        {"half-hour daylight shift", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", -630, -30, "+1030",
         "+11", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTz tz(c.tz);
        TimeZoneInformation info;
        // A value no zone has, so the 0 expected for UTC must come from the call.
        info.bias = 12345;
        const TimeZoneId id = getTimeZoneInformation(info);
        EXPECT_EQ(info.bias, c.bias);
        EXPECT_EQ(info.standardBias, 0);
        EXPECT_EQ(info.daylightBias, c.daylightBias);
        EXPECT_EQ(info.standardName, c.standardName);
        EXPECT_EQ(info.daylightName, c.daylightName);
        // Without daylight time there is no season to tell apart, so the answer is Unknown and not
        // Standard.
        if (!c.hasDaylight) {
            EXPECT_EQ(id, TimeZoneId::Unknown);
            continue;
        }
        // Which time is in effect now agrees with the offset of now.
        int32_t offset = 0;
        // The season depends on the day the test runs, so the expected answer is worked out from
        // the current offset.
        ASSERT_TRUE(utcOffsetAt(currentUnixTime(), offset));
        // Bias counts minutes west, offsets count seconds east: 300 becomes -18000.
        const int32_t standard = -info.bias * 60;
        EXPECT_EQ(id, offset == standard ? TimeZoneId::Standard : TimeZoneId::Daylight);
    }
}

TEST(TimeZone, ReadsTheZoneSettingsAtEachCall) {
    ScopedTz first("<+03>-3");
    TimeZoneInformation info;
    getTimeZoneInformation(info);
    EXPECT_EQ(info.bias, -180);
    // Changed without tzset: the next calls still see it.
    setenv("TZ", "<-07>7", 1);
    getTimeZoneInformation(info);
    EXPECT_EQ(info.bias, 420);
    int32_t offset = 0;
    setenv("TZ", "<+09>-9", 1);
    ASSERT_TRUE(utcOffsetAt(0, offset));
    EXPECT_EQ(offset, 9 * 3600);
}

TEST(TimeZone, AHoldKeepsTheSettingsItRead) {
    ScopedTz first("<+03>-3");
    int32_t offset = 0;
    {
        // Taken while TZ is still three hours ahead; the change on the next line must stay
        // invisible for as long as the hold lives.
        const TimeZoneHold hold;
        setenv("TZ", "<-07>7", 1);
        ASSERT_TRUE(utcOffsetAt(0, offset));
        EXPECT_EQ(offset, 3 * 3600);
        {
            // Holds nest: the inner one reads nothing again either.
            const TimeZoneHold inner;
            SystemTime local;
            ASSERT_TRUE(unixTimeToLocalTime(0, local));
            EXPECT_EQ(local.wHour, 3);
        }
        int64_t seconds = 0;
        // The inner hold has ended, but the outer one still keeps the old zone: 03:00 local time
        // is second 0.
        ASSERT_TRUE(localTimeToUnixTime(record(1970, 1, 1, 3), seconds));
        EXPECT_EQ(seconds, 0);
    }
    // Once the last hold is gone, each call reads the settings again.
    ASSERT_TRUE(utcOffsetAt(0, offset));
    EXPECT_EQ(offset, -7 * 3600);
    {
        // A new hold reads the settings as they are when it begins, so it sees -7 hours and
        // nothing left over from the earlier hold.
        const TimeZoneHold hold;
        ASSERT_TRUE(utcOffsetAt(0, offset));
        EXPECT_EQ(offset, -7 * 3600);
    }
}

TEST(TimeZone, ConvertsBetweenUnixTimeAndUtcRecords) {
    struct Case {
        const char *what;
        int64_t seconds;
        const char *utc; // null: outside years 1 to 9999
    };
    // 2147483648 is one more than a signed 32-bit count can hold. The two null cases lie one
    // second outside the accepted years.
    const Case cases[] = {
        {"epoch", 0, "1970-01-01 00:00:00.000 4"},
        {"a second before", -1, "1969-12-31 23:59:59.000 3"},
        {"past 2038", 2147483648LL, "2038-01-19 03:14:08.000 2"},
        {"first moment", -62135596800LL, "0001-01-01 00:00:00.000 1"},
        {"last moment", 253402300799LL, "9999-12-31 23:59:59.000 5"},
        {"before year 1", -62135596801LL, nullptr},
        {"after year 9999", 253402300800LL, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A recognizable record, so that a refused conversion can be shown to leave its output
        // untouched.
        SystemTime t = record(1234, 5, 6);
        const SystemTime before = t;
        const bool ok = unixTimeToSystemTime(c.seconds, t);
        EXPECT_EQ(ok, c.utc != nullptr);
        EXPECT_EQ(show(t), c.utc ? c.utc : show(before));
        if (!c.utc)
            continue;
        int64_t back = 0;
        ASSERT_TRUE(systemTimeToUnixTime(t, back));
        EXPECT_EQ(back, c.seconds);
    }
    int64_t s = 0;
    // 2009 is not a leap year; the day is refused and not carried over to 1 March.
    EXPECT_FALSE(systemTimeToUnixTime(record(2009, 2, 29), s));
}

TEST(TimeZone, ValidRecords) {
    struct Case {
        const char *what;
        SystemTime t;
        bool valid;
    };
    // 2000 is a leap year because 400 divides it; 1900 is not, as only 100 does. The weekday plays
    // no part: record() leaves it 0 for 0001-01-01, a Monday, and that record is valid.
    const Case cases[] = {
        {"ordinary", record(2008, 6, 3, 17, 4, 5, 999), true},
        {"leap day", record(2000, 2, 29), true},
        {"first day", record(1, 1, 1), true},
        {"last second", record(9999, 12, 31, 23, 59, 59), true},
        {"year 0", record(0, 1, 1), false},
        {"year 10000", record(10000, 1, 1), false},
        {"month 0", record(2008, 0, 1), false},
        {"month 13", record(2008, 13, 1), false},
        {"day 0", record(2008, 1, 0), false},
        {"29 February 1900", record(1900, 2, 29), false},
        {"31 April", record(2008, 4, 31), false},
        {"hour 24", record(2008, 4, 1, 24), false},
        {"minute 60", record(2008, 4, 1, 0, 60), false},
        {"second 60", record(2008, 4, 1, 0, 0, 60), false},
        {"milliseconds 1000", record(2008, 4, 1, 0, 0, 0, 1000), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isValidSystemTime(c.t), c.valid);
    }
}

TEST(TimeZone, LocalTimesOfInstantsAndInstantsOfLocalTimes) {
    ScopedTz tz(kNewYork);
    struct Case {
        const char *what;
        SystemTime local;
        const char *utc;
        int32_t offset;
    };
    // In spring 02:00 to 02:59 does not exist: 02:30 with the earlier offset of -5 hours is 07:30
    // UTC, half an hour after the change. In autumn 01:30 happens twice; the first, at -4 hours,
    // is 05:30 UTC, while the second would be 06:30.
    const Case cases[] = {
        {"winter", record(2021, 1, 15, 12, 0, 0, 250), "2021-01-15 17:00:00.250 5", -5 * 3600},
        {"summer", record(2021, 7, 15, 12, 0, 0), "2021-07-15 16:00:00.000 4", -4 * 3600},
        {"just before the spring change", record(2021, 3, 14, 1, 59, 59),
         "2021-03-14 06:59:59.000 0", -5 * 3600},
        {"skipped hour takes the offset before the change", record(2021, 3, 14, 2, 30, 0),
         "2021-03-14 07:30:00.000 0", -5 * 3600},
        {"just after the spring change", record(2021, 3, 14, 3, 0, 0), "2021-03-14 07:00:00.000 0",
         -4 * 3600},
        {"repeated hour at its first occurrence", record(2021, 11, 7, 1, 30, 0),
         "2021-11-07 05:30:00.000 0", -4 * 3600},
        {"after the repeated hour", record(2021, 11, 7, 2, 0, 0), "2021-11-07 07:00:00.000 0",
         -5 * 3600},
        {"local date before UTC's", record(2021, 12, 31, 22, 0, 0), "2022-01-01 03:00:00.000 6",
         -5 * 3600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int64_t seconds = 0;
        int32_t offset = 0;
        ASSERT_TRUE(localTimeToUnixTime(c.local, seconds, &offset));
        EXPECT_EQ(offset, c.offset);
        SystemTime utc;
        ASSERT_TRUE(localTimeToUtc(c.local, utc));
        EXPECT_EQ(show(utc), c.utc);

        // Back to local time: the same fields, except for a skipped time, which moves on.
        SystemTime local;
        ASSERT_TRUE(utcToLocalTime(utc, local));
        SystemTime expected = c.local;
        // record() does not work out the weekday, so it is taken from the result and not compared.
        expected.wDayOfWeek = local.wDayOfWeek;
        // Matches the skipped-hour case alone: 02:30 went to 07:30 UTC, which is 03:30 in daylight
        // time.
        if (c.local.wHour == 2 && c.local.wMonth == 3)
            expected.wHour = 3;
        EXPECT_EQ(show(local), show(expected));
    }
    SystemTime out = record(1, 1, 1);
    int64_t seconds = 0;
    EXPECT_FALSE(localTimeToUnixTime(record(2021, 2, 29), seconds));
    EXPECT_FALSE(localTimeToUtc(record(2021, 1, 1, 25), out));
    EXPECT_FALSE(utcToLocalTime(record(2021, 13, 1), out));
    // The first UTC moment is a local time in year 0 here: refused, the output kept.
    EXPECT_FALSE(utcToLocalTime(record(1, 1, 1), out));
    // The weekday is still the 0 that record() set; a conversion to this date would have written
    // 1, Monday.
    EXPECT_EQ(show(out), "0001-01-01 00:00:00.000 0");
}

TEST(TimeZone, OffsetsOfInstants) {
    ScopedTz tz(kNewYork);
    struct Case {
        const char *what;
        int64_t seconds;
        int32_t offset;
    };
    // The change falls exactly on 1615705200, 07:00 UTC: that second already has the new offset,
    // the one before it still the old.
    const Case cases[] = {
        {"winter", 1610712000, -5 * 3600},                   // 2021-01-15 12:00 UTC
        {"summer", 1626350400, -4 * 3600},                   // 2021-07-15 12:00 UTC
        {"second before the change", 1615705199, -5 * 3600}, // 2021-03-14 06:59:59 UTC
        {"the change", 1615705200, -4 * 3600},
        {"far future, same rules", 32503680000, -5 * 3600}, // 3000-01-01
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t offset = 0;
        ASSERT_TRUE(utcOffsetAt(c.seconds, offset));
        EXPECT_EQ(offset, c.offset);
        SystemTime local;
        int32_t offsetThen = 0;
        ASSERT_TRUE(unixTimeToLocalTime(c.seconds, local, &offsetThen));
        EXPECT_EQ(offsetThen, c.offset);
        int64_t back = 0;
        // The way back is exact only because no case lies in the second pass of the repeated hour,
        // which would come back as the first.
        ASSERT_TRUE(localTimeToUnixTime(local, back));
        EXPECT_EQ(back, c.seconds);
    }
    SystemTime local;
    // Two days past the end, so that subtracting five hours cannot bring the local date back into
    // year 9999.
    EXPECT_FALSE(unixTimeToLocalTime(253402300800LL + 86400 * 2, local));
}

TEST(TimeZone, CurrentTimeAgreesWithTheSystemClock) {
    const int64_t now = currentUnixTime();
    SystemTime utc, fromClock;
    getSystemTime(fromClock);
    ASSERT_TRUE(unixTimeToSystemTime(now, utc));
    int64_t clockSeconds = 0;
    // currentUnixTime has whole seconds only, so the fraction is dropped before comparing.
    fromClock.wMilliseconds = 0;
    ASSERT_TRUE(systemTimeToUnixTime(fromClock, clockSeconds));
    // The clock is read twice in a row and a second may pass in between, hence the small
    // tolerance.
    EXPECT_LE(std::llabs(clockSeconds - now), 2);
}
