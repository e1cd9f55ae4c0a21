#include "foundation/text/StringBuffer.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringFunctions.h"
#include "platform/system/Fatal.h"
#include "platform/system/OsError.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vantrel {

namespace {

// The growth reserve used when a caller gives no positive step, and the block size of a
// default-constructed buffer.
constexpr int kDefaultStep = 200;
// Caps the reserve that adaptStep chooses, so a very large text does not carry half its size as
// unused space.
constexpr int kMaxStep = 500000;
// The longest text: one byte of the largest block stays for the terminator.
constexpr int64_t kMaxData = INT_MAX - 1;

char *newBlock(int64_t size) {
    return static_cast<char *>(vtAlloc(static_cast<size_t>(size)));
}

// Form feed and vertical tab are not in this set, so the tokenizer and the name/value split treat
// them as text.
inline bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Maps one Latin-1 byte, for example 0xE9 to 0xC9. The result always fits one byte, so case
// changes can be done in place.
inline unsigned char upperLatin1(unsigned char c) {
    if (c < 128)
        return static_cast<unsigned char>(std::toupper(c));
    // The Latin-1 small letters; the division sign and y with diaeresis have no partner here.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 32);
    return c;
}

inline unsigned char lowerLatin1(unsigned char c) {
    if (c < 128)
        return static_cast<unsigned char>(std::tolower(c));
    // The Latin-1 capitals; the multiplication sign and sharp s have no partner here.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    return c;
}

// Appends the leading run of bytes accepted by `accept` and returns its length.
template <class Pred> int appendLeading(StringBuffer &sb, const char *s, Pred accept) {
    // A null source counts as an empty run.
    if (!s)
        return 0;
    int n = 0;
    while (s[n] && accept(s[n]))
        ++n;
    if (n > 0)
        sb.appendN(s, n);
    return n;
}

} // namespace

void StringBuffer::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringBuffer");
}

// The block is allocated at once, so m_data is never null and getString() can be used on a new
// object.
StringBuffer::StringBuffer() {
    m_data = newBlock(kDefaultStep);
    m_data[0] = 0;
    m_bufferSize = kDefaultStep;
}

StringBuffer::StringBuffer(const char *text) {
    // Null gives a small empty buffer instead of an error; setString relies on this to accept
    // null.
    if (!text) {
        m_data = newBlock(4);
        m_data[0] = 0;
        m_bufferSize = 4;
        return;
    }
    size_t len = std::strlen(text);
    // A text beyond the limit gives an empty buffer, not a truncated one.
    if (len > static_cast<size_t>(kMaxData))
        len = 0;
    // The block fits exactly, with no reserve, so the first append has to grow it.
    m_bufferSize = static_cast<int>(len) + 1;
    m_data = newBlock(m_bufferSize);
    std::memcpy(m_data, text, len);
    m_dataSize = static_cast<int>(len);
    m_data[m_dataSize] = 0;
}

// Copies by length, so zero bytes inside the data survive. Neither the spare room nor the growth
// step of the other buffer is taken over.
StringBuffer::StringBuffer(const StringBuffer &other) : VantrelObject(other) {
    other.check();
    m_bufferSize = other.m_dataSize + 1;
    m_data = newBlock(m_bufferSize);
    std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_dataSize));
    m_dataSize = other.m_dataSize;
    m_data[m_dataSize] = 0;
}

// Null bytes, a negative count or one above the limit all give an empty buffer. A step of 0
// selects the default, which the temporary copies in this class use.
StringBuffer::StringBuffer(const void *bytes, int count, int step) {
    if (!bytes || count < 0)
        count = 0;
    if (count > kMaxData)
        count = 0;
    m_extendSize = step > 0 ? step : kDefaultStep;
    m_bufferSize = count + 1;
    m_data = newBlock(m_bufferSize);
    if (count > 0)
        std::memcpy(m_data, bytes, static_cast<size_t>(count));
    m_dataSize = count;
    m_data[m_dataSize] = 0;
}

// The number is the growth step and also the size of the first block; it is not text to store.
StringBuffer::StringBuffer(int step) {
    m_extendSize = step > 0 ? step : kDefaultStep;
    m_bufferSize = m_extendSize;
    m_data = newBlock(m_bufferSize);
    m_data[0] = 0;
}

StringBuffer::StringBuffer(const std::u16string &text) {
    DataBuffer ansi;
    // Code page 1200 is UTF-16 little-endian and the converter is given a byte count, hence size *
    // 2. Limiting the size to half of kMaxData keeps that product in range.
    if (!text.empty() && text.size() <= static_cast<size_t>(kMaxData) / 2)
        EncodingConvert().codePageToAnsi(1200, text.data(), static_cast<uint32_t>(text.size() * 2),
                                         ansi);
    uint32_t length = ansi.getSize();
    // Covers an empty or too long source as well as a conversion that produced nothing.
    if (length == 0) {
        m_data = newBlock(4);
        m_data[0] = 0;
        m_bufferSize = 4;
        return;
    }
    m_bufferSize = static_cast<int>(length) + 5;
    m_data = newBlock(m_bufferSize);
    std::memcpy(m_data, ansi.getData2(), length);
    m_dataSize = static_cast<int>(length);
    m_data[m_dataSize] = 0;
}

