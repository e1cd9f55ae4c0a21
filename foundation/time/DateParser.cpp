// Date texts of RFC 5322 section 3.3 (with the obsolete forms of RFC 822, RFC 850 and asctime)
// and ISO 8601; OLE Automation dates; Unix and Windows file times.
#include "foundation/time/DateParser.h"

#include "foundation/text/StringBuffer.h"
#include "platform/time/TimeZone.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace vantrel {

namespace {

using platform::SystemTime;

const char *const kWeekdays[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char *const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};
// Romance and German spellings that differ from the English ones, in the same order.
const char *const kAltMonths[12] = {"ian", "fev", "mar", "apr", "mai", "jun",
                                    "jul", "aug", "set", "okt", "nov", "dez"};
const char *const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Zone names and their offsets in minutes east of UTC; any other name means UTC.
struct ZoneName {
    const char *name;
    int minutes;
};
const ZoneName kZones[] = {
    {"ut", 0},     {"gmt", 0},    {"z", 0},      {"est", -300}, {"edt", -240},
    {"cst", -360}, {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480},
    {"pdt", -420}, {"a", -60},    {"m", -720},   {"n", 60},     {"y", 720},
};

// OLE Automation day numbers of 0100-01-01 and 9999-12-31.
constexpr int64_t kMinOleDay = -657434;
constexpr int64_t kMaxOleDay = 2958465;
// OLE day number of 1970-01-01.
constexpr int64_t kOleDayOfUnixEpoch = 25569;
constexpr int kSecondsPerDay = 86400;
constexpr int kMinutesPerDay = 1440;

// File times count 100-nanosecond ticks; 1970-01-01 is this many seconds after 1601-01-01.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochSeconds =
    static_cast<int64_t>(platform::kUnixEpochFileTime / kTicksPerSecond);

// OLE day number of a proleptic Gregorian date (month 1-12).
int64_t oleDayOf(int64_t y, int m, int d) {
    return platform::daysFromCivil(y, m, d) + kOleDayOfUnixEpoch;
}

// The date of an OLE day number: the inverse of oleDayOf.
void dateOfOleDay(int64_t day, int64_t &y, int &m, int &d) {
    platform::civilFromDays(day - kOleDayOfUnixEpoch, y, m, d);
}

// 1899-12-30, OLE day 0, was a Saturday.
int weekdayOfOleDay(int64_t day) {
    int64_t w = (day + 693958) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view s, const char *lowerName) {
    const size_t n = std::strlen(lowerName);
    if (s.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(s[i]) != lowerName[i])
            return false;
    return true;
}

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

// A decimal number of 1 to `maxDigits` digits and nothing else (maxDigits at most 9).
bool readNumber(std::string_view s, size_t maxDigits, int &value) {
    if (s.size() > maxDigits || !allDigits(s))
        return false;
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    value = v;
    return true;
}

// A word of letters, optionally ending in ".", whose first three letters are one of the names
// of the table: the index, or -1.
int lookupName(std::string_view word, const char *const *table, int count) {
    size_t len = word.size();
    if (len > 0 && word[len - 1] == '.')
        --len;
    if (len < 3)
        return -1;
    for (size_t i = 0; i < len; ++i)
        if (!isAlpha(word[i]))
            return -1;
    for (int k = 0; k < count; ++k)
        if (lower(word[0]) == table[k][0] && lower(word[1]) == table[k][1] &&
            lower(word[2]) == table[k][2])
            return k;
    return -1;
}

// Month 1-12 of a month word, or 0.
int monthOf(std::string_view word) {
    int k = lookupName(word, kMonths, 12);
    if (k < 0)
        k = lookupName(word, kAltMonths, 12);
    return k + 1;
}

bool isWeekdayWord(std::string_view word) {
    return lookupName(word, kWeekdays, 7) >= 0;
}

bool allLetters(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!isAlpha(c))
            return false;
    return true;
}

// A word of the date text; `comma` tells that a comma followed it.
struct Word {
    std::string_view text;
    bool comma = false;
};

// The first words are all a date needs; what follows is never read.
constexpr size_t kMaxWords = 12;

