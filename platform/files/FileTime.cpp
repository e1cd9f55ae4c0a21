/*
 * Converts between Unix time, 64-bit tick counts and calendar fields, with the tick count as the
 * common form. Whole seconds or days are shifted between the 1970 and 1601 origins, while the
 * remainder carries the finer part. Calendar conversions work only within 63 bits, and the
 * conversion from Unix time clamps to that range.
 */
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

namespace vantrel::platform {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr int64_t kUnixEpochSeconds = static_cast<int64_t>(kUnixEpochFileTime / kTicksPerSecond);

// Days from 1601-01-01 to 1970-01-01.
const int64_t kDays1601 = -daysFromCivil(1601, 1, 1);

} // namespace

FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    // Whole seconds are carried out of the nanoseconds first, so 1500000000 adds one second and
    // leaves 500000000.
    if (nanoseconds >= 1000000000u) {
        seconds += nanoseconds / 1000000000u;
        nanoseconds %= 1000000000u;
    }
    if (seconds < -kUnixEpochSeconds)
        return FileTime{};
    // Past year 30828 the value no longer fits 63 bits; such times are clamped.
    const int64_t maxSeconds = INT64_MAX / kTicksPerSecond - kUnixEpochSeconds - 1;
    // The limit is tested in seconds, before the multiplication could overflow. Its one spare
    // second leaves room for the sub-second ticks, which a clamped time keeps.
    if (seconds > maxSeconds)
        seconds = maxSeconds;
    const uint64_t ticks =
        static_cast<uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond + nanoseconds / 100;
    return FileTime::fromValue(ticks);
}

void fileTimeToUnix(const FileTime &t, int64_t &seconds, uint32_t &nanoseconds) {
    const uint64_t v = t.value();
    const uint64_t whole = v / kTicksPerSecond;
    // One tick before 1970 holds 11644473599 whole seconds, giving -1 here and 999999900
    // nanoseconds below.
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
    int m = 0, d = 0;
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
    // Ticks below a millisecond are dropped, so a round trip through SystemTime can lose up to
    // 9999 ticks.
    out.wMilliseconds = static_cast<uint16_t>(rest / 10000);
    return true;
}

bool systemTimeToFileTime(const SystemTime &st, FileTime &out) {
    // The month is tested before daysInMonth uses it; on failure `out` stays untouched.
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
