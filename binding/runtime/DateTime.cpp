#include "DateTime.h"

#include <stdexcept>

namespace Vantrel {

namespace {

bool inRange(int value, int low, int high) {
    return value >= low && value <= high;
}

} // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   int millisecond) {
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
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DateTime::daysInMonth(int year, int month) noexcept {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!inRange(month, 1, 12))
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 0001-01-01 (a Monday) by whole years, then months, then days.
int DateTime::dayOfWeek() const noexcept {
    const long y = m_year - 1;
    long days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < m_month; ++m)
        days += daysInMonth(m_year, m);
    days += m_day - 1;
    return static_cast<int>((days + 1) % 7);
}

} // namespace Vantrel