StringBuffer &StringBuffer::operator=(const StringBuffer &other) {
    check();
    other.check();
    // Without this test, clear() would erase the source of a self-assignment before it is copied.
    if (this != &other) {
        clear();
        appendN(other.m_data, other.m_dataSize);
    }
    return *this;
}

StringBuffer::~StringBuffer() {
    check();
    vtFree(m_data);
    m_data = nullptr;
    m_magic = 0;
}

// Counterpart of getStringCopy and detachBuffer: the blocks they hand out come from the vt
// allocator and must go back through it.
void StringBuffer::freeBlock(char *block) {
    vtFree(block);
}

const char *StringBuffer::getString() const {
    check();
    return m_data;
}

int StringBuffer::getSize() const {
    check();
    return m_dataSize;
}

// Unlike charAt, the index is not tested. The caller must stay inside the block, keep the
// terminator intact and drop the pointer once the buffer may have grown.
char *StringBuffer::pCharAt(int index) {
    check();
    return m_data + index;
}

const char *StringBuffer::pCharAt(int index) const {
    check();
    return m_data + index;
}

char StringBuffer::charAt(int index) const {
    check();
    // Out of range gives 0, which a caller cannot tell from a zero byte stored in the data.
    if (index < 0 || index >= m_dataSize)
        return 0;
    return m_data[index];
}

char StringBuffer::lastChar() const {
    check();
    return m_dataSize > 0 ? m_data[m_dataSize - 1] : 0;
}

// The caller owns the copy. One byte more than the length is copied, so the terminator comes
// along.
char *StringBuffer::getStringCopy(int *outLength) const {
    check();
    char *copy = newBlock(m_dataSize + 1);
    std::memcpy(copy, m_data, static_cast<size_t>(m_dataSize) + 1);
    if (outLength)
        *outLength = m_dataSize;
    return copy;
}

// Passes ownership of the block to the caller without copying. The buffer gets a fresh empty block
// straight away and stays usable.
char *StringBuffer::detachBuffer(int *outLength) {
    check();
    char *block = m_data;
    if (outLength)
        *outLength = m_dataSize;
    m_bufferSize = m_extendSize;
    m_data = newBlock(m_bufferSize);
    m_data[0] = 0;
    m_dataSize = 0;
    // The growth state goes with one particular block in grow(), so a new block starts from zero.
    m_growState = 0;
    return block;
}

// Compares the byte itself instead of calling check(), so a mismatch comes back as false.
bool StringBuffer::isValidObject() const {
    return m_magic == kCheckByte;
}

void StringBuffer::logSizes(LogBase &log) const {
    check();
    log.logDataInt("sb_bufferSize", m_bufferSize);
    log.logDataInt("sb_extendSize", m_extendSize);
    log.logDataInt("sb_dataSize", m_dataSize);
}

int StringBuffer::getBufferSize() const {
    check();
    return m_bufferSize;
}

int StringBuffer::getExtendSize() const {
    check();
    return m_extendSize;
}

// Needs m_dataSize to be below m_bufferSize; grow() guarantees this for the appends.
void StringBuffer::setTerminator() {
    m_data[m_dataSize] = 0;
}

// Takes ownership of `block`, which must have room for dataSize + 1 bytes. The old block is freed
// first, so the new one may not be the same.
void StringBuffer::replaceBlock(char *block, int bufferSize, int dataSize) {
    vtFree(m_data);
    m_data = block;
    m_growState = 0;
    m_bufferSize = bufferSize;
    m_dataSize = dataSize;
    m_data[m_dataSize] = 0;
}

// Makes room for `more` bytes plus the terminator; false means the limit would be exceeded and
// nothing has changed. The length itself stays as it was, so the caller writes the bytes and then
// updates it.
bool StringBuffer::grow(int64_t more, int extra) {
    if (more <= 0)
        return true;
    int64_t needed = static_cast<int64_t>(m_dataSize) + more;
    if (needed > kMaxData)
        return false;
    // The comparison is strict because `needed` leaves out the terminator: a block of 200 holds at
    // most 199 bytes of text.
    if (needed < m_bufferSize)
        return true;
    // With 199 bytes in a block of 200, a step of 200 and one byte more, needed is 200 and the new
    // block gets 400 bytes.
    int64_t size = needed + m_extendSize + extra;
    if (size > INT_MAX)
        size = INT_MAX;
    // The block grows in place where the allocator can, else moves with the text; running
    // out of memory ends the process in vtRealloc.
    void *block = vtTryGrowAppended(m_data, static_cast<size_t>(size), m_growState);
    m_data = static_cast<char *>(block ? block : vtRealloc(m_data, static_cast<size_t>(size)));
    m_bufferSize = static_cast<int>(size);
    setTerminator();
    return true;
}

// Sets the step to half the block, so capacity grows by about one half each time. A block of 600
// gives a step of 300, and the next one-byte overflow makes it 900. The appends call this only
// after a real growth.
void StringBuffer::adaptStep() {
    if (m_extendSize < m_bufferSize && m_extendSize < kMaxStep) {
        int step = m_bufferSize / 2;
        m_extendSize = step > kMaxStep ? kMaxStep : (step < 1 ? 1 : step);
    }
}

