/*
 * Turns the lines of a LIST reply into FileInfo entries and writes such entries as XML. parse
 * picks one format for the whole listing, trying Unix, then DOS, then VMS, and runs that format's
 * line parser on each line; lines it rejects are left out. Each line parser resets its entry, cuts
 * the line into fields and rebuilds the date as text for the RFC 822 reader. Nothing is kept
 * between calls, and damaged input yields fewer entries or zero times, not an error.
 */
#include "web/ftp/FtpListing.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/files/FileInfo.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/time/DateParser.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// parseDosLine looks names up with month - 1, so the order matters.
const char *const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The leading decimal digits as a number, saturating; 0 without digits.
uint64_t decimal64(const std::string &text) {
    uint64_t v = 0;
    for (char c : text) {
        if (!isDigit(c))
            break;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, so v * 10 + d cannot overflow; once the
        // maximum is reached it stays. "12ab" gives 12.
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    return v;
}

int decimal(const std::string &text) {
    const uint64_t v = decimal64(text);
    // The cap makes the narrowing to int harmless for any run of digits.
    return v > 1000000 ? 1000000 : static_cast<int>(v);
}

std::string trimmed(const std::string &s) {
    size_t a = 0;
    size_t b = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && blank(s[a]))
        ++a;
    while (b > a && blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// A cursor over one line.
struct Cursor {
    // Only a reference is held, so the line must outlive the cursor.
    const std::string &s;
    size_t i = 0;

    bool atEnd() const { return i >= s.size(); }
    void skip(const char *set) {
        // strchr also finds the terminating zero of the set, so a zero byte in the line needs its
        // own test; field does the same.
        while (i < s.size() && s[i] != 0 && std::strchr(set, s[i]))
            ++i;
    }
    // Up to (not including) the first character of `stops`, or the end.
    std::string field(const char *stops) {
        const size_t start = i;
        while (i < s.size() && (s[i] == 0 || !std::strchr(stops, s[i])))
            ++i;
        return s.substr(start, i - start);
    }
};

// The date text read as UTC into all three times; a text the reader rejects leaves them zero.
void setTimes(const std::string &dateText, FileInfo &out) {
    out.m_lastWriteTime = {};
    platform::SystemTime st;
    if (DateParser::parseRfc822Date(dateText.c_str(), &st))
        platform::systemTimeToFileTime(st, out.m_lastWriteTime);
    out.m_creationTime = out.m_lastWriteTime;
    out.m_lastAccessTime = out.m_lastWriteTime;
}

void setSize(uint64_t size, FileInfo &out) {
    out.m_sizeLow = static_cast<uint32_t>(size);
    out.m_sizeHigh = static_cast<uint32_t>(size >> 32);
}

// The times are not touched here; each line parser sets them through setTimes before it succeeds.
void resetEntry(FileInfo &out) {
    out.m_path.clear();
    out.m_isDirectory = false;
    setSize(0, out);
    out.m_attributes = 0;
}

// CR, LF and tabs to blanks, runs of blanks collapsed, split at blanks.
std::vector<std::string> vmsFields(const std::string &line) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : trimmed(line)) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        if (c == ' ') {
            if (!current.empty())
                fields.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        fields.push_back(current);
    return fields;
}

// Expects name, blocks, date, time, owner and rights, as in "A.TXT;1 3/6 12-MAR-2015 10:15 [USER]
// (RWED,RE)". vmsFields yields no empty fields, so front and back are valid.
bool vmsFieldTest(const std::vector<std::string> &f) {
    if (f.size() != 6)
        return false;
    const std::string &name = f[0];
    const std::string &owner = f[4];
    const std::string &rights = f[5];
    return name.find('.') != std::string::npos && name.find(';') != std::string::npos &&
           owner.front() == '[' && owner.back() == ']' && rights.front() == '(' &&
           rights.back() == ')';
}

size_t countOf(const std::string &s, char c) {
    size_t n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

// A line of "ls -l" form: type character, then nine permission characters, then a blank.
bool looksUnix(const std::string &line) {
    // The length test must come first, because it covers every position read here and below.
    if (line.size() < 12 || line[10] != ' ' || !std::strchr("-dbclps", line[0]) || line[0] == 0)
        return false;
    for (int i = 1; i <= 9; ++i)
        if (line[i] == 0 || !std::strchr("-rwxsTS", line[i]))
            return false;
    return true;
}

} // namespace

// One matching line is enough, so a "total" line above the entries does no harm.
bool FtpListing::isUnixListing(const std::vector<std::string> &lines) {
    for (const auto &line : lines)
        if (looksUnix(line))
            return true;
    return false;
}

// Works the other way round: one line of 12 or more characters without dashes at positions 2 and 5
// rules DOS out. Shorter lines are ignored, so an empty listing passes as DOS.
bool FtpListing::isDosListing(const std::vector<std::string> &lines) {
    for (const auto &line : lines)
        if (line.size() >= 12 && (line[2] != '-' || line[5] != '-'))
            return false;
    return true;
}

bool FtpListing::isVmsListing(const std::vector<std::string> &lines) {
    for (const auto &line : lines)
        if (vmsFieldTest(vmsFields(line)))
            return true;
    return false;
}

// Walks the columns from the left. In "-rw-r--r-- 1 user group 1234 Mar 5 10:15 a b.txt" the first
// three are skipped, then group, size, month, day and time are read, and the rest is the name "a
// b.txt".
bool FtpListing::parseUnixLine(const std::string &line, int currentYear, FileInfo &out) {
    resetEntry(out);
    if (line.size() < 12)
        return false;
    const char type = line[0];
    Cursor c{line};
    c.field(" ");
    c.skip(" ");
    c.field(" ");
    c.skip(" \t");
    c.field(" \t");
    c.skip(" \t");
    std::string group = c.field(" \t");
    c.skip(" \t");
    std::string sizeField = c.field(" ");
    std::string month;
    bool hasLetter = false;
    for (char ch : sizeField)
        hasLetter = hasLetter || isLetter(ch);
    // In "-rw-r--r-- 1 user 1234 Mar 5 10:15 a.txt" the group field holds "1234" and the size
    // field "Mar", so both move over by one.
    if (hasLetter) {
        // No group column: the month stands where the size would.
        month = sizeField;
        sizeField = group;
    } else {
        c.skip(" ");
        month = c.field(" ");
    }
    c.skip(" ");
    std::string day = c.field(" ");
    c.skip(" ");
    std::string yearOrTime = c.field(" \t");
    c.skip(" \t");
    if (c.atEnd())
        return false;
    // The name is the whole remainder, which keeps the blanks inside it.
    std::string name = trimmed(line.substr(c.i));
    // "cur -> v2" is stored as "cur".
    if (type == 'l') {
        const size_t arrow = name.find("->");
        if (arrow != std::string::npos)
            name = trimmed(name.substr(0, arrow));
    }
    if (name.empty())
        return false;
    out.m_path.append(name);
    // A symbolic link counts as a directory: the listing cannot tell what it points to.
    out.m_isDirectory = type == 'd' || type == 'l';
    setSize(decimal64(sizeField), out);
    // A colon means the column holds a time, so the current year is added: "5 Mar 2024 10:15:00".
    // Otherwise it holds the year and noon is used.
    const bool isTime = yearOrTime.find(':') != std::string::npos;
    std::string date = day + " " + month + " ";
    date += isTime ? std::to_string(currentYear) : yearOrTime;
    date += " ";
    date += isTime ? yearOrTime + ":00" : std::string("12:00:00");
    setTimes(date, out);
    return true;
}

// Reads lines such as "03-15-24  02:30PM  <DIR>  docs", with the month first.
bool FtpListing::parseDosLine(const std::string &line, FileInfo &out) {
    resetEntry(out);
    if (line.size() < 12)
        return false;
    const int month = decimal(line.substr(0, 2));
    if (month < 1 || month > 12 || !isDigit(line[0]))
        return false;
    size_t p = 3;
    std::string day;
    while (p < line.size() && isDigit(line[p]))
        day.push_back(line[p++]);
    // The separator after the day, then two digits of the year.
    if (day.empty() || p + 2 >= line.size())
        return false;
    const size_t yearAt = p + 1;
    const int twoDigits = decimal(line.substr(yearAt, 2));
    // Two-digit years from 75 on belong to the 1900s: 75 gives 1975, while 74 gives 2074.
    const int year = twoDigits < 75 ? 2000 + twoDigits : 1900 + twoDigits;
    Cursor c{line, yearAt + 3};
    // The start lies one character past the two year digits, which can be beyond the end of the
    // line; substr would throw there.
    if (c.i > line.size())
        return false;
    c.skip(" \t");
    std::string time = c.field(" \t");
    auto endsWithNoCase = [&time](const char *suffix) {
        return time.size() >= 2 && (time[time.size() - 2] | 0x20) == suffix[0] &&
               (time[time.size() - 1] | 0x20) == suffix[1];
    };
    const bool am = endsWithNoCase("am");
    const bool pm = endsWithNoCase("pm");
    // Converts to the 24-hour clock: "02:30PM" becomes "14:30", "12:05AM" becomes "00:05" and
    // "12:30PM" stays at 12.
    if (am || pm) {
        time.resize(time.size() - 2);
        int hour = decimal(time);
        const size_t colon = time.find(':');
        const std::string rest = colon == std::string::npos ? std::string() : time.substr(colon);
        if (am && hour == 12)
            hour = 0;
        if (pm && hour < 12)
            hour += 12;
        char hh[16];
        std::snprintf(hh, sizeof hh, "%02d", hour);
        time = hh + rest;
    }
    c.skip(" \t");
    const std::string size = c.field(" \t");
    c.skip(" \t");
    if (c.atEnd())
        return false;
    const std::string name = trimmed(line.substr(c.i));
    if (name.empty())
        return false;
    out.m_path.append(name);
    // "<DIR>" stands where a file has its size; a directory keeps the 0 set by resetEntry.
    if (size.find('<') != std::string::npos)
        out.m_isDirectory = true;
    else
        setSize(decimal64(size), out);
    setTimes(day + " " + kMonths[month - 1] + " " + std::to_string(year) + " " + time + ":00", out);
    return true;
}

bool FtpListing::parseVmsLine(const std::string &line, FileInfo &out) {
    resetEntry(out);
    const std::vector<std::string> f = vmsFields(line);
    if (!vmsFieldTest(f))
        return false;
    std::string date = f[2];
    std::string time = f[3];
    // Seconds are added when missing, so "10:15" becomes "10:15:00".
    if (countOf(time, ':') == 1)
        time += ":00";
    if (countOf(date, '-') != 2 || countOf(time, ':') != 2)
        return false;
    std::string text = date + " " + time;
    // Brings the date into the form the reader takes: "12-MAR-2015" becomes "12 mar 2015".
    for (char &ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch + 32);
        if (ch == '-')
            ch = ' ';
    }
    const std::string &blocks = f[1];
    const size_t slash = blocks.find('/');
    // The number after the slash is used, or the whole field without one. "3/6" gives 6 blocks of
    // 512 bytes, 3072 in all; a product too large for 64 bits is capped.
    const uint64_t count =
        decimal64(slash == std::string::npos ? blocks : blocks.substr(slash + 1));
    setSize(count > UINT64_MAX / 512 ? UINT64_MAX : count * 512, out);
    const std::string &name = f[0];
    out.m_path.append(name);
    // The version is ignored for this test only: "SUB.DIR;1" is a directory, and its stored name
    // keeps the ";1".
    const std::string stem = name.substr(0, name.find(';'));
    out.m_isDirectory = stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".DIR") == 0;
    setTimes(text, out);
    return true;
}

