/*
 * Checks the reading and writing of dates, and local offsets, against Python's email.utils,
 * datetime and zoneinfo. Each test collects its texts, sends them to Python in batches and
 * compares the answers in the order of the inputs. Both sides put a date into the same text form,
 * with ERR for a refused one, so comparing strings is enough. Intended disagreements stand in
 * tables of Difference, and the tests check that each still is one. Where the local zone matters,
 * ScopedTz covers the calls on our side and Python is told the same zone separately.
 */
#include "foundation/text/StringBuffer.h"
#include "foundation/time/DateParser.h"
#include "platform/time/SysTime.h"
#include "platform/time/TimeZone.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using vantrel::DateParser;
using vantrel::StringBuffer;
using vantrel::platform::SystemTime;
using vantrel::test::record;
using vantrel::test::ScopedTz;

namespace {

std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Formats the fields and converts nothing, so LocalOffsetsAgreeWithPythonZoneinfo can use it for
// local time too. The layout has to match the format strings in the Python scripts, because the
// results are compared as text.
std::string utcText(const SystemTime &t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return buf;
}

// getline drops the line ends and adds no empty element for the newline that closes the output, so
// the number of lines equals the number of answers.
std::vector<std::string> readLines(const std::string &output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Runs a Python script over one input per line (hex-encoded, so blanks and tabs survive) and
// returns its answer lines. A non-empty `tz` is the child's TZ.
std::vector<std::string> askPython(const char *script, const std::vector<std::string> &inputs,
                                   const std::string &tz = {}) {
    // The scripts skip empty lines, so an empty input would get no answer and shift the later ones
    // by one; callers must not pass one. As an example, "A b" is sent as 412062.
    std::string input;
    for (const auto &s : inputs)
        input += vantrel::test::toHex(s) + "\n";
    std::vector<std::string> argv = {"python3", "-c", script};
    // env sets the variable for the child alone; this process keeps its own TZ.
    if (!tz.empty())
        argv.insert(argv.begin(), {"env", "TZ=" + tz});
    auto result = vantrel::test::runCommand(argv, input);
    // Records a failure but goes on, since the function has to return a value. Callers therefore
    // check the number of answers before they index them.
    EXPECT_EQ(result.exitCode, 0) << "python3 failed";
    return readLines(result.output);
}

// Each answer is the date in UTC as "YYYY-MM-DD HH:MM:SS" (a date without a zone is taken as
// UTC), or "ERR" when Python refuses the text.
const char *kParsedateScript = R"(import sys, datetime, email.utils
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    s = bytes.fromhex(line).decode('utf-8', 'surrogateescape')
    try:
        d = email.utils.parsedate_to_datetime(s)
        if d.tzinfo is not None:
            d = d.astimezone(datetime.timezone.utc)
        out.append(f'{d.year:04d}-{d.month:02d}-{d.day:02d} '
                   f'{d.hour:02d}:{d.minute:02d}:{d.second:02d}')
    except Exception:
        out.append('ERR')
print('\n'.join(out))
)";

// The same answers from datetime.fromisoformat.
const char *kIsoScript = R"(import sys, datetime
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    s = bytes.fromhex(line).decode('utf-8', 'surrogateescape')
    try:
        d = datetime.datetime.fromisoformat(s)
        if d.tzinfo is not None:
            d = d.astimezone(datetime.timezone.utc)
        out.append(f'{d.year:04d}-{d.month:02d}-{d.day:02d} '
                   f'{d.hour:02d}:{d.minute:02d}:{d.second:02d}')
    except Exception:
        out.append('ERR')
print('\n'.join(out))
)";

