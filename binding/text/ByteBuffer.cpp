/*
 * Keeps a byte sequence in one native buffer and offers reading, editing and file transfer on it.
 * Reads copy the bytes into a new array. Replacing or prepending builds the new content in a
 * separate buffer and hands it over with takeBuffer only once that has succeeded, so a failure on
 * the way leaves the old bytes in place.
 */
#include <Vantrel/ByteBuffer.h>

#include "binding/runtime/VtMarshal.h"
#include "foundation/charsets/Charset.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"

namespace Vantrel {

namespace {

// The charset's bytes of the text; false when a string does not cross.
bool convertText(const String &text, const String &charset, vantrel::DataBuffer &out) {
    vantrel::XString x;
    vantrel::XString name;
    if (!VtMarshal::StringToX(text, &x) || !VtMarshal::StringToX(charset, &name))
        return false;
    vantrel::Charset cs;
    cs.setByName(name.getUtf8());
    x.getConverted(cs, out);
    return true;
}

} // namespace

ByteBuffer::ByteBuffer() : m_db(new vantrel::DataBuffer()) {}

// A null pointer is replaced by a new empty buffer, so the methods can use m_db without a check.
ByteBuffer::ByteBuffer(vantrel::DataBuffer *native)
    : m_db(native ? native : new vantrel::DataBuffer()) {}

ByteBuffer::~ByteBuffer() = default;

uint32_t ByteBuffer::get_Length() {
    return m_db->getSize();
}

ByteArray ByteBuffer::GetBytes() {
    return VtMarshal::DbToByteArray(*m_db);
}

ByteArray ByteBuffer::Left(uint32_t count) {
    return VtMarshal::DbToByteArray(*m_db, 0, count);
}

ByteArray ByteBuffer::Right(uint32_t count) {
    const uint32_t size = m_db->getSize();
    // Limiting the count to the size keeps the unsigned subtraction below from wrapping. With 10
    // bytes, a count of 4 starts at 6, and a count of 25 starts at 0 and gives all 10.
    const uint32_t n = count < size ? count : size;
    return VtMarshal::DbToByteArray(*m_db, size - n, n);
}

ByteArray ByteBuffer::Mid(uint32_t start, uint32_t count) {
    return VtMarshal::DbToByteArray(*m_db, start, count);
}

void ByteBuffer::Replace(const ByteArray &data) {
    vantrel::DataBuffer fresh;
    if (VtMarshal::AppendToDb(data, fresh))
        m_db->takeBuffer(fresh);
}

void ByteBuffer::Append(const ByteArray &data) {
    VtMarshal::AppendToDb(data, *m_db);
}

void ByteBuffer::Prepend(const ByteArray &data) {
    vantrel::DataBuffer joined;
    if (VtMarshal::AppendToDb(data, joined) && joined.append(*m_db))
        m_db->takeBuffer(joined);
}

void ByteBuffer::AppendStr(const String &text, const String &charset) {
    vantrel::DataBuffer bytes;
    if (convertText(text, charset, bytes))
        m_db->append(bytes);
}

void ByteBuffer::PrependStr(const String &text, const String &charset) {
    vantrel::DataBuffer bytes;
    if (convertText(text, charset, bytes) && bytes.append(*m_db))
        m_db->takeBuffer(bytes);
}

bool ByteBuffer::AppendFromFile(const String &path) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(path, x))
        return false;
    if (m_db->getSize() == 0)
        return m_db->loadFileUtf8(x.getUtf8(), nullptr);
    // With bytes already present the file is read into a buffer of its own, so a failed load
    // leaves them as they were.
    vantrel::DataBuffer loaded;
    if (!loaded.loadFileUtf8(x.getUtf8(), nullptr))
        return false;
    return m_db->append(loaded);
}

bool ByteBuffer::WriteFile(const String &path) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(path, x))
        return false;
    return m_db->saveToFileUtf8(x.getUtf8(), nullptr);
}

void ByteBuffer::Dispose() {}

} // namespace Vantrel
