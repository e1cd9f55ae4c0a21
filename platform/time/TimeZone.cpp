#include "platform/time/TimeZone.h"

#include <ctime>

namespace vantrel::platform {

namespace {

static_assert(sizeof(time_t) >= 8, "64-bit time_t required");

// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
constexpr int64_t kMinSeconds = -62135596800;
constexpr int64_t kMaxSeconds = 253402300799;
constexpr int64_t kSecondsPerDay = 86400;

struct tm toTm(const SystemTime &t) {
    struct tm out {};
    out.tm_year = t.wYear - 1900;
    out.tm_mon = t.wMonth - 1;
    out.tm_mday = t.wDay;
    out.tm_hour = t.wHour;
    out.tm_min = t.wMinute;
    out.tm_sec = t.wSecond;
    return out;
}

bool fromTm(const struct tm &t, SystemTime &out) {
    const int64_t year = static_cast<int64_t>(t.tm_year) + 1900;
    if (year < 1 || year > 9999)
        return false;
    // A leap second of a "right/" zone stays inside its minute.
    systemTimeFromTm(t, 0, out);
    return true;
}

thread_local int t_holds = 0;

// tzset, unless a TimeZoneHold on this thread has already read the settings.
void refreshZone() {
    if (t_holds == 0)
        tzset();
}

// localtime_r without re-reading the zone settings (callers have called tzset).
bool localTm(int64_t seconds, struct tm &out) {
    if (seconds < kMinSeconds - kSecondsPerDay || seconds > kMaxSeconds + kSecondsPerDay)
        return false;
    const time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

bool offsetAt(int64_t seconds, int32_t &offset) {
    struct tm t {};
    if (!localTm(seconds, t))
        return false;
    offset = static_cast<int32_t>(t.tm_gmtoff);
    return true;
}

// Seconds since 1970 of the record's fields read as UTC.
int64_t fieldsAsUtc(const SystemTime &t) {
    struct tm fields = toTm(t);
    return static_cast<int64_t>(timegm(&fields));
}

} // namespace

TimeZoneHold::TimeZoneHold() {
    if (t_holds++ == 0)
        tzset();
}

TimeZoneHold::~TimeZoneHold() {
    --t_holds;
}

TimeZoneId getTimeZoneInformation(TimeZoneInformation &out) {
    refreshZone();
    out = TimeZoneInformation{};
    const int64_t now = currentUnixTime();
    struct tm nowTm {};
    if (!localTm(now, nowTm))
        return TimeZoneId::Unknown;

    // The year is sampled at noon UTC of each day to find its standard and daylight offsets;
    // the time in effect now wins where a year has several of either.
    bool haveStandard = false, haveDaylight = false;
    int32_t standardOffset = 0, daylightOffset = 0;
    if (nowTm.tm_isdst > 0) {
        haveDaylight = true;
        daylightOffset = static_cast<int32_t>(nowTm.tm_gmtoff);
        out.daylightName = nowTm.tm_zone ? nowTm.tm_zone : "";
    } else {
        haveStandard = true;
        standardOffset = static_cast<int32_t>(nowTm.tm_gmtoff);
        out.standardName = nowTm.tm_zone ? nowTm.tm_zone : "";
    }
    struct tm jan1 {};
    jan1.tm_year = nowTm.tm_year;
    jan1.tm_mday = 1;
    jan1.tm_hour = 12;
    const int64_t start = static_cast<int64_t>(timegm(&jan1));
    for (int day = 0; day < 366 && !(haveStandard && haveDaylight); ++day) {
        struct tm t {};
        if (!localTm(start + day * kSecondsPerDay, t) || t.tm_year != nowTm.tm_year)
            continue;
        if (t.tm_isdst > 0 && !haveDaylight) {
            haveDaylight = true;
            daylightOffset = static_cast<int32_t>(t.tm_gmtoff);
            out.daylightName = t.tm_zone ? t.tm_zone : "";
        } else if (t.tm_isdst <= 0 && !haveStandard) {
            haveStandard = true;
            standardOffset = static_cast<int32_t>(t.tm_gmtoff);
            out.standardName = t.tm_zone ? t.tm_zone : "";
        }
    }
    if (!haveStandard) {
        // Daylight time all year: report it as the zone's only time.
        out.bias = -daylightOffset / 60;
        out.standardName = out.daylightName;
        return TimeZoneId::Unknown;
    }
    out.bias = -standardOffset / 60;
    if (!haveDaylight) {
        out.daylightName = out.standardName;
        return TimeZoneId::Unknown;
    }
    out.daylightBias = -daylightOffset / 60 - out.bias;
    return nowTm.tm_isdst > 0 ? TimeZoneId::Daylight : TimeZoneId::Standard;
}

int64_t currentUnixTime() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

bool isValidSystemTime(const SystemTime &t) {
    return t.wYear >= 1 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour <= 23 && t.wMinute <= 59 &&
           t.wSecond <= 59 && t.wMilliseconds <= 999;
}

bool systemTimeToUnixTime(const SystemTime &utc, int64_t &seconds) {
    if (!isValidSystemTime(utc))
        return false;
    seconds = fieldsAsUtc(utc);
    return true;
}

bool unixTimeToSystemTime(int64_t seconds, SystemTime &utc) {
    if (seconds < kMinSeconds || seconds > kMaxSeconds)
        return false;
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    return gmtime_r(&t, &fields) != nullptr && fromTm(fields, utc);
}

bool utcOffsetAt(int64_t seconds, int32_t &offsetSeconds) {
    refreshZone();
    return offsetAt(seconds, offsetSeconds);
}

bool unixTimeToLocalTime(int64_t seconds, SystemTime &local, int32_t *offsetSeconds) {
    refreshZone();
    if (seconds < kMinSeconds || seconds > kMaxSeconds)
        return false;
    struct tm t {};
    SystemTime result;
    if (!localTm(seconds, t) || !fromTm(t, result))
        return false;
    local = result;
    if (offsetSeconds)
        *offsetSeconds = static_cast<int32_t>(t.tm_gmtoff);
    return true;
}

bool localTimeToUnixTime(const SystemTime &local, int64_t &seconds, int32_t *offsetSeconds) {
    if (!isValidSystemTime(local))
        return false;
    refreshZone();
    // The fields read as UTC, then each offset in effect a day either side is tried: the one
    // that maps back onto itself is the answer (the earlier one where both do). mktime is not
    // used because its choice for repeated and skipped times depends on earlier calls.
    const int64_t asUtc = fieldsAsUtc(local);
    int32_t before = 0, after = 0;
    if (!offsetAt(asUtc - kSecondsPerDay, before) || !offsetAt(asUtc + kSecondsPerDay, after))
        return false;
    int32_t chosen = before;
    bool found = false;
    for (int32_t candidate : {before, after}) {
        int32_t actual = 0;
        if (offsetAt(asUtc - candidate, actual) && actual == candidate) {
            chosen = candidate;
            found = true;
            break;
        }
    }
    if (!found) {
        // A skipped time; when the offset did not change a day either side, the one at the
        // fields themselves is used.
        int32_t here = 0;
        if (before == after && offsetAt(asUtc - before, here))
            chosen = here;
    }
    seconds = asUtc - chosen;
    if (offsetSeconds)
        *offsetSeconds = chosen;
    return true;
}

bool utcToLocalTime(const SystemTime &utc, SystemTime &local) {
    int64_t seconds = 0;
    SystemTime result;
    if (!systemTimeToUnixTime(utc, seconds) || !unixTimeToLocalTime(seconds, result))
        return false;
    result.wMilliseconds = utc.wMilliseconds;
    local = result;
    return true;
}

bool localTimeToUtc(const SystemTime &local, SystemTime &utc) {
    int64_t seconds = 0;
    SystemTime result;
    if (!localTimeToUnixTime(local, seconds) || !unixTimeToSystemTime(seconds, result))
        return false;
    result.wMilliseconds = local.wMilliseconds;
    utc = result;
    return true;
}

} // namespace vantrel::platform
