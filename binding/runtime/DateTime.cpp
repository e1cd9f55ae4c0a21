/*
 * Checks and holds calendar date-times. The constructor tests each field against its range before
 * it stores any, so a bad value throws std::out_of_range and no object results. Leap years and
 * weekdays come from DateParser; month lengths come from a local table.
 */
#include <Vantrel/DateTime.h>

#include "foundation/time/DateParser.h"

#include <stdexcept>

namespace Vantrel {

namespace {

bool inRange(int value, int low, int high) {
    return value >= low && value <= high;
}

} // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   int millisecond) {
    // The month test stands before the day test because daysInMonth answers 0 for a bad month.
    if (!inRange(year, 1, 9999) || !inRange(month, 1, 12) ||
        !inRange(day, 1, daysInMonth(year, month)) || !inRange(hour, 0, 23) ||
        !inRange(minute, 0, 59) || !inRange(second, 0, 59) || !inRange(millisecond, 0, 999))
        throw std::out_of_range("DateTime: a field is outside the calendar");
    m_year = year;
    m_month = month;
    m_day = day;
    m_hour = hour;
    m_minute = minute;
    m_second = second;
    m_millisecond = millisecond;
}

bool DateTime::isLeapYear(int year) noexcept {
    return vantrel::DateParser::isLeapYear(year);
}

int DateTime::daysInMonth(int year, int month) noexcept {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Without this test, month 0 or 13 would index outside kDays.
    if (!inRange(month, 1, 12))
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// A DateTime always holds a real date, so the -1 of a nonexistent day never comes back.
int DateTime::dayOfWeek() const noexcept {
    return vantrel::DateParser::dayOfWeek(m_year, m_month, m_day);
}

} // namespace Vantrel
