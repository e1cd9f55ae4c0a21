// Uuencode as written by the POSIX uuencode utility (historical format).
#include "foundation/text/Uu.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringFunctions.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

// The widest mode field accepted ("0100644" and the like).
constexpr size_t kMaxModeDigits = 7;

inline void logError(LogBase *log, const char *text) {
    if (log)
        log->logError(text);
}

// Lines of the text from a start offset: each ends at LF, and its CRs are removed.
class LineReader {
public:
    LineReader(const char *s, size_t n, size_t pos) : m_s(s), m_n(n), m_pos(pos) {}
    bool next(std::string &line) {
        if (m_pos >= m_n)
            return false;
        const void *lf = std::memchr(m_s + m_pos, '\n', m_n - m_pos);
        size_t end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - m_s) : m_n;
        line.clear();
        for (size_t i = m_pos; i < end; ++i)
            if (m_s[i] != '\r')
                line.push_back(m_s[i]);
        m_pos = lf ? end + 1 : m_n;
        return true;
    }
    size_t position() const { return m_pos; }

private:
    const char *m_s;
    size_t m_n;
    size_t m_pos;
};

inline bool isBlankTab(char c) {
    return c == ' ' || c == '\t';
}

// "begin", blanks, an octal mode, blanks, then the name up to the end of the line. Every field
// is bounded by the line; the name is reduced to its base name and refused when that is
// empty, "." or "..", or holds NUL or control characters. `malformedLog` receives the
// entries for lines that are no begin line at all, `log` those for refused names.
bool parseBeginLine(const std::string &line, StringBuffer &name, LogBase *malformedLog,
                    LogBase *log) {
    size_t i = 5;
    if (line.compare(0, 5, "begin") != 0 || i >= line.size() || !isBlankTab(line[i])) {
        logError(malformedLog, "Malformed uuencode begin line");
        return false;
    }
    while (i < line.size() && isBlankTab(line[i]))
        ++i;
    size_t modeStart = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '7')
        ++i;
    size_t modeDigits = i - modeStart;
    if (modeDigits == 0 || modeDigits > kMaxModeDigits || i >= line.size() ||
        !isBlankTab(line[i])) {
        logError(malformedLog, "Malformed uuencode begin line");
        return false;
    }
    while (i < line.size() && isBlankTab(line[i]))
        ++i;
    if (i >= line.size()) {
        logError(malformedLog, "Malformed uuencode begin line");
        return false;
    }
    std::string full = line.substr(i);
    size_t slash = full.find_last_of("/\\");
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    bool bad = base.empty() || base == "." || base == "..";
    for (char c : base)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            bad = true;
    if (bad) {
        logError(log, "Invalid file name in the uuencode begin line");
        return false;
    }
    name.clear();
    return name.appendN(base.data(), static_cast<int>(base.size()));
}

inline unsigned uuValue(const std::string &line, size_t i) {
    return i < line.size() ? (static_cast<unsigned char>(line[i]) - 32u) & 63u : 0u;
}

// Decodes the data lines after a begin line into `out` (appending). The block ends at a line
// of length 0, at a line beginning with "end" (some encoders write no zero-length line before
// it; a data line never starts with 'e', its length character runs from ' ' or '`' to 'M') or
// at the end of the text.
bool decodeDataLines(LineReader &lines, DataBuffer &out, LogBase *log) {
    std::string line;
    unsigned char bytes[64];
    while (lines.next(line)) {
        if (line.compare(0, 3, "end") == 0)
            break;
        unsigned n = uuValue(line, 0);
        if (n == 0)
            break;
        size_t count = 0;
        for (size_t k = 1; n > 0; k += 4) {
            unsigned c0 = uuValue(line, k), c1 = uuValue(line, k + 1);
            unsigned c2 = uuValue(line, k + 2), c3 = uuValue(line, k + 3);
            unsigned char group[3] = {static_cast<unsigned char>(c0 << 2 | c1 >> 4),
                                      static_cast<unsigned char>(c1 << 4 | c2 >> 2),
                                      static_cast<unsigned char>(c2 << 6 | c3)};
            unsigned take = n < 3 ? n : 3;
            for (unsigned t = 0; t < take; ++t)
                bytes[count++] = group[t];
            n -= take;
        }
        if (!out.append(bytes, static_cast<uint32_t>(count))) {
            logError(log, "The decoded uuencode data is too large");
            return false;
        }
    }
    return true;
}

} // namespace

Uu::Uu() = default;

Uu::~Uu() = default;

const char *Uu::getFilename() const {
    return m_filename.getString();
}

bool Uu::uudecode(const StringBuffer &text, DataBuffer &out, LogBase *log) {
    m_filename.clear();
    LineReader lines(text.getString(), static_cast<size_t>(text.getSize()), 0);
    std::string line;
    bool found = false;
    while (lines.next(line)) {
        if (line.size() >= 6 && strnicmpNullSafe(line.c_str(), "begin ", 6) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        logError(log, "No uuencode begin line found");
        return false;
    }
    StringBuffer name;
    if (!parseBeginLine(line, name, log, log))
        return false;
    DataBuffer block;
    if (!decodeDataLines(lines, block, log))
        return false;
    if (!out.append(block)) {
        logError(log, "The decoded uuencode data is too large");
        return false;
    }
    m_filename.setSb(name);
    return true;
}

int Uu::uudecodeAll(const StringBuffer &text, ExtPtrArray &data, ExtPtrArray &names, LogBase *log) {
    const char *s = text.getString();
    const size_t n = static_cast<size_t>(text.getSize());
    int decoded = 0;
    size_t pos = 0;
    while (pos + 6 <= n) {
        const char *hit = nullptr;
        for (size_t k = pos; k + 6 <= n; ++k) {
            if (s[k] == 'b' && std::memcmp(s + k, "begin ", 6) == 0) {
                hit = s + k;
                break;
            }
        }
        if (!hit)
            break;
        size_t at = static_cast<size_t>(hit - s);
        LineReader lines(s, n, at);
        std::string line;
        lines.next(line);
        auto *name = new StringBuffer();
        auto *bytes = new DataBuffer();
        // A failing begin line ("begin " in ordinary text) is no block; look on after it.
        if (!parseBeginLine(line, *name, nullptr, log) || !decodeDataLines(lines, *bytes, log)) {
            delete name;
            delete bytes;
            pos = at + 6;
            continue;
        }
        data.append(bytes);
        names.append(name);
        ++decoded;
        // The block's own lines are not searched again.
        pos = lines.position();
    }
    return decoded;
}

} // namespace vantrel
