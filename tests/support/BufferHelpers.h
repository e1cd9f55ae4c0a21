#pragma once
#include "foundation/containers/DataBuffer.h"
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

} // namespace vantrel::test