bool StringBuffer::appendSlow(const char *text) {
    check();
    if (!text || !*text)
        return true;
    size_t len = std::strlen(text);
    if (len > static_cast<size_t>(kMaxData))
        return false;
    int n = static_cast<int>(len);
    // The text may lie inside this buffer's own block.
    if (text >= m_data && text < m_data + m_bufferSize) {
        // Growing could free the block that `text` points into, so the append starts over from a
        // private copy, which lies outside the block.
        StringBuffer copy(text);
        return append(copy.m_data);
    }
    // Must be worked out before grow(), which changes m_bufferSize. It is the same test grow()
    // uses to decide whether to reallocate.
    bool grew = static_cast<int64_t>(m_dataSize) + n >= m_bufferSize;
    if (!grow(n, 1))
        return false;
    std::memcpy(m_data + m_dataSize, text, static_cast<size_t>(n));
    m_dataSize += n;
    setTerminator();
    if (grew)
        adaptStep();
    return true;
}

bool StringBuffer::appendStringSlow(const std::string &text) {
    check();
    // Tested before the cast, since a larger size would not fit an int.
    if (text.size() > static_cast<size_t>(kMaxData))
        return false;
    return appendN(text.data(), static_cast<int>(text.size()));
}

// Copies exactly `count` bytes, including zero bytes, where appendSlow ends at the first one. Null
// or a count below 1 is a successful no-op.
bool StringBuffer::appendNSlow(const void *bytes, int count) {
    check();
    if (!bytes || count < 1)
        return true;
    const char *src = static_cast<const char *>(bytes);
    if (src >= m_data && src < m_data + m_bufferSize) {
        StringBuffer copy(bytes, count, 0);
        return appendN(copy.m_data, count);
    }
    bool grew = static_cast<int64_t>(m_dataSize) + count >= m_bufferSize;
    if (!grow(count, 0))
        return false;
    std::memcpy(m_data + m_dataSize, src, static_cast<size_t>(count));
    m_dataSize += count;
    setTerminator();
    if (grew)
        adaptStep();
    return true;
}

// A zero passed here is stored as data and counts in the length.
bool StringBuffer::appendCharSlow(char c) {
    check();
    bool grew = m_dataSize + 1 >= m_bufferSize;
    if (!grow(1, 0))
        return false;
    m_data[m_dataSize++] = c;
    setTerminator();
    if (grew)
        adaptStep();
    return true;
}

bool StringBuffer::appendCharNSlow(char c, int count) {
    check();
    if (count < 1)
        return true;
    bool grew = static_cast<int64_t>(m_dataSize) + count >= m_bufferSize;
    if (!grow(count, 0))
        return false;
    std::memset(m_data + m_dataSize, c, static_cast<size_t>(count));
    m_dataSize += count;
    setTerminator();
    if (grew)
        adaptStep();
    return true;
}

bool StringBuffer::appendSbSlow(const StringBuffer &other) {
    check();
    other.check();
    // Appending a buffer to itself works, because appendNSlow copies a source that lies in its own
    // block.
    return appendN(other.m_data, other.m_dataSize);
}

bool StringBuffer::appendDb(const DataBuffer &data) {
    check();
    if (data.getSize() > static_cast<uint32_t>(kMaxData))
        return false;
    return appendN(data.getData2(), static_cast<int>(data.getSize()));
}

bool StringBuffer::appendInt(int value) {
    // Written as "%d" would, without going through printf (request lines and ports use it).
    char digits[12];
    char *p = digits + sizeof digits;
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return appendN(p, static_cast<int>(digits + sizeof digits - p));
}

bool StringBuffer::prepend(const char *text) {
    check();
    if (!text || !*text)
        return true;
    // `text` may point into this buffer, whose bytes are about to move, so it is copied first.
    StringBuffer copy(text);
    int n = copy.m_dataSize;
    if (!grow(n, 1))
        return false;
    // Source and target overlap whenever the old text is longer than the new part, which rules out
    // memcpy. The terminator is not moved but written again below.
    std::memmove(m_data + n, m_data, static_cast<size_t>(m_dataSize));
    std::memcpy(m_data, copy.m_data, static_cast<size_t>(n));
    m_dataSize += n;
    setTerminator();
    return true;
}

// Reserves room ahead of a series of appends. The text and its length stay the same, and false
// means the total would pass the limit.
bool StringBuffer::expectNumBytes(int count) {
    check();
    if (count < 1)
        return true;
    return grow(count, 1);
}

bool StringBuffer::setString(const char *text) {
    check();
    // The copy is made before clear(), so a pointer into this buffer's own text is a valid
    // argument.
    StringBuffer copy(text);
    clear();
    return appendN(copy.m_data, copy.m_dataSize);
}

bool StringBuffer::setSb(const StringBuffer &other) {
    check();
    other.check();
    if (this == &other)
        return true;
    clear();
    return append(other.m_data);
}

// Keeps the block and the growth step, so refilling a cleared buffer usually needs no allocation.
void StringBuffer::clear() {
    check();
    m_dataSize = 0;
    m_data[0] = 0;
}

void StringBuffer::minimizeMemoryUsage() {
    check();
    // Up to four spare bytes are tolerated; below that, a reallocation would gain next to nothing.
    if (m_bufferSize > m_dataSize + 4) {
        char *block = newBlock(m_dataSize + 1);
        std::memcpy(block, m_data, static_cast<size_t>(m_dataSize) + 1);
        replaceBlock(block, m_dataSize + 1, m_dataSize);
    }
}

