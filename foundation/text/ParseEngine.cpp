/*
 * Implements a scanning cursor: an owned StringBuffer holds the text, a cached pointer addresses
 * its bytes and an index marks the next unread one. Skips and seeks move only the index, while
 * captures first find an end pointer and hand it to captureTo, which copies the span and advances.
 * Any edit of the text may move its block, so the editing methods finish with refresh() before
 * another scan reads through the pointer. Scans stop at the terminating zero byte, not at a stored
 * length.
 */
#include "foundation/text/ParseEngine.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/XString.h"
#include "platform/system/Fatal.h"

#include <cstring>

namespace vantrel {

namespace {

// strchr also finds the terminator of the set, so without the zero test skipChars would run past
// the end of the text.
inline bool inSet(const char *set, unsigned char ch) {
    return ch != 0 && std::strchr(set, ch) != nullptr;
}

} // namespace

ParseEngine::ParseEngine() {
    refresh();
}

ParseEngine::ParseEngine(const char *text) {
    if (text)
        m_text.append(text);
    refresh();
}

ParseEngine::ParseEngine(const DataBuffer &bytes) {
    m_text.appendDb(bytes);
    refresh();
}

// A null path gives false and an empty text. `ok` may be null when the caller does not need the
// result.
ParseEngine::ParseEngine(const char *pathUtf8, bool *ok, LogBase &log) {
    bool loaded = false;
    if (!pathUtf8) {
        log.logError("No file path given for the text cursor.");
    } else {
        XString path;
        path.setFromUtf8(pathUtf8);
        loaded = m_text.loadFromFile(path, log);
    }
    if (ok)
        *ok = loaded;
    // Runs after a failed load too, so the scans always have a terminated text to read.
    refresh();
}

ParseEngine::~ParseEngine() {
    check();
    m_magic = 0;
}

void ParseEngine::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ParseEngine");
}

// The position is kept as an index, not a pointer, so it stays right when the block moves.
void ParseEngine::refresh() {
    m_data = m_text.getString();
}

const unsigned char *ParseEngine::cur() const {
    return reinterpret_cast<const unsigned char *>(m_data + m_pos);
}

void ParseEngine::setString(const char *text) {
    check();
    m_text.setString(text ? text : "");
    m_pos = 0;
    refresh();
}

void ParseEngine::appendString(const char *text) {
    check();
    if (!text)
        return;
    m_text.append(text);
    refresh();
}

void ParseEngine::appendBytes(const void *bytes, uint32_t count) {
    check();
    // A count above INT_MAX would turn negative in the cast below; such a call is ignored like an
    // empty one.
    if (!bytes || count == 0 || count > 0x7FFFFFFFu)
        return;
    m_text.appendN(bytes, static_cast<int>(count));
    refresh();
}

// Bytes before the position stay put, so the index needs no correction. If everything ahead is
// removed, it rests on the new terminator.
void ParseEngine::removeCharsAhead(char c) {
    check();
    m_text.removeCharOccurancesFrom(c, static_cast<int>(m_pos));
    refresh();
}

bool ParseEngine::atEnd() const {
    check();
    return *cur() == 0;
}

uint32_t ParseEngine::getPosition() const {
    check();
    return m_pos;
}

void ParseEngine::setPosition(uint32_t position) {
    check();
    const uint32_t size = static_cast<uint32_t>(m_text.getSize());
    m_pos = position < size ? position : size;
}

const char *ParseEngine::rest() const {
    check();
    return m_data + m_pos;
}

char ParseEngine::currentChar() const {
    check();
    return static_cast<char>(*cur());
}

void ParseEngine::skipChars(const char *set) {
    check();
    if (!set || !*set)
        return;
    while (inSet(set, *cur()))
        ++m_pos;
}

void ParseEngine::skipAnyOf4(char a, char b, char c, char d) {
    check();
    for (;;) {
        const char ch = static_cast<char>(*cur());
        // Zero is tested first, so a caller may pass 0 for places it does not need without running
        // off the end.
        if (ch == 0 || (ch != a && ch != b && ch != c && ch != d))
            return;
        ++m_pos;
    }
}

void ParseEngine::skipRun(char c) {
    check();
    while (*cur() != 0 && static_cast<char>(*cur()) == c)
        ++m_pos;
}

void ParseEngine::seekChar(char c) {
    check();
    while (*cur() != 0 && static_cast<char>(*cur()) != c)
        ++m_pos;
}

bool ParseEngine::seekCharBefore(char c1, char c2) {
    check();
    for (; *cur() != 0; ++m_pos) {
        const char ch = static_cast<char>(*cur());
        // c2 is tested before c1, so equal arguments give false at the first hit.
        if (ch == c2)
            return false;
        if (ch == c1)
            return true;
    }
    // Reaching the end counts as success; a caller that must tell it from a real c1 has to ask
    // atEnd().
    return true;
}

void ParseEngine::seekAnyOf(const char *set) {
    check();
    if (!set || !*set)
        return;
    while (*cur() != 0 && !inSet(set, *cur()))
        ++m_pos;
}

bool ParseEngine::seekToNoCase(const char *s) {
    check();
    const char *found = stristr(m_data + m_pos, s);
    if (!found)
        return false;
    m_pos = static_cast<uint32_t>(found - m_data);
    return true;
}

bool ParseEngine::seekPastNoCase(const char *s) {
    check();
    const char *found = stristr(m_data + m_pos, s);
    if (!found)
        return false;
    m_pos = static_cast<uint32_t>(found - m_data + std::strlen(s));
    return true;
}