// Splits at blanks and commas; comments in parentheses (nested, with backslash escapes) are
// dropped and separate words.
size_t splitWords(std::string_view s, Word (&words)[kMaxWords]) {
    size_t n = 0;
    size_t i = 0;
    while (i < s.size() && n < kMaxWords) {
        const char c = s[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == ',') {
            if (n > 0)
                words[n - 1].comma = true;
            ++i;
        } else if (c == '(') {
            int depth = 1;
            ++i;
            while (i < s.size() && depth > 0) {
                if (s[i] == '\\')
                    ++i;
                else if (s[i] == '(')
                    ++depth;
                else if (s[i] == ')')
                    --depth;
                ++i;
            }
        } else {
            const size_t start = i;
            while (i < s.size() && !isBlank(s[i]) && s[i] != ',' && s[i] != '(')
                ++i;
            words[n++].text = s.substr(start, i - start);
        }
    }
    return n;
}

// "hh:mm" or "hh:mm:ss" (also with "." between), one or two digits each. A leap second (60)
// stays inside its minute.
bool readTime(std::string_view w, int &h, int &m, int &s) {
    const char sep = w.find(':') != std::string_view::npos ? ':' : '.';
    std::string_view parts[3];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t at = w.find(sep, start);
        if (count == 3)
            return false;
        parts[count++] = w.substr(start, at == std::string_view::npos ? at : at - start);
        if (at == std::string_view::npos)
            break;
        start = at + 1;
    }
    s = 0;
    if (count < 2 || !readNumber(parts[0], 2, h) || !readNumber(parts[1], 2, m) ||
        (count == 3 && !readNumber(parts[2], 2, s)))
        return false;
    if (h > 23 || m > 59 || s > 60)
        return false;
    if (s == 60)
        s = 59;
    return true;
}

// A numeric offset body after its sign: "hhmm", "hmm", "hh", "h" or "hh:mm"; minutes.
bool readOffset(std::string_view body, int &minutes) {
    int h = 0, m = 0;
    const size_t colon = body.find(':');
    if (colon != std::string_view::npos) {
        if (body.size() - colon != 3 || !readNumber(body.substr(0, colon), 2, h) ||
            !readNumber(body.substr(colon + 1), 2, m))
            return false;
    } else if (body.size() <= 2) {
        if (!readNumber(body, 2, h))
            return false;
    } else if (body.size() <= 4) {
        if (!readNumber(body.substr(0, body.size() - 2), 2, h) ||
            !readNumber(body.substr(body.size() - 2), 2, m))
            return false;
    } else {
        return false;
    }
    if (h > 23 || m > 59)
        return false;
    minutes = h * 60 + m;
    return true;
}

// The zone word: a signed or bare numeric offset, or a name (unknown names mean UTC). The
// result is in minutes east of UTC.
bool readZone(std::string_view w, int &minutes) {
    minutes = 0;
    if (w.empty())
        return true;
    const char c = w[0];
    // A sign with nothing after it leaves the zone missing.
    if (w == "+" || w == "-")
        return true;
    if (c == '+' || c == '-' || isDigit(c)) {
        int m = 0;
        if (!readOffset(c == '+' || c == '-' ? w.substr(1) : w, m))
            return false;
        minutes = c == '-' ? -m : m;
        return true;
    }
    for (const auto &z : kZones)
        if (equalsNoCase(w, z.name)) {
            minutes = z.minutes;
            return true;
        }
    return true;
}

// Fills `out` with the UTC time of the fields read with the zone offset; false for fields
// that name no real date or a result outside years 1 to 9999.
bool finish(int64_t year, int month, int day, int hour, int minute, int second, int zoneMinutes,
            SystemTime &out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > platform::daysInMonth(year, month))
        return false;
    int64_t oleDay = oleDayOf(year, month, day);
    int total = hour * 60 + minute - zoneMinutes;
    if (total < 0) {
        total += kMinutesPerDay;
        --oleDay;
    } else if (total >= kMinutesPerDay) {
        total -= kMinutesPerDay;
        ++oleDay;
    }
    int64_t y = 0;
    int m = 0, d = 0;
    dateOfOleDay(oleDay, y, m, d);
    if (y < 1 || y > 9999)
        return false;
    out.wYear = static_cast<uint16_t>(y);
    out.wMonth = static_cast<uint16_t>(m);
    out.wDay = static_cast<uint16_t>(d);
    out.wDayOfWeek = static_cast<uint16_t>(weekdayOfOleDay(oleDay));
    out.wHour = static_cast<uint16_t>(total / 60);
    out.wMinute = static_cast<uint16_t>(total % 60);
    out.wSecond = static_cast<uint16_t>(second);
    out.wMilliseconds = 0;
    return true;
}

