// Arbitrary text through the crypt component's decoders: by every encoding name, by every
// EncodingMode setting, and the older class's lenient base64 and quoted-printable decoders.
// What the base64, hex and url decoders give must come back unchanged through encoding and
// decoding (quoted-printable decoding trims the text and its lines, so it need not).
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCrypt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kNames[] = {"base64", "base-64", "qp",   "quoted-printable", "hex", "hexidecimal",
                              "url",    "html",    "ansi", "uuencode"};

bool same(const vantrel::DataBuffer &a, const vantrel::DataBuffer &b) {
    return a.getSize() == b.getSize() &&
           (a.getSize() == 0 || std::memcmp(a.getData2(), b.getData2(), a.getSize()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vantrel;
    XString text;
    text.setFromAnsiN(reinterpret_cast<const char *>(data), static_cast<int>(size));
    ClsCrypt crypt;
    for (const char *name : kNames) {
        XString encoding;
        encoding.setFromUtf8(name);
        DataBuffer decoded;
        const bool exact = std::strncmp(name, "base", 4) == 0 ||
                           std::strncmp(name, "hex", 3) == 0 || std::strcmp(name, "url") == 0;
        if (crypt.Decode(text, encoding, decoded) && exact) {
            XString again;
            DataBuffer back;
            if (crypt.Encode(decoded, encoding, again) && crypt.Decode(again, encoding, back) &&
                !same(decoded, back))
                std::abort();
        }
        crypt.put_EncodingModeX(encoding);
        DataBuffer bySetting;
        crypt.decodeBySetting(text, bySetting);
    }
    DataBuffer lenient;
    crypt.Base64DecodeX(text, lenient);
    crypt.QuotedPrintableDecodeX(text, lenient);
    return 0;
}
