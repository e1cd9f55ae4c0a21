/*
 * Converts the header between its fields and its 24 stored bytes, and tests whether stored bytes
 * look like such a header. Parsing accepts whatever it is given, so a reader has to call one of
 * the two tests afterwards.
 */
#include "crypto/ciphers/CryptHeader.h"
#include "foundation/core/ByteOrder.h"
#include "platform/system/Fatal.h"

#include <cstring>
#include <initializer_list>

namespace vantrel {

namespace {

constexpr unsigned char kMagic[8] = {'v', 'a', 'n', 't', 'r', 'e', 'l', 0};

} // namespace

CryptHeader::CryptHeader() {
    std::memcpy(magic, kMagic, sizeof magic);
}

CryptHeader::~CryptHeader() {
    check();
    m_checkByte = 0;
}

void CryptHeader::check() const {
    platform::verifyCheckByte(m_checkByte, kCheckByte, "CryptHeader");
}

// Writing field by field keeps the layout independent of the object's memory layout. out needs
// room for 24 bytes; a plainLength of 20 is stored as 14 00 00 00 in hex.
void CryptHeader::serialize(unsigned char *out) const {
    check();
    if (!out)
        return;
    std::memcpy(out, magic, sizeof magic);
    out[8] = algorithm;
    out[9] = mode;
    out[10] = format;
    out[11] = reserved;
    store32le(out + 12, plainLength);
    store32le(out + 16, keyBits);
    store32le(out + 20, reserved2);
}

void CryptHeader::parse(const unsigned char *in) {
    check();
    if (!in)
        return;
    std::memcpy(magic, in, sizeof magic);
    algorithm = in[8];
    mode = in[9];
    format = in[10];
    reserved = in[11];
    plainLength = load32le(in + 12);
    keyBits = load32le(in + 16);
    reserved2 = load32le(in + 20);
}

bool CryptHeader::isValid() const {
    check();
    if (std::memcmp(magic, kMagic, sizeof magic) != 0)
        return false;
    for (uint8_t setting : {algorithm, mode, format}) {
        // A setting of 10 passes and 11 fails, while 0x80 reads as -128 and passes.
        if (static_cast<int8_t>(setting) > 10)
            return false;
    }
    return true;
}

bool CryptHeader::hasMagic() const {
    check();
    return std::memcmp(magic, kMagic, 7) == 0;
}

} // namespace vantrel