void StringBuffer::shorten(int count) {
    check();
    if (count <= 0)
        return;
    // Asking for more than there is empties the text instead of making the length negative.
    m_dataSize = count >= m_dataSize ? 0 : m_dataSize - count;
    setTerminator();
}

void StringBuffer::chopAtFirstChar(char c) {
    check();
    // Searches by length, so c may be 0 to cut the text at its first embedded zero byte.
    const void *p = std::memchr(m_data, c, static_cast<size_t>(m_dataSize));
    if (p) {
        m_dataSize = static_cast<int>(static_cast<const char *>(p) - m_data);
        setTerminator();
    }
}

// For '/' the text a/b/c becomes a/b with removeChar set and a/b/ without it. A text that lacks c
// stays as it is.
void StringBuffer::truncateAtLastChar(char c, bool removeChar) {
    check();
    for (int i = m_dataSize - 1; i >= 0; --i) {
        if (m_data[i] == c) {
            m_dataSize = removeChar ? i : i + 1;
            setTerminator();
            return;
        }
    }
}

void StringBuffer::removeBeforeFirstChar(char c, bool removeChar) {
    check();
    const void *p = std::memchr(m_data, c, static_cast<size_t>(m_dataSize));
    if (!p)
        return;
    int at = static_cast<int>(static_cast<const char *>(p) - m_data);
    // For '=' the text key=val becomes val when the character goes too, else =val. If the
    // character to keep is already first, the count is 0 and removeChunk does nothing.
    removeChunk(0, removeChar ? at + 1 : at);
}

// A range that does not lie fully inside the text is ignored, not clipped: start 3 and count 3 in
// a text of 5 changes nothing. The sum is taken in 64 bits so that it cannot overflow.
void StringBuffer::removeChunk(int start, int count) {
    check();
    if (start < 0 || count <= 0 || start >= m_dataSize ||
        static_cast<int64_t>(start) + count > m_dataSize)
        return;
    std::memmove(m_data + start, m_data + start + count,
                 static_cast<size_t>(m_dataSize - start - count));
    m_dataSize -= count;
    setTerminator();
}

void StringBuffer::removeCharOccurances(char c) {
    removeCharOccurancesFrom(c, 0);
}

// Compacts in one pass: `out` trails `i`, and kept bytes move down in order. Bytes before
// startIndex are untouched, which ParseEngine::removeCharsAhead needs for its position.
void StringBuffer::removeCharOccurancesFrom(char c, int startIndex) {
    check();
    if (startIndex < 0)
        return;
    int out = startIndex;
    for (int i = startIndex; i < m_dataSize; ++i)
        if (m_data[i] != c)
            m_data[out++] = m_data[i];
    if (out < m_dataSize) {
        m_dataSize = out;
        setTerminator();
    }
}

void StringBuffer::removeControlChars() {
    check();
    int out = 0;
    for (int i = 0; i < m_dataSize; ++i) {
        unsigned char b = static_cast<unsigned char>(m_data[i]);
        // Tab, line feed and carriage return stay. The byte is compared unsigned, so values from
        // 128 up are not mistaken for control characters.
        if (b >= 32 || b == 9 || b == 10 || b == 13)
            m_data[out++] = m_data[i];
    }
    m_dataSize = out;
    setTerminator();
}

void StringBuffer::replaceNulsWithSpaces() {
    check();
    for (int i = 0; i < m_dataSize; ++i)
        if (m_data[i] == 0)
            m_data[i] = ' ';
}

void StringBuffer::trimSet(const char *set, bool leading, bool trailing) {
    check();
    // strchr would match the terminator of the set, so zero is excluded and a zero byte at either
    // end is never trimmed.
    auto inSet = [set](char c) { return c != 0 && std::strchr(set, c) != nullptr; };
    int start = 0;
    if (leading)
        while (start < m_dataSize && inSet(m_data[start]))
            ++start;
    // The front is removed first. A text made only of trimmable characters is then already empty,
    // and the second loop has nothing to do.
    if (start > 0) {
        std::memmove(m_data, m_data + start, static_cast<size_t>(m_dataSize - start));
        m_dataSize -= start;
    }
    if (trailing)
        while (m_dataSize > 0 && inSet(m_data[m_dataSize - 1]))
            --m_dataSize;
    setTerminator();
}

void StringBuffer::trim() {
    // Line ends are left alone here; trimWhitespace removes them as well.
    trimSet(" \t", true, true);
}

void StringBuffer::trimWhitespace() {
    trimSet(" \t\r\n", true, true);
}

void StringBuffer::trimTrailingWhitespace() {
    trimSet(" \t\r\n", false, true);
}

void StringBuffer::trimPunctuation() {
    trimSet("-*/@'\"", true, true);
}

void StringBuffer::trimInsideSpaces() {
    check();
    int out = 0;
    for (int i = 0; i < m_dataSize; ++i) {
        char c = m_data[i];
        if (c == '\r' || c == '\t' || c == '\n')
            c = ' ';
        // Compares with the last byte written, not the last one read, so mixed runs of blanks and
        // line ends shrink to one space. A run at either end also leaves one space, since nothing
        // is trimmed.
        if (c == ' ' && out > 0 && m_data[out - 1] == ' ')
            continue;
        m_data[out++] = c;
    }
    m_dataSize = out;
    setTerminator();
}