bool ParseEngine::seekPast(const char *s) {
    check();
    // strstr finds an empty string at once, which would report success without any move.
    if (!s || !*s)
        return false;
    const char *found = std::strstr(m_data + m_pos, s);
    if (!found)
        return false;
    m_pos = static_cast<uint32_t>(found - m_data + std::strlen(s));
    return true;
}

bool ParseEngine::charComesBefore(char c, const char *stopSet) const {
    check();
    const bool hasStops = stopSet && *stopSet;
    for (const unsigned char *p = cur(); *p != 0; ++p) {
        if (hasStops && inSet(stopSet, *p))
            return false;
        if (static_cast<char>(*p) == c)
            return true;
    }
    return false;
}

// `end` must point into the current text, at or after the position. An empty span appends nothing.
void ParseEngine::captureTo(const char *end, StringBuffer &out) {
    const char *start = m_data + m_pos;
    const int n = static_cast<int>(end - start);
    if (n > 0)
        out.appendN(start, n);
    m_pos += static_cast<uint32_t>(n);
}

void ParseEngine::captureToChar(char c, StringBuffer &out) {
    check();
    const char *start = m_data + m_pos;
    // With c equal to 0, strchr returns the terminator, so the whole rest is captured.
    const char *end = std::strchr(start, c);
    captureTo(end ? end : start + std::strlen(start), out);
}

void ParseEngine::captureToAnyOf(const char *set, StringBuffer &out) {
    check();
    if (!set || !*set)
        return;
    const char *start = m_data + m_pos;
    captureTo(start + std::strcspn(start, set), out);
}

StringBuffer *ParseEngine::captureToAnyOfNew(const char *set) {
    check();
    if (!set || !*set)
        return nullptr;
    auto *out = new StringBuffer();
    captureToAnyOf(set, *out);
    return out;
}

// `chars` must hold at least n bytes and needs no terminator of its own.
void ParseEngine::captureToAnyN(const char *chars, int n, StringBuffer &out) {
    check();
    if (!chars)
        return;
    const char *p = m_data + m_pos;
    for (; *p != 0; ++p)
        if (std::memchr(chars, *p, static_cast<size_t>(n)))
            break;
    captureTo(p, out);
}

void ParseEngine::captureToAny2(const char *chars, StringBuffer &out) {
    captureToAnyN(chars, 2, out);
}

void ParseEngine::captureToAny4(const char *chars, StringBuffer &out) {
    captureToAnyN(chars, 4, out);
}

void ParseEngine::captureToAny5(const char *chars, StringBuffer &out) {
    captureToAnyN(chars, 5, out);
}

void ParseEngine::captureToAny7(const char *chars, StringBuffer &out) {
    captureToAnyN(chars, 7, out);
}

void ParseEngine::captureOneChar(StringBuffer &out) {
    check();
    const char ch = static_cast<char>(*cur());
    if (ch == 0)
        return;
    out.appendChar(ch);
    ++m_pos;
}

// Looks ahead with a local pointer and captures only once the end is known. For c = ',' the text
// "a,b",c gives "a,b" with its quotes, since the first comma lies inside a run.
void ParseEngine::captureUnquoted(char c, bool quoteAfterRunIsOrdinary, StringBuffer &out) {
    check();
    char quote = 0;
    // A run closed and only quote characters followed since.
    bool afterRun = false;
    for (const char *p = m_data + m_pos; *p != 0; ++p) {
        const char ch = *p;
        if (quote) {
            if (ch == quote) {
                quote = 0;
                afterRun = true;
            }
            continue;
        }
        if (ch == c) {
            captureTo(p, out);
            return;
        }
        if (ch == '"' || ch == '\'') {
            // On "a"",b",c with c = ',' the third quote is ordinary when the flag is set, giving
            // "a"". Without the flag it opens a run that hides the first comma, giving "a"",b".
            if (!(quoteAfterRunIsOrdinary && afterRun)) {
                quote = ch;
                afterRun = false;
            }
            continue;
        }
        afterRun = false;
    }
    // An unclosed quote hides every later c, so quotes are then disregarded: it's a,b stops at the
    // comma and gives it's a.
    captureToChar(c, out);
}

void ParseEngine::captureToUnquotedChar(char c, StringBuffer &out) {
    captureUnquoted(c, false, out);
}

void ParseEngine::captureToUnquotedChar2(char c, StringBuffer &out) {
    captureUnquoted(c, true, out);
}

// `depth` counts the openings already consumed. With depth 1 the text a(b)c)d goes 2, 1, 0 and
// captures a(b)c), leaving d.
bool ParseEngine::captureBalanced(char open, char close, int depth, StringBuffer &out) {
    check();
    if (depth == 0)
        return true;
    while (*cur() != 0) {
        const char ch = static_cast<char>(*cur());
        out.appendChar(ch);
        ++m_pos;
        if (ch == close)
            --depth;
        else if (ch == open)
            ++depth;
        if (depth == 0)
            return true;
    }
    // What was read stays in `out`, and the position is at the end of the text.
    return false;
}

bool ParseEngine::captureThroughNoCase(const char *s, StringBuffer &out) {
    check();
    const char *found = stristr(m_data + m_pos, s);
    if (!found)
        return false;
    captureTo(found + std::strlen(s), out);
    return true;
}

} // namespace vantrel
