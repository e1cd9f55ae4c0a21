#pragma once
#include <Vantrel/Export.h>

#include <compare>

namespace Vantrel {

/// A calendar date and time of day to the millisecond, without a time zone.
///
/// It is what the public classes give and take for dates. Years run from 1 to 9999 in the
/// proleptic Gregorian calendar. An ordinary value: it copies freely.
class VANTREL_API DateTime {
public:
    /// 0001-01-01 00:00:00.000, the smallest value.
    DateTime() = default;
    /// The given date and time. Throws std::out_of_range when a field lies outside the
    /// calendar (the day is checked against the month's length).
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0);

    /// 1 to 9999.
    int year() const noexcept { return m_year; }
    /// 1 to 12.
    int month() const noexcept { return m_month; }
    /// 1 to 31.
    int day() const noexcept { return m_day; }
    /// 0 to 23.
    int hour() const noexcept { return m_hour; }
    /// 0 to 59.
    int minute() const noexcept { return m_minute; }
    /// 0 to 59.
    int second() const noexcept { return m_second; }
    /// 0 to 999.
    int millisecond() const noexcept { return m_millisecond; }
    /// Sunday = 0 to Saturday = 6.
    int dayOfWeek() const noexcept;

    /// Whether the year is a leap year of the Gregorian calendar.
    static bool isLeapYear(int year) noexcept;
    /// 28 to 31; 0 for a month outside 1 to 12.
    static int daysInMonth(int year, int month) noexcept;

    /// Chronological order (the fields compare from the year down).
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
