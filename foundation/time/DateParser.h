// Date texts of RFC 5322 section 3.3 (with the obsolete forms of RFC 822, RFC 850 and asctime)
// and ISO 8601; OLE Automation dates; Unix and Windows file times.
#pragma once
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

#include <cstdint>

namespace vantrel {

class StringBuffer;

// The system's date and time conventions. The class holds no data: every member works on its
// arguments only, so the members are static and an instance (made on the stack by callers that
// prefer one) changes nothing. Dates travel as SYSTEMTIME records (platform::SystemTime).
//
// The readers answer false for text they cannot read or whose fields are out of range, leaving
// the output record as it was; they do not log (their callers name the header that failed).
// Numbers and names are read and written in the C locale.
class DateParser {
public:
    virtual ~DateParser() = default;

    // The current local time as "Tue, 03 Jun 2008 17:04:05 -0700", the offset being the one in
    // effect at that moment.
    static void getCurrentDateTimeRfc822(StringBuffer &out);
    // The current local time as "Tue Jun 03 2008 17:04:05 -0700".
    static void getCurrentDateTime(StringBuffer &out);
    // The current local time as "2008-06-03T17:04:05-07:00".
    static void getCurrentDateTimeIso8601(StringBuffer &out);

    // Replaces `out` by the record as RFC 822 text, "Tue, 03 Jun 2008 17:04:05 -0700". A local
    // time (`isUtc` false) gets the offset in effect at that time in the local zone (see
    // platform::localTimeToUnixTime for repeated and skipped times); a UTC time gets "+0000".
    // The day name comes from the date, not from the record's day of week. False, with `out`
    // empty, for a null or invalid record (platform::isValidSystemTime).
    static bool generateDateRFC822(const platform::SystemTime *t, StringBuffer &out,
                                   bool isUtc = false);

    // Replaces `out` by "2008-06-03T17:04:05Z": the record taken as UTC, no conversion. False,
    // with `out` empty, for a null or invalid record.
    static bool systemTimeToIso8601(const platform::SystemTime *t, StringBuffer &out);

    // Lenient reader of RFC 822 dates (also RFC 850 "Tuesday, 03-Jun-08 17:04:05 GMT", asctime
    // "Tue Jun  3 17:04:05 2008" and the ISO 8601 form that parseIso8601 reads); the result is
    // in UTC with the day of week set. Comments in parentheses are ignored; a missing time is
    // midnight, a missing or unknown zone name is UTC. Two-digit years 00-49 are 20xx, 50-99
    // 19xx, three-digit years add 1900. Alternative month names "ian", "fev", "mai", "set",
    // "okt" and "dez" are understood.
    static bool parseRfc822Date(const char *text, platform::SystemTime *out);

    // ISO 8601 date and time, "2008-06-03T17:04:05Z", "20080603T170405+0200" and so on: a
    // four-digit year; a time part is required (hours, minutes and seconds, the later ones
    // optional; a fraction of the second is dropped); the zone is "Z", "+hh", "+hhmm" or
    // "+hh:mm" (or "-"), and without one the time is taken as UTC. The result is in UTC.
    static bool parseIso8601(const StringBuffer &text, platform::SystemTime *out);

    // The OLE Automation date of a record: days since 1899-12-30 00:00, the fraction giving the
    // time of day (counted forward from the whole day for dates before 1899-12-30).
    // Milliseconds are ignored. A null or invalid record, or a year outside 100 to 9999, gives
    // 0.0 and sets `*ok` false.
    static double systemTimeToVariant(const platform::SystemTime *t, bool *ok = nullptr);

    // The record of an OLE Automation date, rounded to the nearest second, milliseconds 0.
    // Dates outside years 100 to 9999 (and NaN) yield the current UTC time and false.
    static bool variantToSystemTime(const double *date, platform::SystemTime *out);

    // (seconds + 11644473600) x 10^7 + nanoseconds / 100. False, `out` unchanged, for a time
    // before 1601, a result past the signed 64-bit range, or nanoseconds outside 0..999999999.
    static bool unixTimeToFileTime(int64_t seconds, int32_t nanoseconds, uint64_t *out);

    // Seconds since 1970 of a file time (negative before 1970); the optional `nanoseconds`
    // receives the nanoseconds within that second (0..999999999). A null file time gives 0.
    static int64_t fileTimeToUnixTime(const platform::FileTime *fileTime, uint32_t *nanoseconds);

    // 0 = Sunday to 6 = Saturday in the proleptic Gregorian calendar; -1 for a day that does
    // not exist (month outside 1-12, day outside the month).
    static int dayOfWeek(int year, int month, int day);
    static bool isLeapYear(int year);
};

} // namespace vantrel
