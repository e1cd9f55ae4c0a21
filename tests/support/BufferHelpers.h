#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/text/StringBuffer.h"

#include <string>

namespace vantrel::test {

// The content of a buffer as a byte string.
inline std::string bytesOf(const DataBuffer &db) {
    const unsigned char *p = db.getData2();
    return p ? std::string(reinterpret_cast<const char *>(p), db.getSize()) : std::string();
}

// The text of a string, zero bytes included.
inline std::string bytesOf(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// A buffer holding the bytes.
inline DataBuffer fromBytes(const std::string &bytes) {
    DataBuffer db;
    db.append(bytes);
    return db;
}

// The CRC-32 of the bytes.
inline uint32_t crcOf(const std::string &bytes) {
    return ZipCRC::calcCRC(reinterpret_cast<const unsigned char *>(bytes.data()),
                           static_cast<int32_t>(bytes.size()), nullptr);
}

} // namespace vantrel::test