// Reads `count` digits at `p` and advances past them.
bool takeDigits(std::string_view s, size_t &p, size_t count, int &value) {
    if (p + count > s.size() || !readNumber(s.substr(p, count), count, value))
        return false;
    p += count;
    return true;
}

bool parseIsoText(std::string_view s, SystemTime &out) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);

    size_t p = 0;
    int year = 0, month = 0, day = 0;
    if (!takeDigits(s, p, 4, year))
        return false;
    const bool extendedDate = p < s.size() && s[p] == '-';
    if (extendedDate)
        ++p;
    if (!takeDigits(s, p, 2, month))
        return false;
    if (extendedDate && !(p < s.size() && s[p++] == '-'))
        return false;
    if (!takeDigits(s, p, 2, day))
        return false;

    // The time part is required.
    if (p >= s.size() || (s[p] != 'T' && s[p] != 't'))
        return false;
    ++p;
    int hour = 0, minute = 0, second = 0;
    if (!takeDigits(s, p, 2, hour))
        return false;
    const bool extendedTime = p < s.size() && s[p] == ':';
    auto more = [&]() {
        if (extendedTime)
            return p + 1 < s.size() && s[p] == ':' && isDigit(s[p + 1]) && (++p, true);
        return p < s.size() && isDigit(s[p]);
    };
    bool haveSeconds = false;
    if (more()) {
        if (!takeDigits(s, p, 2, minute))
            return false;
        if (more()) {
            if (!takeDigits(s, p, 2, second))
                return false;
            haveSeconds = true;
        }
    }
    if (haveSeconds && p + 1 < s.size() && (s[p] == '.' || s[p] == ',') && isDigit(s[p + 1])) {
        ++p;
        while (p < s.size() && isDigit(s[p]))
            ++p;
    }
    if (hour > 23 || minute > 59 || second > 60)
        return false;
    if (second == 60)
        second = 59;

    int zoneMinutes = 0;
    if (p < s.size()) {
        const char c = s[p];
        if (c == 'Z' || c == 'z') {
            ++p;
        } else if (c == '+' || c == '-') {
            ++p;
            int zh = 0, zm = 0;
            if (!takeDigits(s, p, 2, zh))
                return false;
            if (p < s.size()) {
                if (s[p] == ':')
                    ++p;
                if (!takeDigits(s, p, 2, zm))
                    return false;
            }
            if (zh > 23 || zm > 59)
                return false;
            zoneMinutes = (c == '-' ? -1 : 1) * (zh * 60 + zm);
        }
        if (p != s.size())
            return false;
    }
    return finish(year, month, day, hour, minute, second, zoneMinutes, out);
}