// Each input is "<local or utc> <text>"; the text is parsed back with parsedate_to_datetime.
// "utc": the answer is the UTC fields. "local": the instant's local time (this process's TZ)
// must show the fields of the text with the text's offset; the answer is "OK", "GAP" for a
// local time that does not exist, or what was found instead. The day name is checked against
// the date in both cases.
const char *kParseBackScript = R"(import sys, time, datetime, email.utils
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    kind, s = bytes.fromhex(line).decode('ascii').split(' ', 1)
    try:
        d = email.utils.parsedate_to_datetime(s)
    except Exception as e:
        out.append('ERR ' + str(e))
        continue
    if s[:3] != d.strftime('%a'):
        out.append('DAYNAME ' + d.strftime('%a'))
        continue
    if kind == 'utc':
        u = d.astimezone(datetime.timezone.utc)
        out.append(f'{u.year:04d}-{u.month:02d}-{u.day:02d} '
                   f'{u.hour:02d}:{u.minute:02d}:{u.second:02d}')
        continue
    fields = (d.year, d.month, d.day, d.hour, d.minute, d.second)
    lt = time.localtime(d.timestamp())
    offset = int(d.utcoffset().total_seconds())
    if tuple(lt[:6]) == fields and lt.tm_gmtoff == offset:
        out.append('OK')
    elif tuple(time.localtime(time.mktime(fields + (0, 0, -1)))[:6]) != fields:
        out.append('GAP')
    else:
        out.append(f'LOCAL {tuple(lt[:6])} {lt.tm_gmtoff}')
print('\n'.join(out))
)";

std::vector<std::string> committedDates() {
    // If the file can't be opened the loop reads nothing and the list stays empty, which the size
    // check in CommittedDatesAgreeWithPythonParsedate catches.
    std::ifstream in(vantrel::test::dataPath("dates/rfc822-dates.txt"));
    std::vector<std::string> dates;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            dates.push_back(line);
    return dates;
}

// Gives a refusal the same word as the scripts do, so it can stand in a Difference like any other
// answer.
std::string oursRfc822(const std::string &s) {
    SystemTime t;
    return DateParser::parseRfc822Date(s.c_str(), &t) ? utcText(t) : "ERR";
}

std::string oursIso(const std::string &s) {
    StringBuffer sb(s.data(), static_cast<int>(s.size()), 0);
    SystemTime t;
    return DateParser::parseIso8601(sb, &t) ? utcText(t) : "ERR";
}

// Where our reader and Python's differ on purpose: the text, our answer, and why.
struct Difference {
    // Looked up by the whole input text, so a change of a single blank in either place separates
    // an entry from its date.
    const char *text;
    // In the form of utcText, thus after conversion to UTC, or ERR. For 09:30:00 at -1200 that is
    // 21:30:00 on the same day.
    const char *ours;
    const char *why;
};

// Dates of the committed list that Python reads differently from us.
const Difference kRfc822Differences[] = {
    {"Mon, 15 Mar 2021 09:30:00 AST", "2021-03-15 09:30:00",
     "AST is not in our zone table (it names both -0400 and +0300); unknown names are UTC"},
    {"Mon, 15 Mar 2021 09:30:00 A", "2021-03-15 10:30:00",
     "military zones keep their RFC 822 values; Python reads them as unknown (UTC)"},
    {"Mon, 15 Mar 2021 09:30:00 M", "2021-03-15 21:30:00", "military zone M = -1200"},
    {"Mon, 15 Mar 2021 09:30:00 N", "2021-03-15 08:30:00", "military zone N = +0100"},
    {"Mon, 15 Mar 2021 09:30:00 Y", "2021-03-14 21:30:00", "military zone Y = +1200"},
    {"Mon, 15 Mar 2021 09:30:00 +05:30", "2021-03-15 04:00:00",
     "an offset with a colon is read; Python takes it as an unknown name (UTC)"},
    {"Mon, 15 Mar 2021 09:30:00 +5", "2021-03-15 04:30:00",
     "one or two digits are hours; Python reads them as minutes"},
    {"Mon, 15 Mar 2021 09:30:00 + 0100", "2021-03-15 08:30:00",
     "a sign standing apart from its digits is joined to them"},
    {"Sat, 1 Jan 50 00:00:00 GMT", "1950-01-01 00:00:00",
     "two-digit years 50-99 are 19xx (RFC 5322 4.3); Python's pivot is 69"},
    {"Fri, 1 Jan 60 00:00:00 GMT", "1960-01-01 00:00:00", "two-digit year, RFC 5322 4.3"},
    {"Mon, 1 Jan 68 00:00:00 GMT", "1968-01-01 00:00:00", "two-digit year, RFC 5322 4.3"},
    {"Tue, 3 Jun 108 17:04:05 -0700", "2008-06-04 00:04:05",
     "three-digit years add 1900 (RFC 5322 4.3); Python keeps year 108"},
    {"Mon, 3 Jan 100 10:00:00 +0000", "2000-01-03 10:00:00", "three-digit year"},
    {"Thu, 3 Jun 999 17:04:05 +0000", "2899-06-03 17:04:05", "three-digit year"},
    {"Sat, 05 Aug 123 11:22:33 +0000", "2023-08-05 11:22:33", "three-digit year"},
    {"Mon, 01 Jan 0001 00:00:00 +0000", "0001-01-01 00:00:00",
     "a four-digit year is taken as written; Python widens any year below 100"},
    {"Mon, 01 Jan 0001 00:30:00 +0100", "ERR", "year 1 in UTC falls before year 1"},
    {"Tue, 03 Jun 2008 17:04:05 +0060", "ERR", "zone minutes above 59 are refused"},
    {"Tue, 03 Jun 2008 17:04:05 -07OO", "ERR",
     "a zone that starts like a number but is not one is refused; Python takes it as UTC"},
};