bool StringBuffer::containsChar(char c) const {
    check();
    // strchr would find the terminator for c = 0 and report a match in every text.
    return c != 0 && std::strchr(m_data, c) != nullptr;
}

bool StringBuffer::containsSubstring(const char *s) const {
    check();
    return s && std::strstr(m_data, s) != nullptr;
}

bool StringBuffer::containsSubstringNoCase(const char *s) const {
    check();
    return s && stristr(m_data, s) != nullptr;
}

bool StringBuffer::matchesWildcard(const char *pattern, bool caseSensitive) const {
    check();
    // The qualified name selects the free function; the plain name would find this member.
    return pattern && vantrel::matchesWildcard(m_data, pattern, caseSensitive);
}

bool StringBuffer::beginsWith(const char *s) const {
    check();
    if (!s)
        return false;
    size_t n = std::strlen(s);
    return n <= static_cast<size_t>(m_dataSize) && std::memcmp(m_data, s, n) == 0;
}

bool StringBuffer::endsWith(const char *s) const {
    check();
    if (!s)
        return false;
    size_t n = std::strlen(s);
    if (n > static_cast<size_t>(m_dataSize))
        return false;
    return std::memcmp(m_data + m_dataSize - n, s, n) == 0;
}

bool StringBuffer::equals(const char *s) const {
    check();
    // Null compares as an empty text. The comparison ends at the first zero byte, whereas equalsSb
    // covers the full length.
    return std::strcmp(m_data, s ? s : "") == 0;
}

bool StringBuffer::equalsSb(const StringBuffer &other) const {
    check();
    other.check();
    return m_dataSize == other.m_dataSize &&
           std::memcmp(m_data, other.m_data, static_cast<size_t>(m_dataSize)) == 0;
}

bool StringBuffer::equalsIgnoreCase(const char *s) const {
    check();
    return stricmpNullSafe(m_data, s) == 0;
}

bool StringBuffer::equalsIgnoreCaseSb(const StringBuffer &other) const {
    check();
    other.check();
    if (m_dataSize != other.m_dataSize)
        return false;
    for (int i = 0; i < m_dataSize; ++i)
        if (toUpperAscii(m_data[i]) != toUpperAscii(other.m_data[i]))
            return false;
    return true;
}

int StringBuffer::compareStr(const char *s) const {
    check();
    return strcmpNullSafe(m_data, s);
}

int StringBuffer::countCharOccurances(char c) const {
    check();
    int n = 0;
    for (int i = 0; i < m_dataSize; ++i)
        if (m_data[i] == c)
            ++n;
    return n;
}

bool StringBuffer::is7bit() const {
    check();
    // Eight bytes at a time: header blocks and bodies are checked whole.
    const size_t n = static_cast<size_t>(m_dataSize);
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, m_data + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= static_cast<unsigned char>(m_data[i]);
    return (any & 0x8080808080808080ull) == 0;
}

// Looks at ASCII letters only, so an empty text or one of digits alone gives true.
bool StringBuffer::hasNoLowercase() const {
    check();
    for (int i = 0; i < m_dataSize; ++i)
        if (m_data[i] >= 'a' && m_data[i] <= 'z')
            return false;
    return true;
}

void StringBuffer::replaceChar(char from, char to) {
    check();
    for (int i = 0; i < m_dataSize; ++i)
        if (m_data[i] == from)
            m_data[i] = to;
}

// A longer set is cut to its first five characters and the rest has no effect.
void StringBuffer::replaceAnyOf5Chars(const char *set, int setCount, char to) {
    check();
    if (!set || setCount < 1)
        return;
    const int n = setCount > 5 ? 5 : setCount;
    // Compared in place: a call per character costs more than the short set's compares.
    for (int i = 0; i < m_dataSize; ++i) {
        const char c = m_data[i];
        for (int k = 0; k < n; ++k) {
            if (c == set[k]) {
                m_data[i] = to;
                break;
            }
        }
    }
}

void StringBuffer::replaceAnyOf20Chars(const char *set, int setCount, char to) {
    check();
    if (!set || setCount < 1)
        return;
    int n = setCount > 20 ? 20 : setCount;
    // memchr takes an explicit count, so the set may itself contain a zero byte.
    for (int i = 0; i < m_dataSize; ++i)
        if (std::memchr(set, m_data[i], static_cast<size_t>(n)))
            m_data[i] = to;
}

bool StringBuffer::replaceFirstOccurance(const char *needle, const char *replacement) {
    check();
    if (!needle || !*needle)
        return false;
    const char *p = std::strstr(m_data, needle);
    if (!p)
        return false;
    int at = static_cast<int>(p - m_data);
    int after = at + static_cast<int>(std::strlen(needle));
    // The tail and the replacement are both copied before the text is cut, since the appends below
    // overwrite the old tail and `replacement` may point into this block. A null replacement just
    // deletes the needle.
    StringBuffer tail(m_data + after, m_dataSize - after, 0);
    StringBuffer repl(replacement);
    m_dataSize = at;
    setTerminator();
    appendN(repl.m_data, repl.m_dataSize);
    appendN(tail.m_data, tail.m_dataSize);
    return true;
}