// Adds to entries without clearing them. A listing that fits no format returns kUnix and adds
// nothing.
FtpListing::Format FtpListing::parse(const std::vector<std::string> &lines, int currentYear,
                                     ExtPtrArray &entries) {
    Format format = kUnix;
    if (isUnixListing(lines))
        format = kUnix;
    else if (isDosListing(lines))
        format = kDos;
    else if (isVmsListing(lines))
        format = kVms;
    else
        return kUnix;
    for (const auto &line : lines) {
        auto entry = std::make_unique<FileInfo>();
        bool ok = format == kUnix  ? parseUnixLine(line, currentYear, *entry)
                  : format == kDos ? parseDosLine(line, *entry)
                                   : parseVmsLine(line, *entry);
        // The array takes over the entry; a rejected one is freed with the unique_ptr.
        if (ok)
            entries.append(entry.release());
    }
    return format;
}

void FtpListing::writeXml(const ExtPtrArray &entries, StringBuffer &out) {
    // Control characters other than TAB have no XML form; they are written as '?'.
    auto appendName = [&out](const StringBuffer &name) {
        StringBuffer clean(name);
        for (int i = 0; i < clean.getSize(); ++i) {
            char *p = clean.pCharAt(i);
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 names would turn into question marks.
            if (static_cast<unsigned char>(*p) < 0x20 && *p != '\t')
                *p = '?';
        }
        out.appendXmlEscaped(clean.getString());
    };
    out.append("<remoteDir>\r\n");
    for (int i = 0; i < entries.getSize(); ++i) {
        const FileInfo *e = entries.elementAtT<FileInfo>(i);
        if (e == nullptr)
            continue;
        if (e->m_isDirectory) {
            if (e->m_path.equals(".") || e->m_path.equals(".."))
                continue;
            out.append("  <dir>");
            appendName(e->m_path);
            out.append("</dir>\r\n");
            continue;
        }
        out.append("  <file>\r\n    <name>");
        appendName(e->m_path);
        out.append("</name>\r\n    <size>");
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 0 give 4294967296.
        out.append(std::to_string((static_cast<uint64_t>(e->m_sizeHigh) << 32) | e->m_sizeLow));
        out.append("</size>\r\n");
        platform::SystemTime st;
        // A time that cannot be converted is written as zeros.
        if (!platform::fileTimeToSystemTime(e->m_lastWriteTime, st))
            st = platform::SystemTime();
        char line[160];
        std::snprintf(line, sizeof line,
                      "    <lastModTime m=\"%u\" d=\"%u\" y=\"%u\" hh=\"%u\" mm=\"%u\" ss=\"%u\" "
                      "/>\r\n",
                      st.wMonth, st.wDay, st.wYear, st.wHour, st.wMinute, st.wSecond);
        out.append(line);
        out.append("  </file>\r\n");
    }
    out.append("</remoteDir>\r\n");
}

} // namespace vantrel