// A random valid record with years in [minYear, maxYear].
SystemTime randomRecord(std::mt19937 &rng, int minYear, int maxYear) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int y = pick(minYear, maxYear);
    const int mo = pick(1, 12);
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Limits the day by the month so that each record is a real date: February gives 29 in a leap
    // year and 28 otherwise. A text such as 30 February would be refused by Python and fail the
    // round trips.
    const int dim = mo == 2 && DateParser::isLeapYear(y) ? 29 : kDays[mo - 1];
    // C++ does not fix the order in which arguments are evaluated, so the same seed may give other
    // records with another compiler. They are valid in any order.
    return record(y, mo, pick(1, dim), pick(0, 23), pick(0, 59), pick(0, 59));
}

} // namespace

TEST(DateParserInterop, CommittedDatesAgreeWithPythonParsedate) {
    VT_REQUIRE_TOOL("python3", "python3");
    const auto dates = committedDates();
    // Catches a missing or shortened list, with which the loop below would pass while testing
    // little.
    ASSERT_GE(dates.size(), 200u);
    const auto answers = askPython(kParsedateScript, dates);
    ASSERT_EQ(answers.size(), dates.size());

    // Each entry is removed when its date is met, and one left at the end fails the test because
    // its date is no longer in the list. A date that stood twice in the list would find its entry
    // only the first time.
    std::map<std::string, const Difference *> differences;
    for (const auto &d : kRfc822Differences)
        differences[d.text] = &d;
    size_t compared = 0;
    for (size_t i = 0; i < dates.size(); ++i) {
        SCOPED_TRACE(dates[i]);
        const std::string mine = oursRfc822(dates[i]);
        auto found = differences.find(dates[i]);
        if (found != differences.end()) {
            SCOPED_TRACE(found->second->why);
            EXPECT_EQ(mine, found->second->ours);
            // Fails once Python comes to agree with us, so the table can't keep entries that have
            // stopped being differences.
            EXPECT_NE(answers[i], found->second->ours) << "no longer a difference";
            differences.erase(found);
        } else if (answers[i] != "ERR") {
            // Reached only for dates that Python could read. One that it refuses, and that the
            // table does not name, is neither compared nor counted.
            EXPECT_EQ(mine, answers[i]);
            ++compared;
        }
    }
    for (const auto &left : differences)
        ADD_FAILURE() << "documented difference not in the list: " << left.first;
    // Without this floor the test would still pass if Python refused nearly the whole list.
    EXPECT_GE(compared, 150u);
}

