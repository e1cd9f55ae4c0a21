#pragma once
#include <Vantrel/Export.h>

#include <compare>

namespace Vantrel {

// A calendar date and time of day to the millisecond, without a time zone: what the facades
// give and take as a SYSTEMTIME record. Years run from 1 to 9999 in the proleptic Gregorian
// calendar.
class VANTREL_API DateTime {
public:
    // 0001-01-01 00:00:00.000, the smallest value.
    DateTime() = default;
    // Throws std::out_of_range when a field lies outside the calendar.
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0);

    int year() const noexcept { return m_year; }
    int month() const noexcept { return m_month; }
    int day() const noexcept { return m_day; }
    int hour() const noexcept { return m_hour; }
    int minute() const noexcept { return m_minute; }
    int second() const noexcept { return m_second; }
    int millisecond() const noexcept { return m_millisecond; }
    // Sunday = 0 to Saturday = 6.
    int dayOfWeek() const noexcept;

    static bool isLeapYear(int year) noexcept;
    // 28 to 31; 0 for a month outside 1 to 12.
    static int daysInMonth(int year, int month) noexcept;

    // Chronological order (the fields compare from the year down).
    auto operator<=>(const DateTime &other) const = default;

private:
    int m_year = 1;
    int m_month = 1;
    int m_day = 1;
    int m_hour = 0;
    int m_minute = 0;
    int m_second = 0;
    int m_millisecond = 0;
};

} // namespace Vantrel
