#include "foundation/containers/DataBuffer.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"
#include "foundation/files/CF.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/files/File.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

constexpr uint64_t kMaxSize = UINT32_MAX;
// A loaded file keeps 4 zero bytes after its content inside the 32-bit capacity.
constexpr uint64_t kMaxLoad = kMaxSize - 4;
// The smallest block an over-allocating append grows to, so that a text built byte by byte does
// not reallocate for each of its first bytes.
constexpr uint64_t kSmallestGrowth = 32;
constexpr uint32_t kPadBlock = 16;
// Blocks that data is received into start on a cache-line boundary from this size on (see
// vtTryAllocAligned and ensureCapacityAligned).
constexpr uint64_t kAlignedFrom = 64 * 1024;

bool isAligned(const void *p) {
    return (reinterpret_cast<uintptr_t>(p) & (kVtBlockAlignment - 1)) == 0;
}

// A new block of n bytes, aligned when asked for and large.
void *tryAllocBlock(uint64_t n, bool align) {
    return align && n >= kAlignedFrom ? vtTryAllocAligned(static_cast<size_t>(n))
                                      : vtTryAlloc(static_cast<size_t>(n));
}
// toHexString hands its text over in pieces of this many characters.
constexpr size_t kHexPiece = 500;

enum class Encoding { Unknown, Base64, QuotedPrintable, Hex, Url };

// Names are trimmed of blanks, TAB, CR and LF and compared without regard to case.
Encoding encodingByName(const char *name) {
    if (!name)
        return Encoding::Unknown;
    StringBuffer sb(name);
    sb.trimWhitespace();
    if (sb.equalsIgnoreCase("base64") || sb.equalsIgnoreCase("base-64"))
        return Encoding::Base64;
    if (sb.equalsIgnoreCase("qp") || sb.equalsIgnoreCase("quoted-printable"))
        return Encoding::QuotedPrintable;
    if (sb.equalsIgnoreCase("hex") || sb.equalsIgnoreCase("hexidecimal"))
        return Encoding::Hex;
    if (sb.equalsIgnoreCase("url"))
        return Encoding::Url;
    return Encoding::Unknown;
}

// The thread's last OS error text, logged as an error.
void logOsError(LogBase *log) {
    if (!log)
        return;
    StringBuffer err;
    err.appendLastWindowsError();
    log->logError(err.getString());
}

// A failed file operation: the message, the path and the thread's last OS error text.
void logFileFailure(LogBase *log, const char *message, const char *pathUtf8) {
    if (!log)
        return;
    StringBuffer err;
    err.appendLastWindowsError();
    log->logError(message);
    log->logData("filename", pathUtf8);
    log->logData("osErrorInfo", err.getString());
}

// Opens through the file-system layer, which logs why an open fails.
bool openForReading(platform::File &file, const char *pathUtf8, LogBase *log) {
    file = FileSys::openForReadingUtf8(pathUtf8, log);
    return file.isOpen();
}

void logTooLarge(LogBase *log, const char *pathUtf8, uint64_t size) {
    if (!log)
        return;
    log->logError("File is too large to load into memory");
    log->logData("filename", pathUtf8);
    log->logData("numBytes", std::to_string(size).c_str());
}

void putLe16(unsigned char *out, char16_t unit) {
    out[0] = static_cast<unsigned char>(unit & 0xFF);
    out[1] = static_cast<unsigned char>(unit >> 8);
}

} // namespace

void DataBuffer::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "DataBuffer");
}

DataBuffer::DataBuffer() = default;

DataBuffer::DataBuffer(const DataBuffer &other) : VantrelObject(other) {
    other.check();
    if (other.m_capacity == 0 || !other.m_data)
        return;
    m_data = static_cast<unsigned char *>(vtAllocZeroed(other.m_capacity));
    if (other.m_size)
        std::memcpy(m_data, other.m_data, other.m_size);
    m_size = other.m_size;
    m_capacity = other.m_capacity;
}

DataBuffer::DataBuffer(void *block, uint32_t n) {
    if (!block)
        return;
    m_data = static_cast<unsigned char *>(block);
    m_size = n;
    m_capacity = n;
}