TEST(DateParserInterop, GeneratedUtcDatesParseBackInPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(822);
    // The two ends of the year range, an ordinary date with a one-digit day, and the leap day of a
    // century year. Years begin at 1000, clear of those below 100 that Python's parser widens.
    std::vector<SystemTime> records = {record(1000, 1, 1, 0, 0, 0),
                                       record(9999, 12, 31, 23, 59, 59),
                                       record(2008, 6, 3, 17, 4, 5), record(2000, 2, 29, 0, 0, 0)};
    for (int i = 0; i < 500; ++i)
        records.push_back(randomRecord(rng, 1000, 9999));
    std::vector<std::string> inputs;
    for (const auto &r : records) {
        StringBuffer out;
        ASSERT_TRUE(DateParser::generateDateRFC822(&r, out, true));
        ASSERT_TRUE(out.endsWith(" +0000")) << text(out);
        // The first word selects the branch of kParseBackScript that answers in UTC. The script
        // compares the day name before that, so a wrong one shows up as DAYNAME in place of a
        // date.
        inputs.push_back("utc " + text(out));
    }
    const auto answers = askPython(kParseBackScript, inputs);
    ASSERT_EQ(answers.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        // Compares with the record the text was made from, so neither the text nor our own reader
        // has to be taken on trust.
        EXPECT_EQ(answers[i], utcText(records[i]));
    }
}

TEST(DateParserInterop, GeneratedLocalDatesCarryTheOffsetOfTheirOwnTime) {
    VT_REQUIRE_TOOL("python3", "python3");
    // POSIX rules need no zone files: northern and southern daylight time, a half-hour zone,
    // a zone less than an hour behind UTC and the 45-minute Chatham zone.
    const char *zones[] = {
        "EST5EDT,M3.2.0,M11.1.0",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "<+0530>-5:30",
        "<-0030>0:30",
        "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
    };
    std::mt19937 rng(2822);
    // Offsets in POSIX rules count westwards, so EST5 is five hours behind UTC and <+0530>-5:30 is
    // five and a half ahead. M3.2.0 is the second Sunday in March, and a time after a slash is the
    // local time of the change, 02:00 if left out.
    for (const char *zone : zones) {
        SCOPED_TRACE(zone);
        std::vector<std::string> inputs;
        {
            // Covers the making of the texts. Python gets the same zone through the last argument
            // of askPython, because the script checks each text against the child's own local
            // time.
            ScopedTz tz(zone);
            for (int i = 0; i < 400; ++i) {
                const SystemTime r = randomRecord(rng, 1902, 2200);
                StringBuffer out;
                // Called without the third argument, the fields count as local time. The text must
                // then carry the offset in force at that date, so a January and a July record in
                // the first zone differ by an hour.
                ASSERT_TRUE(DateParser::generateDateRFC822(&r, out));
                inputs.push_back("local " + text(out));
            }
        }
        const auto answers = askPython(kParseBackScript, inputs, zone);
        ASSERT_EQ(answers.size(), inputs.size());
        int gaps = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i]);
            // GAP marks a wall time that the spring change jumps over, such as 02:30 on the second
            // Sunday in March in the first zone. No offset is right for it, so it is counted and
            // not judged.
            if (answers[i] == "GAP")
                ++gaps;
            else
                EXPECT_EQ(answers[i], "OK");
        }
        // About one random time in 8760 falls into a skipped hour.
        EXPECT_LE(gaps, 3);
    }
}

