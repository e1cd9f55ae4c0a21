/*
 * Converts strings, byte arrays and times between the public types and the native ones. Text
 * passes through XString as UTF-16, and bytes go through either a DataBuffer or a block from
 * vtAlloc. Sizes are tested before they are narrowed to the native 32-bit counts. On the way back,
 * missing native text becomes an empty String, not a null one.
 */
#include "binding/runtime/VtMarshal.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/text/XString.h"
#include "platform/crypto/SecureZero.h"
#include "platform/time/SysTime.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Vantrel {

// True with x empty for null or empty text, so callers that need a value must test for that
// themselves; a null x is also true.
bool VtMarshal::StringToX(const String &text, vantrel::XString *x) {
    if (!x)
        return true;
    x->clear();
    if (text.isNullOrEmpty())
        return true;
    const std::u16string &units = text.utf16();
    // Half of INT_MAX, so that the length in bytes, two per unit, still fits in an int.
    if (units.size() > static_cast<std::size_t>(INT_MAX / 2))
        return false;
    return x->setFromUnicode2(units.data(), static_cast<int>(units.size()));
}

vantrel::XString VtMarshal::ToX(const String &text) {
    vantrel::XString x;
    StringToX(text, &x);
    return x;
}

bool VtMarshal::PathToX(const String &path, vantrel::XString &x) {
    // An embedded NUL would end the path early wherever it is used as a C string, so such a path
    // is refused before conversion.
    if (path.utf16().find(u'\0') != std::u16string::npos)
        return false;
    return StringToX(path, &x);
}

String VtMarshal::XToString(vantrel::XString *x) {
    if (!x)
        return String(u"");
    const char16_t *units = x->getUnicode();
    const int bytes = x->getSizeUnicode();
    if (!units || bytes <= 0)
        return String(u"");
    // getSizeUnicode counts bytes, so 10 bytes make 5 units.
    return String(units, static_cast<std::size_t>(bytes / 2));
}

String VtMarshal::Utf8ToString(const char *utf8) {
    if (!utf8)
        return String(u"");
    vantrel::XString x;
    x.setFromUtf8(utf8);
    return XToString(&x);
}

String VtMarshal::AnsiToString(const char *ansi) {
    if (!ansi)
        return String(u"");
    vantrel::XString x;
    x.setFromAnsi(ansi);
    return XToString(&x);
}

// On entry count is the number of bytes wanted, on return the number copied. With 10 bytes of
// data, 4 copies 4, while 0, a negative number or 20 copies all 10. The caller owns the block and
// gives it back through VtMarshal::free, which pairs with vtAlloc.
uint8_t *VtMarshal::ManagedToUnmanaged(const ByteArray &data, int32_t &count) {
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) {
        count = 0;
        return nullptr;
    }
    const int32_t length = static_cast<int32_t>(data.size());
    if (count <= 0 || count > length)
        count = length;
    if (count == 0)
        return nullptr;
    auto *block = static_cast<uint8_t *>(vantrel::vtAlloc(static_cast<std::size_t>(count)));
    std::memcpy(block, data.data(), static_cast<std::size_t>(count));
    return block;
}

ByteArray VtMarshal::UnmanagedToManaged(const void *data, int32_t count) {
    if (!data || count <= 0)
        return {};
    const auto *p = static_cast<const uint8_t *>(data);
    return ByteArray(p, p + count);
}

void VtMarshal::free(void *block) {
    vantrel::vtFree(block);
}

bool VtMarshal::AppendToDb(const ByteArray &data, vantrel::DataBuffer &db) {
    if (data.empty())
        return true;
    if (data.size() > UINT32_MAX)
        return false;
    return db.append(data.data(), static_cast<uint32_t>(data.size()));
}

ByteArray VtMarshal::DbToByteArray(const vantrel::DataBuffer &db) {
    return DbToByteArray(db, 0, db.getSize());
}

ByteArray VtMarshal::DbToByteArray(const vantrel::DataBuffer &db, uint32_t start, uint32_t count) {
    const uint8_t *p = db.getData2();
    const uint32_t size = db.getSize();
    if (!p || start >= size)
        return {};
    // The test above keeps start below size, so the subtraction cannot wrap. With size 10, start 7
    // and count 5, n is 3.
    const uint32_t n = std::min(count, size - start);
    return ByteArray(p + start, p + start + n);
}

void VtMarshal::BorrowIntoDb(const ByteArray &data, vantrel::DataBuffer &db) {
    if (data.empty() || data.size() > UINT32_MAX) {
        db.clear();
        return;
    }
    // db receives the array's own pointer here, so keep data alive and unresized while db is in
    // use.
    db.borrowData(data.data(), static_cast<uint32_t>(data.size()));
}

void VtMarshal::WipeBytes(ByteArray &bytes) {
    if (!bytes.empty())
        vantrel::platform::secureWipe(bytes.data(), bytes.size());
}

// The DateTime constructor checks the fields, so an all-zero SystemTime throws std::out_of_range.
DateTime VtMarshal::SystemTimeToDateTime(const vantrel::platform::SystemTime &st) {
    return DateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                    st.wMilliseconds);
}

void VtMarshal::DateTimeToSystemTime(const DateTime &dt, vantrel::platform::SystemTime &st) {
    // Cleared first so that nothing from the earlier contents of st remains.
    st = vantrel::platform::SystemTime{};
    st.wYear = static_cast<uint16_t>(dt.year());
    st.wMonth = static_cast<uint16_t>(dt.month());
    st.wDay = static_cast<uint16_t>(dt.day());
    st.wHour = static_cast<uint16_t>(dt.hour());
    st.wMinute = static_cast<uint16_t>(dt.minute());
    st.wSecond = static_cast<uint16_t>(dt.second());
    st.wDayOfWeek = static_cast<uint16_t>(dt.dayOfWeek());
}

} // namespace Vantrel