// Replace-all finds the first occurrence before changing anything, then builds the new text
// in one pass into a fresh block of the step's size. `find` locates the next occurrence;
// `emit` appends the replacement for the match it is given.
template <class Find, class Emit>
int StringBuffer::replaceAllWith(int needleLen, Find find, Emit emit) {
    const char *hit = find(m_data);
    if (!hit)
        return 0;
    StringBuffer out(m_extendSize);
    // The result is usually about as long as the text: one block up front saves the
    // reallocations (and page faults) of growing a large text step by step.
    out.expectNumBytes(m_dataSize);
    const char *pos = m_data;
    int count = 0;
    while (hit) {
        out.appendN(pos, static_cast<int>(hit - pos));
        emit(out, hit);
        ++count;
        // Continues after the match in the old text, so matches do not overlap and inserted text
        // is not searched again. Replacing aa in aaa counts one match and keeps the last a.
        pos = hit + needleLen;
        hit = *pos ? find(pos) : nullptr;
    }
    // Copies the remainder by length, so bytes behind an embedded zero are kept, although the
    // search did not reach them.
    out.appendN(pos, m_dataSize - static_cast<int>(pos - m_data));
    // Take the new block over; the old one goes with `out`.
    swapContent(out);
    return count;
}

namespace {

// Case-sensitive search in a zero-terminated text whose end is known: the same answers as
// strstr, but without its per-call set-up cost, which dominates replace-all on short needles.
class TextFinder {
public:
    // Stores pointers and measures the text once. Both strings must stay unchanged while it is in
    // use, which replaceAllWith ensures by writing to a separate buffer.
    TextFinder(const char *text, const char *needle)
        : m_end(text + std::strlen(text)), m_needle(needle), m_length(std::strlen(needle)) {}

    const char *operator()(const char *from) const {
        while (static_cast<size_t>(m_end - from) >= m_length) {
            // memchr jumps to the next byte that could start a match, and memcmp then confirms the
            // whole needle.
            const void *hit = std::memchr(from, m_needle[0], static_cast<size_t>(m_end - from));
            if (!hit)
                return nullptr;
            const char *candidate = static_cast<const char *>(hit);
            // Any later candidate would have even less text after it, so the search can end here.
            if (static_cast<size_t>(m_end - candidate) < m_length)
                return nullptr;
            if (std::memcmp(candidate, m_needle, m_length) == 0)
                return candidate;
            from = candidate + 1;
        }
        return nullptr;
    }

private:
    const char *m_end;
    const char *m_needle;
    size_t m_length;
};

} // namespace

int StringBuffer::replaceAllOccurances(const char *needle, const char *replacement) {
    check();
    // An empty needle would match without moving on, so the replace-all methods refuse it. Both
    // arguments may point into this buffer, because its text stays unchanged until the swap.
    if (!needle || !*needle)
        return 0;
    int needleLen = static_cast<int>(std::strlen(needle));
    const char *repl = replacement ? replacement : "";
    int replLen = static_cast<int>(std::strlen(repl));
    return replaceAllWith(
        needleLen, TextFinder(m_data, needle),
        [repl, replLen](StringBuffer &out, const char *) { out.appendN(repl, replLen); });
}

int StringBuffer::replaceAllWithChar(const char *needle, char c) {
    check();
    if (!needle || !*needle)
        return 0;
    int needleLen = static_cast<int>(std::strlen(needle));
    return replaceAllWith(needleLen, TextFinder(m_data, needle),
                          [c](StringBuffer &out, const char *) { out.appendChar(c); });
}

int StringBuffer::replaceAllOccurancesNoCase(const char *needle, const char *replacement) {
    check();
    if (!needle || !*needle)
        return 0;
    int needleLen = static_cast<int>(std::strlen(needle));
    const char *repl = replacement ? replacement : "";
    int replLen = static_cast<int>(std::strlen(repl));
    return replaceAllWith(
        needleLen, [needle](const char *from) { return stristr(from, needle); },
        [repl, replLen](StringBuffer &out, const char *) { out.appendN(repl, replLen); });
}

// Changes characters inside the matches only and keeps the rest and the length. With needle "a b",
// from ' ' and to '_', the text A B c becomes A_B c.
int StringBuffer::replaceCharInMatchesNoCase(const char *needle, char from, char to) {
    check();
    if (!needle || !*needle)
        return 0;
    int needleLen = static_cast<int>(std::strlen(needle));
    return replaceAllWith(
        needleLen, [needle](const char *at) { return stristr(at, needle); },
        [needleLen, from, to](StringBuffer &out, const char *match) {
            for (int i = 0; i < needleLen; ++i)
                out.appendChar(match[i] == from ? to : match[i]);
        });
}

// Treats each byte as Latin-1, so a UTF-8 lead byte such as 0xC3 would become 0xE3.
// toLowerCaseAscii leaves bytes above 127 alone and suits UTF-8 text.
void StringBuffer::toLowerCase() {
    check();
    for (char *p = m_data; *p; ++p)
        *p = static_cast<char>(lowerLatin1(static_cast<unsigned char>(*p)));
}

void StringBuffer::toLowerCaseAscii() {
    check();
    for (int i = 0; i < m_dataSize; ++i) {
        if (m_data[i] >= 'A' && m_data[i] <= 'Z')
            m_data[i] = static_cast<char>(m_data[i] + 32);
    }
}

