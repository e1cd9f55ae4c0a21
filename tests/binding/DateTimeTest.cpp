/*
 * Tests a calendar date and time value: its fields, ordering, range checks and weekday
 * calculation. Small tables with known answers come first, and then a long loop compares month
 * lengths and weekdays with std::chrono over 1200 years. Weekdays are numbers from 0 for Sunday to
 * 6 for Saturday throughout.
 */
#include <Vantrel/DateTime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using Vantrel::DateTime;

namespace {

TEST(DateTime, KeepsItsFieldsAndOrder) {
    // Each field has a different value, so two swapped fields would be noticed.
    const DateTime d(2006, 3, 4, 5, 6, 7, 89);
    EXPECT_EQ(d.year(), 2006);
    EXPECT_EQ(d.month(), 3);
    EXPECT_EQ(d.day(), 4);
    EXPECT_EQ(d.hour(), 5);
    EXPECT_EQ(d.minute(), 6);
    EXPECT_EQ(d.second(), 7);
    EXPECT_EQ(d.millisecond(), 89);
    EXPECT_EQ(DateTime(), DateTime(1, 1, 1));
    // The pairs show which field decides: a single millisecond when all else is equal, then the
    // month even though 1 December has the smaller day and hour, then the year over a later month
    // and time.
    EXPECT_LT(DateTime(2006, 3, 4, 5, 6, 7, 88), d);
    EXPECT_LT(d, DateTime(2006, 12, 1));
    EXPECT_GT(DateTime(2007, 1, 1), DateTime(2006, 12, 31, 23, 59, 59, 999));
}

TEST(DateTime, RefusesFieldsOutsideTheCalendar) {
    struct Case {
        const char *what;
        int y, mo, d, h, mi, s, ms;
        bool valid;
    };
    // The century cases separate the leap year rules: 1900 divides by 100 but not by 400 and has
    // no 29 February, while 2000 divides by 400 and has one.
    const Case cases[] = {
        {"all zero, as an empty record", 0, 0, 0, 0, 0, 0, 0, false},
        {"first day", 1, 1, 1, 0, 0, 0, 0, true},
        {"last moment", 9999, 12, 31, 23, 59, 59, 999, true},
        {"year 10000", 10000, 1, 1, 0, 0, 0, 0, false},
        {"month 13", 2020, 13, 1, 0, 0, 0, 0, false},
        {"29 February of a leap year", 2024, 2, 29, 0, 0, 0, 0, true},
        {"29 February of 1900", 1900, 2, 29, 0, 0, 0, 0, false},
        {"29 February of 2000", 2000, 2, 29, 0, 0, 0, 0, true},
        {"31 April", 2021, 4, 31, 0, 0, 0, 0, false},
        {"hour 24", 2021, 4, 30, 24, 0, 0, 0, false},
        {"second 60", 2021, 4, 30, 0, 0, 60, 0, false},
        {"millisecond 1000", 2021, 4, 30, 0, 0, 0, 1000, false},
        {"negative minute", 2021, 4, 30, 0, -1, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An invalid date must throw std::out_of_range from the constructor; another exception
        // type fails the case too.
        if (c.valid)
            EXPECT_NO_THROW(DateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
        else
            EXPECT_THROW(DateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), std::out_of_range);
    }
}

// Weekdays as any calendar shows them.
TEST(DateTime, DayOfWeek) {
    struct Case {
        const char *what;
        DateTime date;
        int weekday;
    };
    const Case cases[] = {
        {"first day, a Monday", DateTime(1, 1, 1), 1},
        {"Unix epoch, a Thursday", DateTime(1970, 1, 1), 4},
        {"leap day 2000, a Tuesday", DateTime(2000, 2, 29), 2},
        {"2006-03-04, a Saturday", DateTime(2006, 3, 4), 6},
        {"2024-03-03, a Sunday", DateTime(2024, 3, 3), 0},
        {"last day, a Friday", DateTime(9999, 12, 31), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.date.dayOfWeek(), c.weekday);
    }
}

// Days against the standard library's civil calendar: the same days exist, and they fall on
// the same weekdays. Two 400-year cycles from the start and the last cycle cover every pattern
// of leap years.
TEST(DateTime, AgreesWithTheStandardCalendar) {
    namespace ch = std::chrono;
    // After 800 the loop jumps to 9600. Skipping whole cycles loses nothing, because 400 years
    // have 146097 days, exactly 20871 weeks, so both leap years and weekdays repeat.
    for (int y = 1; y <= 9999; y = y == 800 ? 9600 : y + 1) {
        for (int m = 1; m <= 12; ++m) {
            // Months end between day 28 and day 31, so this range covers the last valid day and
            // the first invalid one for each length.
            for (int d = 28; d <= 32; ++d) {
                const ch::year_month_day ymd{ch::year(y), ch::month(m), ch::day(d)};
                EXPECT_EQ(d <= DateTime::daysInMonth(y, m), ymd.ok()) << y << "-" << m << "-" << d;
            }
            for (int d = 1; d <= DateTime::daysInMonth(y, m); ++d) {
                const ch::weekday wd{
                    ch::sys_days{ch::year_month_day{ch::year(y), ch::month(m), ch::day(d)}}};
                const int mine = DateTime(y, m, d).dayOfWeek();
                // c_encoding also counts from Sunday as 0, so the numbers compare directly. The
                // test ends at the first mismatch, since one wrong rule could otherwise report a
                // failure for hundreds of thousands of days.
                if (mine != static_cast<int>(wd.c_encoding())) {
                    ADD_FAILURE() << y << "-" << m << "-" << d;
                    return;
                }
            }
        }
    }
}

} // namespace