bool parseRfc822Text(std::string_view s, SystemTime &out) {
    Word words[kMaxWords];
    const size_t n = splitWords(s, words);
    if (n == 0)
        return false;

    // A day name, or any word of letters followed by a comma, is skipped.
    size_t i = 0;
    if (monthOf(words[0].text) == 0 &&
        (isWeekdayWord(words[0].text) || (words[0].comma && allLetters(words[0].text))))
        ++i;
    if (i >= n)
        return false;

    std::string_view dayText, monthText, yearText, timeText;
    bool haveTime = false;
    const std::string_view first = words[i].text;
    const size_t dash = first.find('-');
    if (dash != std::string_view::npos && dash > 0 && isDigit(first[0])) {
        // RFC 850: "03-Jun-08".
        const size_t dash2 = first.find('-', dash + 1);
        if (dash2 == std::string_view::npos || first.find('-', dash2 + 1) != std::string_view::npos)
            return false;
        dayText = first.substr(0, dash);
        monthText = first.substr(dash + 1, dash2 - dash - 1);
        yearText = first.substr(dash2 + 1);
        ++i;
    } else {
        if (i + 1 >= n)
            return false;
        if (monthOf(words[i + 1].text) != 0) {
            dayText = words[i].text;
            monthText = words[i + 1].text;
        } else if (monthOf(words[i].text) != 0) {
            monthText = words[i].text;
            dayText = words[i + 1].text;
        } else {
            return false;
        }
        i += 2;
        if (i >= n)
            return false;
        if (words[i].text.find(':') != std::string_view::npos && i + 1 < n &&
            allDigits(words[i + 1].text)) {
            // asctime: the time stands before the year.
            timeText = words[i].text;
            yearText = words[i + 1].text;
            haveTime = true;
            i += 2;
        } else {
            yearText = words[i++].text;
        }
    }
    if (!haveTime && i < n) {
        timeText = words[i++].text;
        haveTime = true;
    }

    // The zone follows the time, or is glued to it ("17:04:05-0700").
    std::string zoneText;
    if (haveTime) {
        const size_t sign = timeText.find_first_of("+-", 1);
        if (sign != std::string_view::npos) {
            zoneText = timeText.substr(sign);
            timeText = timeText.substr(0, sign);
        } else if (i < n) {
            zoneText = words[i++].text;
            // A sign standing alone: "+ 0200".
            if ((zoneText == "+" || zoneText == "-") && i < n)
                zoneText += words[i].text;
        }
    }

    int day = 0, year = 0, hour = 0, minute = 0, second = 0, zoneMinutes = 0;
    const int month = monthOf(monthText);
    if (month == 0 || !readNumber(dayText, 9, day) || !readNumber(yearText, 9, year))
        return false;
    // Two-digit years 00-49 are 20xx and 50-99 are 19xx; three-digit years count from 1900.
    if (yearText.size() <= 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearText.size() == 3)
        year += 1900;
    if (haveTime && !readTime(timeText, hour, minute, second))
        return false;
    if (!readZone(zoneText, zoneMinutes))
        return false;
    return finish(year, month, day, hour, minute, second, zoneMinutes, out);
}

// "+hhmm" or "+hh:mm" of an offset in seconds east of UTC (seconds dropped).
void appendZone(StringBuffer &out, int32_t offsetSeconds, bool colon) {
    int minutes = offsetSeconds / 60;
    const char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0)
        minutes = -minutes;
    char buf[24];
    std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", sign, minutes / 60,
                  minutes % 60);
    out.append(buf);
}

// The current local time and its offset; UTC when the local time cannot be had.
void currentLocalTime(SystemTime &t, int32_t &offsetSeconds) {
    const int64_t now = platform::currentUnixTime();
    if (platform::unixTimeToLocalTime(now, t, &offsetSeconds))
        return;
    offsetSeconds = 0;
    platform::getSystemTime(t);
}

} // namespace

void DateParser::getCurrentDateTimeRfc822(StringBuffer &out) {
    SystemTime t;
    int32_t offset = 0;
    currentLocalTime(t, offset);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d ",
                  kDayNames[dayOfWeek(t.wYear, t.wMonth, t.wDay)], t.wDay,
                  kMonthNames[t.wMonth - 1], t.wYear, t.wHour, t.wMinute, t.wSecond);
    out.setString(buf);
    appendZone(out, offset, false);
}

void DateParser::getCurrentDateTime(StringBuffer &out) {
    SystemTime t;
    int32_t offset = 0;
    currentLocalTime(t, offset);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %02d %04d %02d:%02d:%02d ",
                  kDayNames[dayOfWeek(t.wYear, t.wMonth, t.wDay)], kMonthNames[t.wMonth - 1],
                  t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond);
    out.setString(buf);
    appendZone(out, offset, false);
}

void DateParser::getCurrentDateTimeIso8601(StringBuffer &out) {
    SystemTime t;
    int32_t offset = 0;
    currentLocalTime(t, offset);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    out.setString(buf);
    appendZone(out, offset, true);
}

bool DateParser::generateDateRFC822(const SystemTime *t, StringBuffer &out, bool isUtc) {
    out.clear();
    if (!t || !platform::isValidSystemTime(*t))
        return false;
    int32_t offset = 0;
    if (!isUtc) {
        int64_t instant = 0;
        if (!platform::localTimeToUnixTime(*t, instant, &offset))
            return false;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d ",
                  kDayNames[dayOfWeek(t->wYear, t->wMonth, t->wDay)], t->wDay,
                  kMonthNames[t->wMonth - 1], t->wYear, t->wHour, t->wMinute, t->wSecond);
    out.append(buf);
    appendZone(out, offset, false);
    return true;
}

