#pragma once
#include "platform/time/SysTime.h"

#include <cstdint>
#include <string>

namespace vantrel::platform {

// The process's local time zone as GetTimeZoneInformation describes it. Biases are minutes with
// UTC = local time + bias, so a zone east of UTC has a negative bias.
struct TimeZoneInformation {
    // Bias of standard time.
    int32_t bias = 0;
    // The zone's abbreviation in standard time, for example "EST".
    std::string standardName;
    // Added to `bias` in standard time; always 0.
    int32_t standardBias = 0;
    // The abbreviation in daylight time; the standard name when the zone has none this year.
    std::string daylightName;
    // Added to `bias` in daylight time, usually -60; 0 when the zone has no daylight time.
    int32_t daylightBias = 0;
};

// GetTimeZoneInformation's answer: Unknown when the zone keeps no daylight time this year,
// otherwise which of the two times is in effect now.
enum class TimeZoneId : int { Unknown = 0, Standard = 1, Daylight = 2 };

// The local zone for the current year. The zone settings (TZ, /etc/localtime) are read again at
// each call of this and of the local-time functions below, except while a TimeZoneHold is alive
// on the calling thread.
TimeZoneId getTimeZoneInformation(TimeZoneInformation &out);

// Reads the zone settings once when made; until it is destroyed, the local-time functions here
// called on the same thread keep using them instead of checking them again at each call (a stat
// of /etc/localtime each time). For loops converting the times of many files at once. Holds
// nest.
class TimeZoneHold {
public:
    TimeZoneHold();
    ~TimeZoneHold();
    TimeZoneHold(const TimeZoneHold &) = delete;
    TimeZoneHold &operator=(const TimeZoneHold &) = delete;
};

// Whole seconds since 1970-01-01 00:00:00 UTC, now.
int64_t currentUnixTime();

// True for a record that names a real moment: years 1 to 9999, month, day, hour, minute,
// second (0-59) and milliseconds (0-999) in range. The day of week is not looked at.
bool isValidSystemTime(const SystemTime &t);

// A UTC record as seconds since 1970 (milliseconds dropped); false for an invalid record.
bool systemTimeToUnixTime(const SystemTime &utc, int64_t &seconds);

// The UTC record of an instant, day of week set, milliseconds 0; false outside years 1 to 9999.
bool unixTimeToSystemTime(int64_t seconds, SystemTime &utc);

// Seconds east of UTC in effect at the instant (daylight time included).
bool utcOffsetAt(int64_t seconds, int32_t &offsetSeconds);

// The local time at the instant, and optionally the offset east of UTC in effect then.
bool unixTimeToLocalTime(int64_t seconds, SystemTime &local, int32_t *offsetSeconds = nullptr);

// The instant a local time stands for, and optionally the offset that maps it there
// (local - UTC). A time that occurs twice (clocks set back) is taken at its first occurrence; a
// time that never occurs (clocks set forward) is read with the offset in effect before the
// change. False for an invalid record.
bool localTimeToUnixTime(const SystemTime &local, int64_t &seconds,
                         int32_t *offsetSeconds = nullptr);

// SystemTimeToTzSpecificLocalTime and TzSpecificLocalTimeToSystemTime for the local zone, with
// the rules of the two functions above; milliseconds are carried over.
bool utcToLocalTime(const SystemTime &utc, SystemTime &local);
bool localTimeToUtc(const SystemTime &local, SystemTime &utc);

} // namespace vantrel::platform
