/*
 * Converts between Unix time, FileTime values and calendar fields. A FileTime value counts
 * 100-nanosecond ticks from 1601-01-01, so the Unix conversions only shift and scale, while the
 * calendar ones split off whole days and pass them through the two civil-date helpers, which count
 * from 1970.
 */
#include "FileTime.h"
#include "SysTime.h"

namespace vantrel::platform {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr int64_t kUnixEpochSeconds = static_cast<int64_t>(kUnixEpochFileTime / kTicksPerSecond);

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
    // - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a day count since 1970-01-01 (civil_from_days).
void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    // Division truncates toward zero, so negative values are shifted first to round down and keep
    // doe within 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1..12, as it indexes the table.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to 1970-01-01.
const int64_t kDays1601 = -daysFromCivil(1601, 1, 1);

} // namespace

FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    // Whole seconds are carried over: 1500000000 ns adds one second and leaves 500000000.
    if (nanoseconds >= 1000000000u) {
        seconds += nanoseconds / 1000000000u;
        nanoseconds %= 1000000000u;
    }
    if (seconds < -kUnixEpochSeconds)
        return FileTime{};
    // Past year 30828 the value no longer fits 63 bits; such times are clamped.
    const int64_t maxSeconds = INT64_MAX / kTicksPerSecond - kUnixEpochSeconds - 1;
    if (seconds > maxSeconds)
        seconds = maxSeconds;
    // The clamp keeps this product and the added fraction below INT64_MAX. Nanoseconds are cut to
    // whole ticks, so 199 gives 1.
    const uint64_t ticks =
        static_cast<uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond + nanoseconds / 100;
    return FileTime::fromValue(ticks);
}

void fileTimeToUnix(const FileTime &t, int64_t &seconds, uint32_t &nanoseconds) {
    const uint64_t v = t.value();
    const uint64_t whole = v / kTicksPerSecond;
    // Times before 1970 give negative seconds with a fraction that still counts forward: one tick
    // before the epoch is -1 s and 999999900 ns.
    seconds = static_cast<int64_t>(whole) - kUnixEpochSeconds;
    nanoseconds = static_cast<uint32_t>(v % kTicksPerSecond) * 100u;
}

bool fileTimeToSystemTime(const FileTime &t, SystemTime &out) {
    const uint64_t v = t.value();
    if (v > static_cast<uint64_t>(INT64_MAX))
        return false;
    const int64_t ticks = static_cast<int64_t>(v);
    const int64_t days = ticks / kTicksPerDay;
    int64_t rest = ticks % kTicksPerDay;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    // `days` counts from 1601, so the 134774 days up to 1970 are taken off for the helper.
    civilFromDays(days - kDays1601, y, m, d);
    out.wYear = static_cast<uint16_t>(y);
    out.wMonth = static_cast<uint16_t>(m);
    out.wDay = static_cast<uint16_t>(d);
    // 1601-01-01 was a Monday.
    out.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    out.wHour = static_cast<uint16_t>(rest / (kTicksPerSecond * 3600));
    rest %= kTicksPerSecond * 3600;
    out.wMinute = static_cast<uint16_t>(rest / (kTicksPerSecond * 60));
    rest %= kTicksPerSecond * 60;
    out.wSecond = static_cast<uint16_t>(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    // 10000 ticks make a millisecond; anything finer is dropped, so a round trip through
    // SystemTime may lose it.
    out.wMilliseconds = static_cast<uint16_t>(rest / 10000);
    return true;
}

bool systemTimeToFileTime(const SystemTime &st, FileTime &out) {
    // The month is tested before daysInMonth uses it as an index. wDayOfWeek is ignored, and a
    // failure leaves `out` unchanged.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > daysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    const int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601;
    const int64_t ms =
        ((static_cast<int64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 +
        st.wMilliseconds;
    out = FileTime::fromValue(static_cast<uint64_t>(days * kTicksPerDay + ms * 10000));
    return true;
}

} // namespace vantrel::platform