bool DateParser::systemTimeToIso8601(const SystemTime *t, StringBuffer &out) {
    out.clear();
    if (!t || !platform::isValidSystemTime(*t))
        return false;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t->wYear, t->wMonth, t->wDay,
                  t->wHour, t->wMinute, t->wSecond);
    out.append(buf);
    return true;
}

bool DateParser::parseRfc822Date(const char *text, SystemTime *out) {
    if (!text || !out)
        return false;
    const std::string_view s(text);
    SystemTime result;
    bool ok = false;
    if (s.size() > 10 && s[10] == 'T' && s[4] == '-' && s[7] == '-')
        ok = parseIsoText(s, result);
    else
        ok = parseRfc822Text(s, result);
    if (ok)
        *out = result;
    return ok;
}

bool DateParser::parseIso8601(const StringBuffer &text, SystemTime *out) {
    if (!out)
        return false;
    SystemTime result;
    if (!parseIsoText(std::string_view(text.getString(), static_cast<size_t>(text.getSize())),
                      result))
        return false;
    *out = result;
    return true;
}

double DateParser::systemTimeToVariant(const SystemTime *t, bool *ok) {
    if (ok)
        *ok = false;
    if (!t || !platform::isValidSystemTime(*t) || t->wYear < 100)
        return 0.0;
    const int64_t day = oleDayOf(t->wYear, t->wMonth, t->wDay);
    const double fraction =
        (t->wHour * 3600 + t->wMinute * 60 + t->wSecond) / static_cast<double>(kSecondsPerDay);
    if (ok)
        *ok = true;
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

bool DateParser::variantToSystemTime(const double *date, SystemTime *out) {
    if (!out)
        return false;
    // Every moment of the days from 0100-01-01 to 9999-12-31; NaN fails the test too.
    if (!date || !(*date > kMinOleDay - 1.0 && *date < kMaxOleDay + 1.0)) {
        platform::getSystemTime(*out);
        return false;
    }
    // The whole days, then the time of day counted forward from them (also for negative
    // dates), rounded to the nearest second.
    const double whole = std::trunc(*date);
    int64_t day = static_cast<int64_t>(whole);
    int64_t seconds = std::llround(std::fabs(*date - whole) * kSecondsPerDay);
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        ++day;
    }
    if (day > kMaxOleDay) {
        day = kMaxOleDay;
        seconds = kSecondsPerDay - 1;
    }
    int64_t y = 0;
    int m = 0, d = 0;
    dateOfOleDay(day, y, m, d);
    out->wYear = static_cast<uint16_t>(y);
    out->wMonth = static_cast<uint16_t>(m);
    out->wDay = static_cast<uint16_t>(d);
    out->wDayOfWeek = static_cast<uint16_t>(weekdayOfOleDay(day));
    out->wHour = static_cast<uint16_t>(seconds / 3600);
    out->wMinute = static_cast<uint16_t>(seconds / 60 % 60);
    out->wSecond = static_cast<uint16_t>(seconds % 60);
    out->wMilliseconds = 0;
    return true;
}

bool DateParser::unixTimeToFileTime(int64_t seconds, int32_t nanoseconds, uint64_t *out) {
    if (!out || nanoseconds < 0 || nanoseconds > 999999999 || seconds < -kEpochSeconds ||
        seconds > INT64_MAX / kTicksPerSecond)
        return false;
    const int64_t whole = seconds + kEpochSeconds;
    const int64_t ticks = nanoseconds / 100;
    if (whole > (INT64_MAX - ticks) / kTicksPerSecond)
        return false;
    *out = static_cast<uint64_t>(whole * kTicksPerSecond + ticks);
    return true;
}

int64_t DateParser::fileTimeToUnixTime(const platform::FileTime *fileTime, uint32_t *nanoseconds) {
    int64_t seconds = 0;
    uint32_t nanos = 0;
    if (fileTime)
        platform::fileTimeToUnix(*fileTime, seconds, nanos);
    if (nanoseconds)
        *nanoseconds = nanos;
    return seconds;
}

int DateParser::dayOfWeek(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > platform::daysInMonth(year, month))
        return -1;
    return weekdayOfOleDay(oleDayOf(year, month, day));
}

bool DateParser::isLeapYear(int year) {
    return platform::isLeapYear(year);
}

} // namespace vantrel
