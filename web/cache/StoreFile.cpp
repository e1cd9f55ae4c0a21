/*
 * Writes and reads the binary header at the front of a response store file and recognises the
 * store's file names. The functions keep no state and work on bytes the caller has already read,
 * so each reader takes the number of bytes available and checks it before touching a field.
 * parseHeader relies on hasMarker and readExpiration once the length has been accepted.
 */
#include "web/cache/StoreFile.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"

#include <cmath>
#include <cstring>

namespace vantrel {

void StoreFile::buildHeader(double expiration, const StringBuffer &etag, bool withNul,
                            DataBuffer &out) {
    out.clear();
    const uint32_t etagLength =
        static_cast<uint32_t>(etag.getSize() > 0xFFFF ? 0xFFFF : etag.getSize());
    // The NUL counts in the header length but not in the ETag length: a 5-byte ETag with it gives
    // 26 here and 5 in the field at 18.
    const uint32_t length = kEtagAt + etagLength + (withNul ? 1 : 0);
    unsigned char fixed[kEtagAt] = {};
    store32le(fixed, length);
    store16le(fixed + 4, 1);
    store16le(fixed + kMarkerAt, kMarker);
    uint64_t bits = 0;
    std::memcpy(&bits, &expiration, sizeof bits);
    // Stored byte by byte, lowest first, so the file doesn't depend on the machine's byte order;
    // readExpiration rebuilds the bits from the highest byte down.
    for (int i = 0; i < 8; ++i)
        fixed[kExpirationAt + i] = static_cast<unsigned char>(bits >> (8 * i));
    store16le(fixed + 18, static_cast<uint16_t>(etagLength));
    out.append(fixed, kEtagAt);
    out.append(etag.getString(), etagLength);
    if (withNul)
        out.appendChar(0);
}

bool StoreFile::hasMarker(const unsigned char *data, uint64_t available) {
    return data && available >= kMarkerAt + 2 && load16le(data + kMarkerAt) == kMarker;
}

bool StoreFile::readExpiration(const unsigned char *data, uint64_t available, double &out) {
    if (!data || available < kExpirationAt + 8)
        return false;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | data[kExpirationAt + i];
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

StoreFile::Verdict StoreFile::parseHeader(const unsigned char *data, uint64_t available,
                                          uint64_t fileSize, Header &out) {
    out = Header();
    if (!data || available < 4)
        return Verdict::BadHeaderSize;
    const uint32_t length = load32le(data);
    // Once this passes, the fixed 20 bytes are known to be present, so the marker, expiration and
    // ETag length can be read without further checks. A header only partly read into the buffer is
    // refused here as well.
    if (length < kEtagAt || length > kMaxHeader || length > fileSize || length > available)
        return Verdict::BadHeaderSize;
    if (!hasMarker(data, length))
        return Verdict::NotCacheFile;
    double expiration = 0.0;
    readExpiration(data, length, expiration);
    const uint32_t etagLength = load16le(data + 18);
    // The ETag may end before the header does, which leaves room for the optional NUL. NaN and
    // infinities are refused.
    if (!std::isfinite(expiration) || kEtagAt + etagLength > length)
        return Verdict::NotCacheFile;
    out.length = length;
    out.expiration = expiration;
    out.etag.appendN(data + kEtagAt, static_cast<int>(etagLength));
    return Verdict::Ok;
}

bool StoreFile::isStoreFileName(const char *name) {
    // The length test comes first because name + 32 is only valid in a string that long.
    if (!name || std::strlen(name) != 36 || std::strcmp(name + 32, ".dat") != 0)
        return false;
    for (int i = 0; i < 32; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace vantrel