TEST(DateParserInterop, CurrentTimeTextsParseBackInPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    // The answer is the difference in seconds from Python's clock, and the text's offset.
    const char *script = R"(import sys, time, datetime, email.utils
rfc, iso = [bytes.fromhex(l).decode() for l in sys.stdin.read().split()]
a = email.utils.parsedate_to_datetime(rfc)
b = datetime.datetime.fromisoformat(iso)
print(abs(a.timestamp() - time.time()) < 10, abs(b.timestamp() - time.time()) < 10,
      int(a.utcoffset().total_seconds()), int(b.utcoffset().total_seconds()),
      int(time.localtime().tm_gmtoff))
)";
    // No expected offsets are written here, since EST5EDT gives -18000 or -14400 seconds depending
    // on the season. The script reports the offset of the moment, and both texts are compared with
    // that.
    for (const char *zone : {"<+0530>-5:30", "<-0030>0:30", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
        SCOPED_TRACE(zone);
        StringBuffer rfc, iso;
        {
            ScopedTz tz(zone);
            DateParser::getCurrentDateTimeRfc822(rfc);
            DateParser::getCurrentDateTimeIso8601(iso);
        }
        // The two texts form one question: the script reads both and prints a single line. Python
        // starts up between the writing of the texts and the comparison with its clock, which the
        // margin of 10 seconds allows for.
        const auto answer = askPython(script, {text(rfc), text(iso)}, zone);
        ASSERT_EQ(answer.size(), 1u) << text(rfc) << " / " << text(iso);
        std::istringstream fields(answer[0]);
        std::string nearA, nearB;
        int offsetA = 0, offsetB = 0, offsetNow = 0;
        // Follows the order of the script's print: True or False for each text, the offset of
        // each, then Python's own offset.
        fields >> nearA >> nearB >> offsetA >> offsetB >> offsetNow;
        EXPECT_EQ(nearA, "True") << text(rfc);
        EXPECT_EQ(nearB, "True") << text(iso);
        EXPECT_EQ(offsetA, offsetNow);
        EXPECT_EQ(offsetB, offsetNow);
    }
}