DataBuffer::DataBuffer(uint32_t n) {
    if (n == 0)
        return;
    m_data = static_cast<unsigned char *>(vtAllocZeroed(n));
    m_capacity = n;
}

DataBuffer &DataBuffer::operator=(const DataBuffer &other) {
    copyFrom(other);
    return *this;
}

DataBuffer::~DataBuffer() {
    check();
    if (!m_borrowed)
        vtFree(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_magic = 0;
}

uint32_t DataBuffer::getSize() const {
    check();
    return m_size;
}

uint32_t DataBuffer::getCapacity() const {
    check();
    return m_capacity;
}

unsigned char *DataBuffer::getData2() {
    check();
    return m_data;
}

const unsigned char *DataBuffer::getData2() const {
    check();
    return m_data;
}

unsigned char *DataBuffer::getDataSafe() {
    check();
    if (!m_data) {
        m_data = static_cast<unsigned char *>(vtAllocZeroed(4));
        m_capacity = 4;
        m_size = 0;
        m_borrowed = false;
    }
    return m_data;
}

unsigned char *DataBuffer::getDataAt2(int64_t i) {
    check();
    if (!m_data || i < 0 || i >= static_cast<int64_t>(m_size))
        return nullptr;
    return m_data + i;
}

unsigned char DataBuffer::byteAt(int64_t i) const {
    check();
    if (!m_data || i < 0 || i >= static_cast<int64_t>(m_size))
        return 0;
    return m_data[i];
}

unsigned char DataBuffer::firstByte() const {
    check();
    return m_size ? m_data[0] : 0;
}

unsigned char DataBuffer::lastByte() const {
    check();
    return m_size ? m_data[m_size - 1] : 0;
}

bool DataBuffer::containsChar(unsigned char b) const {
    check();
    return m_size && std::memchr(m_data, b, m_size) != nullptr;
}

// An empty or null pattern is found nowhere.
const unsigned char *DataBuffer::findBytes(const void *p, uint32_t n) const {
    check();
    if (!p || n == 0 || n > m_size)
        return nullptr;
    const auto *needle = static_cast<const unsigned char *>(p);
    const unsigned char *end = m_data + (m_size - n) + 1;
    for (const unsigned char *at = m_data; at < end; ++at) {
        at = static_cast<const unsigned char *>(std::memchr(at, needle[0], end - at));
        if (!at)
            return nullptr;
        if (std::memcmp(at, needle, n) == 0)
            return at;
    }
    return nullptr;
}

bool DataBuffer::is7bit() const {
    check();
    for (uint32_t i = 0; i < m_size; ++i)
        if (m_data[i] & 0x80)
            return false;
    return true;
}

bool DataBuffer::allOddBytesZero() const {
    check();
    if (m_size == 0)
        return false;
    for (uint32_t i = 1; i < m_size; i += 2)
        if (m_data[i] != 0)
            return false;
    return true;
}

bool DataBuffer::isValidObject() const {
    return m_magic == kCheckByte;
}

void DataBuffer::clear() {
    check();
    m_size = 0;
}

uint32_t DataBuffer::shorten(uint32_t n) {
    check();
    m_size -= std::min(n, m_size);
    return m_size;
}

void DataBuffer::setDataSize(uint32_t n) {
    check();
    m_size = std::min(n, m_capacity);
}

bool DataBuffer::ensureCapacity(uint32_t n) {
    check();
    if (m_capacity < n)
        return reallocate(n);
    return true;
}

bool DataBuffer::ensureCapacityAligned(uint32_t n) {
    check();
    if (m_capacity < n || (n >= kAlignedFrom && m_data && !m_borrowed && !isAligned(m_data)))
        return reallocate(std::max(n, m_capacity), true);
    return true;
}

void DataBuffer::shrinkToFit() {
    check();
    if (static_cast<uint64_t>(m_capacity) > static_cast<uint64_t>(m_size) + 4)
        reallocate(static_cast<uint64_t>(m_size) + 4);
}

// A new owned block of exactly n bytes holding the content; a borrowed block is left alone.
// When memory runs out the buffer stays as it was and the answer is false.
bool DataBuffer::reallocate(uint64_t n, bool align, bool appended) {
    if (n > kMaxSize)
        return false;
    uint32_t keep = static_cast<uint32_t>(std::min<uint64_t>(m_size, n));
    unsigned char *block;
    const bool large = align && n >= kAlignedFrom;
    if (m_data && !m_borrowed && (!large || isAligned(m_data))) {
        // An owned block grows in place where the allocator can, else moves with its content.
        // An aligned block stays aligned in place and when the allocator remaps it; one moved
        // elsewhere is moved once more when it has to be aligned.
        if (appended) {
            block = static_cast<unsigned char *>(
                vtTryGrowAppended(m_data, static_cast<size_t>(n), m_growState));
        } else {
            block = static_cast<unsigned char *>(vtTryRealloc(m_data, static_cast<size_t>(n)));
            m_growState = 0;
        }
        if (!block)
            return false;
        if (large && !isAligned(block)) {
            if (auto *aligned = static_cast<unsigned char *>(vtTryAllocAligned(n))) {
                std::memcpy(aligned, block, keep);
                vtFree(block);
                block = aligned;
                m_growState = 0;
            }
        }
    } else {
        m_growState = 0;
        block = static_cast<unsigned char *>(tryAllocBlock(n, align));
        if (!block)
            return false;
        if (keep)
            std::memcpy(block, m_data, keep);
        if (!m_borrowed)
            vtFree(m_data);
    }
    m_data = block;
    m_size = keep;
    m_capacity = static_cast<uint32_t>(n);
    m_borrowed = false;
    return true;
}

// Makes room for `extra` more bytes. Without slack the block grows to exactly what is needed.
// With slack it grows to at least one and a half times the content (and kSmallestGrowth), so
// that a buffer built by many appends reallocates a logarithmic number of times, while a
// buffer filled by one append takes no more than its bytes. The slack is clipped at the 32-bit
// limit; content that would pass it is refused. False, the buffer unchanged, when the block
// cannot grow.
bool DataBuffer::growFor(uint64_t extra, bool slack) {
    uint64_t needed = static_cast<uint64_t>(m_size) + extra;
    if (needed > kMaxSize)
        return false;
    if (needed <= m_capacity && m_data)
        return true;
    uint64_t target = needed;
    if (slack)
        target = std::max({needed, static_cast<uint64_t>(m_size) + m_size / 2, kSmallestGrowth});
    return reallocate(std::min(target, kMaxSize), false, slack);
}

bool DataBuffer::allocateForLoad(uint64_t count, LogBase *log) {
    freeData();
    const size_t bytes = static_cast<size_t>(count + 4);
    auto *block = static_cast<unsigned char *>(vtTryAlloc(bytes));
    if (!block) {
        if (log) {
            log->logError("Out of memory");
            log->logData("numBytes", std::to_string(bytes).c_str());
        }
        return false;
    }
    std::memset(block, 0, bytes);
    m_data = block;
    m_capacity = static_cast<uint32_t>(bytes);
    m_size = static_cast<uint32_t>(count);
    return true;
}

void DataBuffer::freeData() {
    check();
    if (!m_borrowed)
        vtFree(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_borrowed = false;
    m_growState = 0;
}

void DataBuffer::forgetData() {
    check();
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_borrowed = false;
    m_growState = 0;
}

// A borrowed block is not ours to hand over: the caller gets an owned copy instead, so that
// whatever is returned can always be released with vtFree.
unsigned char *DataBuffer::detachData() {
    check();
    unsigned char *block = m_data;
    if (block && m_borrowed) {
        block = static_cast<unsigned char *>(vtAlloc(m_size ? m_size : 1));
        if (m_size)
            std::memcpy(block, m_data, m_size);
    }
    forgetData();
    return block;
}

void DataBuffer::takeData(void *block, uint32_t n) {
    check();
    if (block != m_data && !m_borrowed)
        vtFree(m_data);
    m_borrowed = false;
    m_growState = 0;
    m_data = static_cast<unsigned char *>(block);
    m_size = block ? n : 0;
    m_capacity = m_size;
}

void DataBuffer::borrowData(const void *p, uint32_t n) {
    check();
    if (!m_borrowed)
        vtFree(m_data);
    m_data = static_cast<unsigned char *>(const_cast<void *>(p));
    m_size = p ? n : 0;
    m_capacity = m_size;
    m_borrowed = p != nullptr;
    m_growState = 0;
}

void DataBuffer::borrowBlock(void *p, uint32_t capacity) {
    borrowData(p, capacity);
    m_size = 0;
}

void DataBuffer::takeBuffer(DataBuffer &other) {
    check();
    other.check();
    if (&other == this)
        return;
    if (!m_borrowed)
        vtFree(m_data);
    m_data = other.m_data;
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    m_borrowed = other.m_borrowed;
    m_growState = other.m_growState;
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_capacity = 0;
    other.m_borrowed = false;
    other.m_growState = 0;
}

void DataBuffer::moveFrom(DataBuffer *other) {
    check();
    if (!other) {
        m_size = 0;
        return;
    }
    takeBuffer(*other);
}

void DataBuffer::takeStringBuffer(StringBuffer &sb) {
    check();
    int length = 0;
    char *block = sb.detachBuffer(&length);
    takeData(block, static_cast<uint32_t>(length));
}

bool DataBuffer::assign(const void *p, uint32_t n) {
    check();
    if (!p || n == 0) {
        freeData();
        return true;
    }
    // The source may lie inside the current block, so it is copied before that is freed.
    auto *block = static_cast<unsigned char *>(vtTryAlloc(n));
    if (!block)
        return false;
    std::memcpy(block, p, n);
    takeData(block, n);
    return true;
}

bool DataBuffer::copyFrom(const DataBuffer &other) {
    check();
    other.check();
    if (&other == this)
        return true;
    if (other.m_capacity == 0 || !other.m_data) {
        freeData();
        return true;
    }
    auto *block = static_cast<unsigned char *>(vtTryAlloc(other.m_capacity));
    if (!block)
        return false;
    std::memset(block + other.m_size, 0, other.m_capacity - other.m_size);
    if (other.m_size)
        std::memcpy(block, other.m_data, other.m_size);
    if (!m_borrowed)
        vtFree(m_data);
    m_data = block;
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    m_borrowed = false;
    m_growState = 0;
    return true;
}

bool DataBuffer::setFromString(const char *text) {
    check();
    m_size = 0;
    if (!text)
        return true;
    size_t len = std::strlen(text);
    if (len > kMaxSize)
        return false;
    return append(text, static_cast<uint32_t>(len));
}

bool DataBuffer::appendGrowing(const void *p, uint32_t n, bool slack) {
    check();
    if (!p || n == 0)
        return true;
    const auto *src = static_cast<const unsigned char *>(p);
    // Appending a part of this buffer: the growth would free the source, so find it again.
    bool inside = m_data && src >= m_data && src < m_data + m_capacity;
    size_t offset = inside ? static_cast<size_t>(src - m_data) : 0;
    if (!growFor(n, slack))
        return false;
    if (inside)
        src = m_data + offset;
    std::memmove(m_data + m_size, src, n);
    m_size += n;
    return true;
}

bool DataBuffer::appendSlow(const void *p, uint32_t n) {
    return appendGrowing(p, n, true);
}

bool DataBuffer::appendBufferSlow(const DataBuffer &other) {
    check();
    other.check();
    if (other.m_size == 0)
        return true;
    return append(other.m_data, other.m_size);
}

bool DataBuffer::appendStringSlow(const std::string &bytes) {
    check();
    if (bytes.size() > kMaxSize)
        return false;
    return append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool DataBuffer::appendSb(const StringBuffer &sb) {
    check();
    if (sb.getSize() <= 0)
        return true;
    return append(sb.getString(), static_cast<uint32_t>(sb.getSize()));
}

bool DataBuffer::appendCharSlow(unsigned char b) {
    check();
    if (!growFor(1, true))
        return false;
    m_data[m_size++] = b;
    return true;
}

bool DataBuffer::appendExactSlow(const void *p, uint32_t n) {
    return appendGrowing(p, n, false);
}

// UTF-16 units are stored little-endian whatever the host's byte order.
bool DataBuffer::appendBstr(const std::u16string &text) {
    check();
    if (text.empty())
        return true;
    uint64_t bytes = static_cast<uint64_t>(text.size()) * 2;
    if (!growFor(bytes, true))
        return false;
    for (char16_t unit : text) {
        putLe16(m_data + m_size, unit);
        m_size += 2;
    }
    return true;
}

bool DataBuffer::appendWideZ(const char16_t *text) {
    check();
    uint64_t units = 0;
    if (text)
        while (text[units])
            ++units;
    if (!growFor((units + 1) * 2, true))
        return false;
    for (uint64_t i = 0; i < units; ++i) {
        putLe16(m_data + m_size, text[i]);
        m_size += 2;
    }
    m_data[m_size++] = 0;
    m_data[m_size++] = 0;
    return true;
}

void DataBuffer::removeHead(uint32_t n) {
    check();
    if (n == 0)
        return;
    if (n >= m_size) {
        m_size = 0;
        return;
    }
    std::memmove(m_data, m_data + n, m_size - n);
    m_size -= n;
}

void DataBuffer::removeChunk(int64_t index, int64_t count) {
    check();
    if (index < 0 || count <= 0 || index >= static_cast<int64_t>(m_size))
        return;
    if (count >= static_cast<int64_t>(m_size) - index) {
        m_size = static_cast<uint32_t>(index);
        return;
    }
    uint64_t tail = static_cast<uint64_t>(static_cast<int64_t>(m_size) - index - count);
    std::memmove(m_data + index, m_data + index + count, tail);
    m_size -= static_cast<uint32_t>(count);
}

void DataBuffer::replaceChar(unsigned char from, unsigned char to) {
    check();
    for (uint32_t i = 0; i < m_size; ++i)
        if (m_data[i] == from)
            m_data[i] = to;
}

// Reverses each whole 4-byte group; a 2-byte tail is swapped, a 3-byte tail has its first and
// third bytes swapped, a 1-byte tail stays.
void DataBuffer::byteSwap4321() {
    check();
    uint32_t i = 0;
    for (; i + 4 <= m_size; i += 4) {
        std::swap(m_data[i], m_data[i + 3]);
        std::swap(m_data[i + 1], m_data[i + 2]);
    }
    uint32_t tail = m_size - i;
    if (tail == 2)
        std::swap(m_data[i], m_data[i + 1]);
    else if (tail == 3)
        std::swap(m_data[i], m_data[i + 2]);
}

void DataBuffer::dropOddBytes() {
    check();
    uint32_t out = 0;
    for (uint32_t i = 0; i < m_size; i += 2)
        m_data[out++] = m_data[i];
    m_size = out;
}

// Content that would pass the 32-bit size when doubled is left as it is.
void DataBuffer::widenLatin1() {
    check();
    if (m_size == 0)
        return;
    uint64_t doubled = static_cast<uint64_t>(m_size) * 2;
    if (doubled > kMaxSize)
        return;
    auto *block = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(doubled)));
    for (uint32_t i = 0; i < m_size; ++i) {
        block[2 * i] = m_data[i];
        block[2 * i + 1] = 0;
    }
    takeData(block, static_cast<uint32_t>(doubled));
}

// UTF-16LE to UTF-8; what converted is kept even when the result is false.
bool DataBuffer::unicodeToUtf8(StringBuffer &out) const {
    check();
    out.clear();
    if (m_size == 0)
        return true;
    DataBuffer converted;
    bool ok = EncodingConvert().EncConvert(1200, 65001, m_data, m_size, converted);
    return out.appendDb(converted) && ok;
}

// As unicodeToUtf8, with the ANSI code page as the target.
bool DataBuffer::unicodeToAnsi(StringBuffer &out) const {
    check();
    out.clear();
    if (m_size == 0)
        return true;
    DataBuffer converted;
    bool ok = EncodingConvert().codePageToAnsi(1200, m_data, m_size, converted);
    return out.appendDb(converted) && ok;
}

void DataBuffer::toHexString(StringBuffer &out) const {
    check();
    static const char kDigits[] = "0123456789ABCDEF";
    if (static_cast<uint64_t>(m_size) * 2 <= static_cast<uint64_t>(INT_MAX) - 2)
        out.expectNumBytes(static_cast<int>(m_size * 2));
    char piece[kHexPiece];
    size_t used = 0;
    for (uint32_t i = 0; i < m_size; ++i) {
        piece[used++] = kDigits[m_data[i] >> 4];
        piece[used++] = kDigits[m_data[i] & 0x0F];
        if (used == kHexPiece) {
            if (!out.appendN(piece, static_cast<int>(used)))
                return;
            used = 0;
        }
    }
    if (used)
        out.appendN(piece, static_cast<int>(used));
}

// The decoded bytes go through a temporary buffer and are appended whatever the decoder said.
void DataBuffer::appendEncoded(const char *text, const char *encodingName) {
    check();
    DataBuffer decoded;
    Encoding encoding = encodingByName(encodingName);
    StringBuffer sb(text);
    if (encoding != Encoding::Url)
        sb.trimWhitespace();
    uint32_t length = static_cast<uint32_t>(sb.getSize());
    switch (encoding) {
    case Encoding::Hex:
        sb.hexStringToBinary(decoded);
        break;
    case Encoding::Base64:
        ContentCoding::decodeBase64ToDb(sb.getString(), length, decoded);
        break;
    case Encoding::QuotedPrintable:
        ContentCoding::decodeQuotedPrintableToDb(sb.getString(), length, decoded);
        break;
    case Encoding::Url:
        VantrelUrl::urlDecode(sb, decoded);
        break;
    case Encoding::Unknown:
        break;
    }
    append(decoded);
}

// Appends the content in the named encoding; an unknown name clears the output.
void DataBuffer::encodeTo(StringBuffer &out, const char *encodingName) const {
    check();
    ContentCoding coding;
    switch (encodingByName(encodingName)) {
    case Encoding::Hex:
        toHexString(out);
        break;
    case Encoding::Base64:
        coding.encodeBase64NoCrLf(m_data, m_size, out);
        break;
    case Encoding::QuotedPrintable:
        coding.encodeQuotedPrintable(m_data, m_size, out);
        break;
    case Encoding::Url:
        VantrelUrl::urlEncode(*this, out);
        break;
    case Encoding::Unknown:
        out.clear();
        break;
    }
}

// Schemes, block size 16, r = size mod 16:
//   0  16 - r bytes (a whole block when r = 0), each equal to the count (PKCS#7, RFC 5652 6.3)
//   1  the same count: pseudo-random bytes, then one byte equal to the count
//   2  16 - r pseudo-random bytes (none when r = 0)
//   3  16 - r zero bytes (none when r = 0)
//   4  16 - r blanks (none when r = 0)
// Random pad bytes come from the kernel generator: pad bytes end up next to secrets.
// False for another scheme (nothing appended) or when the buffer cannot grow.
bool DataBuffer::appendPadding(int scheme) {
    check();
    if (scheme < 0 || scheme > 4)
        return false;
    uint32_t r = m_size % kPadBlock;
    uint32_t n = kPadBlock - r;
    if (r == 0 && scheme >= 2)
        n = 0;
    if (n == 0)
        return true;
    if (!growFor(n, false))
        return false;
    unsigned char *pad = m_data + m_size;
    switch (scheme) {
    case 0:
        std::memset(pad, static_cast<int>(n), n);
        break;
    case 1:
        if (n > 1 && !platform::secureRandomBytes(pad, n - 1))
            return false;
        pad[n - 1] = static_cast<unsigned char>(n);
        break;
    case 2:
        if (!platform::secureRandomBytes(pad, n))
            return false;
        break;
    case 3:
        std::memset(pad, 0, n);
        break;
    default:
        std::memset(pad, ' ', n);
        break;
    }
    m_size += n;
    return true;
}

// Scheme 0 removes the pad only when the last byte n is 1..16, no larger than the size, and
// all n pad bytes equal n; otherwise nothing changes and `ok` is set false. Scheme 1 removes
// as many bytes as the last one says, at most the whole content. Other schemes change nothing
// (the caller knows the true length).
uint32_t DataBuffer::removePadding(int scheme, bool *ok) {
    check();
    if (ok)
        *ok = true;
    if (scheme == 0) {
        bool good = false;
        if (m_size > 0) {
            uint32_t n = m_data[m_size - 1];
            good = n >= 1 && n <= kPadBlock && n <= m_size;
            for (uint32_t i = m_size - n; good && i < m_size; ++i)
                good = m_data[i] == n;
            if (good)
                m_size -= n;
        }
        if (ok)
            *ok = good;
    } else if (scheme == 1 && m_size > 0) {
        m_size -= std::min<uint32_t>(m_data[m_size - 1], m_size);
    }
    return m_size;
}

bool DataBuffer::loadCore(const char *pathUtf8, int64_t wanted, LogBase *log) {
    freeData();
    platform::File file;
    if (!openForReading(file, pathUtf8, log))
        return false;
    const bool headerOnly = wanted >= 0;
    uint64_t count = static_cast<uint64_t>(wanted);
    if (!headerOnly) {
        if (!file.getSize(count)) {
            logOsError(log);
            return false;
        }
        if (count == 0)
            return true;
    }
    if (count > kMaxLoad) {
        logTooLarge(log, pathUtf8, count);
        return false;
    }
    if (!allocateForLoad(count, log))
        return false;
    int64_t got = file.read(m_data, count);
    if (got < 0) {
        logOsError(log);
        if (log) {
            log->logData("filename", pathUtf8);
            log->logData("current_dir", platform::currentDirectory().c_str());
        }
        return false;
    }
    if (static_cast<uint64_t>(got) < count) {
        if (log)
            log->logError(headerOnly ? "Failed to read the entire header"
                                     : "Failed to read the entire file");
        return false;
    }
    return true;
}

bool DataBuffer::loadFileUtf8(const char *pathUtf8, LogBase *log) {
    check();
    return loadCore(pathUtf8, -1, log);
}

bool DataBuffer::loadFileAnsi(const char *pathAnsi, LogBase *log) {
    check();
    freeData();
    std::string path;
    if (!CF::ansiPathToUtf8(pathAnsi, path, log))
        return false;
    return loadCore(pathAnsi ? path.c_str() : nullptr, -1, log);
}

bool DataBuffer::loadFileUnicode(const std::u16string &pathUtf16, LogBase *log) {
    check();
    freeData();
    // A NUL unit inside the path is refused: the system would otherwise open a shorter name
    // than the one the caller checked.
    if (pathUtf16.find(u'\0') != std::u16string::npos) {
        if (log)
            log->logError("Path contains a NUL character");
        return false;
    }
    std::string path;
    if (!CF::widePathToUtf8(pathUtf16.c_str(), path, log))
        return false;
    return loadCore(path.c_str(), -1, log);
}

bool DataBuffer::loadFileHeader(const char *pathAnsi, int64_t n, LogBase *log) {
    check();
    freeData();
    if (n <= 0) {
        if (log)
            log->logError("Cannot load file header, numBytes is <= 0");
        return false;
    }
    if (static_cast<uint64_t>(n) > kMaxLoad) {
        if (log) {
            log->logError("Cannot load file header, numBytes is too large");
            log->logData("numBytes", std::to_string(n).c_str());
        }
        return false;
    }
    std::string path;
    if (!CF::ansiPathToUtf8(pathAnsi, path, log))
        return false;
    return loadCore(pathAnsi ? path.c_str() : nullptr, n, log);
}

bool DataBuffer::loadPrefixedCore(const char *pathUtf8, DataBuffer *header, int maxHeader,
                                  LogBase &log) {
    freeData();
    platform::File file;
    if (!openForReading(file, pathUtf8, &log))
        return false;
    uint64_t fileSize = 0;
    if (!file.getSize(fileSize)) {
        logOsError(&log);
        return false;
    }
    if (fileSize < 4) {
        log.logError("File is empty or too small");
        return true;
    }

    unsigned char lengthField[4];
    int64_t got = file.read(lengthField, sizeof lengthField);
    if (got < 0) {
        logOsError(&log);
        return false;
    }
    if (got < 4) {
        log.logError("Failed to read the entire header");
        log.logData("filename", pathUtf8);
        return false;
    }
    int32_t n = static_cast<int32_t>(load32le(lengthField));
    if (n < 5 || n > maxHeader) {
        log.logError("Invalid header size");
        log.logData("filename", pathUtf8);
        return false;
    }
    // A header longer than the file cannot be read whole; nothing is allocated for it.
    if (static_cast<uint64_t>(n) > fileSize) {
        log.logError("Failed to read the entire header");
        log.logData("filename", pathUtf8);
        return false;
    }

    const uint64_t headerBytes = static_cast<uint64_t>(n) - 4;
    DataBuffer stored;
    if (!stored.allocateForLoad(static_cast<uint64_t>(n), &log))
        return false;
    std::memcpy(stored.m_data, lengthField, sizeof lengthField);
    got = file.read(stored.m_data + 4, headerBytes);
    if (got < 0) {
        logOsError(&log);
        log.logData("filename", pathUtf8);
        return false;
    }
    if (static_cast<uint64_t>(got) < headerBytes) {
        log.logError("Failed to read the entire header");
        log.logData("filename", pathUtf8);
        return false;
    }
    if (!header) {
        takeBuffer(stored);
        return true;
    }
    header->clear();
    header->append(stored.m_data + 4, static_cast<uint32_t>(headerBytes));

    const uint64_t contentBytes = fileSize - static_cast<uint64_t>(n);
    if (contentBytes > kMaxLoad) {
        logTooLarge(&log, pathUtf8, contentBytes);
        return false;
    }
    if (!allocateForLoad(contentBytes, &log))
        return false;
    got = file.read(m_data, contentBytes);
    if (got < 0) {
        logOsError(&log);
        log.logData("filename", pathUtf8);
        return false;
    }
    if (static_cast<uint64_t>(got) < contentBytes) {
        log.logError("Failed to read the entire file");
        return false;
    }
    return true;
}

bool DataBuffer::loadPrefixedFile(const char *pathAnsi, DataBuffer &header, int maxHeader,
                                  LogBase *log) {
    check();
    header.check();
    LogNull quiet;
    LogBase &out = log ? *log : quiet;
    freeData();
    std::string path;
    if (!CF::ansiPathToUtf8(pathAnsi, path, &out))
        return false;
    return loadPrefixedCore(pathAnsi ? path.c_str() : nullptr, &header, maxHeader, out);
}

bool DataBuffer::loadPrefixedHeader(const char *pathAnsi, int maxHeader, LogBase *log) {
    check();
    LogNull quiet;
    LogBase &out = log ? *log : quiet;
    freeData();
    std::string path;
    if (!CF::ansiPathToUtf8(pathAnsi, path, &out))
        return false;
    return loadPrefixedCore(pathAnsi ? path.c_str() : nullptr, nullptr, maxHeader, out);
}

// The file is created or replaced through a temporary file beside it, so a failed save leaves
// an existing file as it was.
bool DataBuffer::saveCore(const char *pathUtf8, LogBase *log) const {
    if (platform::writeWholeFile(pathUtf8, m_data, m_size))
        return true;
    logFileFailure(log, "Failed to write file", pathUtf8);
    return false;
}

bool DataBuffer::saveToFileUtf8(const char *pathUtf8, LogBase *log) const {
    check();
    return saveCore(pathUtf8, log);
}

bool DataBuffer::saveToFileAnsi(const char *pathAnsi, LogBase *log) const {
    check();
    std::string path;
    if (!CF::ansiPathToUtf8(pathAnsi, path, log))
        return false;
    return saveCore(pathAnsi ? path.c_str() : nullptr, log);
}

// ANSI to UTF-16, as far as the text converts.
std::u16string DataBuffer::toBstr() const {
    check();
    DataBuffer utf16;
    EncodingConvert().ansiToCodePage(1200, m_data, m_size, utf16);
    std::u16string text(utf16.getSize() / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), utf16.getData2(), text.size() * 2);
    return text;
}

} // namespace vantrel
