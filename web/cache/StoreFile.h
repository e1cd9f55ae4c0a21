// The files of the response store (".dat"): a header of u32 LE length N (counting itself),
// u16 1, u16 0x9AFE, two zero bytes, the expiration as an OLE Automation date (8 bytes, 0.0 for
// none), u16 ETag length L, the ETag in UTF-8 and, from the public writer, a NUL; then the
// resource's bytes to the end of the file.
#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;

class StoreFile {
public:
    static constexpr uint16_t kMarker = 0x9AFE;
    // Offsets of the marker, the expiration and the ETag length in the file.
    static constexpr uint32_t kMarkerAt = 6;
    static constexpr uint32_t kExpirationAt = 10;
    static constexpr uint32_t kEtagAt = 20;
    // Longer headers are not read back.
    static constexpr uint32_t kMaxHeader = 8000;

    enum class Verdict {
        Ok,
        // N below the fixed fields, above kMaxHeader or past the end of the file.
        BadHeaderSize,
        // No marker, an ETag that runs past the header or an expiration that is no number.
        NotCacheFile,
    };

    struct Header {
        uint32_t length = 0;
        double expiration = 0.0;
        StringBuffer etag;
    };

    // The header for an expiration and an ETag (at most 65535 bytes are kept), with or
    // without the NUL after the ETag.
    static void buildHeader(double expiration, const StringBuffer &etag, bool withNul,
                            DataBuffer &out);
    // Reads the header from the first `available` bytes of a file of `fileSize` bytes.
    static Verdict parseHeader(const unsigned char *data, uint64_t available, uint64_t fileSize,
                               Header &out);
    // The file's first bytes carry the marker.
    static bool hasMarker(const unsigned char *data, uint64_t available);
    // The expiration field of the file's first bytes; false when they are too few.
    static bool readExpiration(const unsigned char *data, uint64_t available, double &out);
    // The name the store gives its files: 32 upper-case hexadecimal digits and ".dat".
    static bool isStoreFileName(const char *name);
};

} // namespace vantrel