TEST(DateParserInterop, Iso8601AgreesWithFromisoformat) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::vector<std::string> texts = {
        "2008-06-03T17:04:05Z",
        "2008-06-03T17:04:05+02:00",
        "2008-06-03T17:04:05-07:00",
        "2008-06-03T17:04:05",
        "2008-06-03T17:04:05.123456Z",
        "2008-06-03T17:04:05.9999999+00:00",
        "2008-06-03T17:04:05,5Z",
        "2008-06-03T17:04Z",
        "2008-06-03T17Z",
        "2008-06-03T17:04:05+0200",
        "2008-06-03T17:04:05+02",
        "20080603T170405Z",
        "20080603T170405+0530",
        "20080603T1704",
        "2008-06-03T170405Z",
        "2008-06-03T23:30:00-01:00",
        "2008-12-31T23:30:00-01:00",
        "2000-01-01T00:30:00+01:00",
        "2008-02-29T23:59:59-23:59",
        "2008-03-01T00:00:00+23:59",
        "9999-12-31T23:59:59Z",
        "9999-12-31T23:59:59-00:01",
        "0001-01-01T00:00:00Z",
        "0001-01-01T00:00:00+00:01",
        "2008-06-03T24:00:00Z",
        "2008-06-03T23:60:00Z",
        "2008-06-31T12:00:00Z",
        "2009-02-29T12:00:00Z",
        "2008-13-01T12:00:00Z",
        "2008-00-01T12:00:00Z",
        "2008-06-03T12:00:00+24:00",
        "2008-06-03T12:00:00+01:60",
        "2008-06-03T12:00:00ZZ",
        "2008-06-03T12:00:00 Z",
        "2008-06-03T12:00:00+",
        "2008-06-03T12:00:",
        "2008-06-03T",
        "2008-06-03",
        "20080603",
        "2008-06-03 17:04:05",
        "2008-06-3T17:04:05Z",
        "08-06-03T17:04:05Z",
        "2008/06/03T17:04:05Z",
        "2008-155T12:00:00Z",
        "2008-W23-2T12:00:00Z",
        "garbage",
    };
    std::mt19937 rng(8601);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 1500; ++i) {
        const SystemTime r = randomRecord(rng, 1000, 9999);
        // About one text in four uses the basic form without separators. Its zone is chosen
        // independently and may still have a colon, so mixed forms occur too.
        const bool basic = pick(0, 3) == 0;
        char buf[96];
        std::string s;
        std::snprintf(buf, sizeof buf, basic ? "%04d%02d%02dT%02d" : "%04d-%02d-%02dT%02d", r.wYear,
                      r.wMonth, r.wDay, r.wHour);
        s = buf;
        const int precision = pick(0, 3); // hours, minutes, seconds, fraction
        // The levels build on one another: 0 leaves 2008-06-03T17, 1 adds :04, 2 adds :05 and 3
        // adds a fraction as well.
        if (precision >= 1) {
            std::snprintf(buf, sizeof buf, basic ? "%02d" : ":%02d", r.wMinute);
            s += buf;
        }
        if (precision >= 2) {
            std::snprintf(buf, sizeof buf, basic ? "%02d" : ":%02d", r.wSecond);
            s += buf;
        }
        // The number is not padded, so 5 becomes .5 and the fraction has one to six digits. Both
        // sides print whole seconds, so our reader has to accept the fraction and must not round
        // it up into the next second.
        if (precision == 3)
            s += "." + std::to_string(pick(0, 999999));
        // These ranges keep the offset below 24 hours, which Python demands of an offset.
        const int zh = pick(0, 23), zm = pick(0, 59);
        const char sign = pick(0, 1) ? '+' : '-';
        // Equal chances for no zone, Z, and an offset as +hh:mm, +hhmm or +hh, the last without
        // zm. The script takes a text without a zone as UTC, and our reader has to agree.
        switch (pick(0, 4)) {
        case 0:
            break;
        case 1:
            s += "Z";
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, zh, zm);
            s += buf;
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, zh, zm);
            s += buf;
            break;
        default:
            std::snprintf(buf, sizeof buf, "%c%02d", sign, zh);
            s += buf;
        }
        texts.push_back(s);
    }

    // Texts that fromisoformat reads and we refuse on purpose: a date needs its time part, only
    // calendar dates are read, and the separators and fields are strict.
    const Difference differences[] = {
        {"2008-06-03", "ERR", "a date without a time part is refused"},
        {"20080603", "ERR", "a date without a time part is refused"},
        {"2008-W23-2T12:00:00Z", "ERR", "week dates are not read"},
        {"2008-06-03 17:04:05", "ERR", "the date and the time are joined by T only"},
        {"2008-06-03T12:00:00 Z", "ERR", "no blank may stand before the zone"},
        {"2008-06-03T12:00:00+01:60", "ERR", "zone minutes above 59 are refused"},
    };
    // Entries stay in this map after use, unlike in the RFC 822 test, as the texts they refer to
    // are listed in this same function.
    std::map<std::string, const Difference *> documented;
    for (const auto &d : differences)
        documented[d.text] = &d;

    const auto answers = askPython(kIsoScript, texts);
    ASSERT_EQ(answers.size(), texts.size());
    size_t compared = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const std::string mine = oursIso(texts[i]);
        auto found = documented.find(texts[i]);
        if (found != documented.end()) {
            SCOPED_TRACE(found->second->why);
            EXPECT_EQ(mine, found->second->ours);
            EXPECT_NE(answers[i], found->second->ours) << "no longer a difference";
        } else if (answers[i] != "ERR") {
            // A text that Python refuses and the table does not name, such as
            // 2008-13-01T12:00:00Z, is not compared.
            EXPECT_EQ(mine, answers[i]);
            // The extended form also reaches the ISO reader through the RFC 822 entry point.
            const std::string &t = texts[i];
            // The size test comes first so that index 10 is valid. 2008-06-03T17Z passes, while
            // 20080603T170405Z is left to the ISO reader alone.
            if (t.size() > 10 && t[4] == '-' && t[7] == '-' && t[10] == 'T') {
                EXPECT_EQ(oursRfc822(t), answers[i]);
            }
            ++compared;
        }
    }
    // The 1500 generated texts alone exceed this, which leaves room for some that Python refuses.
    EXPECT_GE(compared, 1400u);
}

