#pragma once
#include <cstdint>

struct tm;

namespace vantrel::platform {

// A calendar time broken into fields, as the engines keep it (the SYSTEMTIME layout).
// wDayOfWeek counts from Sunday = 0.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// Proleptic Gregorian calendar arithmetic; months are 1-12.
inline bool isLeapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline int daysInMonth(int64_t y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a date (H. Hinnant's days_from_civil). Years are counted from March
// so that the leap day ends a year; they group into 400-year cycles of 146097 days, which hold
// centuries of 36524 days (the last one day longer), 4-year cycles of 1461 days and years of
// 365 days.
inline int64_t daysFromCivil(int64_t y, int m, int d) {
    if (m <= 2)
        --y;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The date of a day count since 1970-01-01: the inverse of daysFromCivil (civil_from_days).
inline void civilFromDays(int64_t days, int64_t &y, int &m, int &d) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    d = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    m = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    y = yearOfEra + era * 400 + (m <= 2 ? 1 : 0);
}

// The fields of a broken-down time, with the milliseconds of `nanoseconds`; a leap second
// stays inside its minute. The year is taken as it is.
void systemTimeFromTm(const struct tm &t, long nanoseconds, SystemTime &out);

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount; monotonic.
uint32_t getTickCount();

// 64-bit monotonic milliseconds, for time limits that must not wrap.
uint64_t getTickCount64();

// The current time in UTC.
void getSystemTime(SystemTime &out);

// The current time in the process's local time zone.
void getLocalTime(SystemTime &out);

// Seconds east of UTC of the local time zone at the current moment (daylight saving included).
int localUtcOffsetSeconds();

} // namespace vantrel::platform