void StringBuffer::toUpperCase() {
    check();
    for (char *p = m_data; *p; ++p)
        *p = static_cast<char>(upperLatin1(static_cast<unsigned char>(*p)));
}

// Raises the first letter and each one after a space, line feed, hyphen or tab, and leaves the
// others as they are: well-known o'neil becomes Well-Known O'neil.
void StringBuffer::capitalizeWords() {
    check();
    bool startOfWord = true;
    for (char *p = m_data; *p; ++p) {
        if (startOfWord)
            *p = static_cast<char>(upperLatin1(static_cast<unsigned char>(*p)));
        startOfWord = *p == ' ' || *p == '\n' || *p == '-' || *p == '\t';
    }
}

// Applies English spelling rules to the last letters: box gives boxes, city cities, day days, leaf
// leaves and knife knives. A word that ends in s is left alone, and only lower-case endings are
// recognised.
void StringBuffer::pluralize() {
    check();
    int n = m_dataSize;
    if (n == 0)
        return;
    char last = m_data[n - 1];
    char prev = n >= 2 ? m_data[n - 2] : 0;
    if (last == 's')
        return;
    if (last == 'x' || last == 'z' || (last == 'h' && (prev == 'c' || prev == 's'))) {
        append("es");
    } else if (last == 'y' && n >= 2 && !std::strchr("aeiou", prev)) {
        shorten(1);
        append("ies");
    } else if (last == 'f') {
        shorten(1);
        append("ves");
    } else if (last == 'e' && prev == 'f') {
        shorten(2);
        append("ves");
    } else {
        appendChar('s');
    }
}

void StringBuffer::toCRLF() {
    check();
    // Without this step an existing CR LF would become CR CR LF. It also drops a carriage return
    // that stands alone, while toLF keeps such a one.
    removeCharOccurances('\r');
    replaceAllOccurances("\n", "\r\n");
}

void StringBuffer::toLF() {
    check();
    replaceAllOccurances("\r\n", "\n");
}

void StringBuffer::indentLines(char c, int count) {
    check();
    if (count < 1)
        return;
    // The prefix is put after every line feed and once before the first line, so a\nb with two
    // spaces gets both lines indented. A text that ends in a line feed ends with a bare prefix.
    StringBuffer prefix;
    prefix.appendCharN(c, count);
    StringBuffer lineEnd("\n");
    lineEnd.appendSb(prefix);
    replaceAllOccurances("\n", lineEnd.getString());
    prepend(prefix.getString());
}

// Quotes and backslashes only protect delimiters and stay in the parts. With ',' and quotes on,
// the text a,"b,c", gives a, then "b,c", then an empty part. An empty text gives no parts at all.
void StringBuffer::split(ExtPtrArray &out, char delimiter, bool quotes,
                         bool backslashEscapes) const {
    check();
    if (m_dataSize == 0)
        return;
    StringBuffer *part = new StringBuffer();
    bool escaped = false;
    bool inQuotes = false;
    for (const char *p = m_data; *p; ++p) {
        char c = *p;
        // The character after a backslash is taken as it is, so it can neither end the part nor
        // toggle the quotes.
        if (backslashEscapes && escaped) {
            part->appendChar(c);
            escaped = false;
        } else if (backslashEscapes && c == '\\') {
            part->appendChar(c);
            escaped = true;
        } else if (quotes && c == '"') {
            part->appendChar(c);
            inQuotes = !inQuotes;
        } else if (c == delimiter && !inQuotes) {
            part->minimizeMemoryUsage();
            out.append(part);
            part = new StringBuffer();
        } else {
            part->appendChar(c);
        }
    }
    // The last part is added even when empty, so n active delimiters give n + 1 parts.
    out.append(part);
}

void StringBuffer::splitOnString(const StringBuffer &delimiter, ExtPtrArray &out,
                                 int maxParts) const {
    check();
    delimiter.check();
    StringBuffer copy(*this);
    const char *text = copy.getString();
    const char *delim = delimiter.getString();
    size_t dlen = std::strlen(delim);
    if (dlen == 0) {
        if (*text)
            out.append(new StringBuffer(text));
        return;
    }
    const char *p = text;
    int parts = 0;
    while (*p) {
        // Skips leading and repeated delimiters, so unlike split this gives no empty parts:
        // ::a::::b split on :: yields a and b.
        if (std::strncmp(p, delim, dlen) == 0) {
            p += dlen;
            continue;
        }
        const char *next = std::strstr(p, delim);
        size_t len = next ? static_cast<size_t>(next - p) : std::strlen(p);
        out.append(new StringBuffer(p, static_cast<int>(len), 0));
        ++parts;
        // Once the limit is reached the remaining text is dropped, not joined to the last part.
        // Zero or a negative limit means no limit.
        if (maxParts > 0 && parts >= maxParts)
            return;
        if (!next)
            return;
        p = next + dlen;
    }
}