TEST(DateParserInterop, WrittenIso8601ParsesBackInPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(3339);
    // Years below 1000 test the leading zeros: fromisoformat wants four digits, so year 1 has to
    // be written as 0001.
    std::vector<SystemTime> records = {record(1, 1, 1, 0, 0, 0), record(999, 12, 31, 23, 59, 59)};
    for (int i = 0; i < 300; ++i)
        records.push_back(randomRecord(rng, 1, 9999));
    std::vector<std::string> texts;
    for (const auto &r : records) {
        StringBuffer out;
        ASSERT_TRUE(DateParser::systemTimeToIso8601(&r, out));
        texts.push_back(text(out));
    }
    const auto answers = askPython(kIsoScript, texts);
    ASSERT_EQ(answers.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        // Python's answer is checked against the record and then used to check our reader. A
        // mistake that our writer and reader share would cancel out in a plain round trip but
        // shows up here.
        EXPECT_EQ(answers[i], utcText(records[i]));
        EXPECT_EQ(oursIso(texts[i]), answers[i]);
    }
}

TEST(DateParserInterop, LocalOffsetsAgreeWithPythonZoneinfo) {
    VT_REQUIRE_TOOL("python3", "python3");
    // zoneinfo reads the zone files itself, so this checks our use of the C library's zones.
    const char *zones[] = {"America/New_York", "Europe/London",    "Australia/Lord_Howe",
                           "Asia/Kathmandu",   "America/St_Johns", "Pacific/Chatham"};
    struct stat st {};
    // One file stands for the whole set of zones.
    if (stat("/usr/share/zoneinfo/America/New_York", &st) != 0)
        GTEST_SKIP() << "zone files not found; install the Debian package tzdata";
    const char *script = R"(import sys, datetime, zoneinfo
zone = zoneinfo.ZoneInfo(sys.argv[1])
out = []
for line in sys.stdin.read().split():
    t = int(bytes.fromhex(line).decode())
    d = datetime.datetime.fromtimestamp(t, zone)
    out.append(f'{int(d.utcoffset().total_seconds())} {d.year:04d}-{d.month:02d}-{d.day:02d} '
               f'{d.hour:02d}:{d.minute:02d}:{d.second:02d}')
print('\n'.join(out))
)";
    std::mt19937_64 rng(1970);
    for (const char *zone : zones) {
        SCOPED_TRACE(zone);
        // The upper bound 2145916800 is midnight UTC on 1 January 2038, still below the 32-bit
        // limit of 2147483647.
        std::vector<int64_t> instants;
        // 1970 to 2037, where the zone files hold explicit transitions.
        for (int i = 0; i < 400; ++i)
            instants.push_back(std::uniform_int_distribution<int64_t>(0, 2145916800)(rng));
        std::vector<std::string> ours;
        std::vector<std::string> inputs;
        {
            // Needed for our side alone; the script gets the zone by name as an argument and does
            // not look at TZ.
            ScopedTz tz(zone);
            for (int64_t t : instants) {
                SystemTime local;
                // In seconds and positive east of UTC, like Python's utcoffset: 5:45 ahead, as in
                // Kathmandu, is 20700.
                int32_t offset = 0;
                ASSERT_TRUE(vantrel::platform::unixTimeToLocalTime(t, local, &offset));
                // The offset stands first, as in the script's output, so one comparison covers
                // both the offset and the local fields.
                ours.push_back(std::to_string(offset) + " " + utcText(local));
                inputs.push_back(std::to_string(t));
            }
        }
        // Built here in the same hex form that askPython uses, because askPython has no way to
        // pass the zone name on to the script.
        std::string input;
        for (const auto &s : inputs)
            input += vantrel::test::toHex(s) + "\n";
        auto result = vantrel::test::runCommand({"python3", "-c", script, zone}, input);
        ASSERT_EQ(result.exitCode, 0);
        const auto answers = readLines(result.output);
        ASSERT_EQ(answers.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i], answers[i]) << "at " << instants[i];
    }
}
