// MD5 (RFC 1321) digests of string and byte buffers.
#include "DigestMD5.h"
#include "DataBuffer.h"
#include "HmacMD5.h"
#include "StringBuffer.h"

namespace vantrel {

namespace {

// Runs the three MD5 steps in the order the context needs: init, then update over the whole input,
// then final into the 16 bytes of digest. The context is a local, so one call carries nothing into
// the next.
void md5Of(const unsigned char *bytes, uint32_t count, unsigned char digest[16]) {
    HmacMD5 md5;
    HmacMD5::Md5Context ctx;
    md5.md5Init(&ctx);
    md5.md5Update(&ctx, bytes, count);
    md5.md5Final(digest, &ctx);
}

} // namespace

DigestMD5::~DigestMD5() = default;

void DigestMD5::digestString(const StringBuffer &text, unsigned char digest[16]) const {
    md5Of(reinterpret_cast<const unsigned char *>(text.getString()),
          static_cast<uint32_t>(text.getSize()), digest);
}

void DigestMD5::digestData(const DataBuffer &data, unsigned char digest[16]) const {
    md5Of(data.getData2(), data.getSize(), digest);
}

// Appends to out without clearing it. A null pointer or a count below 1 adds nothing.
void DigestMD5::toHexLower(const unsigned char *bytes, int32_t count, StringBuffer &out) const {
    if (!bytes || count < 1)
        return;
    static const char kDigits[] = "0123456789abcdef";
    char chunk[256];
    int used = 0;
    for (int32_t i = 0; i < count; ++i) {
        chunk[used++] = kDigits[bytes[i] >> 4];
        chunk[used++] = kDigits[bytes[i] & 15];
        // Each byte adds two digits and the chunk length is even, so used reaches 256 exactly,
        // after 128 bytes.
        if (used == static_cast<int>(sizeof chunk)) {
            out.appendN(chunk, used);
            used = 0;
        }
    }
    if (used)
        out.appendN(chunk, used);
}

} // namespace vantrel