void StringBuffer::tokenize(ExtPtrArray &out, const char *punctuation) const {
    check();
    if (m_dataSize == 0)
        return;
    const char *punct = punctuation ? punctuation : "";
    StringBuffer *token = new StringBuffer();
    // Adds the token only when it has text, so a run of white space gives no empty tokens. `token`
    // is captured by reference because the lambda replaces the pointer.
    auto flush = [&out, &token]() {
        if (token->getSize() > 0) {
            out.append(token);
            token = new StringBuffer();
        }
    };
    bool escaped = false;
    bool inQuotes = false;
    for (const char *p = m_data; *p; ++p) {
        char c = *p;
        // Escapes count inside and outside quotes: an escaped quote does not toggle the state, and
        // an escaped blank does not end the token.
        if (escaped) {
            token->appendChar(c);
            escaped = false;
        } else if (c == '\\') {
            token->appendChar(c);
            escaped = true;
        } else if (c == '"') {
            token->appendChar(c);
            inQuotes = !inQuotes;
        } else if (inQuotes) {
            token->appendChar(c);
        } else if (isWhite(c)) {
            flush();
        } else if (std::strchr(punct, c)) {
            // Ends the token before the punctuation character, which then becomes a token of its
            // own.
            flush();
            token->appendChar(c);
            out.append(token);
            token = new StringBuffer();
        } else {
            token->appendChar(c);
        }
    }
    // The last token is added even when empty, as happens after trailing white space or
    // punctuation.
    out.append(token);
}

void StringBuffer::tokenizeCode(ExtPtrArray &out) const {
    // The text a=b; gives a, =, b and ; followed by the empty last token.
    tokenize(out, "*;(){}&+=[],!~");
}

void StringBuffer::splitNameValue(StringBuffer &name, StringBuffer &value) const {
    check();
    // Both results are cleared before the text is read, so neither may be this buffer.
    name.clear();
    value.clear();
    const char *p = m_data;
    while (isWhite(*p))
        ++p;
    // Only the first '=' separates, so a=b=c gives the value b=c. Without one, the whole text is
    // the name and the value stays empty.
    const char *eq = std::strchr(p, '=');
    if (!eq) {
        name.append(p);
        name.trimWhitespace();
        return;
    }
    name.appendN(p, static_cast<int>(eq - p));
    name.trimWhitespace();
    p = eq + 1;
    while (isWhite(*p))
        ++p;
    if (*p == '"')
        ++p;
    value.append(p);
    // Trimming comes before the quote test, because a blank after the closing quote would hide it.
    // At most one quote is removed from each end: charset = "utf-8" gives utf-8.
    value.trimWhitespace();
    if (value.lastChar() == '"')
        value.shorten(1);
}

// Like the other appendLeading methods, returns the number of bytes taken, by which the caller can
// advance its own pointer.
int StringBuffer::appendLeadingDigits(const char *s) {
    check();
    return appendLeading(*this, s, isDigit);
}

int StringBuffer::appendLeadingHexDigits(const char *s) {
    check();
    return appendLeading(*this, s, isHexDigit);
}

int StringBuffer::appendLeadingWhitespace(const char *s) {
    check();
    return appendLeading(*this, s, isWhite);
}

int StringBuffer::appendLeadingIdentifier(const char *s) {
    check();
    // A digit is accepted in first place too, so 9a counts as an identifier here.
    return appendLeading(*this, s, [](char c) { return isLetter(c) || isDigit(c) || c == '_'; });
}

int StringBuffer::appendLeadingLetters(const char *s) {
    check();
    return appendLeading(*this, s, isLetter);
}

int StringBuffer::appendLeadingAlphanumerics(const char *s) {
    check();
    return appendLeading(*this, s, [](char c) { return isLetter(c) || isDigit(c); });
}

void StringBuffer::encodeXmlEntities4() {
    check();
    // The ampersand has to go first, else the entities written below would be encoded again and <
    // would end as &amp;lt;. A second call on the same text does encode it twice.
    replaceAllOccurances("&", "&amp;");
    replaceAllOccurances("<", "&lt;");
    replaceAllOccurances(">", "&gt;");
    replaceAllOccurances("\"", "&quot;");
}

// Turns each pair of digits into one byte, so 4a4B gives 0x4A and 0x4B. The text must consist of
// hex digits, since digit() computes a value for any character and reports no error.
void StringBuffer::hexStringToBinary(DataBuffer &out) const {
    check();
    auto digit = [](unsigned char c) -> unsigned {
        if (c <= '9')
            return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<unsigned>(c - 'a' + 10);
        return static_cast<unsigned>(c - 55);
    };
    // Collects the bytes in batches of 500, so that `out` is not extended for each single byte.
    unsigned char block[500];
    uint32_t used = 0;
    // A last digit without a partner is ignored.
    for (int i = 0; i + 1 < m_dataSize; i += 2) {
        unsigned hi = digit(static_cast<unsigned char>(m_data[i]));
        unsigned lo = digit(static_cast<unsigned char>(m_data[i + 1]));
        block[used++] = static_cast<unsigned char>((hi * 16 + lo) & 0xFF);
        if (used == sizeof block) {
            out.append(block, used);
            used = 0;
        }
    }
    if (used > 0)
        out.append(block, used);
}

void StringBuffer::appendOsErrorText(uint32_t code) {
    check();
    std::string text = platform::errorText(code);
    if (text.empty())
        return;
    append(text);
    // Trims the whole buffer, so white space at the start of the earlier text goes too, not just
    // the line end of the message.
    trimWhitespace();
}

void StringBuffer::appendLastWindowsError() {
    // Call this right after the failing system call, as a later one may overwrite the stored error
    // code.
    appendOsErrorText(platform::getLastError());
}

} // namespace vantrel
