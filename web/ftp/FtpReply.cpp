/*
 * Assembles an FTP server reply from raw control-connection lines and reads facts out of its text.
 * begin starts a reply, then addLine takes lines until it answers Done or Failed; the status of
 * the first line is what later lines are compared with. Two helpers scan numbers by moving a
 * pointer along zero-terminated text. The parsers at the end are static and depend only on the
 * text passed in.
 */
#include "web/ftp/FtpReply.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits at p as a number, saturating; p is moved past them.
uint64_t readDigits(const char *&p) {
    uint64_t value = 0;
    for (; isDigit(*p); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // The test comes before the multiplication, so the value cannot wrap; once at UINT64_MAX
        // it stays there while the remaining digits are still consumed.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// "%d": optional blanks, a sign and digits, clamped to the int range.
bool scanInt(const char *&p, int &out) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!isDigit(*p))
        return false;
    const uint64_t v = readDigits(p);
    // The negative limit is one higher so that INT_MIN can be reached; the negation is done in 64
    // bits. For example -3000000000 becomes -2147483648.
    const uint64_t limit = negative ? static_cast<uint64_t>(INT_MAX) + 1 : INT_MAX;
    const uint64_t clamped = v > limit ? limit : v;
    out = negative ? static_cast<int>(-static_cast<int64_t>(clamped)) : static_cast<int>(clamped);
    return true;
}

const char *findLast(const char *text, char c) {
    return std::strrchr(text, c);
}

const char *findNoCase(const char *text, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *p = text; *p; ++p) {
        size_t i = 0;
        // Setting bit 0x20 folds ASCII letters to one case. The zero byte needs its own test,
        // since with that bit set it would equal a blank and the scan could pass the end.
        while (i < n && p[i] && (p[i] | 0x20) == (needle[i] | 0x20))
            ++i;
        if (i == n)
            return p;
    }
    return nullptr;
}

} // namespace

void FtpReply::begin() {
    m_status = -1;
    m_positive = false;
    m_multiLine = false;
    m_lines = 0;
    m_failure = Failure::None;
    m_text.clear();
}

FtpReply::Step FtpReply::addLine(const char *line, int length) {
    // A failure sticks until begin is called, so further lines cannot revive the reply.
    if (m_failure != Failure::None)
        return Step::Failed;
    if (length < 0)
        length = 0;
    if (m_lines >= kMaxLines) {
        m_failure = Failure::TooManyLines;
        return Step::Failed;
    }
    ++m_lines;
    if (m_lines > 1) {
        m_text.appendN(line, length);
        return endsMultiLine(line, length, m_status) ? Step::Done : Step::More;
    }
    StringBuffer trimmed;
    trimmed.appendN(line, length);
    trimmed.trimWhitespace();
    if (trimmed.getSize() == 0) {
        m_failure = Failure::EmptyFirstLine;
        return Step::Failed;
    }
    m_text.appendN(line, length);
    if (!scanStatus(trimmed.getString(), m_status)) {
        m_status = -1;
        m_failure = Failure::NoStatus;
        return Step::Failed;
    }
    m_positive = m_status < 400;
    // For 220-Welcome the scan stops at the dash with 220, and that dash asks for more lines.
    m_multiLine = trimmed.charAt(3) == '-';
    return m_multiLine ? Step::More : Step::Done;
}

bool FtpReply::scanStatus(const char *trimmed, int &status) {
    if (trimmed == nullptr)
        return false;
    const char *p = trimmed;
    return scanInt(p, status);
}

bool FtpReply::endsMultiLine(const char *line, int length, int status) {
    if (line == nullptr || length <= 3 || line[0] == ' ' || line[0] == '\t' || line[3] != ' ')
        return false;
    // The leading number of the line, read from its first three bytes and what follows them.
    char head[16];
    // The line comes with a length, not a promised zero at its end, so scanInt gets a terminated
    // copy. With status 230, "230 Bye" ends the reply, while "230-Bye" was turned away above.
    const int n = length < 15 ? length : 15;
    std::memcpy(head, line, static_cast<size_t>(n));
    head[n] = 0;
    int number = 0;
    const char *p = head;
    return scanInt(p, number) && number == status;
}

bool FtpReply::parsePasv(const char *reply, StringBuffer &host, int &port) {
    host.clear();
    port = 0;
    if (reply == nullptr)
        return false;
    const char *p = std::strchr(reply, '(');
    if (p != nullptr) {
        ++p;
    } else {
        p = findNoCase(reply, "MODE ");
        if (p == nullptr)
            return false;
        p += 5;
    }
    int n[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ',')
                return false;
            ++p;
        }
        // An oversized number is clamped, still falls outside the range and is refused. Until all
        // six pass, host stays empty and port 0.
        if (!scanInt(p, n[i]) || n[i] < 0 || n[i] > 255)
            return false;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
    host.setString(text);
    // The port arrives as high and low byte: 19,137 gives 19 * 256 + 137 = 5001.
    port = n[4] * 256 + n[5];
    return true;
}

FtpReply::RetrSize FtpReply::parseRetrSize(const char *reply) {
    RetrSize r;
    if (reply == nullptr)
        return r;
    if (std::strstr(reply, "Bytes)") != nullptr || std::strstr(reply, "bytes)") != nullptr) {
        // A file name earlier in the reply may hold a parenthesis too: "a(1).txt (2048 bytes)"
        // must give 2048.
        const char *open = findLast(reply, '(');
        if (open == nullptr)
            return r;
        r.recognised = true;
        const char *p = open + 1;
        if (!isDigit(*p)) {
            r.zeroLength = true;
            return r;
        }
        r.size = readDigits(p);
        r.zeroLength = r.size == 0;
        return r;
    }
    const char *k = std::strstr(reply, "kbytes to");
    if (k == nullptr)
        return r;
    r.recognised = true;
    r.approximate = true;
    // Walks back from the keyword over blanks, then over digits and dots: "12.5 kbytes to" yields
    // 12500 bytes. With no number there, the reply counts as zero-length.
    const char *end = k;
    while (end > reply && end[-1] == ' ')
        --end;
    const char *start = end;
    while (start > reply && (isDigit(start[-1]) || start[-1] == '.'))
        --start;
    double kbytes = 0;
    if (start < end)
        std::from_chars(start, end, kbytes);
    const double bytes = kbytes * 1000.0;
    // The upper bound is tested first, because converting a double beyond the uint64_t range is
    // undefined.
    r.size = bytes >= 1.8e19 ? UINT64_MAX : bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
    r.zeroLength = r.size == 0;
    return r;
}

void FtpReply::textAfterFirstBlank(const char *reply, StringBuffer &out) {
    out.clear();
    if (reply == nullptr)
        return;
    const char *blank = std::strchr(reply, ' ');
    if (blank == nullptr)
        return;
    while (*blank == ' ')
        ++blank;
    out.append(blank);
}

bool FtpReply::quotedText(const char *reply, StringBuffer &out) {
    out.clear();
    const char *first = reply ? std::strchr(reply, '"') : nullptr;
    const char *second = first ? std::strchr(first + 1, '"') : nullptr;
    if (second == nullptr)
        return false;
    out.appendN(first + 1, static_cast<int>(second - first - 1));
    return true;
}

} // namespace vantrel
